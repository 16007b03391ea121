// The XmlPathFactory instance of packet/xml.
#include "packet/xml/xml_path_factory.hpp"

#include <new>

#include "packet/xml/xml_read_path.hpp"
#include "packet/xml/xml_write_path.hpp"

namespace ostrel::xml {

// Both creators turn std::bad_alloc into a status code for callers that reach them through the
// factory's function pointers. *out is assigned only once construction has succeeded, so on
// failure it keeps what it held.
StatusCode createXmlReadPath(ReaderState&, std::unique_ptr<XmlReadPath>* out) {
  if (!out) return status::kInvalidParameter;
  try {
    *out = makeXmlReadPath();
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kOk;
}

StatusCode createXmlWritePath(WriterState& state, std::unique_ptr<XmlWritePath>* out) {
  if (!out) return status::kInvalidParameter;
  try {
    *out = std::make_unique<XmlWriter>(state);
  } catch (const std::bad_alloc&) {
    return status::kNoMemory;
  }
  return status::kOk;
}

const XmlPathFactory& xmlPathFactory() {
  // Built on the first call, which the language makes safe across threads; later calls return the
  // same object.
  static const XmlPathFactory factory{&createXmlReadPath, &createXmlWritePath};
  return factory;
}

}  // namespace ostrel::xml
