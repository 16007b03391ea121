// The fast-path interfaces of the packet writer and reader: each object offers its own under its
// internal id and no other, and asking for one leaves the object's reference count as it was
// (the pointer is borrowed from the caller's reference).
#include <gtest/gtest.h>

#include "core/packet_fast_path.hpp"
#include "packet_test_util.hpp"

namespace ostrel::test {
namespace {

template <class Object>
void expectOnlyItsOwn(Object& object, const Guid& own, const Guid& other) {
  const std::uint32_t before = object.refCount();
  void* found = nullptr;
  ASSERT_EQ(object.QueryInterface(own, &found), 0u);
  EXPECT_NE(found, nullptr);
  EXPECT_EQ(object.refCount(), before + 1);  // QueryInterface takes a reference
  object.Release();
  void* none = reinterpret_cast<void*>(1);
  EXPECT_NE(object.QueryInterface(other, &none), 0u);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(object.refCount(), before);
}

TEST(FastPathInterface, EachObjectOffersItsOwnAndNoOther) {
  auto writer = newWriter();
  auto reader = newReader();
  expectOnlyItsOwn(*writer, kIID_PacketRowWriter, kIID_PacketRowReader);
  expectOnlyItsOwn(*reader, kIID_PacketRowReader, kIID_PacketRowWriter);
  // The ids are the object model's own, apart from every documented one.
  for (const Guid& documented : {kIID_IDSWriter, kIID_IDSReader, kIID_IDSBase, kIID_IDSCursor}) {
    EXPECT_FALSE(documented == kIID_PacketRowWriter);
    EXPECT_FALSE(documented == kIID_PacketRowReader);
  }
}

TEST(FastPathInterface, ABorrowedInterfaceLeavesTheCountAlone) {
  auto writer = newWriter();
  auto reader = newReader();
  const std::uint32_t writerCount = writer->refCount();
  const std::uint32_t readerCount = reader->refCount();
  PacketRowWriter* w = queryFastPath<PacketRowWriter>(writer.get(), kIID_PacketRowWriter);
  PacketRowReader* r = queryFastPath<PacketRowReader>(reader.get(), kIID_PacketRowReader);
  EXPECT_EQ(w, static_cast<PacketRowWriter*>(writer.get()));
  EXPECT_EQ(r, static_cast<PacketRowReader*>(reader.get()));
  EXPECT_EQ(writer->refCount(), writerCount);
  EXPECT_EQ(reader->refCount(), readerCount);
  EXPECT_EQ(queryFastPath<PacketRowReader>(writer.get(), kIID_PacketRowReader), nullptr);
  EXPECT_EQ(queryFastPath<PacketRowWriter>(nullptr, kIID_PacketRowWriter), nullptr);
}

}  // namespace
}  // namespace ostrel::test
