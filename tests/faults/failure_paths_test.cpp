// Every allocation, file write and thread start of a conversion made to fail in turn, for small
// nested packets in every direction: each conversion ends in a clear error with the existing
// destination untouched and no temporary file left beside it, or succeeds with exactly the
// bytes it gives when nothing fails. (LeakSanitizer, in the sanitizer build, checks that no
// failure leaks.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "engine/load_save_fixture.hpp"
#include "ostrel2xml/ostrel2xml.hpp"
#include "platform/collation.hpp"
#include "platform/executor.hpp"
#include "platform/fault_injection.hpp"

namespace ostrel::test {
namespace {

using ostrel2xml::Format;
using platform::Fault;

// A nested table, every attribute the save derives from a descriptor (SUBTYPE, DECIMALS, WIDTH,
// CALCULATED), a memo, nulls and an empty group.
void ordersPacket(PacketBuilder& b) {
  b.col("ID", kInt32)
      .col("Name", kString1)
      .width(12)
      .col("Total", bcdWord(10))
      .decimals(2)
      .width(10)
      .col("Memo", kBlob)
      .subtype("Text")
      .col("Calc", kInt32)
      .colAttr("CALCULATED", kUInt16, le<std::uint16_t>(1))
      .col("Lines", nestedWord(2))
      .col("Item", kString1)
      .width(8)
      .col("Qty", kInt32)
      .endLevel()
      .dsAttr("TABLENAME", kString1, prefixed8(text("ORDERS")));
  b.row(0).i32(1).str("Mira").v(bcd(10, 2, {0x00, 0x00, 0x01, 0x23, 0x45})).str("call first");
  b.i32(7).i32(2).row(0).str("hinge").i32(3).row(0).str("panel").i32(20);
  b.row(0).i32(2).str("T\xc3\xa9o").nul().nul().nul().i32(0);
  b.row(0).i32(3).nul().v(bcd(10, 2, {0x99, 0x99, 0x99, 0x99, 0x99})).str("x").i32(1);
  b.i32(1).row(0).str("pipe").nul();
}

// Rows ordered by a text key under a locale, with a nested table.
void orderedPacket(PacketBuilder& b) {
  b.col("Code", kInt32)
      .col("Label", kString1)
      .width(12)
      .col("Kids", nestedWord(1))
      .col("V", kInt32)
      .endLevel()
      .dsAttr("DEFAULT_ORDER", kKeyList, list16({0x8002}))
      .dsAttr("LCID", kUInt32, le<std::uint32_t>(1033));
  b.row(0).i32(30).str("pear").i32(1).row(0).i32(5);
  b.row(0).i32(20).str("Apple").i32(0);
  b.row(0).i32(10).str("apple").i32(2).row(0).i32(6).row(0).i32(7);
}

struct Fixture {
  const char* name;
  std::uint16_t columns;
  void (*fill)(PacketBuilder&);
};
constexpr Fixture kFixtures[] = {
    {"orders", 8, ordersPacket},
    {"changes", 3, changeLogPacket},
    {"ordered", 4, orderedPacket},
};
constexpr Format kFormats[] = {Format::Binary, Format::Xml, Format::XmlUtf8};
const char* extensionOf(Format f) {
  return f == Format::Binary ? ".bin" : (f == Format::Xml ? ".xml" : ".utf8.xml");
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// One fixture in one source form: the source file, and the output each format gives it when
// nothing fails.
struct Direction {
  std::string fixture;
  Format source;
};
void PrintTo(const Direction& d, std::ostream* os) { *os << d.fixture << extensionOf(d.source); }

class FailurePaths : public ::testing::TestWithParam<Direction> {
 protected:
  void SetUp() override {
    const Direction& d = GetParam();
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel_faults_" + d.fixture + extensionOf(d.source) + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const Fixture& f : kFixtures) {
      if (d.fixture != f.name) continue;
      PacketBuilder b(f.columns);
      f.fill(b);
      const Bytes packet = b.take();
      ASSERT_EQ(b.failure, status::kOk);
      writeFile(dir_ / "packet.bin", std::string(packet.begin(), packet.end()));
    }
    source_ = (dir_ / ("source" + std::string(extensionOf(d.source)))).string();
    ostrel2xml::convertFile((dir_ / "packet.bin").string(), source_, d.source);
    std::filesystem::remove(dir_ / "packet.bin");
    for (const Format f : kFormats) {
      const std::string out = destination(f);
      ostrel2xml::convertFile(source_, out, f);
      reference_.push_back(readFile(out));
      std::filesystem::remove(out);
    }
  }
  void TearDown() override {
    platform::disarmFaults();
    std::filesystem::remove_all(dir_);
  }

  std::string destination(Format f) const {
    return (dir_ / ("dest" + std::string(extensionOf(f)))).string();
  }

  // The error of a conversion with the injected failure of `kind`; empty on success. `clear`
  // tells whether it is one the failure explains.
  std::string convert(const std::string& dest, Format f, Fault kind, int writeError, bool* clear) {
    *clear = false;
    try {
      ostrel2xml::convertFile(source_, dest, f);
      platform::disarmFaults();
      *clear = true;
      return {};
    } catch (const ostrel2xml::EDBClient& e) {
      platform::disarmFaults();
      *clear = kind == Fault::Allocation && e.ErrorCode() == status::kNoMemory;
      return std::string("engine: ") + e.what();
    } catch (const ostrel2xml::EWriteError& e) {
      platform::disarmFaults();
      const std::string reason = std::strerror(kind == Fault::Write ? writeError : ENOMEM);
      const std::string message = e.what();
      *clear = kind != Fault::ThreadStart && message.size() > reason.size() &&
               message.compare(message.size() - reason.size(), reason.size(), reason) == 0;
      return "write: " + message;
    } catch (const ostrel2xml::Error& e) {
      platform::disarmFaults();
      *clear = kind == Fault::Allocation &&
               (e.code() == OSTREL2XML_E_OUT_OF_MEMORY || e.code() == OSTREL2XML_E_ARRAY_CREATE);
      return std::string("error: ") + e.what();
    } catch (const std::exception& e) {
      platform::disarmFaults();
      return std::string("exception: ") + e.what();
    }
  }

  // For k = 1, 2, ... until a conversion meets no k-th event: the k-th event of `kind` fails
  // (with `noThreads`, every thread start too). Returns the number of conversions that failed.
  std::uint64_t failInTurn(Fault kind, int writeError = 0, bool noThreads = false) {
    std::uint64_t failed = 0;
    for (std::size_t i = 0; i < std::size(kFormats); ++i) {
      const Format f = kFormats[i];
      const std::string dest = destination(f);
      for (std::uint64_t k = 1;; ++k) {
        SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)) + ", failing event " +
                     std::to_string(k));
        writeFile(dest, "the previous destination");
        if (kind == Fault::Write) platform::setInjectedWriteError(writeError);
        platform::armFault(kind, k);
        if (noThreads) platform::armFault(Fault::ThreadStart, 1, true);
        bool clear = false;
        const std::string error = convert(dest, f, kind, writeError, &clear);
        const bool injected = platform::faultsInjected(kind) > 0;
        EXPECT_TRUE(clear) << error;
        if (error.empty()) {
          EXPECT_TRUE(readFile(dest) == reference_[i]) << "success with other output";
        } else {
          EXPECT_TRUE(injected) << "failure without an injected fault: " << error;
          EXPECT_EQ(readFile(dest), "the previous destination");
        }
        // The source and the destination, and no temporary file.
        EXPECT_EQ(entries(), "dest" + std::string(extensionOf(f)) + " " +
                                 std::filesystem::path(source_).filename().string() + " ")
            << error;
        if (::testing::Test::HasFailure()) return failed;
        if (!injected) break;
        failed += error.empty() ? 0 : 1;
      }
      std::filesystem::remove(dest);
    }
    return failed;
  }

  std::string entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += n + " ";
    return out;
  }

  std::filesystem::path dir_;
  std::string source_;
  std::vector<std::string> reference_;  // by format
};

