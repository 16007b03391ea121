// The hand-over to the XML paths: which operations a reader and a writer delegate once they
// hold an XML path, and the state the path receives.
#include "packet/binary/xml_hooks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet_test_util.hpp"

namespace ostrel::test {
namespace {

// Two fake XML paths append an entry to this list when they are called, and a factory gives them
// to a real reader or writer. The tests drive the public calls and compare the list with the
// expected entries in order, so a missing, extra or misplaced delegation shows up. Some entries
// also carry a piece of the state the path was given. The list is shared by both tests and
// outlives them, so it is cleared before a sequence is recorded.
std::vector<std::string> calls;

// Opening succeeds, while the column, attribute and value calls answer kEof. The test expects that
// same kEof from the reader, which shows that the path's status comes back unchanged.
class FakeReadPath : public XmlReadPath {
 public:
  // Logs the packet's length beside the length held in the state; the test expects the two to be
  // equal, so the state must be filled before the path is opened.
  StatusCode open(ReaderState& s, const PacketBytes& p) override {
    calls.push_back("open " + std::to_string(p.length()) + " held " + std::to_string(s.length));
    s.opened = true;
    return status::kOk;
  }
  StatusCode openNext(ReaderState&, const PacketBytes&) override {
    calls.push_back("openNext");
    return status::kOk;
  }
  StatusCode readColumn(ReaderState&, PacketColumnDesc*) override {
    calls.push_back("readColumn");
    return status::kEof;
  }
  // Serves two reader calls: AttributeSize arrives with lookOnly true and ReadAttribute with it
  // false, hence two different entries.
  StatusCode readAttribute(ReaderState&, char*, std::uint32_t*, std::uint32_t*, void*,
                           bool lookOnly) override {
    calls.push_back(lookOnly ? "attributeSize" : "readAttribute");
    return status::kEof;
  }
  StatusCode valueSize(ReaderState&, std::uint32_t*) override {
    calls.push_back("valueSize");
    return status::kEof;
  }
  StatusCode readRowValue(ReaderState&, std::uint32_t*, void*, ValueKind*) override {
    calls.push_back("readRowValue");
    return status::kEof;
  }
  // Leaves no entry in the list; the test recognises the delegation by the value 0x80 alone.
  std::uint32_t textMode(const ReaderState&) const override { return 0x80; }
};

class FakeWritePath : public XmlWritePath {
 public:
  // Logs the mode found in the state, so the writer must store the new mode before it calls the
  // path.
  StatusCode textModeChanged(WriterState& s) override {
    calls.push_back("mode " + std::to_string(s.streamMode));
    return status::kOk;
  }
  StatusCode beginPacket(WriterState& s) override {
    calls.push_back("beginPacket levels " + std::to_string(s.levels.size()));
    return status::kOk;
  }
  // Neither test expects either of these entries, so a call that strayed here would fail the
  // comparison.
  StatusCode beginRowsOnly(WriterState&, bool restart) override {
    calls.push_back(restart ? "restart" : "beginRowsOnly");
    return status::kOk;
  }
  StatusCode writeColumn(WriterState&, const PacketColumnDesc& c) override {
    calls.push_back(std::string("writeColumn ") + c.name);
    return status::kOk;
  }
  StatusCode writeAttribute(WriterState&, std::uint32_t, const char*, std::uint32_t, std::uint32_t,
                            const void*) override {
    calls.push_back("writeAttribute");
    return status::kOk;
  }
  StatusCode putRowValue(WriterState&, ValueKind, std::int32_t, const void*) override {
    calls.push_back("putRowValue");
    return status::kOk;
  }
  StatusCode endNestedRows(WriterState&) override {
    calls.push_back("endNestedRows");
    return status::kOk;
  }
  StatusCode takePacket(WriterState& s, PacketBytes* out) override {
    calls.push_back("takePacket");
    s.handOver(10, out);
    return status::kOk;
  }
  // Not recorded either: the test sees the call through the value 10, the same length that
  // takePacket hands over.
  StatusCode packetLength(const WriterState&, std::uint32_t* out) override {
    *out = 10;
    return status::kOk;
  }
};

// The reader's maker comes first, the writer's second. Each call creates a new fake and passes its
// ownership out through the unique_ptr.
const XmlPathFactory kFactory{[](ReaderState&, std::unique_ptr<XmlReadPath>* out) -> StatusCode {
                                *out = std::make_unique<FakeReadPath>();
                                return status::kOk;
                              },
                              [](WriterState&, std::unique_ptr<XmlWritePath>* out) -> StatusCode {
                                *out = std::make_unique<FakeWritePath>();
                                return status::kOk;
                              }};

TEST(XmlHooks, ReaderHandsXmlTextToThePath) {
  calls.clear();
  auto r = newReader();
  r->setXmlPathFactory(&kFactory);
  const Bytes xml = text("<?xml version=\"1.0\"?><DATAPACKET/>");
  ASSERT_EQ(r->OpenPacket(packetOf(xml)), 0u);
  PacketColumnDesc c{};
  std::uint32_t size = 0;
  std::uint8_t buf[4];
  EXPECT_EQ(r->ReadColumn(&c), status::kEof);
  EXPECT_EQ(r->AttributeSize(&size), status::kEof);
  EXPECT_EQ(r->ReadAttribute(nullptr, nullptr, &size, nullptr), status::kEof);
  EXPECT_EQ(r->ValueSize(&size), status::kEof);
  size = 4;
  EXPECT_EQ(r->ReadRowValue(&size, buf, nullptr), status::kEof);
  EXPECT_EQ(r->OpenNextPacket(packetOf(xml)), 0u);
  EXPECT_EQ(r->TextMode(), 0x80u);
  const std::vector<std::string> expected = {
      "open " + std::to_string(xml.size()) + " held " + std::to_string(xml.size()),
      "readColumn",
      "attributeSize",
      "readAttribute",
      "valueSize",
      "readRowValue",
      "openNext"};
  EXPECT_EQ(calls, expected);
}

TEST(XmlHooks, WriterHandsXmlModesToThePath) {
  calls.clear();
  auto w = newWriter();
  w->setXmlPathFactory(&kFactory);
  ASSERT_EQ(w->SetTextMode(13), 0u);
  // This answer adds no entry to the expected list below.
  EXPECT_EQ(w->TextMode(), 13u);
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("A", 0x00010004)), 0u);
  ASSERT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);
  const std::uint8_t state = 0;
  ASSERT_EQ(w->PutRowValue(ValueKind::Present, 1, &state), 0u);
  ASSERT_EQ(w->EndNestedRows(), 0u);
  std::uint32_t length = 0;
  ASSERT_EQ(w->PacketLength(&length), 0u);
  EXPECT_EQ(length, 10u);
  PacketBytes p;
  ASSERT_EQ(w->TakePacket(&p), 0u);
  EXPECT_EQ(p.length(), 10);
  const std::vector<std::string> expected = {
      "mode 13",     "beginPacket levels 1", "writeColumn A", "writeAttribute",
      "putRowValue", "endNestedRows",        "takePacket"};
  EXPECT_EQ(calls, expected);

  // Mode 0 makes the same writer binary again.
  calls.clear();
  // The path is still told of the change to mode 0, but the calls after it no longer reach it, so
  // "mode 0" stays the only entry.
  ASSERT_EQ(w->SetTextMode(0), 0u);
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  ASSERT_EQ(w->WriteColumn(column("A", 0x00010004)), 0u);
  ASSERT_EQ(w->TakePacket(&p), 0u);
  // A length other than the fake's 10 shows that the writer built this packet itself.
  EXPECT_EQ(p.length(), 36);
  EXPECT_EQ(calls, std::vector<std::string>{"mode 0"});
}

}  // namespace
}  // namespace ostrel::test
