// A small in-memory dataset for index and cursor tests: records kept as record buffers in the
// dataset layout, a status byte each, a change log, and the IDSBase slots the cursor calls.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "core/interfaces.hpp"
#include "index/ds_idx_list.hpp"
#include "index/index_host.hpp"
#include "index/key_comparators.hpp"

namespace ostrel::testing {

// Stands in for a dataset so that index and cursor code can run without the engine. Callers build
// a record buffer with blankBuffer and the setters, then either store it silently or pass it to
// insertLogged, deleteLogged or modifyLogged, which update the records, status bytes and change
// log before telling the index list. The indexes read all of that back through the IndexHost
// overrides. Record and field numbers start at 1 throughout, and records are only appended, so a
// number stays valid for the life of the dataset.
struct FieldDef {
  const char* name;
  std::int32_t type;
  std::int32_t len;  // record bytes
};

class FakeDataset : public TDSBASE, public IndexHost {
 public:
  // Lays the values end to end and puts one null byte per field after them. With an Int32 of 4
  // bytes and a String of 21, the values start at 0 and 4, the null bytes sit at 25 and 26, and a
  // record takes 27 bytes.
  explicit FakeDataset(std::vector<FieldDef> defs) {
    std::int32_t offset = 0;
    for (const auto& s : defs) {
      DSFLDDesc d{};
      std::strncpy(d.szName, s.name, 31);
      d.iFldType = s.type;
      d.iFldLen = s.len;
      // A String slot keeps its last byte for the terminating zero, so a 21-byte field holds 20
      // units.
      d.iUnits1 = s.type == types::fld::String ? s.len - 1 : s.len;
      d.iFldOffsInRec = offset;
      offset += s.len;
      fields_.push_back(d);
    }
    // Needs its own loop, since the null bytes start where the last value ends and that offset is
    // known only once all lengths are added.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      fields_[i].iNullOffsInRec = offset + static_cast<std::int32_t>(i);
      fields_[i].iFieldID = static_cast<std::uint16_t>(i + 1);
    }
    recordSize_ = static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(fields_.size());
    // The placeholder lets a record number serve directly as the index into records_ and status_;
    // both vectors must grow together from here on.
    records_.emplace_back();  // record 0 does not exist
    status_.push_back(0);
    // Comes last because list_ was given this object as its host, and the field table and record
    // size must be complete before an index can use them.
    list_.createDefaultOrder();
  }