TEST_P(FailurePaths, EveryAllocationFailureEndsInOutOfMemoryOrTheSameOutput) {
  EXPECT_GT(failInTurn(Fault::Allocation), 0u);
}

TEST_P(FailurePaths, EveryFailedWriteEndsInTheWriteErrorWithTheDestinationUntouched) {
  for (const bool noThreads : {false, true}) {
    for (const int error : {ENOSPC, EIO}) {
      SCOPED_TRACE(std::string(std::strerror(error)) + (noThreads ? ", no threads" : ""));
      EXPECT_GT(failInTurn(Fault::Write, error, noThreads), 0u);
    }
  }
}

TEST_P(FailurePaths, ThreadsThatCannotStartGiveTheSameOutput) {
  EXPECT_EQ(failInTurn(Fault::ThreadStart), 0u);
}

std::vector<Direction> allDirections() {
  std::vector<Direction> out;
  for (const Fixture& f : kFixtures)
    for (const Format source : kFormats) out.push_back({f.name, source});
  return out;
}

std::string directionName(const ::testing::TestParamInfo<Direction>& info) {
  static const char* const kForms[] = {"Binary", "Xml", "XmlUtf8"};
  return info.param.fixture + "From" + kForms[static_cast<int>(info.param.source)];
}

INSTANTIATE_TEST_SUITE_P(All, FailurePaths, ::testing::ValuesIn(allDirections()), directionName);

