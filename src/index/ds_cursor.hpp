// DSCursor (IDSCursor): ordered access to one dataset's live records through one of its indexes,
// with a current position, bookmarks and reads into record buffers. A cursor notices changes of
// its index through the index's change counter and resynchronises before it moves or reads.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine_extensions.hpp"
#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "core/records.hpp"
#include "index/ds_idx.hpp"
#include "index/index_host.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

inline constexpr std::uint32_t kBookmarkSize = 20;

class DSCursor : public RefCountedObject<DSCursor, TDSCursor> {
 public:
  static constexpr Guid kInterfaceId = kIID_IDSCursor;

  DSCursor() = default;

  StatusCode AttachToDataset(TDSBASE* dataset) override;
  StatusCode AttachLikeCursor(TDSCursor* other) override;
  StatusCode QueryCursorProps(DatasetProps* out) override;
  StatusCode DescribeIndexes(std::int32_t current, DSIDXDesc* out) override;
  StatusCode ListCursorFields(DSFLDDesc* out) override;
  StatusCode CopyCurrentRow(std::uint8_t* buffer) override;
  StatusCode Slot9() override { return status::kOk; }
  StatusCode TakeBookmark(std::uint8_t* bookmark) override;
  StatusCode RowOrdinal(std::uint32_t* out) override;
  StatusCode RowStateOfCurrent(std::uint32_t* out) override;
  StatusCode CountRows(std::uint32_t* out) override;
  StatusCode GoBeforeFirst() override;
  StatusCode GoAfterLast() override;
  StatusCode StepRows(std::int32_t n) override;
  StatusCode GoToOrdinal(std::uint32_t n) override;
  StatusCode GoToBookmark(const std::uint8_t* bookmark) override;
  StatusCode SeekKey(SeekMode mode, std::uint32_t keyFieldCount, std::uint32_t partialLength,
                     const std::uint8_t* key) override;
  StatusCode CompareBookmarks(const std::uint8_t* left, const std::uint8_t* right,
                              std::int32_t* out) override;
  StatusCode ExtractKey(const std::uint8_t* recordBuffer, std::uint8_t* key) override;
  StatusCode SeekAndRead(SeekMode mode, std::uint32_t keyFieldCount, std::uint32_t partialLength,
                         const std::uint8_t* key, std::uint8_t* buffer) override;
  StatusCode ReadFieldValue(const std::uint8_t* buffer, std::uint32_t fieldNo, void* destination,
                            std::int32_t* isNull) override;

