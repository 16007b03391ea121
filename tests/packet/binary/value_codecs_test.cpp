// Value codecs: which packet type words have a binary form, the bytes each form takes, and the
// byte-exact examples of the record and packet forms.
#include "packet/binary/value_codecs.hpp"

#include <gtest/gtest.h>

#include <typeinfo>

#include "packet_test_util.hpp"

namespace ostrel::test {
namespace {

// Checks value codecs directly, without a packet writer or reader around them. Each test asks the
// factory for a codec by type word, then compares sizes, bytes and returned pointers with worked
// examples. Sizing and measuring go through the codec's binary form, while writing and reading go
// through the codec itself and return the position after the last packet byte they handled.
// Lengths describe the record side, which can differ from the space used in the packet.
TEST(ValueCodecs, SelectionByPacketTypeWord) {
  // For rows that expect no codec, the type and byte count are placeholders and are not compared.
  // In the others the low half of the word need not equal the packet size: 0x001B0004 has width 4
  // but takes 8 bytes.
  struct Case {
    std::uint32_t word;
    bool exists;
    const std::type_info* type;
    std::uint32_t packetBytes;  // fixed forms: bytes per value; varying: the prefix width
  } cases[] = {
      {0x00010001, true, &typeid(FLDCInt8), 1},
      {0x00020002, true, &typeid(FLDCInt16), 2},
      {0x00010004, true, &typeid(FLDCInt32), 4},
      {0x00020008, true, &typeid(FLDCInt64), 8},
      {0x00010003, false, nullptr, 0},  // signed integer of width 3
      {0x00030002, true, &typeid(FLDCInt16), 2},
      {0x00060004, true, &typeid(FLDCInt32), 4},
      {0x00070004, true, &typeid(FLDCInt32), 4},
      {0x00080008, true, &typeid(FLDCFloat), 8},
      {0x00080004, false, nullptr, 0},  // timestamp of width 4
      {0x00040008, true, &typeid(FLDCFloat), 8},
      {0x0004000A, true, &typeid(FLDCFloatIEEE), 10},
      {0x00040004, false, nullptr, 0},
      {0x00050020, true, &typeid(FLDCBcd), 18},  // BCD of width 32: still 18 bytes
      {0x00120005, true, &typeid(FLDCBcd), 18},
      {0x00110010, true, &typeid(FLDCSQLTIMESTAMP), 16},
      {0x00110008, false, nullptr, 0},
      {0x00240014, true, &typeid(FLDCSQLTIMESTAMPOFFSET), 20},
      {0x001B0004, true, &typeid(FLDCSingle), 8},
      {0x001B0008, false, nullptr, 0},
      {0x010C0003, true, &typeid(FLDCFixed), 0},
      {0x030D0004, true, &typeid(FLDCFixed), 0},
      {0x050E0005, true, &typeid(FLDCInt32), 4},
      {0x00490001, true, &typeid(FLDCVar8), 1},
      {0x004A0002, true, &typeid(FLDCVar16), 2},
      {0x004B0004, true, &typeid(FLDCVar32), 4},
      {0x004B0003, false, nullptr, 0},  // varying with a 3-byte prefix
      {0x000B0010, true, &typeid(FLDCFixed), 16},
      {0x010F0006, true, &typeid(FLDCFixed), 6},
      {0x00820004, true, &typeid(FLDCRepeat), 4},
      {0x00C90002, false, nullptr, 0},  // varying and array of values together
      {0x00810003, false, nullptr, 0},  // array of an element without a codec
  };
  for (const Case& c : cases) {
    // A fresh pointer for each case, so the emptiness check after a refusal cannot see a codec
    // left by an earlier row.
    std::unique_ptr<FLDConv> codec;
    const StatusCode st = CreateValueCodec(c.word, &codec);
    if (!c.exists) {
      EXPECT_EQ(st, status::kInvalidFieldType) << std::hex << c.word;
      EXPECT_FALSE(codec);
      continue;
    }
    // Must stop the test on failure, because the codec is dereferenced next.
    ASSERT_EQ(st, 0u) << std::hex << c.word;
    // Applied to the object, typeid reports the concrete codec class; applied to the pointer, it
    // would report only the smart pointer type.
    const FLDConv& ref = *codec;
    EXPECT_EQ(typeid(ref), *c.type) << std::hex << c.word;
    EXPECT_EQ(codec->binaryForm().packetBytes, c.packetBytes) << std::hex << c.word;
  }
}

// The value is a four-byte count followed by its elements: 4 + 2 * 4 = 12 bytes, the same in the
// record and in the packet.
TEST(ValueCodecs, ArrayOfValuesBytes) {
  std::unique_ptr<FLDConv> codec;
  ASSERT_EQ(CreateValueCodec(0x00820004, &codec), 0u);
  const Bytes record = cat({le<std::int32_t>(2), le<std::uint32_t>(7), le<std::uint32_t>(9)});
  std::size_t size = 0;
  ASSERT_TRUE(binaryWriteSize(codec->binaryForm(), record.data(), 12, &size));
  EXPECT_EQ(size, 12u);
  Bytes out(12);
  EXPECT_EQ(codec->writeValue(out.data(), record.data(), 12), out.data() + 12);
  EXPECT_EQ(hex(out), "02 00 00 00 07 00 00 00 09 00 00 00");
  ValueExtent e;
  ASSERT_TRUE(measureBinaryValue(codec->binaryForm(), out.data(), out.data() + 12, &e));
  EXPECT_EQ(e.length, 12);
  // With the end one byte early, the second element is cut off, so measuring must fail instead of
  // reporting a shorter value.
  EXPECT_FALSE(measureBinaryValue(codec->binaryForm(), out.data(), out.data() + 11, &e));
  Bytes back(12);
  // Starting at 1 makes the later check for 0 prove that the read stored something there.
  std::int32_t length = 0, extra = 1;
  EXPECT_EQ(codec->readValue(back.data(), out.data(), &extra, &length), out.data() + 12);
  EXPECT_EQ(back, record);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(extra, 0);
  // A record form that holds fewer elements than its count says is refused.
  EXPECT_FALSE(binaryWriteSize(codec->binaryForm(), record.data(), 8, &size));
}

// Covers the three prefix widths and the limits each sets on a length.
TEST(ValueCodecs, VaryingPrefixes) {
  std::unique_ptr<FLDConv> var32;
  ASSERT_EQ(CreateValueCodec(0x004B0004, &var32), 0u);
  // A prefix of -5: length -5, nothing copied, 4 bytes stepped.
  const Bytes packet = cat({le<std::int32_t>(-5), text("zz")});
  // The filler shows that a negative length leaves the destination alone; the "zz" after the
  // prefix would otherwise be the bytes copied.
  std::uint8_t dest[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  std::int32_t length = 0;
  EXPECT_EQ(var32->readValue(dest, packet.data(), nullptr, &length), packet.data() + 4);
  EXPECT_EQ(length, -5);
  EXPECT_EQ(dest[0], 0xAA);

  std::unique_ptr<FLDConv> var8;
  ASSERT_EQ(CreateValueCodec(0x00490001, &var8), 0u);
  std::size_t size = 0;
  // The largest length a one-byte prefix can hold: 255 plus the prefix is 256. The literal is far
  // shorter than that, so the size has to come from the length and not from reading the text.
  EXPECT_TRUE(binaryWriteSize(var8->binaryForm(), "x", 255, &size));
  EXPECT_EQ(size, 256u);
  EXPECT_FALSE(binaryWriteSize(var8->binaryForm(), "x", 256, &size));
  EXPECT_FALSE(binaryWriteSize(var8->binaryForm(), "x", -1, &size));
  const Bytes s = cat({Bytes{3}, text("abc")});
  ValueExtent e;
  ASSERT_TRUE(measureBinaryValue(var8->binaryForm(), s.data(), s.data() + 4, &e));
  EXPECT_EQ(e.packetBytes, 4u);
  // The prefix promises three characters but only two lie before the end, so the value is refused.
  EXPECT_FALSE(measureBinaryValue(var8->binaryForm(), s.data(), s.data() + 3, &e));

  // A UTF-16 string of 3 characters passes as 6 bytes.
  std::unique_ptr<FLDConv> uni;
  ASSERT_EQ(CreateValueCodec(0x004A0001, &uni), 0u);
  const char16_t wide[] = u"abc";
  Bytes out(7);
  // Length is in bytes, not characters: 3 characters of 2 bytes give the prefix 06, and with the
  // prefix the value fills all 7 bytes.
  uni->writeValue(out.data(), wide, 6);
  EXPECT_EQ(hex(out), "06 61 00 62 00 63 00");
}

// Both forms have a packet size that differs from the record size: a single grows from 4 to 8
// bytes, and a decimal takes 18 whatever its width.
TEST(ValueCodecs, SingleAndDecimal) {
  std::unique_ptr<FLDConv> single;
  ASSERT_EQ(CreateValueCodec(0x001B0004, &single), 0u);
  const float f = 1.5f;
  // Nonzero filler makes the four trailing zeros in the expected bytes proof that the codec wrote
  // them.
  Bytes out(8, 0xEE);
  EXPECT_EQ(single->writeValue(out.data(), &f, 4), out.data() + 8);
  EXPECT_EQ(hex(out), "00 00 C0 3F 00 00 00 00");
  float back = 0;
  std::int32_t length = 0;
  EXPECT_EQ(single->readValue(&back, out.data(), nullptr, &length), out.data() + 8);
  // Exact comparison works because 1.5 has an exact binary representation.
  EXPECT_EQ(back, 1.5f);
  EXPECT_EQ(length, 4);

  // Precision 32 (18 record bytes) is copied whole; a wider field gives its first 18 bytes.
  for (std::uint32_t width : {18u, 34u}) {
    std::unique_ptr<FLDConv> bcd;
    ASSERT_EQ(CreateValueCodec(0x00050000 | width, &bcd), 0u);
    Bytes record(width);
    // Distinct nonzero bytes show which part of the 34-byte record was copied: 1 to 18, not the
    // tail.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 1);
    Bytes packet(18);
    // The length passed is 0, yet 18 bytes are written: the size comes from the codec's fixed
    // form.
    EXPECT_EQ(bcd->writeValue(packet.data(), record.data(), 0), packet.data() + 18);
    EXPECT_EQ(packet, Bytes(record.begin(), record.begin() + 18));
  }
}

}  // namespace
}  // namespace ostrel::test
