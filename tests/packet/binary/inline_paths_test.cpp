// The inline row paths of the reader and writer (ReadRowValueInline, PutRowValueInline) against
// the general ones: the same bytes, values and statuses for every form, for every truncation of
// a packet (nothing outside it is read: the sanitizer build checks), and in a buffer handed to
// the writer (AdoptBuffer) or reserved up front; and the reclaimable packet bytes behind that.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/byte_order.hpp"
#include "round_trip_fixture.hpp"

namespace ostrel::test {
namespace {

// What a reader hands out for a packet, value by value, with `capacity` bytes of room per value.
std::vector<std::string> rowTranscript(const Bytes& packet, bool useInline, std::size_t capacity) {
  auto r = newReader();
  std::vector<std::string> meta;
  StatusCode st = r->OpenPacket(packetOf(packet));
  if (st == 0) st = readLevel(*r, meta);
  std::vector<std::string> out;
  for (int guard = 0; st == 0 && guard < 100000; ++guard) {
    Bytes value(capacity, 0xEE);
    std::uint32_t size = static_cast<std::uint32_t>(capacity);
    ValueKind kind = ValueKind::Present;
    st = useInline ? r->ReadRowValueInline(&size, value.data(), &kind)
                   : r->ReadRowValue(&size, value.data(), &kind);
    if (st == status::kEof) break;
    char head[64];
    std::snprintf(head, sizeof head, "%04X %d %d ", st, static_cast<int>(kind),
                  static_cast<std::int32_t>(size));
    const std::size_t shown = std::min<std::size_t>(capacity, size);
    out.push_back(head + hex(value.data(), isSuccess(st) ? shown : 0));
    if (st == status::kFieldBlank) st = status::kOk;
  }
  char last[32];
  std::snprintf(last, sizeof last, "end %04X", st);
  out.push_back(last);
  return out;
}

TEST(InlinePaths, ReaderAgreesOnEveryTruncation) {
  const std::vector<Bytes> packets = {bytesOf(fixturePacket()), bytesOf(idPacket({7, -1, 9}))};
  for (const Bytes& full : packets) {
    ASSERT_GT(full.size(), 24u);
    for (std::size_t n = 0; n <= full.size(); ++n) {
      const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
      for (const std::size_t capacity : {std::size_t{400}, std::size_t{3}}) {
        EXPECT_EQ(rowTranscript(cut, true, capacity), rowTranscript(cut, false, capacity))
            << "length " << n << " of " << full.size() << ", room " << capacity;
      }
    }
  }
}

// Columns of every binary value form the row paths treat differently.
const PacketColumnDesc kColumns[] = {column("I4", 0x00010004),    column("I8", 0x00010008),
                                     column("S", 0x00490001),     column("W", 0x00490002),
                                     column("Blob", 0x004B0004),  column("Dec", 0x00050005),
                                     column("Sgl", 0x001B0004),   column("Nest", 0x050E0001),
                                     column("Child", 0x00010004), column("Stamp", 0x00110010)};

// Rows over kColumns: values, nulls, unchanged values, a not-fetched blob, nested rows.
std::vector<Step> formRows() {
  Bytes bcd = {5, 2, 0x12, 0x34, 0x50};
  std::vector<Step> steps;
  for (std::int32_t i = 0; i < 40; ++i) {
    steps.push_back(row(static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 4)));
    steps.push_back(i % 5 == 1 ? nul() : val(le<std::int32_t>(i)));
    steps.push_back(i % 7 == 2 ? unchanged() : val(le<std::int64_t>(i * 1000003LL)));
    steps.push_back(
        val(Bytes(static_cast<std::size_t>(i % 9), static_cast<std::uint8_t>('a' + i % 26))));
    steps.push_back(val(Bytes(static_cast<std::size_t>(i * 7), static_cast<std::uint8_t>(i))));
    if (i % 11 == 3) {
      Step notFetched = val({});
      notFetched.length = static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(i));
      steps.push_back(notFetched);
    } else {
      steps.push_back(val(Bytes(static_cast<std::size_t>(20 + i), static_cast<std::uint8_t>(i))));
    }
    steps.push_back(i % 4 == 0 ? nul() : val(bcd));
    steps.push_back(val(le<float>(static_cast<float>(i) / 4)));
    const std::int32_t children = i % 3;
    steps.push_back(val(le<std::int32_t>(children)));
    for (std::int32_t c = 0; c < children; ++c) {
      steps.push_back(row(0));
      steps.push_back(val(le<std::int32_t>(100 * i + c)));
    }
    steps.push_back(val(Bytes(16, static_cast<std::uint8_t>(i))));
  }
  return steps;
}

