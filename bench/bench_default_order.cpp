// Building DEFAULT_ORDER over many records: an Int32 key, and a descending, case-insensitive
// String key (locale-aware comparison). The dataset is a small column store behind IndexHost,
// so the figures cover the index alone. The build keys every record once (integer words sorted
// by radix, collation sort keys compared as bytes), so the 1,000,000 build executes 10.0 (Int32)
// and 9.9 (String) times the instructions of the 100,000 build (callgrind, one build each); the
// wall-clock ratio runs between 10 and 12.5 with the load of the machine, above the instruction
// ratio because the large build's buffers outgrow the caches. Figures taken with the default
// allocator, no huge pages; run with --benchmark_repetitions=3 and compare medians.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "index/ds_idx_list.hpp"
#include "index/index_host.hpp"
#include "index/key_comparators.hpp"

namespace ostrel {
namespace {

constexpr std::int32_t kTextLen = 21;

// Two columns (Int32, String(20)), every record live, no change log.
class ColumnHost : public IndexHost {
 public:
  explicit ColumnHost(std::uint32_t records) : n_(records) {
    DSFLDDesc id{};
    std::strcpy(id.szName, "ID");
    id.iFldType = types::fld::Int32;
    id.iFldLen = 4;
    DSFLDDesc name{};
    std::strcpy(name.szName, "NAME");
    name.iFldType = types::fld::String;
    name.iFldLen = kTextLen;
    name.iFldOffsInRec = 4;
    id.iNullOffsInRec = 4 + kTextLen;
    name.iNullOffsInRec = 4 + kTextLen + 1;
    fields_[0] = id;
    fields_[1] = name;
    ids_.resize(static_cast<std::size_t>(n_ + 1) * 4);
    names_.assign(static_cast<std::size_t>(n_ + 1) * kTextLen, 0);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<std::int32_t> idDist(0, static_cast<std::int32_t>(n_ / 4));
    std::uniform_int_distribution<int> lenDist(6, 14), letter(0, 51);
    for (std::uint32_t r = 1; r <= n_; ++r) {
      storeI32(&ids_[r * 4], idDist(rng));
      char* t = reinterpret_cast<char*>(&names_[static_cast<std::size_t>(r) * kTextLen]);
      const int len = lenDist(rng);
      for (int i = 0; i < len; ++i) {
        const int l = letter(rng);
        t[i] = static_cast<char>(l < 26 ? 'a' + l : 'A' + (l - 26));
      }
    }
  }

  platform::ReentrantLock& datasetLock() override { return lock_; }
  std::uint32_t fieldCount() const override { return 2; }
  const DSFLDDesc* fieldDescs() const override { return fields_; }
  std::uint32_t recordSize() const override { return 4 + kTextLen + 2; }
  std::uint32_t nextRecordNumber() const override { return n_ + 1; }
  std::uint32_t liveRecordCount() const override { return n_; }
  bool isChangeSet() const override { return false; }
  std::uint8_t recordStatus(std::uint32_t) const override { return 0; }
  StatusCode locateField(std::uint32_t record, std::uint32_t fieldNo, const std::uint8_t** value,
                         std::uint8_t* nullState) const override {
    *nullState = 0;
    *value =
        fieldNo == 1 ? &ids_[record * 4] : &names_[static_cast<std::size_t>(record) * kTextLen];
    return status::kOk;
  }
  std::uint32_t localeId() const override { return 1033; }
  std::uint32_t textCodePage() const override { return 65001; }
  std::uint32_t valueCodePage() const override { return 65001; }
  // The benchmark only orders records; it changes none.
  StatusCode insertRecord(const std::uint8_t*, std::uint32_t*) override {
    return status::kNotApplicable;
  }
  StatusCode modifyRecord(std::uint32_t, const std::uint8_t*, std::uint32_t*) override {
    return status::kNotApplicable;
  }
  StatusCode deleteRecord(std::uint32_t) override { return status::kNotApplicable; }
  StatusCode undoLastChange() override { return status::kNotApplicable; }
  bool keepTrailingSpaces() const override { return false; }
  std::uint32_t linkFieldNo() const override { return 0; }
  bool hasChangeLog() const override { return false; }
  bool changeLoggingOn() const override { return false; }
  std::uint32_t changeLogCount() const override { return 0; }
  ChangeLogEntry changeLogEntry(std::uint32_t) const override { return {}; }
  std::uint32_t firstVersionOf(std::uint32_t record) const override { return record; }
  TDSBASE* datasetInterface() override { return nullptr; }
  DSIDXList& indexList() override { return list_; }

 private:
  platform::ReentrantLock lock_;
  std::uint32_t n_;
  DSFLDDesc fields_[2];
  std::vector<std::uint8_t> ids_;
  std::vector<std::uint8_t> names_;
  DSIDXList list_{*this};
};

DSIDXDesc keyDesc(std::int32_t field, bool descending, bool caseInsensitive) {
  DSIDXDesc d{};
  std::strcpy(d.szName, kDefaultOrderName);
  d.iFields = 1;
  d.iKeyFields[0] = field;
  d.bDescending[0] = descending;
  d.bCaseInsensitive[0] = caseInsensitive;
  return d;
}

void buildDefaultOrder(benchmark::State& state, const DSIDXDesc& desc) {
  ColumnHost host(static_cast<std::uint32_t>(state.range(0)));
  if (isFailure(host.indexList().createDefaultOrder())) state.SkipWithError("no DEFAULT_ORDER");
  for (auto _ : state) {
    const StatusCode s = host.indexList().rebuildDefaultOrder(desc);
    if (isFailure(s)) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(host.indexList().defaultOrder()->recordAt(1));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_DefaultOrderInt32(benchmark::State& state) {
  buildDefaultOrder(state, keyDesc(1, false, false));
}
void BM_DefaultOrderStringDescCaseInsensitive(benchmark::State& state) {
  buildDefaultOrder(state, keyDesc(2, true, true));
}

BENCHMARK(BM_DefaultOrderInt32)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefaultOrderStringDescCaseInsensitive)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ostrel

BENCHMARK_MAIN();