  // ---- building records ----
  std::vector<std::uint8_t> blankBuffer() const {
    // Every field starts as null (flag 1); each setter clears the flag of the one field it writes,
    // so fields left alone stay null.
    std::vector<std::uint8_t> b(recordSize_, 0);
    for (const auto& f : fields_) b[f.iNullOffsInRec] = 1;
    return b;
  }
  void setInt32(std::vector<std::uint8_t>& b, std::uint32_t field, std::int32_t v) const {
    storeI32(b.data() + fields_[field - 1].iFldOffsInRec, v);
    b[fields_[field - 1].iNullOffsInRec] = 0;
  }
  void setText(std::vector<std::uint8_t>& b, std::uint32_t field, const std::string& s) const {
    const DSFLDDesc& f = fields_[field - 1];
    // Clears the whole slot first, so a shorter text leaves nothing of a longer one behind and
    // ends in zeros. The text must be at most iFldLen - 1 bytes long to keep its terminator; the
    // length is not checked.
    std::memset(b.data() + f.iFldOffsInRec, 0, static_cast<std::size_t>(f.iFldLen));
    std::memcpy(b.data() + f.iFldOffsInRec, s.data(), s.size());
    b[f.iNullOffsInRec] = 0;
  }
  void setBytes(std::vector<std::uint8_t>& b, std::uint32_t field, const void* data,
                std::size_t n) const {
    // Unlike setText this leaves the slot's bytes beyond n as they were, and n must not exceed the
    // field length.
    const DSFLDDesc& f = fields_[field - 1];
    std::memcpy(b.data() + f.iFldOffsInRec, data, n);
    b[f.iNullOffsInRec] = 0;
  }
  // Stores a record without telling the indexes (as a load does before it rebuilds them).
  std::uint32_t store(std::vector<std::uint8_t> buffer, std::uint8_t status = 0) {
    // The returned number is the index of the new entry: the first record stored gets 1. Neither
    // live_ nor the log changes here.
    records_.push_back(std::move(buffer));
    status_.push_back(status);
    return static_cast<std::uint32_t>(records_.size() - 1);
  }
  // Row helpers for the common two-field layout (Int32, String).
  std::uint32_t addRow(const std::int32_t* id, const char* text, std::uint8_t status = 0) {
    // A null id or text leaves that field null in the record, which is how tests make rows with
    // absent keys.
    auto b = blankBuffer();
    if (id) setInt32(b, 1, *id);
    if (text && fields_.size() > 1) setText(b, 2, text);
    return store(std::move(b), status);
  }
  // Changes through the record events, the way the engine's record operations do.
  StatusCode insertLogged(std::vector<std::uint8_t> buffer) {
    // The record, its status and its log entry must be in place before recordInserted, because the
    // indexes fetch them back by number. If an index refuses the record, it keeps its number and
    // buffer and is only marked kRowExcluded.
    const std::uint32_t r = store(std::move(buffer), changeLogging_ ? kRowInserted : 0);
    if (changeLogging_) log_.push_back({r, 0, kRowInserted});
    ++live_;
    const StatusCode s = list_.recordInserted(r);
    if (isFailure(s)) status_[r] = kRowExcluded;
    return s;
  }
  StatusCode deleteLogged(std::uint32_t r) {
    // Adds the bit to the status and keeps the buffer, so the values of a deleted record can still
    // be read.
    status_[r] |= kRowDeleted;
    log_.push_back({r, 0, kRowDeleted});
    --live_;
    return list_.recordDeleted(r);
  }
  StatusCode modifyLogged(std::uint32_t old, std::vector<std::uint8_t> buffer,
                          std::uint32_t* out = nullptr) {
    // An edit of a record that was itself inserted keeps kRowInserted next to kRowModified; the
    // log entry below carries kRowModified alone.
    const std::uint8_t ns = kRowModified | (status_[old] & kRowInserted);
    const std::uint32_t r = store(std::move(buffer), ns);
    // The old version stays stored as the before image and the live count does not change. The log
    // pairs new with old: changing record 2 when 3 records exist adds {4, 2, kRowModified}.
    status_[old] |= kRowBeforeImage;
    log_.push_back({r, old, kRowModified});
    // Set before the indexes are told, so the caller learns the new number even when the
    // replacement is refused.
    if (out) *out = r;
    return list_.recordReplaced(r, old);
  }

  DSIDXList& list() { return list_; }
  // Rows added with store or addRow are not counted, so a test that loads them that way sets the
  // count itself, leaving out deleted rows.
  void setLiveCount(std::uint32_t n) { live_ = n; }
  void setLocale(std::uint32_t lcid) { lcid_ = lcid; }
  void setTextCodePage(std::uint32_t codePage) { codePage_ = codePage; }
  void setLinkField(std::uint32_t f) { link_ = f; }
  void setChangeLogging(bool on) { changeLogging_ = on; }
  void setStatus(std::uint32_t r, std::uint8_t s) { status_[r] = s; }
  std::vector<ChangeLogEntry>& log() { return log_; }