// A flat table of `rows` rows: enough rows for the save to build binary rows on threads, and
// enough text for the XML writer to format rows on threads and the reader to decode them ahead.
Bytes flatPacket(int rows) {
  PacketBuilder b(4);
  b.col("ID", kInt32).col("Name", kString1).width(24).col("Big", kInt64).col("Flag", kBool16);
  for (int r = 0; r < rows; ++r) {
    const std::string name = "name \xc3\xa9 " + std::to_string(r * 7919 % 100003);
    b.row(0)
        .i32(r)
        .str(name.c_str())
        .v(le<std::int64_t>(std::int64_t{r} << 20))
        .v(le<std::int16_t>(r % 2));
  }
  Bytes packet = b.take();
  EXPECT_EQ(b.failure, status::kOk);
  return packet;
}

class ThreadStarts : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel_threads_" + std::to_string(static_cast<int>(GetParam())) + "_" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    platform::disarmFaults();
    std::filesystem::remove_all(dir_);
  }
  // The file of `packet` in GetParam()'s form.
  std::string sourceOf(const Bytes& packet) {
    const std::string bin = (dir_ / "packet.bin").string();
    writeFile(bin, std::string(packet.begin(), packet.end()));
    const std::string source = (dir_ / ("source" + std::string(extensionOf(GetParam())))).string();
    ostrel2xml::convertFile(bin, source, GetParam());
    return source;
  }
  // Converts `packet` to GetParam()'s form as the source; then, in every direction from it,
  // with every thread start failing, and with each k-th one failing (up to `most`), the output
  // is the one of a conversion where threads start.
  void checkDirections(const Bytes& packet, std::uint64_t most,
                       std::span<const Format> outputs = kFormats) {
    const std::string source = sourceOf(packet);
    std::uint64_t started = 0;
    for (const Format f : outputs) {
      SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
      const std::string dest = (dir_ / ("dest" + std::string(extensionOf(f)))).string();
      platform::armFault(Fault::ThreadStart, ~std::uint64_t{0});  // counts, fails none
      ostrel2xml::convertFile(source, dest, f);
      const std::uint64_t starts = platform::faultEvents(Fault::ThreadStart);
      platform::disarmFaults();
      started += starts;
      const std::string reference = readFile(dest);
      for (std::uint64_t k = 0; k <= std::min(starts, most); ++k) {
        SCOPED_TRACE(k == 0 ? std::string("every start failing") : "start " + std::to_string(k));
        std::filesystem::remove(dest);
        platform::armFault(Fault::ThreadStart, k == 0 ? 1 : k, k == 0);
        try {
          ostrel2xml::convertFile(source, dest, f);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
        }
        platform::disarmFaults();
        EXPECT_TRUE(readFile(dest) == reference) << "other output";
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GT(started, 0u) << "no direction started a thread";
  }
  std::filesystem::path dir_;
};

// Binary rows built on threads, XML rows formatted on threads, XML rows decoded ahead, the
// background file writer: each falls back to the calling thread.
TEST_P(ThreadStarts, EveryThreadThatCannotStartLeavesTheOutputAlone) {
  checkDirections(flatPacket(30000), 64);
}

// With threads off a conversion starts none, in every direction, and writes what a conversion
// on threads writes.
TEST_P(ThreadStarts, WithThreadsOffNoneStartsAndTheOutputIsTheSame) {
  const std::string source = sourceOf(flatPacket(30000));
  std::uint64_t threaded = 0;
  for (const Format f : kFormats) {
    SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
    const std::string dest = (dir_ / ("dest" + std::string(extensionOf(f)))).string();
    ostrel2xml::ConvertOptions on;
    on.threads = 4;
    std::uint64_t before = platform::helperThreadsStarted();
    ostrel2xml::convertFile(source, dest, f, on);
    threaded += platform::helperThreadsStarted() - before;
    const std::string reference = readFile(dest);
    ostrel2xml::ConvertOptions off;
    off.threads = 0;
    before = platform::helperThreadsStarted();
    ostrel2xml::convertFile(source, dest, f, off);
    EXPECT_EQ(platform::helperThreadsStarted(), before) << "a thread started";
    EXPECT_TRUE(readFile(dest) == reference) << "other output";
  }
  EXPECT_GT(threaded, 0u) << "no direction started a thread";
}

// A small packet starts no worker in any direction, to a file or in memory, even where threads
// are allowed: the work does not pay for them.
TEST_P(ThreadStarts, ASmallPacketStartsNoWorker) {
  const std::string source = sourceOf(flatPacket(50));
  const std::string bytes = readFile(source);
  ostrel2xml::ConvertOptions options;
  options.threads = 4;
  for (const Format f : kFormats) {
    SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
    const std::uint64_t before = platform::helperThreadsStarted();
    ostrel2xml::convertFile(source, (dir_ / ("dest" + std::string(extensionOf(f)))).string(), f,
                            options);
    (void)ostrel2xml::convertBuffer(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), f, options);
    EXPECT_EQ(platform::helperThreadsStarted(), before);
  }
}

