// The library's own interfaces beside the engine's operation tables: what the conversion frame,
// the C++ API and the cursor ask of a dataset (or of another cursor) beyond its table. An object
// hands them out through QueryInterface under the internal ids below, which are not among the
// engine's documented ids and are never answered to a caller outside the library.
//
// Thread rules: as for the operation tables, one object is used by one thread at a time. The
// const accessors of TDatasetContents read the dataset without taking its lock; the caller holds
// no other thread's edits against it. Pointers handed out stay valid until the dataset changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/object_model.hpp"
#include "core/packet_sink.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"

namespace ostrel {

// {6B0E71Cx-2F43-4D8A-9C15-73A0E5D2B4F1}: the internal ids differ only in the digit x.
inline constexpr Guid internalGuid(std::uint32_t x) {
  return Guid{
      0x6B0E71C0u | (x & 0xFu), 0x2F43, 0x4D8A, {0x9C, 0x15, 0x73, 0xA0, 0xE5, 0xD2, 0xB4, 0xF1}};
}

// The dataset's side of the indexes and the cursor (index/index_host.hpp).
inline constexpr Guid kIID_IndexHost = internalGuid(1);
// TDatasetFrameControl, below.
inline constexpr Guid kIID_DatasetFrameControl = internalGuid(2);
// TDatasetContents, below.
inline constexpr Guid kIID_DatasetContents = internalGuid(3);
// A cursor of the engine's own class answers this with itself, so that AttachLikeCursor can take
// over another cursor's place; no other object answers it.
inline constexpr Guid kIID_EngineCursor = internalGuid(4);
// A dataset of the engine's own class answers this with itself, so that an operation given
// another dataset (LinkNested's detail) can take it in; no other object answers it.
inline constexpr Guid kIID_EngineDataset = internalGuid(5);

// Asks `object` for the interface `T` under `iid`. The result is not reference counted on its own:
// the caller keeps `object` alive while it uses it (QueryInterface's reference is given back at
// once). Null when the object does not offer it.
template <class T, class Object>
T* queryExtension(Object* object, const Guid& iid) {
  if (!object) return nullptr;
  void* found = nullptr;
  if (object->QueryInterface(iid, &found) != 0 || !found) return nullptr;
  object->Release();
  return static_cast<T*>(found);
}

// What the conversion frame sets on a dataset around its load and save.
class TDatasetFrameControl {
 public:
  // The next LoadPacket reads the columns and attributes only, no rows (a packet looked at,
  // not converted). The dataset then holds no records.
  virtual void loadMetadataOnly(bool on) = 0;
  // Gives the next SavePacket a malloc buffer of `size` bytes that it may build a binary packet
  // in (the bytes of the loaded packet, once nothing else needs them). The dataset owns it from
  // now on; SavePacket frees what it does not use.
  virtual void offerSaveBuffer(std::uint8_t* mallocBuffer, std::size_t size) = 0;
  // Gives the next SavePacket a sink that an XML document may be sent to while it is written
  // (null: none). The caller keeps it alive until SavePacket returns; it serves that save only.
  virtual void offerSaveSink(PacketSink* sink) = 0;

 protected:
  ~TDatasetFrameControl() = default;
};

// One stored attribute as the dataset keeps it (a varying value without its length prefix, a
// UTF-16 string in UTF-8).
struct AttributeView {
  const char* name = nullptr;
  std::uint32_t fieldNo = 0;  // 0 for the dataset
  std::uint32_t typeWord = 0;
  std::uint32_t length = 0;
  const std::uint8_t* value = nullptr;
};

// The error a server gave for a change it rejected (the six error fields of its error packet).
struct ChangeError {
  std::int32_t recordNo = 0;  // the change's record in the change set the server was given
  std::int32_t response = 0;
  std::string message;
  std::string context;
  std::int32_t category = 0;
  std::int32_t code = 0;
};

// Read access to a dataset's contents for the C++ API: fields, attributes, records in store and
// in DEFAULT_ORDER order, nested datasets, keys and the errors of rejected changes.
class TDatasetContents {
 public:
  virtual std::string_view datasetName() const = 0;
  virtual bool isChangeSet() const = 0;
  // The expanded field descriptors; field number n (1-based) is fieldDescs()[n - 1].
  virtual std::uint32_t fieldCount() const = 0;
  virtual const DSFLDDesc* fieldDescs() const = 0;
  // The link field of a nested child, 0 at the top level.
  virtual std::uint32_t linkFieldNo() const = 0;

  virtual std::uint32_t attributeCount() const = 0;
  virtual AttributeView attributeAt(std::uint32_t i) const = 0;

  // Records 1 to nextRecordNumber() - 1 exist.
  virtual std::uint32_t nextRecordNumber() const = 0;
  virtual std::uint8_t recordStatus(std::uint32_t record) const = 0;
  // A stored value and its null state without copying (as IndexHost::locateField).
  virtual StatusCode locateField(std::uint32_t record, std::uint32_t fieldNo,
                                 const std::uint8_t** value, std::uint8_t* nullState) const = 0;
  // A blob's bytes: 0x4009 for a blob not fetched, 0x272E for an id that names no entry.
  virtual StatusCode blobValue(std::uint32_t id, std::uint32_t* length,
                               const std::uint8_t** bytes) const = 0;
  // The live records in DEFAULT_ORDER order: positions 1 to orderedCount().
  virtual std::uint32_t orderedCount() const = 0;
  virtual std::uint32_t orderedRecord(std::uint32_t position) const = 0;

  virtual bool hasChangeLog() const = 0;
  virtual std::uint32_t changeLogCount() const = 0;
  // The error kept with a rejected change whose latest version is `record`; null when none.
  virtual const ChangeError* changeError(std::uint32_t record) const = 0;

  // The nested datasets: the NestedTable field of each and its contents.
  virtual std::uint32_t nestedCount() const = 0;
  virtual std::uint32_t nestedFieldNo(std::uint32_t i) const = 0;
  virtual const TDatasetContents* nestedContents(std::uint32_t i) const = 0;

  // The visible ordinary indexes (DEFAULT_ORDER, keys, client indexes), in list order.
  virtual std::uint32_t keyIndexCount() const = 0;
  virtual const DSIDXDesc* keyIndexDesc(std::uint32_t i) const = 0;

 protected:
  ~TDatasetContents() = default;
};

}  // namespace ostrel