  // ---- IndexHost ----
  platform::ReentrantLock& datasetLock() override { return lock_; }
  std::uint32_t fieldCount() const override { return static_cast<std::uint32_t>(fields_.size()); }
  const DSFLDDesc* fieldDescs() const override { return fields_.data(); }
  std::uint32_t recordSize() const override { return recordSize_; }
  std::uint32_t nextRecordNumber() const override {
    // The placeholder counts too, so with 3 records the size is 4, which is the number the next
    // one gets.
    return static_cast<std::uint32_t>(records_.size());
  }
  std::uint32_t liveRecordCount() const override { return live_; }
  bool isChangeSet() const override { return false; }
  std::uint8_t recordStatus(std::uint32_t r) const override {
    return r >= 1 && r < records_.size() ? status_[r] : 0;
  }
  StatusCode locateField(std::uint32_t r, std::uint32_t f, const std::uint8_t** value,
                         std::uint8_t* nullState) const override {
    // Both numbers are checked before the outputs are touched. A null field is not an error: it
    // returns kOk with a non-zero null state and a null value pointer.
    if (r < 1 || r >= records_.size() || f < 1 || f > fields_.size()) return status::kOutOfRange;
    const DSFLDDesc& d = fields_[f - 1];
    *nullState = records_[r][d.iNullOffsInRec];
    *value = *nullState == 0 ? records_[r].data() + d.iFldOffsInRec : nullptr;
    return status::kOk;
  }
  std::uint32_t localeId() const override { return lcid_; }
  std::uint32_t textCodePage() const override { return codePage_; }
  std::uint32_t valueCodePage() const override { return codePage_; }
  std::uint32_t linkFieldNo() const override { return link_; }
  bool hasChangeLog() const override { return true; }
  bool changeLoggingOn() const override { return changeLogging_; }
  std::uint32_t changeLogCount() const override { return static_cast<std::uint32_t>(log_.size()); }
  ChangeLogEntry changeLogEntry(std::uint32_t i) const override { return log_[i]; }
  std::uint32_t firstVersionOf(std::uint32_t r) const override {
    // Follows modifications backwards, scanning the log afresh after each step. With entries {4,
    // 2} and {5, 4}, record 5 leads to 4, then to 2, where no entry matches and the search ends. A
    // record never modified returns itself.
    for (bool moved = true; moved;) {
      moved = false;
      for (const auto& e : log_)
        if (e.flags == kRowModified && e.record == r && e.otherRecord != 0) {
          r = e.otherRecord;
          moved = true;
          break;
        }
    }
    return r;
  }
  // Record operations belong to the real dataset; the engine's tests cover them.
  StatusCode insertRecord(const std::uint8_t*, std::uint32_t*) override {
    return status::kNotApplicable;
  }
  StatusCode modifyRecord(std::uint32_t, const std::uint8_t*, std::uint32_t*) override {
    return status::kNotApplicable;
  }
  StatusCode deleteRecord(std::uint32_t) override { return status::kNotApplicable; }
  StatusCode undoLastChange() override { return status::kNotApplicable; }
  bool keepTrailingSpaces() const override { return false; }
  TDSBASE* datasetInterface() override { return this; }
  DSIDXList& indexList() override { return list_; }

  // ---- IDSBase: the slots a cursor calls; the rest refuse ----
  HResult QueryInterface(const Guid& iid, void** out) override {
    // The cast matters because IndexHost is the second base, so its address differs from that of
    // the object.
    if (iid != kIID_IndexHost) return hresult::kNoInterface;
    *out = static_cast<IndexHost*>(this);
    AddRef();
    return 0;
  }
  std::uint32_t AddRef() override { return ++refs_; }
  // Only counts and never deletes, so the dataset may live on the stack; refs() lets a test check
  // that every reference was given back.
  std::uint32_t Release() override { return --refs_; }  // owned by the test
  std::uint32_t refs() const { return refs_; }
  StatusCode QueryProps(DatasetProps* out) override {
    *out = DatasetProps{};
    out->iFields = static_cast<std::int32_t>(fields_.size());
    out->iRecBufSize = static_cast<std::int32_t>(recordSize_);
    out->iBookMarkSize = 20;
    out->iIndexes = static_cast<std::int32_t>(list_.visibleCount());
    return status::kOk;
  }
  StatusCode ListFieldDescs(DSFLDDesc* out) override {
    // Writes one description per field, so the caller's array needs room for the iFields that
    // QueryProps reports.
    for (const auto& f : fields_) *out++ = f;
    return status::kOk;
  }
  StatusCode ListIndexDescs(DSIDXDesc* out) override { return list_.ListIndexDescs(out); }
  StatusCode DefineIndex(const DSIDXDesc* d) override { return list_.DefineIndex(d); }
  StatusCode DiscardIndex(const char* name) override { return list_.DiscardIndex(name); }

// The commas in a signature all lie inside its parentheses, so the preprocessor takes it as one
// argument.
#define OSTREL_FAKE_REFUSE(sig) \
  sig override { return status::kNotApplicable; }
  OSTREL_FAKE_REFUSE(StatusCode DefineFields(std::uint32_t, const DSFLDDesc*, const char*))
  OSTREL_FAKE_REFUSE(StatusCode AddCalcField(const DSFLDDesc*))
  OSTREL_FAKE_REFUSE(StatusCode LoadPacket(const PacketBytes&, bool))
  OSTREL_FAKE_REFUSE(StatusCode FindAttribute(std::uint32_t, std::uint32_t, const char**,
                                              std::uint32_t*, std::uint32_t*, const void**))
  OSTREL_FAKE_REFUSE(StatusCode StoreAttribute(std::uint32_t, const char*, std::uint32_t,
                                               std::uint32_t, const void*))
  OSTREL_FAKE_REFUSE(StatusCode ExtractChanges(TDSBASE**))
  OSTREL_FAKE_REFUSE(StatusCode SavePacket(PacketBytes*))
  OSTREL_FAKE_REFUSE(StatusCode CommitChanges())
  OSTREL_FAKE_REFUSE(StatusCode SetFieldNull(std::uint8_t*, std::uint32_t, std::uint32_t,
                                             std::uint8_t))
  OSTREL_FAKE_REFUSE(StatusCode StatusText(StatusCode, char*))
  OSTREL_FAKE_REFUSE(std::int32_t CompareFieldValues(std::int32_t, const void*, const void*,
                                                     std::int32_t, std::int32_t))
  OSTREL_FAKE_REFUSE(StatusCode ReadProperty(std::uint32_t, void*))
  OSTREL_FAKE_REFUSE(StatusCode WriteProperty(std::uint32_t, std::uint32_t))
  OSTREL_FAKE_REFUSE(StatusCode SetCalcCallback(void*, CalcCallback))
  OSTREL_FAKE_REFUSE(StatusCode ReconcileChanges(const PacketBytes&, void*, ReconcileCallback))
  OSTREL_FAKE_REFUSE(StatusCode Reserved23())
  OSTREL_FAKE_REFUSE(StatusCode Reserved24())
  OSTREL_FAKE_REFUSE(StatusCode Reserved25())
  OSTREL_FAKE_REFUSE(StatusCode Reserved26())
  OSTREL_FAKE_REFUSE(StatusCode ClearRecords())
  OSTREL_FAKE_REFUSE(StatusCode UndoToSavepoint(std::uint32_t))
  OSTREL_FAKE_REFUSE(StatusCode NestedDataset(std::uint32_t, TDSBASE**))
  OSTREL_FAKE_REFUSE(StatusCode LinkNested(TDSBASE*, std::uint32_t, const std::uint32_t*,
                                           const std::uint32_t*, const char*, const char*))
  OSTREL_FAKE_REFUSE(StatusCode MergeRefreshPacket(const PacketBytes&, std::uint32_t, std::uint32_t,
                                                   std::uint32_t))
  OSTREL_FAKE_REFUSE(StatusCode FreeBlob(std::uint32_t))
  OSTREL_FAKE_REFUSE(StatusCode CloneStructure(std::uint32_t, bool, bool, TDSBASE**))
  OSTREL_FAKE_REFUSE(StatusCode ReconcileNested(TDSBASE*, const PacketBytes*, const PacketBytes*,
                                                void*, ReconcileCallback))
  OSTREL_FAKE_REFUSE(StatusCode RemoveAttribute(std::uint32_t, const char*))
#undef OSTREL_FAKE_REFUSE

