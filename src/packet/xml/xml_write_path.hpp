// The XML writing path of the packet writer (DSDATAPACKET): with a StreamMode that has an XML bit
// the writer's calls produce one XML document in the writer's buffer.
//
//   document := declaration "  " DATAPACKET
//   DATAPACKET := <DATAPACKET Version="2.0"> METADATA ROWDATA </DATAPACKET>
//   METADATA := <METADATA> level(top) </METADATA>              (with the metadata bit)
//   level    := <FIELDS> FIELD* </FIELDS> PARAMS               (<FIELDS/> without columns)
//   FIELD    := <FIELD [fieldname] attrname fieldtype flags* [WIDTH] known-attrs*> PARAM*
//               [level(nested)] </FIELD>                       (or <FIELD .../> when empty)
//   PARAMS   := <PARAMS known-attrs*> PARAM* </PARAMS>         (or <PARAMS .../> when empty)
//   PARAM    := <PARAM Name Value [Type] [Roundtrip]/>
//   ROWDATA  := <ROWDATA> row* </ROWDATA>
//   row      := <ROW[tag] [RowState] value-attrs*> nested* </ROW[tag]>   (or .../> when empty)
//   nested   := <tag> row* </tag>
//
// Every row attribute stands in the row's start tag, also for columns that follow a nested
// table column. Tag names are valid XML names, unique within their table. The declaration's room
// is reserved at the start and the declaration is written last, matching the final encoding.
//
// Files: xml_write_path.cpp (settings, output helpers, metadata, rows formatted on workers,
// finishing), xml_packet_writer_rows.cpp (rows, planned rows formatted from the record store),
// xml_row_format.hpp (the row start, shared with the workers), xml_tag_names.hpp (tag names).
//
// Threads: the writer is used by one caller at a time. While the rows of a flat table are
// formatted on workers (RowStager), the workers alone use the sink; the writer takes it back
// when they finish (endStaging).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "packet/binary/xml_hooks.hpp"
#include "packet/xml/xml_packet.hpp"
#include "packet/xml/xml_row_format.hpp"
#include "packet/xml/xml_tag_names.hpp"

namespace ostrel::xml {

class XmlFLDConv;
struct KnownAttribute;

class XmlWriter final : public XmlWritePath {
 public:
  explicit XmlWriter(WriterState& state);
  ~XmlWriter() override;

  StatusCode textModeChanged(WriterState& state) override;
  StatusCode beginPacket(WriterState& state) override;
  StatusCode beginRowsOnly(WriterState& state, bool restart) override;
  StatusCode writeColumn(WriterState& state, const PacketColumnDesc& column) override;
  StatusCode writeAttribute(WriterState& state, std::uint32_t scope, const char* name,
                            std::uint32_t typeWord, std::uint32_t length,
                            const void* value) override;
  StatusCode putRowValue(WriterState& state, ValueKind kind, std::int32_t length,
                         const void* value) override;
  StatusCode endNestedRows(WriterState& state) override;
  StatusCode putPlannedRow(WriterState& state, const RowPlan& plan, std::uint32_t record,
                           std::uint8_t rowStatus, std::uint32_t* from) override;
  StatusCode takePacket(WriterState& state, PacketBytes* out) override;
  StatusCode packetLength(const WriterState& state, std::uint32_t* out) override;

  XMLPACKET& context() { return x_; }

 private:
  // Room every step keeps beyond what it writes, and what one FIELD element takes at most
  // besides its name.
  static constexpr std::size_t kSlack = 256;
  static constexpr std::size_t kColumnRoom = 1000;
  // With a sink, the document so far is sent once this many bytes are written and a top-level
  // row ends: the buffer stays small enough to stay in the cache, and no large output is held.
  static constexpr std::size_t kSendBytes = 256 * 1024;

  // XML state of one column level, parallel to WriterState::levels.
  struct LevelXml {
    std::vector<std::string> tags;      // per column: the tag name
    std::vector<std::string> subtypes;  // per column: the SUBTYPE text
    XmlRowFormat row;                   // row element "ROW", or "ROW" + the nested column's name
    std::string nestedTag;              // nested levels: the nested column's tag name
    int phase = 0;                      // metadata: 0 nothing, 1 FIELDS, 2 PARAMS, 3 done
    std::size_t fieldsDepth = 0;        // stack depth of this level's FIELDS / PARAMS
    // The current row: once a nested element was opened, later attributes collect in
    // `pending` and are put into the start tag at `attrInsertAt` when the row closes.
    bool nestedOpened = false;
    std::size_t attrInsertAt = 0;
    std::string pending;
    // putPlannedRow: the plan of this level's rows last written through and the most its
    // fixed-size values take.
    const RowPlan* boundsPlan = nullptr;
    std::size_t boundsBytes = 0;
  };
  struct OpenElement {
    const char* name;
    int owner;          // the level whose FIELDS or PARAMS this is, else -1
    std::size_t bytes;  // what closing it may write
  };

