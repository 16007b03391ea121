// IndexHost: what the indexes and the cursor need from the dataset that owns them. The dataset
// (DSBASE) implements it next to TDSBASE and hands it out through QueryInterface under
// kIID_IndexHost (core/engine_extensions.hpp), which is how a cursor finds it on the TDSBASE it
// attaches to. Every call is made with the dataset's lock held (the lock is re-entrant), and none
// of them throws.
#pragma once

#include <cstdint>

#include "core/engine_extensions.hpp"
#include "core/interfaces.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "platform/lock.hpp"

namespace ostrel {

class DSIDXList;

// Row status bits of a record.
inline constexpr std::uint8_t kRowBeforeImage = 0x01;
inline constexpr std::uint8_t kRowDeleted = 0x02;
inline constexpr std::uint8_t kRowInserted = 0x04;
inline constexpr std::uint8_t kRowModified = 0x08;
inline constexpr std::uint8_t kRowExcluded = 0x20;
// A record with none of these bits is live.
inline constexpr std::uint8_t kRowNotLiveMask = 0x23;

// One change-log entry: flags 0x04 insert (record), 0x02 delete (record), 0x08 modify (record is
// the new version, otherRecord the version it replaced).
struct ChangeLogEntry {
  std::uint32_t record;
  std::uint32_t otherRecord;
  std::uint32_t flags;
};

class IndexHost {
 public:
  // The dataset's re-entrant lock.
  virtual platform::ReentrantLock& datasetLock() = 0;

  // The expanded field descriptors; field number n (1-based) is fieldDescs()[n - 1]. The pointer
  // stays valid until the field list changes.
  virtual std::uint32_t fieldCount() const = 0;
  virtual const DSFLDDesc* fieldDescs() const = 0;
  // Bytes of one record buffer (sum of iFldLen + field count).
  virtual std::uint32_t recordSize() const = 0;

  // Records 1 to nextRecordNumber() - 1 exist.
  virtual std::uint32_t nextRecordNumber() const = 0;
  // The live-record count (property 5); sizes new order arrays.
  virtual std::uint32_t liveRecordCount() const = 0;
  // True for a change set (delta dataset): every record counts as live.
  virtual bool isChangeSet() const = 0;
  // The row status byte of an existing record (0 for a number outside 1..next - 1).
  virtual std::uint8_t recordStatus(std::uint32_t record) const = 0;

  // Locate: the address of a stored value in the record store and its null state (0 value,
  // 1 null, 2 unchanged), without copying. *value is null when the state is not 0 or the field
  // has no value column. The pointer stays valid until the store next grows. A record or field
  // number out of range gives 0x2701.
  virtual StatusCode locateField(std::uint32_t record, std::uint32_t fieldNo,
                                 const std::uint8_t** value, std::uint8_t* nullState) const = 0;

  // The dataset's locale for text keys and index names: the LCID attribute when it is a valid
  // locale, else 0.
  virtual std::uint32_t localeId() const = 0;
  // The code page of the engine's own 8-bit texts: field and index names (65001 when the
  // engine's strings are UTF-8).
  virtual std::uint32_t textCodePage() const = 0;
  // The code page of the values of String fields, which keep the dataset's code page whatever
  // the engine's own texts are.
  virtual std::uint32_t valueCodePage() const = 0;

  // The link field of a linked nested (detail) dataset, 0 when there is none.
  virtual std::uint32_t linkFieldNo() const = 0;

  // Change log. changeLoggingOn() is property 0.
  virtual bool hasChangeLog() const = 0;
  virtual bool changeLoggingOn() const = 0;
  virtual std::uint32_t changeLogCount() const = 0;
  virtual ChangeLogEntry changeLogEntry(std::uint32_t i) const = 0;  // 0-based, i < count
  // The first version of a record: follows modify entries back from `record` to the record it
  // replaced, repeatedly; `record` itself when it replaced nothing.
  virtual std::uint32_t firstVersionOf(std::uint32_t record) const = 0;

  // Record operations of the dataset, each with its change-log entry while change logging is on
  // and its refusals (0x2A0B read-only or disabled, 0x2A04 a record that is not live). Buffers
  // are in the record-buffer layout (recordSize() bytes). *record receives the new record.
  virtual StatusCode insertRecord(const std::uint8_t* buffer, std::uint32_t* record) = 0;
  virtual StatusCode modifyRecord(std::uint32_t record, const std::uint8_t* buffer,
                                  std::uint32_t* newRecord) = 0;
  virtual StatusCode deleteRecord(std::uint32_t record) = 0;
  // Undoes the last logged change; 0x4002 when there is none.
  virtual StatusCode undoLastChange() = 0;
  // Property 23: text put into a String field keeps its trailing spaces.
  virtual bool keepTrailingSpaces() const = 0;

  // The dataset's own interface (QueryProps, ListIndexDescs, ListFieldDescs).
  virtual TDSBASE* datasetInterface() = 0;
  // The dataset's index list.
  virtual DSIDXList& indexList() = 0;

  bool isLive(std::uint32_t record) const {
    return isChangeSet() || (recordStatus(record) & kRowNotLiveMask) == 0;
  }

 protected:
  ~IndexHost() = default;
};

}  // namespace ostrel
