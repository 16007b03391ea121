// DatasetFrame: one conversion from packet to packet. The load step reads the input whole and
// opens the frame (dataset, packet load, cursor, the dataset's shape); the save step asks the
// engine for the packet in the requested form and writes it. The frame never looks inside a
// packet. Errors are raised as the classes of ostrel2xml/errors.hpp.
//
// A frame owns one reference to its dataset and one to its cursor and releases them when it is
// destroyed. It is used by one thread at a time; frames on different threads are independent.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "core/packet_bytes.hpp"
#include "core/packet_sink.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

// Options bits read from dataset attributes when the frame opens.
inline constexpr std::uint32_t kOptionDisableInserts = 0x1;
inline constexpr std::uint32_t kOptionDisableDeletes = 0x2;
inline constexpr std::uint32_t kOptionDisableEdits = 0x4;
inline constexpr std::uint32_t kOptionNoResetCall = 0x8;

// What the frame read about one field when it opened.
struct FrameField {
  DSFLDDesc desc{};
  std::string name;            // the descriptor name, or the FIELDNAME attribute for 31-byte names
  std::string origin;          // ORIGIN attribute, empty when absent
  std::int32_t provFlags = 0;  // PROVFLAGS attribute, 0 when absent
  std::vector<std::uint8_t> fieldProps;  // FIELDPROPS attribute bytes, empty when absent
};

class DatasetFrame {
 public:
  // `codePage` is written to the dataset as property 27 when it is created.
  explicit DatasetFrame(std::uint32_t codePage);
  ~DatasetFrame();
  DatasetFrame(const DatasetFrame&) = delete;
  DatasetFrame& operator=(const DatasetFrame&) = delete;

  // Reads the file at `path` whole and opens the frame on it. A pipe, FIFO or device (standard
  // input, say) is read until it ends.
  void Load(std::u16string_view path);
  // Opens the frame on a packet held in memory (copied).
  void LoadBytes(std::span<const std::uint8_t> bytes);
  // Writes the dataset to `path`; `format` is 0 to 2 (the ".xml" rule applies to 0). The file
  // is replaced only when the whole packet has been written. Nothing happens (no file) when
  // the frame is neither open nor holds a dataset.
  void Save(std::u16string_view path, std::uint32_t format);
  // The dataset's packet in `format` (0 to 2), as bytes.
  std::vector<std::uint8_t> SaveBytes(std::uint32_t format);
  // Opens the frame on a dataset made in the engine (a change set) instead of a packet.
  void Adopt(RefPtr<TDSBASE> dataset);
  // Opens the frame again on its own dataset, after its fields changed (a calculated field
  // added): a new cursor with the new record layout.
  void Reattach() { Adopt(dataset_); }
  // The next load reads the columns and attributes only (no rows).
  void setMetadataOnly(bool on) { metadataOnly_ = on; }
  // The packet read by the last load, until a save takes its memory; empty when none.
  std::span<const std::uint8_t> packetBytes() const {
    return packet_ ? std::span<const std::uint8_t>(packet_.data(),
                                                   static_cast<std::size_t>(packet_.length()))
                   : std::span<const std::uint8_t>();
  }

  // Raises EDBClient with the engine's text for a status whose low 16 bits are not 0.
  void Check(StatusCode status);

  bool active() const { return active_; }
  std::uint32_t options() const { return options_; }
  std::int32_t recordSize() const { return recordSize_; }
  std::int32_t bookmarkSize() const { return bookmarkSize_; }
  bool canModify() const { return canModify_; }
  const std::vector<FrameField>& fields() const { return fields_; }
  const DSIDXDesc& currentIndex() const { return currentIndex_; }
  TDSBASE* dataset() const { return dataset_.get(); }
  // The cursor on DEFAULT_ORDER that the frame opened; null before a load.
  TDSCursor* cursor() const { return cursor_.get(); }

 private:
  void Open();
  // The steps of Open after the dataset holds its rows: cursor, options, fields, index.
  void OpenLoaded();
  void Close();
  // Asks the engine for its packet in `format` into packet_ (when a cursor exists). With a
  // sink, an XML document may go there in parts as it is written; packet_ is then the rest.
  void WritePacket(std::uint32_t format, PacketSink* sink = nullptr);
  void readOptions();
  void readFields();
  void fetchFirstRecord();
  // The attribute `name` of field `fieldNo` (0: the dataset); false when absent.
  bool findAttribute(std::uint32_t fieldNo, const char* name, std::uint32_t* typeWord,
                     std::uint32_t* length, const void** value);

  std::uint32_t codePage_;
  PacketBytes packet_;
  platform::MemoryCharge packetCharge_;  // the input packet's bytes while the frame holds them
  RefPtr<TDSBASE> dataset_;
  RefPtr<TDSCursor> cursor_;
  bool active_ = false;
  bool openingFile_ = false;
  bool providerEnd_ = true;  // no packet source other than the file
  bool metadataOnly_ = false;
  std::int32_t recordSize_ = 0;
  std::int32_t bookmarkSize_ = 0;
  bool canModify_ = false;
  std::uint32_t options_ = 0;
  std::vector<FrameField> fields_;
  DSIDXDesc currentIndex_{};
};

}  // namespace ostrel
