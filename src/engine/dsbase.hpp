// DSBASE: the in-memory dataset behind IDSBase. It owns the field descriptors and record layout,
// the record store with blobs and change log, the attributes and properties, the index list and
// the nested datasets. Every operation takes the dataset's re-entrant lock.
//
// Besides the IDSBase slots the class offers internal functions (below "Internal interface")
// for the load and save code, the indexes and the cursor. The per-value ones (store, fetch,
// locate, null states) do not take the lock: callers run inside an operation that holds it.
// The others take it (it is re-entrant), and take a nested dataset's lock after their own.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/engine_extensions.hpp"
#include "core/interfaces.hpp"
#include "core/object_model.hpp"
#include "core/packet_fast_path.hpp"
#include "core/packet_sink.hpp"
#include "core/properties.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"
#include "engine/attribute_store.hpp"
#include "engine/blob_store.hpp"
#include "engine/change_errors.hpp"
#include "engine/change_log.hpp"
#include "engine/record_store.hpp"
#include "index/ds_idx_list.hpp"
#include "index/index_host.hpp"
#include "platform/lock.hpp"
#include "platform/memory_budget.hpp"

namespace ostrel {

struct RowValueTarget;  // packet/binary/xml_hooks.hpp: one value of a row read whole

// Load states of a dataset.
enum class LoadState : std::int32_t { NoFields = -1, Complete = 0, Partial = 1 };

// Null states.
inline constexpr std::uint8_t kNullValue = 0;
inline constexpr std::uint8_t kNullNull = 1;
inline constexpr std::uint8_t kNullUnchanged = 2;

// The engine's property values, all 32-bit.
struct EngineProps {
  std::uint32_t changeLogging = 1;        // 0
  std::uint32_t readOnly = 0;             // 1
  std::uint32_t constraintsDisabled = 0;  // 3
  std::uint32_t isDelta = 0;              // 7
  std::uint32_t rowsOnly = 0;             // 8
  std::uint32_t reconcileValue = 0;       // 9
  std::uint32_t collapsedArrays = 0;      // 11
  std::uint32_t semantics = 0;            // 12
  std::uint32_t changeIndexView = 0;      // 16
  std::uint32_t updateMode = 0;           // 18
  std::uint32_t streamMode = 0;           // 19
  std::uint32_t disableDeletes = 0;       // 20
  std::uint32_t disableInserts = 0;       // 21
  std::uint32_t disableEdits = 0;         // 22
  std::uint32_t keepTrailingSpaces = 0;   // 23
  std::uint32_t changeCounter = 0;        // 24
  std::uint32_t utf8Strings = 0;          // 25
  std::uint32_t utf8StatusTexts = 0;      // 26
  std::uint32_t codePage = 0;             // 27
};

// One nested-table field and its child dataset.
struct NestedLink {
  std::uint32_t fieldNo = 0;  // iFieldID of the NestedTable field in the parent
  RefPtr<class DSBASE> child;
  std::vector<std::uint32_t> masterFields;  // MD_FIELDLINKS: this dataset's link fields
  std::vector<std::uint32_t> detailFields;  // MD_FIELDLINKS: the child's link fields
};

// An attribute value in the form a packet writer takes.
struct WriterAttribute {
  const char* name = nullptr;
  std::uint32_t fieldNo = 0;
  std::uint32_t typeWord = 0;
  std::uint32_t length = 0;
  const void* value = nullptr;  // points into the store or into the caller's scratch string
};

// Besides TDSBASE the dataset offers, through QueryInterface, IndexHost to its indexes and
// cursors, TDatasetFrameControl to the conversion frame and TDatasetContents to the C++ API
// (core/engine_extensions.hpp).
class DSBASE : public RefCountedObject<DSBASE, TDSBASE>,
               public IndexHost,
               public TDatasetFrameControl,
               public TDatasetContents {
 public:
  static constexpr Guid kInterfaceId = kIID_IDSBase;

  DSBASE();
  DSBASE(const DSBASE&) = delete;
  DSBASE& operator=(const DSBASE&) = delete;

  // ---- IDSBase slots, in table order ----
  StatusCode DefineFields(std::uint32_t count, const DSFLDDesc* fields, const char* name) override;
  StatusCode AddCalcField(const DSFLDDesc* field) override;
  StatusCode LoadPacket(const PacketBytes& packet, bool last) override;  // load_packet.cpp
  StatusCode FindAttribute(std::uint32_t ordinal, std::uint32_t fieldNo, const char** name,
                           std::uint32_t* typeWord, std::uint32_t* length,
                           const void** value) override;
  StatusCode StoreAttribute(std::uint32_t fieldNo, const char* name, std::uint32_t typeWord,
                            std::uint32_t length, const void* value) override;
  StatusCode QueryProps(DatasetProps* out) override;
  StatusCode ListFieldDescs(DSFLDDesc* out) override;
  StatusCode ListIndexDescs(DSIDXDesc* out) override;
  StatusCode ExtractChanges(TDSBASE** out) override;
  StatusCode SavePacket(PacketBytes* out) override;  // save_packet.cpp
  // Gives the next SavePacket a malloc buffer of `size` bytes that it may build a binary packet
  // in (the bytes of the loaded packet, once nothing else needs them). The dataset owns it from
  // now on; SavePacket frees what it does not use.
  void offerSaveBuffer(std::uint8_t* mallocBuffer, std::size_t size) override;
  // Gives the next SavePacket a sink that an XML document may be sent to while it is written
  // (null: none). The caller keeps it alive until SavePacket returns; it serves that save only.
  void offerSaveSink(PacketSink* sink) override;
  // The next LoadPacket reads the columns and attributes only, no rows (a packet looked at,
  // not converted). The dataset then holds no records.
  void loadMetadataOnly(bool on) override { metadataOnly_ = on; }
  StatusCode CommitChanges() override;
  StatusCode SetFieldNull(std::uint8_t* recordBuffer, std::uint32_t recordNo, std::uint32_t fieldNo,
                          std::uint8_t nullState) override;
  StatusCode DefineIndex(const DSIDXDesc* desc) override;
  StatusCode DiscardIndex(const char* name) override;
  StatusCode StatusText(StatusCode status, char* buffer) override;
  std::int32_t CompareFieldValues(std::int32_t fieldType, const void* value1, const void* value2,
                                  std::int32_t units, std::int32_t ignored) override;
  StatusCode ReadProperty(std::uint32_t property, void* out) override;
  StatusCode WriteProperty(std::uint32_t property, std::uint32_t value) override;
  StatusCode SetCalcCallback(void* clientData, CalcCallback callback) override;
  StatusCode ReconcileChanges(const PacketBytes& packet, void* clientData,
                              ReconcileCallback callback) override;
  StatusCode Reserved23() override;
  StatusCode Reserved24() override;
  StatusCode Reserved25() override;
  StatusCode Reserved26() override;
  StatusCode ClearRecords() override;
  StatusCode UndoToSavepoint(std::uint32_t savepoint) override;
  StatusCode NestedDataset(std::uint32_t fieldNo, TDSBASE** out) override;
  StatusCode LinkNested(TDSBASE* detail, std::uint32_t linkFieldCount,
                        const std::uint32_t* masterFields, const std::uint32_t* detailFields,
                        const char* name1, const char* name2) override;
  StatusCode MergeRefreshPacket(const PacketBytes& packet, std::uint32_t record,
                                std::uint32_t ignored1, std::uint32_t ignored2) override;
  StatusCode FreeBlob(std::uint32_t blobId) override;
  StatusCode CloneStructure(std::uint32_t kind, bool flag1, bool flag2, TDSBASE** out) override;
  StatusCode ReconcileNested(TDSBASE* detail, const PacketBytes* changePacket,
                             const PacketBytes* errorPacket, void* clientData,
                             ReconcileCallback callback) override;
  StatusCode RemoveAttribute(std::uint32_t fieldNo, const char* name) override;

  // ==== Internal interface ====

  // -- State, lock, properties --
  platform::ReentrantLock& lock() { return lock_; }
  LoadState loadState() const { return loadState_; }
  void setLoadState(LoadState s) { loadState_ = s; }
  // Direct access to the property values (no propagation; WriteProperty propagates).
  EngineProps& props() { return props_; }
  const EngineProps& props() const { return props_; }
  bool isDelta() const { return props_.isDelta != 0; }
  // Makes this dataset a change set (DATASET_DELTA) and switches change logging off; a load
  // restores property 0 when it ends.
  void markDelta();
  // The dataset's locale (LCID attribute; 0 when none or invalid).
  std::uint32_t locale() const { return locale_; }
  const std::string& name() const { return name_; }

  // -- Field descriptors and layout --
  // Builds the descriptor list from `count` collapsed descriptors as DefineFields does
  // (descendant counts, array expansion with element names, nested tables with a nonzero
  // iUnits2 moved into child datasets, layout), then shapes the record store for the expanded
  // list. Children attached earlier with attachNestedChild get their expanded field numbers and
  // their field's iUnits1 becomes the child's collapsed count. Records the collapsed count,
  // the packet field count (all fields) and the auto-increment field. Does not create indexes
  // or the change log. On failure the list is empty.
  StatusCode buildFieldList(std::uint32_t count, const DSFLDDesc* collapsed);
  // Applies a field attribute to a descriptor still being built (SUBTYPE, DECIMALS, WIDTH,
  // ELEMENTS, CALCULATED change `target`); attributes the rules keep are stored under
  // `fieldNo` (the collapsed column number; see renumberFieldAttributes).
  StatusCode applyFieldAttribute(DSFLDDesc& target, std::uint32_t fieldNo, const char* name,
                                 std::uint32_t typeWord, std::uint32_t length, const void* value);
  // Moves stored field attributes from collapsed column numbers to expanded field numbers
  // (no effect when the expansion added nothing).
  void renumberFieldAttributes();
  // The expanded field number of the n-th (1-based) descriptor given to the last
  // buildFieldList; n itself when out of range.
  std::uint32_t expandedFieldNo(std::uint32_t collapsedNo) const {
    return collapsedNo >= 1 && collapsedNo <= collapsedToExpanded_.size()
               ? collapsedToExpanded_[collapsedNo - 1]
               : collapsedNo;
  }
  std::uint32_t fieldCount() const override { return static_cast<std::uint32_t>(fields_.size()); }
  std::uint32_t collapsedCount() const { return collapsedCount_; }
  // Fields read from a packet's rows (fields added later, such as LINK_FIELD, are not).
  std::uint32_t packetFieldCount() const { return packetFieldCount_; }
  void setPacketFieldCount(std::uint32_t n) { packetFieldCount_ = n; }
  // 1-based field number; unchecked.
  const DSFLDDesc& field(std::uint32_t fieldNo) const { return fields_[fieldNo - 1]; }
  const std::vector<DSFLDDesc>& fields() const { return fields_; }
  // The collapsed list (each Array followed by its first element block only).
  void collapsedFields(std::vector<DSFLDDesc>& out) const;
  std::uint32_t recordSize() const override { return recordSize_; }
  std::uint32_t nullBase() const { return nullBase_; }
  std::uint32_t blobFieldCount() const { return blobFields_; }
  std::uint32_t maxFieldLength() const { return maxFieldLen_; }
  // Scratch record buffer of recordSize() bytes (made by DefineFields and the load).
  StatusCode ensureScratchRecord();
  std::uint8_t* scratchRecord() { return scratchRecord_.data(); }

  // -- Packet readers --
  // The active reader (partial state) and the parked one (complete state after a load). Writing
  // property 4 moves the parked reader back to active (state partial).
  RefPtr<TDATAPACKET_READ>& activeReader() { return activeReader_; }
  RefPtr<TDATAPACKET_READ>& parkedReader() { return parkedReader_; }

  // -- Auto-increment --
  std::uint32_t autoIncField() const { return autoIncField_; }
  std::int32_t autoIncValue() const { return autoIncValue_; }

  // -- Nested datasets --
  // A new empty dataset that inherits properties 19, 25 and 27 of this one.
  StatusCode createNestedChild(RefPtr<DSBASE>* out);
  // Links `child` as the nested dataset of the NestedTable field at 1-based `fieldNo`: the
  // column number while this dataset's list is still being built (buildFieldList moves it to
  // the expanded number); 0 for a child already in the nested list. The child's first faLink
  // field becomes its link field, else "LINK_FIELD" is added (its auto-increment field is
  // kept); the child's indexes get the link field first; semantic flags 0x1 and 0x12 are set.
  StatusCode attachNestedChild(std::uint32_t fieldNo, DSBASE* child);
  std::uint32_t nestedCount() const override { return static_cast<std::uint32_t>(nested_.size()); }
  const NestedLink& nestedAt(std::uint32_t i) const { return nested_[i]; }
  // The child of a NestedTable field (expanded number), null when none.
  DSBASE* nestedChild(std::uint32_t fieldNo) const;
  // The parent of a nested child, null at top level (not a reference).
  DSBASE* parent() const { return parent_; }
  // The child's link field (faLink), 0 when none.
  std::uint32_t linkField() const { return linkField_; }
  // The next link id for a nested row group (1, 2, 3, ...).
  std::uint32_t nextLinkId() { return linkIdCounter_++; }
  // LinkNested for a detail that is not nested here yet (link_nested.cpp).
  StatusCode linkDetail(TDSBASE* detail, const std::vector<std::uint32_t>& masters,
                        const std::vector<std::uint32_t>& details, const char* fieldName);
  // Marks every nested dataset (recursively) as a change set.
  void markNestedDelta();

  // -- Record store --
  RecordStore& store() { return records_; }
  const RecordStore& store() const { return records_; }
  std::uint32_t nextRecord() const { return records_.next(); }
  StatusCode reserve(std::uint32_t rows, std::uint32_t total) {
    return records_.reserve(rows, total);
  }
  StatusCode commitNext() { return records_.commitNext(); }
  // Store(record, field, value or null): field 0 writes the status byte (value: 1 byte).
  StatusCode storeValue(std::uint32_t record, std::uint32_t fieldNo, const void* value);
  // Fetch: copies iFldLen bytes (status byte for field 0); *nullState may be null.
  StatusCode fetchValue(std::uint32_t record, std::uint32_t fieldNo, void* destination,
                        std::uint8_t* nullState) const;
  // Locate: *value is null when the state is not 0.
  StatusCode locateValue(std::uint32_t record, std::uint32_t fieldNo, const std::uint8_t** value,
                         std::uint8_t* nullState) const;
  // SetFieldNull on the store (record 1 to next); for a field of length 0 and state 1 the
  // descendants become null too.
  StatusCode setNullState(std::uint32_t record, std::uint32_t fieldNo, std::uint8_t state);
  // The same on a record buffer when one is given.
  StatusCode setNullState(std::uint8_t* recordBuffer, std::uint32_t record, std::uint32_t fieldNo,
                          std::uint8_t state);
  using IndexHost::isLive;
  // Copies a stored record into record-buffer form, and back (values and null bytes).
  void recordToBuffer(std::uint32_t record, std::uint8_t* buffer) const;
  StatusCode bufferToRecord(const std::uint8_t* buffer, std::uint32_t record);
  // Moves the record being filled at `from` to `to` (>= next is extended to); the old place's
  // null states are cleared. For rows whose place a packet's link field decides.
  StatusCode moveRecord(std::uint32_t from, std::uint32_t to);
  std::uint32_t liveRecordCount() const override { return liveRecords_; }
  void setLiveRecordCount(std::uint32_t n) { liveRecords_ = n; }
  // Every record slot from 1 to next - 1 is forgotten (ClearRecords, without nested datasets).
  void clearOwnRecords();

  // -- Record operations (change log, indexes, refusals) --
  // Inserts the record already filled at next(): status 0x04 while logging, log entry, index
  // maintenance, counters, Commit-next. *record (may be null) receives its number.
  StatusCode insertFilledRecord(std::uint32_t* record);
  // Inserts a record buffer as a new record.
  StatusCode insertRecord(const std::uint8_t* buffer, std::uint32_t* record) override;
  StatusCode deleteRecord(std::uint32_t record) override;
  // Writes `buffer` as the new version of `record`; *newRecord (may be null) receives it.
  StatusCode modifyRecord(std::uint32_t record, const std::uint8_t* buffer,
                          std::uint32_t* newRecord) override;
  // Undoes the last logged change; 0x4002 when there is none.
  StatusCode undoLastChange() override;
  // Runs the calculation callback (when one is set) on a stored record and keeps what it wrote
  // into the client calculated fields.
  StatusCode calculateFields(std::uint32_t record);
  // CommitChanges, but the records in `kept` (every version of a row whose change stays
  // pending) keep their states and their log entries, in log order; null: commit everything.
  // Nested datasets are committed whole.
  StatusCode commitChangesExcept(const std::unordered_set<std::uint32_t>* kept);
  // ExtractChanges as the dataset itself.
  StatusCode extractChanges(RefPtr<DSBASE>& out);
  // The rows of the change set extractChanges would build, one per record of it in record order:
  // the first and the latest version of the row here that the record stands for.
  struct ChangeSetRow {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
  };
  StatusCode changeSetRows(std::vector<ChangeSetRow>& out);
  // CloneStructure as the dataset itself: kind 1 a change set's structure, kind 2 with the six
  // error fields (kErrorFieldNames) added.
  StatusCode cloneStructure(std::uint32_t kind, RefPtr<DSBASE>& out);
  // Loads `packet` into a new dataset with this one's text settings (a newer packet to merge,
  // a server's answer to reconcile).
  StatusCode loadTemporary(const PacketBytes& packet, RefPtr<DSBASE>& out) const;
  bool keepTrailingSpaces() const override { return props_.keepTrailingSpaces != 0; }

  // -- Blobs --
  BlobStore& blobs() { return blobs_; }
  const BlobStore& blobs() const { return blobs_; }
  bool hasBlobStore() const { return hasBlobStore_; }

  // -- Change log --
  ChangeLog& changeLog() { return log_; }
  const ChangeLog& changeLog() const { return log_; }
  bool changeLogEmpty() const { return !log_.exists() || log_.count() == 0; }
  // Creates the change log (and CHANGEINDEX) here and in every nested dataset, except in change
  // sets.
  StatusCode createChangeLogs();

  // -- Attributes --
  const AttributeStore& attributes() const { return attrs_; }
  // The i-th stored attribute in the form a packet writer takes: a varying value gets its length
  // prefix back, a UTF-16 string type is converted back from UTF-8. `scratch` holds the bytes
  // when they had to be rebuilt.
  StatusCode writerAttribute(std::uint32_t i, std::string& scratch, WriterAttribute* out) const;

  // -- Indexes --
  DSIDXList& indexes() { return indexes_; }
  const DSIDXList& indexes() const { return indexes_; }
  // Rebuilds every index here and in all nested datasets; a change set's DEFAULT_ORDER first
  // loses its keys (1 key, the link field, in a nested child).
  StatusCode rebuildIndexes();

  // -- IndexHost --
  platform::ReentrantLock& datasetLock() override { return lock_; }
  const DSFLDDesc* fieldDescs() const override { return fields_.data(); }
  std::uint32_t nextRecordNumber() const override { return records_.next(); }
  bool isChangeSet() const override { return isDelta(); }
  std::uint8_t recordStatus(std::uint32_t record) const override {
    return record >= 1 && record < records_.next() ? records_.status(record) : 0;
  }
  StatusCode locateField(std::uint32_t record, std::uint32_t fieldNo, const std::uint8_t** value,
                         std::uint8_t* nullState) const override {
    return locateValue(record, fieldNo, value, nullState);
  }
  std::uint32_t localeId() const override { return locale_; }
  std::uint32_t textCodePage() const override;
  std::uint32_t valueCodePage() const override;
  std::uint32_t linkFieldNo() const override { return linkField_; }
  bool hasChangeLog() const override { return log_.exists(); }
  bool changeLoggingOn() const override { return props_.changeLogging != 0; }
  std::uint32_t changeLogCount() const override { return log_.count(); }
  ChangeLogEntry changeLogEntry(std::uint32_t i) const override { return log_.at(i); }
  std::uint32_t firstVersionOf(std::uint32_t record) const override;
  TDSBASE* datasetInterface() override { return this; }
  DSIDXList& indexList() override { return indexes_; }

  // -- TDatasetContents (dataset_contents.cpp) --
  std::string_view datasetName() const override { return name_; }
  std::uint32_t attributeCount() const override { return attrs_.count(); }
  AttributeView attributeAt(std::uint32_t i) const override;
  StatusCode blobValue(std::uint32_t id, std::uint32_t* length,
                       const std::uint8_t** bytes) const override {
    return blobs_.get(id, length, bytes);
  }
  std::uint32_t orderedCount() const override;
  std::uint32_t orderedRecord(std::uint32_t position) const override;
  const ChangeError* changeError(std::uint32_t record) const override;
  std::uint32_t nestedFieldNo(std::uint32_t i) const override { return nested_[i].fieldNo; }
  const TDatasetContents* nestedContents(std::uint32_t i) const override {
    return nested_[i].child.get();
  }
  std::uint32_t keyIndexCount() const override;
  const DSIDXDesc* keyIndexDesc(std::uint32_t i) const override;

  // ==== Load and save state ====
  // Owned by the load and save code (load_packet.cpp, save_*.cpp): their private members
  // and helper declarations go between these two lines.
 private:
  struct LoadContext;
  struct SaveContext;
  struct SaveLevel;
  // Load: the steps of LoadPacket, the first packet, one column level with its attributes,
  // one attribute list, rows.
  StatusCode loadPacketSteps(const PacketBytes& packet, bool last);
  StatusCode loadFirstPacket(const PacketBytes& packet);
  StatusCode loadLevel(LoadContext& ctx);
  StatusCode loadAttributeList(LoadContext& ctx, std::uint32_t fieldNo, DSFLDDesc* target);
  StatusCode loadRows(LoadContext& ctx, std::uint32_t count, bool append, bool hasLinkId,
                      std::uint32_t linkId, std::uint32_t* liveRows);
  StatusCode readRowValue(LoadContext& ctx, std::uint32_t* size, ValueKind* kind);
  StatusCode rereadRowValue(LoadContext& ctx, StatusCode s, std::uint32_t* size, ValueKind* kind);
  bool readBlobAtOnce(LoadContext& ctx, std::uint32_t* size, ValueKind* kind);
  StatusCode readDirect(LoadContext& ctx, std::uint32_t record, std::uint32_t f, bool* taken);
  // Rows: what one row being filled shares with its fields; what rows read whole by the reader
  // hand back; the plan of a level whose binary rows the reader reads whole; one row's fields
  // from a field number on.
  struct RowFill;
  struct RowTarget;
  const RowReadPlan* planReadRows(LoadContext& ctx, bool hasLinkId, std::size_t* planned);
  StatusCode loadRowFields(LoadContext& ctx, RowFill& fill, std::uint32_t from, std::uint32_t last,
                           bool directTried);
  // The XML form's counterpart of the plan: rows read value by value, each field's handling
  // chosen once.
  struct XmlStep;
  void planXmlRows(LoadContext& ctx, bool hasLinkId, std::vector<XmlStep>& plan);
  StatusCode loadXmlRow(LoadContext& ctx, RowFill& fill, XmlStep* plan, std::uint32_t first);
  void planXmlRowTargets(const std::vector<XmlStep>& plan, std::vector<RowValueTarget>& targets,
                         std::vector<std::uint8_t>& bytes);
  // An XML row read whole by the reader: its first `taken` values stored by their plan.
  StatusCode storeXmlRow(LoadContext& ctx, RowFill& fill, XmlStep* plan,
                         const RowValueTarget* values, std::uint32_t taken, StatusCode result);
  StatusCode storeXmlValue(RowFill& fill, XmlStep& step, std::uint32_t i, std::uint8_t* v,
                           std::uint32_t size, ValueKind kind);
  StatusCode storeReadBlob(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                           const std::uint8_t* bytes, std::uint32_t capacity, std::uint32_t size,
                           ValueKind kind);
  StatusCode storeBlobBytes(LoadContext& ctx, RowFill& fill, std::uint32_t f,
                            const std::uint8_t* bytes, std::uint32_t capacity, std::uint32_t size);
  StatusCode storeBlobAbsent(LoadContext& ctx, RowFill& fill, std::uint32_t f, ValueKind kind);
  StatusCode resolveUnchanged(std::uint32_t record, const std::vector<std::uint32_t>& fieldNos);
  // Parks the active reader (complete), or takes the parked one back (partial).
  void parkReader();
  void reactivateReader();
  // Save: column count, one level's columns and dataset attributes, rows.
  std::uint32_t saveColumnCount() const;
  StatusCode saveColumns(TDATAPACKET_WRITE& writer, std::string& scratch);
  StatusCode saveDatasetAttributes(TDATAPACKET_WRITE& writer, std::string& scratch);
  StatusCode saveRecord(SaveContext& ctx, SaveLevel& level, std::uint32_t record, bool noChangeLog);
  // The status `record` is saved with; false when the save leaves it out.
  bool savedStatus(std::uint32_t record, bool noChangeLog, std::uint8_t* rowStatus) const;
  // Top-level records of a planned level go to the writer RowBatch::kRows at a time
  // (saveTopRecord gathers them, saveBatch writes those gathered).
  struct RowBatch;
  StatusCode saveTopRecord(SaveContext& ctx, SaveLevel& level, RowBatch& batch,
                           std::uint32_t record, bool noChangeLog);
  StatusCode saveBatch(SaveContext& ctx, SaveLevel& level, RowBatch& batch, bool noChangeLog);
  // A record's row once its status is known.
  StatusCode saveRow(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                     std::uint8_t rowStatus, bool noChangeLog);
  // A record's fields from a field number on, value by value (the general path); the plan of a
  // level's rows for the writer's fast path; a planned row's blob bytes (const: the writer's
  // workers call it, see save_levels.hpp).
  StatusCode saveFields(SaveContext& ctx, SaveLevel& level, std::uint32_t record,
                        std::uint8_t rowStatus, bool noChangeLog, std::uint32_t from);
  void planRows(SaveContext& ctx, SaveLevel& level);
  bool plannedBlob(std::uint32_t id, bool modified, std::uint32_t* length,
                   const std::uint8_t** bytes) const;
  StatusCode saveNested(SaveContext& ctx, std::uint32_t record, std::uint32_t fieldNo,
                        std::uint8_t rowStatus, bool noChangeLog);
  bool skippedBySave(std::uint8_t rowStatus, bool noChangeLog) const;

  // ==== End of load and save state ====

 protected:
  ~DSBASE() override;
  // IndexHost, TDatasetFrameControl, TDatasetContents and the dataset itself by their internal
  // ids (core/engine_extensions.hpp).
  void* otherInterface(const Guid& iid) override;

 private:
  friend class RefCountedObject<DSBASE, TDSBASE>;
  friend class ChangeSetBuilder;  // extract_changes.cpp: fills a change set from this dataset

  platform::ReentrantLock lock_;
  LoadState loadState_ = LoadState::NoFields;
  // Bytes of the packets loaded so far: the expected size of a binary save, reserved at once.
  std::uint64_t loadedPacketBytes_ = 0;
  // Per field number (index 0 unused): read straight into the record store by loadRows. Kept
  // so that the rows of nested groups reuse it without allocating.
  std::vector<std::uint8_t> directFields_;
  struct FreeBuffer {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, FreeBuffer> saveBuffer_;  // offerSaveBuffer's buffer
  std::size_t saveBufferSize_ = 0;
  PacketSink* saveSink_ = nullptr;  // offerSaveSink's sink
  bool metadataOnly_ = false;       // loadMetadataOnly
  EngineProps props_;
  std::string name_;
  std::uint32_t locale_ = 0;

  std::vector<DSFLDDesc> fields_;
  std::uint32_t collapsedCount_ = 0;
  std::uint32_t packetFieldCount_ = 0;
  std::uint32_t recordSize_ = 0;
  std::uint32_t nullBase_ = 0;
  std::uint32_t blobFields_ = 0;
  std::uint32_t maxFieldLen_ = 0;
  std::vector<std::uint8_t> scratchRecord_;
  platform::MemoryCharge scratchCharge_;  // scratchRecord_ against the memory budget
  std::vector<std::uint32_t> collapsedToExpanded_;
  std::uint32_t autoIncField_ = 0;
  // SetCalcCallback: fills the client calculated fields of a record buffer.
  CalcCallback calcCallback_ = nullptr;
  void* calcData_ = nullptr;
  std::int32_t autoIncValue_ = 0;

  RefPtr<TDATAPACKET_READ> activeReader_;  // partial state
  RefPtr<TDATAPACKET_READ> parkedReader_;  // complete state after a packet load
  std::vector<NestedLink> nested_;
  DSBASE* parent_ = nullptr;
  std::uint32_t linkField_ = 0;
  std::uint32_t linkIdCounter_ = 1;

  RecordStore records_;
  std::uint32_t liveRecords_ = 0;
  BlobStore blobs_;
  bool hasBlobStore_ = false;
  ChangeLog log_;
  ChangeErrors changeErrors_;  // the server's errors for rejected changes (ReconcileChanges)
  AttributeStore attrs_;
  DSIDXList indexes_{*this};

  // Layout of the current list (field_layout.cpp).
  StatusCode computeLayout();
  // The first "Autoinc" field of length 4, 0 when none.
  std::uint32_t findAutoIncField() const;
  void resetToEmpty();
  // Record store helpers (record_ops.cpp).
  StatusCode ensureRecordSlot(std::uint32_t record);
  void nullDescendants(std::uint8_t* nullStates, std::uint32_t fieldNo);
  // Attribute helpers (attributes.cpp).
  StatusCode applyDatasetAttribute(int code, const char* name, std::uint32_t typeWord,
                                   std::uint32_t length, const std::uint8_t* value);
  StatusCode storeAttributeEntry(std::uint32_t flags, std::uint32_t fieldNo, const char* name,
                                 std::uint32_t typeWord, std::uint32_t length,
                                 const std::uint8_t* value);
  std::uint32_t attributeFieldOf(std::uint32_t fieldNo) const;
  bool attributeNameEquals(const char* a, const char* b) const;
  std::uint32_t computeChangeCount() const;
};

}  // namespace ostrel
