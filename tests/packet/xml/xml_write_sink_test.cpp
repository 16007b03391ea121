// An XML document sent to a sink in parts while it is written: the parts and the packet handed
// over make exactly the document written without a sink; a failed send ends the document.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/packet_sink.hpp"
#include "packet/xml/xml_codecs.hpp"
#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

constexpr std::uint32_t kI4 = 0x00010004u;
constexpr std::uint32_t kI2 = 0x00010002u;
constexpr std::uint32_t kString1 = 0x00490001u;
constexpr std::uint32_t kNested1 = 0x050E0001u;  // a nested table of one column
constexpr std::uint32_t kI8 = 0x00010008u;
constexpr std::uint32_t kBool16 = 0x00030002u;
constexpr std::uint32_t kFloat = 0x00040008u;
constexpr std::uint32_t kDate = 0x00060004u;
constexpr std::uint32_t kStamp = 0x00080008u;
constexpr std::uint32_t kBcd = 0x0005000Bu;
constexpr std::uint32_t kUniString1 = 0x004A0001u;
constexpr std::uint32_t kBlob = 0x004B0004u;

class CollectingSink final : public PacketSink {
 public:
  bool send(const std::uint8_t* bytes, std::size_t size) override {
    ++sends;
    if (std::this_thread::get_id() != caller) ++sendsAside;
    if (failAt != 0 && sends >= failAt) return false;
    text.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  std::string text;
  int sends = 0;
  int sendsAside = 0;  // sends from another thread than the one that made the sink
  int failAt = 0;      // the send that fails (0: none)
  std::thread::id caller = std::this_thread::get_id();
};

constexpr int kRows = 12000;  // far more than one part of the document

// ID, a nested table L of Q, and a string TAIL after it: rows of every level cross the parts.
void writeColumns(Writer& w) {
  ASSERT_EQ(w.begin(4), 0u);
  ASSERT_EQ(w.col("ID", kI4), 0u);
  ASSERT_EQ(w.col("L", kNested1), 0u);
  ASSERT_EQ(w.col("Q", kI2), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
  ASSERT_EQ(w.col("TAIL", kString1), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
}

StatusCode writeRow(Writer& w, int r) {
  StatusCode s = w.row(0);
  if (s == 0) s = w.i32(r);
  if (s == 0) s = w.nested(r % 3);
  for (int n = 0; n < r % 3 && s == 0; ++n) {
    s = w.row(0);
    if (s == 0) s = w.i16(static_cast<std::int16_t>(n));
  }
  if (s == 0) s = w.str("a value & some \"text\" of row " + std::to_string(r));
  return s;
}

// The packet handed over, without the well-formedness check of Writer::take (it may be only the
// end of a document).
std::string takeRest(Writer& w) {
  PacketBytes out;
  EXPECT_EQ(w->TakePacket(&out), 0u);
  if (!out) return {};
  return std::string(reinterpret_cast<const char*>(out.data()),
                     static_cast<std::size_t>(out.length()));
}

// A flat table (no nested columns) of every kind of scalar and text: its rows are formatted on a
// second thread once the document has a sink, and must come out as without one.
void writeFlatColumns(Writer& w) {
  ASSERT_EQ(w.begin(10), 0u);
  for (const auto& [name, word] : {std::pair{"ID", kI4},
                                   {"Big", kI8},
                                   {"Flag", kBool16},
                                   {"Ratio", kFloat},
                                   {"Day", kDate},
                                   {"At", kStamp},
                                   {"Amount", kBcd},
                                   {"Name", kString1},
                                   {"Wide", kUniString1},
                                   {"Data", kBlob}})
    ASSERT_EQ(w.col(name, word), 0u);
  ASSERT_EQ(w.endAttrs(), 0u);
}

StatusCode writeFlatRow(Writer& w, int r) {
  auto put = [&](const void* v, std::int32_t n) {
    return w->PutRowValue(ValueKind::Present, n, v);
  };
  const std::int64_t big = std::int64_t{r} * -7919 * 1000003;
  const std::int16_t flag = r % 2;
  const double ratio = r / 7.0;
  const std::int32_t day = 738000 + r;
  const double at = (738000.0 + r) * 86400000.0 + r * 1001.0;
  std::uint8_t bcd[18] = {18, 4};
  bcd[2 + (r % 9)] = static_cast<std::uint8_t>((r % 10) << 4 | (r / 10) % 10);
  const std::string name = "n\xE9 <" + std::to_string(r) + "> & \"q\"";  // e acute in 1252
  const char16_t wide[] = {u'w', static_cast<char16_t>(0x20AC), u'&',
                           static_cast<char16_t>(0x100 + r % 1000)};
  std::uint8_t data[40];
  for (int i = 0; i < 40; ++i) data[i] = static_cast<std::uint8_t>(r * 31 + i);
  StatusCode s = w.row(static_cast<std::uint8_t>(r % 5 == 0 ? 4 : 0));
  if (s == 0) s = w.i32(r);
  if (s == 0) s = r % 7 == 0 ? w.null() : put(&big, 8);
  if (s == 0) s = put(&flag, 2);
  if (s == 0) s = put(&ratio, 8);
  if (s == 0) s = put(&day, 4);
  if (s == 0) s = r % 11 == 0 ? w->PutRowValue(ValueKind::Unchanged, 0, nullptr) : put(&at, 8);
  if (s == 0) s = put(bcd, 0);
  if (s == 0) s = w.str(name);
  if (s == 0) s = put(wide, static_cast<std::int32_t>(sizeof wide));
  if (s == 0) s = put(data, 1 + r % 40);
  return s;
}

struct Table {
  void (*columns)(Writer&);
  StatusCode (*row)(Writer&, int);
  bool aside;  // its rows are formatted on the second thread
};
constexpr Table kNestedTable{writeColumns, writeRow, false};
constexpr Table kFlatTable{writeFlatColumns, writeFlatRow, true};

// The whole document; with `sink`, the parts it received followed by the packet handed over.
// `switchToUtf8` changes the encoding after BeginPacket, which moves the declaration's room.
// *midLength: PacketLength after half the rows.
std::string writeDocument(const Table& table, std::uint32_t mode, std::uint32_t codePage,
                          bool switchToUtf8, CollectingSink* sink, std::uint32_t* midLength) {
  Writer w(mode, true, codePage);
  table.columns(w);
  if (switchToUtf8) {
    EXPECT_EQ(w->SetTextMode(kModeUtf8), 0u);
  }
  if (sink) w->SetPacketSink(sink);
  for (int r = 1; r <= kRows; ++r) {
    EXPECT_EQ(table.row(w, r), 0u);
    if (r == kRows / 2) {
      EXPECT_EQ(w->PacketLength(midLength), 0u);
    }
  }
  if (!sink) return w.take();
  const std::string document = sink->text + takeRest(w);
  if ((mode & 8) || switchToUtf8) {
    std::string messages;
    EXPECT_EQ(xmllint(document, "--noout", &messages), 0) << messages;
  }
  return document;
}

TEST(XmlWriteSink, PartsAndTheRestMakeTheDocumentWrittenWhole) {
  struct Case {
    const Table& table;
    std::uint32_t mode;
    std::uint32_t codePage;
    bool switchToUtf8;
  };
  const Case cases[] = {
      {kNestedTable, kModeCodePage, 1252, false}, {kNestedTable, kModeUtf8, 1252, false},
      {kNestedTable, kModeCodePage, 1252, true},  {kFlatTable, kModeUtf8, 1252, false},
      {kFlatTable, kModeCodePage, 1252, false},   {kFlatTable, kModeCodePage, 932, false},
      {kFlatTable, kModeUtf8, 932, false},        {kFlatTable, kModeCodePage, 1252, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table.aside) + " " + std::to_string(c.mode) + " " +
                 std::to_string(c.codePage) + " " + std::to_string(c.switchToUtf8));
    std::uint32_t wholeMid = 0, streamedMid = 0;
    const std::string whole =
        writeDocument(c.table, c.mode, c.codePage, c.switchToUtf8, nullptr, &wholeMid);
    CollectingSink sink;
    const std::string streamed =
        writeDocument(c.table, c.mode, c.codePage, c.switchToUtf8, &sink, &streamedMid);
    EXPECT_EQ(streamed, whole);
    EXPECT_GT(sink.sends, 2);
    EXPECT_EQ(sink.sendsAside > 0, c.table.aside);
    EXPECT_LT(sink.text.size(), streamed.size());  // the end comes as the packet handed over
    // The length so far counts what was sent and what was staged. (Kept whole, a document whose
    // encoding changed still has the first declaration's room until it is taken.)
    if (!c.switchToUtf8) {
      EXPECT_EQ(streamedMid, wholeMid);
    }
  }
}

TEST(XmlWriteSink, TheEncodingIsSettledOnceAPartWasSent) {
  Writer w(kModeCodePage);
  writeColumns(w);
  CollectingSink sink;
  w->SetPacketSink(&sink);
  int r = 1;
  while (sink.sends == 0 && r <= kRows) ASSERT_EQ(writeRow(w, r++), 0u);
  ASSERT_EQ(sink.sends, 1);
  EXPECT_NE(w->SetTextMode(kModeUtf8), 0u);
  EXPECT_NE(w->SetCodePage(65001), 0u);
  ASSERT_EQ(writeRow(w, r), 0u);
  const std::string doc = sink.text + takeRest(w);
  EXPECT_EQ(doc.rfind(kDeclCodePage, 0), 0u);
  EXPECT_EQ(doc.find("encoding"), std::string::npos);
}

TEST(XmlWriteSink, AFailedSendEndsTheDocument) {
  struct Case {
    void (*columns)(Writer&);
    StatusCode (*row)(Writer&, int);
    int failAt;
    bool aside;  // flat rows are formatted on the second thread: the failure shows later
  };
  for (const Case c :
       {Case{writeColumns, writeRow, 2, false}, Case{writeFlatColumns, writeFlatRow, 3, true}}) {
    SCOPED_TRACE(c.failAt);
    Writer w(kModeUtf8);
    c.columns(w);
    CollectingSink sink;
    sink.failAt = c.failAt;
    w->SetPacketSink(&sink);
    StatusCode s = 0;
    int r = 1;
    for (; r <= kRows && s == 0; ++r) s = c.row(w, r);
    if (!c.aside) {
      EXPECT_NE(s, 0u);
      EXPECT_EQ(sink.sends, c.failAt);
    }
    // Nothing more is written, and no packet is handed over.
    if (s != 0) {
      EXPECT_NE(c.row(w, r), 0u);
    }
    PacketBytes out;
    EXPECT_NE(w->TakePacket(&out), 0u);
    EXPECT_FALSE(out);
    EXPECT_EQ(sink.sends, c.failAt);
  }
}

}  // namespace
// Staged rows copy each value's bytes by its codec's read rule: the rule every codec states
// must be what its bytesRead answers, for every type word that has a codec.
TEST(XmlWriteSink, EveryCodecReadsTheBytesItsRuleStates) {
  XMLPACKET x(13, true, 1252);
  int codecs = 0;
  for (std::uint32_t high = 0; high < 0x1000; ++high) {
    for (const std::uint32_t width : {0u, 1u, 2u, 4u, 8u, 10u, 16u, 18u, 34u, 300u}) {
      const std::uint32_t word = high << 16 | width;
      std::unique_ptr<XmlFLDConv> codec;
      if (isFailure(CreateXmlValueCodec(word, &x, codec)) || !codec) continue;
      ++codecs;
      SCOPED_TRACE(word);
      for (const std::int32_t length : {-5, 0, 1, 7, 1000}) {
        const std::int64_t bytes = codec->bytesRead(length);
        switch (codec->readRule()) {
          case XmlFLDConv::ReadRule::Fixed:
            EXPECT_GE(codec->bytesRead(0), 0);
            EXPECT_EQ(bytes, codec->bytesRead(0));
            break;
          case XmlFLDConv::ReadRule::Length:
            EXPECT_EQ(bytes, length > 0 ? length : 0);
            break;
          case XmlFLDConv::ReadRule::Other:
            EXPECT_LT(bytes, 0);
            break;
        }
      }
    }
  }
  EXPECT_GT(codecs, 50);
}

}  // namespace ostrel::xml::test