  // Writes a field into a record buffer (a null value makes it null); text put into a String
  // field loses its trailing spaces unless property 23 is set.
  StatusCode PutFieldValue(std::uint8_t* buffer, std::uint32_t fieldNo, const void* value) override;
  StatusCode BlobLength(std::uint32_t, std::uint32_t*) override { return na(); }
  StatusCode BlobRead(std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t*) override {
    return na();
  }
  StatusCode BlobWrite(std::uint8_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                       const void*) override {
    return na();
  }
  // Sets every field of the buffer null (there are no default values to apply).
  StatusCode BlankRecord(std::uint8_t* buffer) override;
  // The change operations go through the dataset's record operations, which log them and apply
  // its refusals; on the change index they are refused with 0x2A0F. Delete and modify act on the
  // current row; insert leaves the cursor on the new row, modify on the new version.
  StatusCode DeleteRow() override;
  StatusCode ModifyRow(const std::uint8_t* buffer) override;
  StatusCode InsertRow(const std::uint8_t* buffer) override;
  // Undoes the dataset's last logged change (0x4002 when there is none). The cursor follows its
  // row back to the version the change replaced; with `restore` and a buffer, the current row
  // is then read into the buffer.
  StatusCode UndoLastChange(bool restore, std::uint8_t* buffer) override;
  // Not used by the conversion: refused with 0x2A04, except ordering by an index name.
  StatusCode FilterByExpression(const void*, std::uint32_t) override { return na(); }
  StatusCode DropFilter() override { return na(); }
  StatusCode SetRange(std::uint32_t, const std::uint8_t*, bool, const std::uint8_t*,
                      bool) override {
    return na();
  }
  StatusCode DropRange() override { return na(); }
  StatusCode OrderByFields(std::uint32_t, const std::uint32_t*, const std::int32_t*,
                           const std::int32_t*) override {
    return na();
  }
  // Switches the cursor to the named index (0x270D when there is none) and goes before the
  // first row.
  StatusCode OrderByIndexName(const char* name) override;
  StatusCode SetRowCallback(void*, void*) override { return na(); }
  StatusCode FilterByCallback(void*, void*) override { return na(); }
  StatusCode CheckConstraints(const std::uint8_t*) override { return na(); }
  StatusCode Slot42(void*, void*) override { return na(); }
  StatusCode Slot43(void*, void*) override { return na(); }
  StatusCode Slot44(void*, void*) override { return na(); }
  StatusCode Slot45(void*, void*) override { return na(); }
  StatusCode Slot46(void*, void*) override { return na(); }
  StatusCode Slot47(void*, void*) override { return na(); }
  StatusCode Slot48(void*, void*) override { return na(); }
  StatusCode Slot49(void*, void*) override { return na(); }
  StatusCode Slot50(void*, void*) override { return na(); }
  StatusCode Slot51(void*, void*) override { return na(); }
  StatusCode Slot52(void*, void*) override { return na(); }
  StatusCode Slot53(void*, void*) override { return na(); }
  StatusCode RecordNumberOfCurrent(std::uint32_t*) override { return na(); }
  StatusCode ChangeSetOperation(void*, void*) override { return na(); }
  StatusCode PacketOperation(void*, void*) override { return na(); }

  // The index the cursor orders by (null before attaching).
  DSIDX* currentIndex() const { return index_; }

 private:
  friend class RefCountedObject<DSCursor, TDSCursor>;
  ~DSCursor() override;
  // Answers kIID_EngineCursor with itself: AttachLikeCursor takes over the place of a cursor of
  // this class only.
  void* otherInterface(const Guid& iid) override {
    return iid == kIID_EngineCursor ? this : nullptr;
  }

  static StatusCode na() { return status::kNotApplicable; }
  // 0x2A04 before attaching, 0x2A0F on the change index, else 0.
  StatusCode changeRefused() const;
  // Goes to `record` when the index holds it (its status 0), else leaves the position to the
  // next synchronisation.
  void goToRecord(std::uint32_t record);
  // Adopts an index: takes a reference to it and releases the previous one.
  void useIndex(DSIDX* index);
  void computeRange();
  // Goes to position p: before the first row or after the last when p is outside the range.
  void placeAt(std::int64_t p);
  void synchronise();
  // The position of a newer version of the current record, 0 when there is none.
  std::uint32_t positionOfNewerVersion() const;
  void takeCurrentRecord();
  void report();
  // Synchronises and reports, then gives the status of the current position (0 on a row).
  StatusCode settledStatus();
  StatusCode fetchRow(std::uint32_t record, std::uint8_t* buffer) const;

  RefPtr<TDSBASE> datasetRef_;
  IndexHost* host_ = nullptr;
  DSIDX* index_ = nullptr;
  std::uint32_t position_ = 0;
  StatusCode status_ = status::kBof;
  std::uint32_t first_ = 1;
  std::uint32_t last_ = 0;
  std::uint32_t currentRecord_ = 0;
  std::uint32_t seenChangeCounter_ = 0;
  std::uint32_t reportedPosition_ = 0;
  StatusCode reportedStatus_ = status::kBof;
  std::uint32_t cursorChangeCounter_ = 0;
  std::vector<DSFLDDesc> fields_;        // the cursor's layout
  std::vector<std::uint32_t> fieldMap_;  // cursor field -> dataset field number
  std::uint32_t recordSize_ = 0;
  std::vector<std::uint8_t> workBuffer_;
  platform::MemoryCharge workCharge_;  // workBuffer_ against the memory budget
};

}  // namespace ostrel
