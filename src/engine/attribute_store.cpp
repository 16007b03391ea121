// The attribute store.
#include "engine/attribute_store.hpp"

#include <cstring>
#include <new>

namespace ostrel {

// Builds an entry from its own copies of the name and value, each closed with a zero byte, and
// reports a failed allocation as kNoMemory with the list unchanged.
StatusCode AttributeStore::append(std::uint32_t flags, std::uint32_t fieldNo, const char* name,
                                  std::uint32_t typeWord, const void* value, std::uint32_t length) {
  try {
    AttributeEntry e;
    e.flags = flags;
    e.fieldNo = fieldNo;
    e.typeWord = typeWord;
    e.length = length;
    const std::size_t nameLength = name ? std::strlen(name) : 0;
    e.name.reset(new char[nameLength + 1]);
    if (nameLength) std::memcpy(e.name.get(), name, nameLength);
    e.name[nameLength] = 0;
    e.value.reset(new std::uint8_t[static_cast<std::size_t>(length) + 1]);
    if (length && value) std::memcpy(e.value.get(), value, length);
    if (length && !value) std::memset(e.value.get(), 0, length);
    e.value[length] = 0;
    if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.size() + 10);
    entries_.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  // Set only after a successful append and not cleared by removeAt, so exists() stays true after
  // the last entry is removed.
  created_ = true;
  return status::kOk;
}

}  // namespace ostrel
