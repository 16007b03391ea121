// An XML document sent to a sink in parts while it is written: the parts and the packet handed
// over make exactly the document written without a sink; a failed send ends the document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/packet_sink.hpp"
#include "xml_write_test_util.hpp"

namespace ostrel::xml::test {
namespace {

constexpr std::uint32_t kI4 = 0x00010004u;
constexpr std::uint32_t kI2 = 0x00010002u;
constexpr std::uint32_t kString1 = 0x00490001u;
constexpr std::uint32_t kNested1 = 0x050E0001u;  // a nested table of one column

class CollectingSink final : public PacketSink {
 public:
  bool send(const std::uint8_t* bytes, std::size_t size) override {
    ++sends;
    if (failAt != 0 && sends >= failAt) return false;
    text.append(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  std::string text;
  int sends = 0;
  int failAt = 0;  // the send that fails (0: none)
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

// The whole document; with `sink`, the parts it received followed by the packet handed over.
// `switchToUtf8` changes the encoding after BeginPacket, which moves the declaration's room.
std::string writeDocument(std::uint32_t mode, bool switchToUtf8, CollectingSink* sink,
                          std::uint32_t* reportedLength = nullptr) {
  Writer w(mode);
  writeColumns(w);
  if (switchToUtf8) {
    EXPECT_EQ(w->SetTextMode(kModeUtf8), 0u);
  }
  if (sink) w->SetPacketSink(sink);
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(writeRow(w, r), 0u);
  if (reportedLength) {
    EXPECT_EQ(w->PacketLength(reportedLength), 0u);
  }
  if (!sink) return w.take();
  const std::string document = sink->text + takeRest(w);
  if (mode & 8) {
    std::string messages;
    EXPECT_EQ(xmllint(document, "--noout", &messages), 0) << messages;
  }
  return document;
}

TEST(XmlWriteSink, PartsAndTheRestMakeTheDocumentWrittenWhole) {
  struct Case {
    std::uint32_t mode;
    bool switchToUtf8;
  };
  for (const Case c :
       {Case{kModeCodePage, false}, Case{kModeUtf8, false}, Case{kModeCodePage, true}}) {
    SCOPED_TRACE(c.mode * 10 + c.switchToUtf8);
    const std::string whole = writeDocument(c.mode, c.switchToUtf8, nullptr);
    CollectingSink sink;
    std::uint32_t length = 0;
    const std::string streamed = writeDocument(c.mode, c.switchToUtf8, &sink, &length);
    EXPECT_GT(sink.sends, 1);
    EXPECT_LT(sink.text.size(), streamed.size());  // the end comes as the packet handed over
    EXPECT_EQ(streamed, whole);
    // The length so far counts what was sent: all but the closing tags.
    EXPECT_GT(length, sink.text.size());
    EXPECT_LE(length, whole.size());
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
  Writer w(kModeUtf8);
  writeColumns(w);
  CollectingSink sink;
  sink.failAt = 2;
  w->SetPacketSink(&sink);
  StatusCode s = 0;
  int r = 1;
  for (; r <= kRows && s == 0; ++r) s = writeRow(w, r);
  EXPECT_NE(s, 0u);
  EXPECT_EQ(sink.sends, 2);
  // Nothing more is written, and no packet is handed over.
  EXPECT_NE(writeRow(w, r), 0u);
  PacketBytes out;
  EXPECT_NE(w->TakePacket(&out), 0u);
  EXPECT_FALSE(out);
  EXPECT_EQ(sink.sends, 2);
}

}  // namespace
}  // namespace ostrel::xml::test
