// The XML reading path of DSEXTRACT: opening a packet (with the count of tags to come, which
// bounds the rows), and the top-level rows it gives to workers to decode. Its other parts are
// listed in xml_packet_reader.hpp.
#include "packet/xml/xml_read_path.hpp"

#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "packet/xml/xml_packet_reader.hpp"
#include "platform/executor.hpp"

namespace ostrel::xml {
namespace reader {

// The engine sizes its record store from the reader's row count. No XML row has fewer than
// one start tag of its own, so the tags still to come bound the rows from above; the rows
// themselves still end at the end tag of ROWDATA.
void boundRowCount(ReaderState& state, const XMLTOKENIZER& tok) {
  const std::size_t tags = tok.countTagStarts();
  state.rowCount = tags < kOpenRowCount - 1 ? static_cast<std::uint32_t>(tags) : kOpenRowCount;
}

void XmlReader::createContext(const ReaderState& state) {
  packet_ = std::make_unique<XMLPACKET>(kTextModeXml, state.utf8Strings, state.codePage);
  packet_->tokenizer = std::unique_ptr<XMLTOKENIZER, void (*)(XMLTOKENIZER*)>(
      new XMLTOKENIZER(*packet_), &destroyTokenizer);
  rowStateCodec_ = std::make_unique<FLDCInt8>(packet_.get(), false);
}

StatusCode XmlReader::openText(const PacketBytes& packet) {
  bytesCacheText_ = nullptr;
  prefetch_.reset();
  prefetchTried_ = false;
  if (!packet.data() || packet.length() < 0) return status::kMismatch;
  return tok().OpenText(packet.data(), static_cast<std::size_t>(packet.length()));
}

void XmlReader::addTopLevel(ReaderState& state) {
  state.levels.clear();
  state.levels.emplace_back();
  state.currentLevel = 0;
  xml_.clear();
  xml_.emplace_back();
}

StatusCode XmlReader::open(ReaderState& state, const PacketBytes& packet) {
  createContext(state);
  metadataFinished_ = rowDataPending_ = nestedEndPending_ = fieldsPending_ = released_ = false;
  attrHasColumn_ = false;
  OSTREL_RETURN_IF_ERROR(openText(packet));

  XMLTOKEN t;
  tok().SavePosition();
  OSTREL_RETURN_IF_ERROR(tok().ExpectStart(t));
  if (nameBegins(t.name, "DATAPACKET")) {  // its attributes (Version) are not looked at
    tok().SavePosition();
    OSTREL_RETURN_IF_ERROR(tok().ExpectStart(t));
  }
  addTopLevel(state);
  bool hasMetadata = false;
  if (nameBegins(t.name, "METADATA")) {
    hasMetadata = true;
    XMLTOKEN fields;
    OSTREL_RETURN_IF_ERROR(tok().NextToken(fields));
    if (!nameBegins(fields.name, "FIELDS")) return status::kMismatch;
    if (fields.kind != XmlTokenKind::Start) xml_[0].columnsDone = true;  // <FIELDS/>
  } else if (nameBegins(t.name, "ROWDATA")) {
    // Rows only: the engine refuses such a first packet; the rows start at ROWDATA.
    tok().RestorePosition();
    metadataFinished_ = true;
    rowDataPending_ = true;
    OSTREL_RETURN_IF_ERROR(buildCodecs(state));
  } else {
    return status::kMismatch;
  }
  state.opened = true;
  state.hasMetadata = hasMetadata;
  state.rowCount = kOpenRowCount;
  return status::kOk;
}

StatusCode XmlReader::openNext(ReaderState& state, const PacketBytes& packet) {
  if (!packet_) {
    createContext(state);
    if (state.levels.empty()) addTopLevel(state);
  }
  while (xml_.size() < state.levels.size()) xml_.emplace_back();
  // Rows are read by what the metadata of an XML packet told of each column; levels whose
  // columns came from a packet of the binary form hold none of that, so their rows cannot be
  // read here.
  for (std::size_t i = 0; i < state.levels.size(); ++i)
    if (xml_[i].columns.size() != state.levels[i].columns.size()) return status::kNotApplicable;
  if (isFailure(openText(packet))) return status::kNotApplicable;

  // A further packet may repeat the root and the metadata: both are passed over.
  XMLTOKEN t;
  tok().SavePosition();
  if (isSuccess(tok().NextToken(t)) && t.kind == XmlTokenKind::Start &&
      nameBegins(t.name, "DATAPACKET")) {
    tok().SavePosition();
    if (isSuccess(tok().NextToken(t)) && t.kind == XmlTokenKind::Start &&
        nameBegins(t.name, "METADATA")) {
      const int depth = tok().depth();
      while (tok().depth() >= depth)
        if (isFailure(tok().NextToken(t))) return status::kNotApplicable;
      tok().SavePosition();
    }
  }
  tok().RestorePosition();

  state.holdPacket(packet, 0);
  boundRowCount(state, tok());
  state.nextRow = 1;
  state.currentLevel = 0;
  for (ColumnLevel& level : state.levels) level.slotIndex = 0;
  released_ = false;
  nestedEndPending_ = false;
  metadataFinished_ = true;
  rowDataPending_ = true;
  const StatusCode s = buildCodecs(state);
  if (isFailure(s)) state.slotFailure = s;
  return s;
}

// Starts decoding the top-level rows on workers when they are many, of a flat level whose slots are
// all attribute values of stateless codecs, asked for whole.
void XmlReader::startPrefetch(const ReaderState& state, XmlLevel& xlevel,
                              const RowValueTarget* targets, std::uint32_t count) {
  prefetchTried_ = true;
  try {
    startPrefetchOn(state, xlevel, targets, count);
  } catch (const std::bad_alloc&) {
    prefetch_.reset();  // the rows are read in place
  }
}

void XmlReader::startPrefetchOn(const ReaderState& state, XmlLevel& xlevel,
                                const RowValueTarget* targets, std::uint32_t count) {
  if (platform::threadLimit() <= 0 || count == 0 || count != state.levels[0].slotCount() ||
      count != xlevel.slotNames.size() || xlevel.rowAttrsParsed || !xlevel.rowAttrText.data())
    return;
  const std::string_view text = tok().text();
  const char* const end = text.data() + text.size();
  const char* const base = xlevel.rowAttrText.data();
  if (base < text.data() || base >= end ||
      static_cast<std::size_t>(end - base) < platform::minWork(RowPrefetch::kMinBytes))
    return;
  RowPrefetch::Setup setup;
  setup.base = base;
  setup.end = end;
  setup.rowName = xlevel.rowName;
  setup.valuesInCodePage = tok().valuesInCodePage();
  setup.textUtf8 = tok().textIsUtf8() ||
                   (setup.valuesInCodePage && !tok().textScratch().tables.roundTripKeepsBytes());
  setup.names = xlevel.slotNames;
  setup.rowStateCodec = rowStateCodec_.get();
  for (std::uint32_t k = 0; k < count; ++k) {
    const AttrSlot& slot = xlevel.attrSlots[k];
    RowPrefetch::Slot out;
    out.read = slot.column->read;
    out.codec = slot.codec;
    out.fixedLength = slot.column->fixedLength;
    out.capacity = targets[k].capacity;
    if (!targets[k].dest || out.capacity == 0) return;
    if (out.read == ValueRead::Fixed) {
      // Codecs whose reading keeps no state and writes its whole value when it has one.
      const auto* c = static_cast<const XmlFLDConv*>(slot.codec);
      if (!c->readsWithoutState() || out.capacity < out.fixedLength) return;
    } else if (out.read != ValueRead::String8 && out.read != ValueRead::Bytes) {
      return;
    }
    setup.slots.push_back(out);
  }
  auto prefetch = std::make_unique<RowPrefetch>();
  if (prefetch->start(std::move(setup), static_cast<unsigned>(platform::helperThreads(1, 4))))
    prefetch_ = std::move(prefetch);
}

}  // namespace reader

std::unique_ptr<XmlReadPath> makeXmlReadPath() { return std::make_unique<reader::XmlReader>(); }

}  // namespace ostrel::xml