enum class Room { Grown, Reserved, Adopted };

Bytes writeForms(bool useInline, Room room) {
  auto w = newWriter();
  EXPECT_EQ(w->BeginPacket(3, 10), 0u);
  if (room == Room::Reserved) w->ReserveCapacity(std::size_t{1} << 20);
  if (room == Room::Adopted) {
    const std::size_t size = std::size_t{1} << 20;
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(size));
    EXPECT_TRUE(w->AdoptBuffer(buffer, size));
  }
  for (const PacketColumnDesc& c : kColumns) EXPECT_EQ(w->WriteColumn(c), 0u);
  EXPECT_EQ(w->WriteAttribute(1, nullptr, 0, 0, nullptr), 0u);  // the nested level's list
  for (const Step& s : formRows()) {
    static const std::uint8_t kNoBytes = 0;
    const void* value = s.value.empty() ? &kNoBytes : s.value.data();
    const StatusCode st = useInline ? w->PutRowValueInline(s.kind, s.length, value)
                                    : w->PutRowValue(s.kind, s.length, value);
    EXPECT_EQ(st, 0u);
  }
  PacketBytes p;
  EXPECT_EQ(w->TakePacket(&p), 0u);
  return bytesOf(p);
}

TEST(InlinePaths, WriterAgreesInEveryBuffer) {
  const Bytes expected = writeForms(false, Room::Grown);
  ASSERT_GT(expected.size(), 2000u);
  EXPECT_EQ(writeForms(true, Room::Grown), expected);
  EXPECT_EQ(writeForms(true, Room::Reserved), expected);
  EXPECT_EQ(writeForms(true, Room::Adopted), expected);
  EXPECT_EQ(writeForms(false, Room::Adopted), expected);
  // And the reader's inline path hands the rows back as the general one does.
  EXPECT_EQ(rowTranscript(expected, true, 400), rowTranscript(expected, false, 400));
}

TEST(InlinePaths, WriterRefusesABufferNoLargerThanItsOwn) {
  auto w = newWriter();
  ASSERT_EQ(w->BeginPacket(3, 1), 0u);
  auto* small = static_cast<std::uint8_t*>(std::malloc(64));
  EXPECT_FALSE(w->AdoptBuffer(small, 64));  // still the caller's
  std::free(small);
  EXPECT_FALSE(w->AdoptBuffer(nullptr, 1 << 20));
}

TEST(PacketBytesReclaim, OnlyTheLastCopyOfAReclaimableArray) {
  PacketBytes plain;
  ASSERT_TRUE(PacketBytes::allocate(16, plain));
  EXPECT_EQ(plain.reclaim(), nullptr);
  EXPECT_TRUE(plain);

  PacketBytes bytes;
  bytes.adoptReclaimable(static_cast<std::uint8_t*>(std::malloc(16)), 16);
  ASSERT_TRUE(bytes);
  std::memset(bytes.data(), 0x5A, 16);
  PacketBytes copy = bytes;
  EXPECT_EQ(bytes.reclaim(), nullptr);  // shared: nothing changes
  EXPECT_EQ(copy.data(), bytes.data());
  copy.reset();
  std::uint8_t* const expected = bytes.data();
  std::uint8_t* buffer = bytes.reclaim();
  ASSERT_EQ(buffer, expected);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes.length(), 0);
  EXPECT_EQ(buffer[15], 0x5A);  // the bytes outlived the array
  std::free(buffer);
}

}  // namespace
}  // namespace ostrel::test
