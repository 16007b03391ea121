// The save's state shared by its files (save_packet.cpp: the save's course and the row plans;
// save_row_values.cpp: the general path): one SaveLevel per dataset written, and the
// SaveContext of one SavePacket.
//
// Threads: a writer's workers read a level's `source` (a const PacketRowSource) while the save
// goes on; it reads only the record store and blob store, which the save does not change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/interfaces.hpp"
#include "core/packet_fast_path.hpp"
#include "engine/dsbase.hpp"
#include "types/field_types.hpp"

namespace ostrel {

// One dataset's part of a save: how each field is written, and for a nested child its records
// grouped by link id.
struct DSBASE::SaveLevel {
  // How one field's stored value goes to the writer.
  enum class Action : std::uint8_t {
    Skip,       // not written (client calculated fields, an unwritten link field)
    LinkField,  // the record number
    Blob,
    Nested,
    String,
    Counted,  // VarBytes, UniString: 2-byte length, then the bytes
    Bcd,      // the writer takes 18 bytes, the record may hold fewer
    Fixed,
  };

  // The dataset's records as the writer's plans read them (see the opening comment).
  class Source final : public PacketRowSource {
   public:
    explicit Source(const DSBASE& ds) : ds_(ds) {}
    const std::uint8_t* nullStates(std::uint32_t record) const override {
      return ds_.records_.nullStates(record);
    }
    bool plannedBlob(std::uint32_t id, std::uint8_t rowStatus, std::uint32_t* length,
                     const std::uint8_t** bytes) const override {
      return ds_.plannedBlob(id, (rowStatus & kRowModified) != 0, length, bytes);
    }

   private:
    const DSBASE& ds_;
  };

  explicit SaveLevel(DSBASE* ds) : dataset(ds), source(*ds) {}

  DSBASE* dataset = nullptr;
  std::vector<Action> actions;  // by field number - 1
  bool linkWritten = false;
  bool grouped = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> byLink;  // (link id, record), sorted

  enum class Plan : std::uint8_t { NotYet, Planned, None };
  Plan plan = Plan::NotYet;
  const RowPlan* rowPlan = nullptr;  // the writer's, once Planned
  Source source;
};

// Top-level rows of a planned level waiting to go to the writer together: record | status <<
// 32.
struct DSBASE::RowBatch {
  static constexpr std::size_t kRows = 256;
  std::uint64_t rows[kRows];
  std::size_t count = 0;
};

// The bytes of blob `id` in a planned row; false when the general path's rules must take the
// value: an unfetched blob, the value of a modified row, or one the store does not give. Inline:
// the row plans ask for every blob value.
inline bool DSBASE::plannedBlob(std::uint32_t id, bool modified, std::uint32_t* length,
                                const std::uint8_t** bytes) const {
  if ((id & BlobStore::kNotFetched) || (id != 0 && modified && !isDelta())) return false;
  return blobs_.get(id, length, bytes) == status::kOk;
}

struct DSBASE::SaveContext {
  TDATAPACKET_WRITE* writer = nullptr;
  PacketRowWriter* fast = nullptr;  // the writer's fast path, when it has one
  std::uint32_t streamMode = 0;
  std::string attributeScratch;
  std::vector<std::uint8_t> valueScratch;
  std::uint8_t bcd[kSavedBcdBytes] = {};
  std::uint8_t dummy[8] = {};  // a value pointer for slots that carry no bytes
  std::vector<std::unique_ptr<SaveLevel>> levels;

  [[gnu::always_inline]] StatusCode put(ValueKind kind, std::int32_t length, const void* value) {
    return fast ? fast->PutValue(kind, length, value) : writer->PutRowValue(kind, length, value);
  }

  SaveLevel& levelOf(DSBASE* ds);
};

}  // namespace ostrel