  virtual ~FakeDataset() = default;

 private:
  platform::ReentrantLock lock_;
  std::vector<DSFLDDesc> fields_;
  std::uint32_t recordSize_ = 0;
  std::vector<std::vector<std::uint8_t>> records_;
  // Parallel to records_, placeholder included.
  std::vector<std::uint8_t> status_;
  std::vector<ChangeLogEntry> log_;
  std::uint32_t live_ = 0;
  std::uint32_t lcid_ = 0;
  // 65001 is the Windows code page number for UTF-8.
  std::uint32_t codePage_ = 65001;
  std::uint32_t link_ = 0;
  bool changeLogging_ = true;
  std::uint32_t refs_ = 0;
  // Declared last so that it is built after the members it reaches through the host, and destroyed
  // before them. It is bound to this very object, so a FakeDataset must be built in place and not
  // copied.
  DSIDXList list_{*this};
};

// An index description over the given key fields.
inline DSIDXDesc indexDesc(const char* name, std::initializer_list<std::int32_t> keys,
                           std::int32_t unique = 0, std::initializer_list<int> descending = {},
                           std::initializer_list<int> caseInsensitive = {}) {
  // The flags go by position in the key list, not by field number: keys {2, 1} with descending {1,
  // 0} turn only field 2 around. Flags not given stay 0.
  DSIDXDesc d{};
  std::strncpy(d.szName, name, 31);
  // iFields serves as the write position and ends as the key count.
  for (std::int32_t k : keys) d.iKeyFields[d.iFields++] = k;
  int i = 0;
  for (int v : descending) d.bDescending[i++] = v;
  i = 0;
  for (int v : caseInsensitive) d.bCaseInsensitive[i++] = v;
  d.bUnique = unique;
  return d;
}

// The record numbers of an index in order.
inline std::vector<std::uint32_t> orderOf(const DSIDX& index) {
  // Index positions run from 1 to entryCount, both included.
  std::vector<std::uint32_t> v;
  for (std::uint32_t p = 1; p <= index.entryCount(); ++p) v.push_back(index.recordAt(p));
  return v;
}

}  // namespace ostrel::testing
