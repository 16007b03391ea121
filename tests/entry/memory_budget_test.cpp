// The memory budget of a conversion: a packet whose claims need more than the budget stops at
// once with 0x2501 and what it needed; within the budget nothing changes; every call has a
// budget of its own.
#include "platform/memory_budget.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/interfaces.hpp"
#include "engine/class_factory.hpp"
#include "entry_fixture.hpp"
#include "ostrel2xml/ostrel2xml.hpp"

namespace {

using ostrel::testing::kSmallXmlPacket;

// `columns` fixed Bytes columns of `width` bytes and one row of nulls: a small packet that claims
// records of columns x width bytes.
std::vector<std::uint8_t> widePacket(std::uint16_t columns, std::uint32_t width) {
  ostrel::RefPtr<ostrel::TDATAPACKET_WRITE> w;
  EXPECT_EQ(ostrel::createEngineObject(ostrel::kCLSID_DSWriter, ostrel::kIID_IDSWriter, w), 0);
  ostrel::StatusCode s = w->BeginPacket(3, columns);
  for (std::uint16_t c = 0; c < columns && s == 0; ++c) {
    ostrel::PacketColumnDesc d{};
    std::snprintf(d.name, sizeof d.name, "B%u", static_cast<unsigned>(c));
    d.typeWord = (11u << 16) | width;  // fixed Bytes
    s = w->WriteColumn(d);
  }
  if (s == 0) s = w->WriteAttribute(1, nullptr, 0, 0, nullptr);
  const std::uint8_t status = 0;
  if (s == 0) s = w->PutRowValue(ostrel::ValueKind::Present, 1, &status);
  for (std::uint16_t c = 0; c < columns && s == 0; ++c)
    s = w->PutRowValue(ostrel::ValueKind::Null, 0, nullptr);
  ostrel::PacketBytes packet;
  if (s == 0) s = w->TakePacket(&packet);
  EXPECT_EQ(s, 0);
  return std::vector<std::uint8_t>(packet.data(), packet.data() + packet.length());
}

std::vector<std::uint8_t> bytesOf(const char* text) {
  return std::vector<std::uint8_t>(text, text + std::char_traits<char>::length(text));
}

// The message of a conversion the budget stopped, or "" when it went through.
std::string refusal(const std::vector<std::uint8_t>& packet, std::uint64_t budget,
                    ostrel2xml::Format format = ostrel2xml::Format::Binary) {
  ostrel2xml::ConvertOptions options;
  options.maxMemory = budget;
  try {
    (void)ostrel2xml::convertBuffer(packet, format, options);
  } catch (const ostrel2xml::EDBClient& e) {
    EXPECT_EQ(e.ErrorCode() & 0xFFFF, 0x2501u) << e.what();
    return e.what();
  }
  return "";
}

TEST(MemoryBudget, WideRecordsBeyondTheBudgetStopWithWhatTheyNeed) {
  // 2,000 columns of 65,531 bytes: records of 131 MB from a packet of 27 KB.
  const std::vector<std::uint8_t> packet = widePacket(2000, 65531);
  ASSERT_LT(packet.size(), 30000u);
  EXPECT_EQ(refusal(packet, std::uint64_t{64} << 20)
                .rfind("Insufficient memory for this operation. (needs ", 0),
            0u);
  EXPECT_TRUE(refusal(packet, std::uint64_t{64} << 20).ends_with(", budget 64.0 MiB)"));
  // Converted within a budget that holds it: the same packet comes back.
  ostrel2xml::ConvertOptions options;
  options.maxMemory = std::uint64_t{4} << 30;
  EXPECT_EQ(ostrel2xml::convertBuffer(packet, ostrel2xml::Format::Binary, options), packet);
}

TEST(MemoryBudget, EveryDirectionStopsBelowWhatItNeedsAndWorksAbove) {
  const std::vector<std::uint8_t> xml = bytesOf(kSmallXmlPacket);
  const std::vector<std::uint8_t> binary =
      ostrel2xml::convertBuffer(xml, ostrel2xml::Format::Binary);
  for (const auto* packet : {&xml, &binary}) {
    for (const auto format :
         {ostrel2xml::Format::Binary, ostrel2xml::Format::Xml, ostrel2xml::Format::XmlUtf8}) {
      const std::vector<std::uint8_t> expected = ostrel2xml::convertBuffer(*packet, format);
      EXPECT_NE(refusal(*packet, 1000, format), "");
      ostrel2xml::ConvertOptions options;
      options.maxMemory = std::uint64_t{64} << 20;
      EXPECT_EQ(ostrel2xml::convertBuffer(*packet, format, options), expected);
    }
  }
}

// Conversions on several threads at once: the ones with a small budget fail, the others do not
// notice them.
TEST(MemoryBudget, EachConversionHasItsOwnBudget) {
  const std::vector<std::uint8_t> xml = bytesOf(kSmallXmlPacket);
  const std::vector<std::uint8_t> expected =
      ostrel2xml::convertBuffer(xml, ostrel2xml::Format::Xml);
  std::vector<int> outcome(16, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      int good = 0;
      for (int k = 0; k < 20; ++k) {
        if (t % 2) {
          good += refusal(xml, 1000).empty() ? 0 : 1;
        } else {
          ostrel2xml::ConvertOptions options;
          options.maxMemory = std::uint64_t{64} << 20;
          good += ostrel2xml::convertBuffer(xml, ostrel2xml::Format::Xml, options) == expected;
        }
      }
      outcome[static_cast<std::size_t>(t)] = good;
    });
  }
  for (std::thread& t : threads) t.join();
  for (const int good : outcome) EXPECT_EQ(good, 20);
  EXPECT_EQ(ostrel::platform::currentMemoryBudget(), nullptr);  // no budget outlives its call
}

TEST(MemoryBudget, SizesInMessages) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},
               {1023, "1023 bytes"},
               {1024, "1.0 KiB"},
               {std::uint64_t{3} << 29, "1.5 GiB"},
               {std::uint64_t{2147418112} * 2, "4.0 GiB"},
               {~std::uint64_t{0}, "more than 16 EiB"}};
  for (const auto& c : cases) EXPECT_EQ(ostrel::platform::memorySizeText(c.bytes), c.text);
  EXPECT_EQ(ostrel::platform::memorySizeText((std::uint64_t{1} << 30) + 1, true), "1.1 GiB");
  EXPECT_EQ(ostrel::platform::memorySizeText(std::uint64_t{1} << 30, true), "1.0 GiB");
  EXPECT_GT(ostrel::platform::defaultMemoryBudget(), std::uint64_t{0});
}

}  // namespace