// A worker that fails (made to throw as it starts its work): the conversion ends in one of the
// library's errors with the destination untouched, or, where the calling thread then does the
// work itself, succeeds with the same output; it never hangs nor writes other output.
TEST_P(ThreadStarts, AFailedWorkerFailsTheConversionOrLeavesTheOutputAlone) {
  const std::string source = sourceOf(flatPacket(30000));
  ostrel2xml::ConvertOptions options;
  options.threads = 4;
  std::uint64_t failed = 0;
  for (const Format f : kFormats) {
    SCOPED_TRACE("format " + std::to_string(static_cast<int>(f)));
    const std::string dest = (dir_ / ("dest" + std::string(extensionOf(f)))).string();
    platform::armFault(Fault::WorkerFailure, ~std::uint64_t{0});  // counts, fails none
    ostrel2xml::convertFile(source, dest, f, options);
    const std::uint64_t workers = platform::faultEvents(Fault::WorkerFailure);
    platform::disarmFaults();
    const std::string reference = readFile(dest);
    for (std::uint64_t k = 1; k <= std::min<std::uint64_t>(workers, 16); ++k) {
      SCOPED_TRACE("worker " + std::to_string(k));
      writeFile(dest, "the previous destination");
      platform::armFault(Fault::WorkerFailure, k);
      bool threw = false;
      try {
        ostrel2xml::convertFile(source, dest, f, options);
      } catch (const ostrel2xml::Error&) {
        threw = true;
      }
      const bool injected = platform::faultsInjected(Fault::WorkerFailure) > 0;
      platform::disarmFaults();
      if (threw) {
        EXPECT_TRUE(injected);
        EXPECT_EQ(readFile(dest), "the previous destination");
        ++failed;
      } else {
        EXPECT_TRUE(readFile(dest) == reference) << "other output";
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 3)
          << "a file besides the packet, the source and the destination";
      if (::testing::Test::HasFailure()) return;
    }
    std::filesystem::remove(dest);
  }
  EXPECT_GT(failed, 0u) << "no failed worker failed a conversion";
}