  void resetDocument(WriterState& state);
  // Output helpers: room for n more bytes (plus closing every open element).
  StatusCode reserve(std::size_t n) {
    n += stackBytes_ + kSlack;
    if (pos_ <= state_->capacity && n <= state_->capacity - pos_) return status::kOk;
    return growFor(n);
  }
  StatusCode growFor(std::size_t n);  // the buffer grown to n more bytes
  std::uint8_t* out() const { return state_->buffer + pos_; }
  void commit(std::uint8_t* p) { pos_ = static_cast<std::size_t>(p - state_->buffer); }
  void push(const char* name, int owner = -1);    // start tag left open
  void pushRow(LevelXml& l, std::uint8_t state);  // the row start tag, left open
  void pushClosed(const char* name);              // start tag closed at once
  void pop();
  void popTo(std::size_t depth);

  void openDocument();
  StatusCode finishLevel(std::uint32_t level);
  StatusCode startRows(WriterState& state);
  StatusCode emitKeptColumns(WriterState& state, std::uint32_t level);
  StatusCode writeFieldElement(const PacketColumnDesc& column, const std::string& tag, bool differs,
                               std::uint32_t* width);
  StatusCode writeKnownAttribute(const char* name, std::string_view value);
  StatusCode prepareSlots(WriterState& state);
  static StatusCode slotCodecFactory(void* context, const PacketColumnDesc& column,
                                     std::unique_ptr<FLDConv>* out);
  StatusCode completeRows(WriterState& state);
  // Writes the final declaration into the room reserved for it at the start of the buffer,
  // moving the document when the encoding changed since that room was reserved.
  StatusCode placeDeclaration(WriterState& state);
  // Sends the document so far to the state's sink and starts the buffer afresh.
  StatusCode sendOutput(WriterState& state);
  // Every value but the common one putRowValue writes itself: kept out of line so the common
  // path stays small.
  [[gnu::noinline]] StatusCode putOtherRowValue(WriterState& state, ValueKind kind,
                                                std::int32_t length, const void* value);
  StatusCode closeRow(std::uint32_t level);

  // Rows of a flat table going to a sink are formatted on workers: the writer copies each row's
  // values into batches, and threads of the stager format them and send the text on, while
  // the caller produces the next rows. See xml_row_stager.hpp.
  bool startStaging(WriterState& state);
  StatusCode stageValue(WriterState& state, ValueKind kind, std::int32_t length, const void* value);
  // The writer state's row value, row end and row deferral hooks while rows go to workers.
  static StatusCode stagedValue(void* self, ValueKind kind, std::int32_t length, const void* value);
  static StatusCode stagedRowEnd(void* self);
  static StatusCode stagedRowsDeferred(void* self, const WriterState::RowRecorder* recorder,
                                       const std::uint64_t* rows, std::size_t count);
  StatusCode endStagedRow(WriterState& state);
  // Waits for the rows on workers and takes over the sending again; the failure of a worker or
  // its last send, if any. `discard`: those rows are dropped and `failure` is answered.
  StatusCode endStaging(WriterState& state, bool discard, StatusCode failure = status::kOk);
  // Lets the stager go (its rows with it) and takes the writer's hooks and row buffer back.
  void dropStager(WriterState& state);
  // After a failed send: the document can take nothing more.
  static void loseDocument(WriterState& state);

  WriterState* state_;
  XMLPACKET x_;
  std::deque<LevelXml> lx_;          // stable addresses: open elements point at their names
  std::vector<LevelXml*> levelXml_;  // lx_ by level, for the per-value lookups
  LevelXml& addLevelXml();
  std::vector<OpenElement> stack_;
  std::size_t stackBytes_ = 0;  // bytes that closing every open element takes at most
  std::size_t pos_ = 0;         // the output position
  std::size_t declReserved_ = 0;
  std::size_t insertionPoint_ = 0;                   // where the next known attribute goes
  std::vector<const KnownAttribute*> knownWritten_;  // already in that start tag
  std::size_t metadataDepth_ = 0;
  bool documentOpen_ = false;
  bool rowsStarted_ = false;
  std::uint32_t lastColumnLevel_ = 0;  // level and index of the last column written
  std::uint32_t lastColumnIndex_ = 0;
  // Slot preparation: the level and column of each column record, by address.
  std::vector<std::pair<const PacketColumnDesc*, std::pair<std::uint32_t, std::uint32_t>>>
      columnIndex_;
  std::string attrText_;                     // reused: attribute value texts
  std::unique_ptr<class RowStager> stager_;  // while rows go to workers
  ColumnLevel* stagedLevel_ = nullptr;       // that table's level and its slot count
  std::uint32_t stagedSlots_ = 0;
};

}  // namespace ostrel::xml