std::string formatName(const ::testing::TestParamInfo<Format>& info) {
  static const char* const kForms[] = {"FromBinary", "FromXml", "FromXmlUtf8"};
  return kForms[static_cast<int>(info.param)];
}
INSTANTIATE_TEST_SUITE_P(All, ThreadStarts, ::testing::ValuesIn(kFormats), formatName);

// Binary rows of many values, which the save encodes on workers (small inputs reach them here):
// each allocation of the save, each thread start and each worker made to fail in turn. An
// allocation's failure fails the save as out of memory and a failed worker fails it too, or the
// save gives the bytes of a save without failures; a thread that cannot start changes nothing.
TEST(BinaryRowsOnWorkers, EveryFailureOfTheSaveFailsItOrGivesTheSameBytes) {
  PacketBuilder b(20);
  for (int c = 0; c < 20; ++c) {
    const std::string name = "C" + std::to_string(c);
    if (c % 4 == 3) {
      b.col(name.c_str(), kString1).width(10);
    } else {
      b.col(name.c_str(), kInt32);
    }
  }
  b.endLevel();
  for (int r = 0; r < 400; ++r) {
    b.row(0);
    for (int c = 0; c < 20; ++c) {
      if ((r + c) % 9 == 0) {
        b.nul();
      } else if (c % 4 == 3) {
        b.str(std::to_string(r * c).c_str());
      } else {
        b.i32(r * 100 + c);
      }
    }
  }
  ASSERT_EQ(b.failure, status::kOk);
  RefPtr<TDSBASE> ds = newDataset();
  ASSERT_EQ(loadInto(*ds, b.take()), status::kOk);
  platform::setThreadWorkShift(16);
  const platform::ThreadLimitScope four(4u);
  Bytes reference;
  const std::uint64_t before = platform::helperThreadsStarted();
  ASSERT_EQ(saveFrom(*ds, reference), status::kOk);
  EXPECT_GT(platform::helperThreadsStarted(), before) << "no worker encoded the rows";
  for (const Fault kind : {Fault::Allocation, Fault::ThreadStart, Fault::WorkerFailure}) {
    std::uint64_t failed = 0;
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE("fault " + std::to_string(static_cast<int>(kind)) + ", event " +
                   std::to_string(k));
      PacketBytes saved;
      platform::armFault(kind, k);
      const StatusCode s = ds->SavePacket(&saved);
      const bool injected = platform::faultsInjected(kind) > 0;
      platform::disarmFaults();
      const Bytes out = saved ? bytesOf(saved) : Bytes{};
      if (isSuccess(s)) {
        EXPECT_TRUE(out == reference) << "success with other bytes";
      } else {
        ++failed;
        EXPECT_TRUE(injected) << "failure without an injected fault: " << s;
        EXPECT_NE(kind, Fault::ThreadStart) << "a thread that could not start failed the save";
        if (kind == Fault::Allocation) {
          EXPECT_EQ(s & 0xFFFFu, status::kNoMemory & 0xFFFFu);
        }
      }
      if (!injected || ::testing::Test::HasFailure()) break;
    }
    if (kind != Fault::ThreadStart) {
      EXPECT_GT(failed, 0u) << "no failure failed the save";
    }
  }
  platform::setThreadWorkShift(0);
}

// The collator cache cannot grow: the collator just opened for it is closed again (a leak
// shows under LeakSanitizer), and the comparison works once memory is back.
TEST(CollatorCache, AnEntryThatCannotBeStoredLeaksNothing) {
  for (const std::uint32_t lcid : {1031u, 1036u, 1040u, 1043u}) {
    for (std::uint64_t k = 1;; ++k) {
      platform::armFault(Fault::Allocation, k);
      bool threw = false;
      try {
        (void)platform::compareWide(lcid, false, u"a", u"b");
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      const bool injected = platform::faultsInjected(Fault::Allocation) > 0;
      platform::disarmFaults();
      EXPECT_EQ(threw, injected) << "LCID " << lcid << ", failing allocation " << k;
      if (!injected) break;
    }
    EXPECT_LT(platform::compareWide(lcid, false, u"a", u"b"), 0);
  }
}

}  // namespace
}  // namespace ostrel::test
