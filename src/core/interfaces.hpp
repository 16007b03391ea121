// The engine's operation tables as abstract classes. Virtual functions stand in slot order
// after the three of IUnknownBase (slots 0 to 2). Every operation returns a StatusCode unless
// its comment says otherwise; none throws.
#pragma once

#include <cstdint>

#include "core/object_model.hpp"
#include "core/packet_bytes.hpp"
#include "core/records.hpp"
#include "core/status_codes.hpp"

namespace ostrel {

// Fixes the contract between the engine's objects and their callers as four classes of pure
// virtual functions reached by table position, so declaration order matters as much as the
// signatures. A dataset takes packets in and gives them out, and a cursor moves over the rows of
// the dataset it was attached to. The reader and writer handle a packet piecewise, as columns,
// attributes and row values, and keep their position between calls. Since the return value
// normally carries a status, results come back through out-parameters, which a caller should use
// after checking that status.
class TDSBASE;
class TDSCursor;

// Fills a record's client calculated fields (SetCalcCallback).
using CalcCallback = StatusCode (*)(void* clientData, std::uint8_t* recordBuffer);
// Answers one reconcile error (ReconcileChanges / ReconcileNested); not on the conversion road.
using ReconcileCallback = std::int32_t (*)(void* clientData, std::int32_t a, std::int32_t b,
                                           void* c, void* d);

// IDSBase: the in-memory dataset.
class TDSBASE : public IUnknownBase {
 public:
  // Slot n lies n pointers into the table, so with 8-byte pointers this entry is at byte 3 * 8 =
  // 24. Inserting or moving a function above another shifts every later slot and breaks callers
  // that were built against the numbers. `fields` carries no length of its own and must hold
  // `count` descriptors.
  virtual StatusCode DefineFields(std::uint32_t count, const DSFLDDesc* fields,
                                  const char* name) = 0;                             // 3
  virtual StatusCode AddCalcField(const DSFLDDesc* field) = 0;                       // 4
  // TDatasetFrameControl::loadMetadataOnly acts on the next call of this function, so it has to be
  // set beforehand.
  virtual StatusCode LoadPacket(const PacketBytes& packet, bool last) = 0;           // 5
  // Ordinal 0: *name is the name looked up. Ordinal n > 0: *name receives the n-th name.
  // The returned pointers point into the attribute store.
  virtual StatusCode FindAttribute(std::uint32_t ordinal, std::uint32_t fieldNo,
                                   const char** name, std::uint32_t* typeWord,
                                   std::uint32_t* length, const void** value) = 0;   // 6
  // Changes the store that FindAttribute's pointers lead into, as RemoveAttribute does. Copy a
  // name or value found earlier if it is needed after either call.
  virtual StatusCode StoreAttribute(std::uint32_t fieldNo, const char* name,
                                    std::uint32_t typeWord, std::uint32_t length,
                                    const void* value) = 0;                          // 7
  // Comes before ListFieldDescs and ListIndexDescs, which receive no capacity: its counts tell the
  // caller how large their arrays must be. Ask again after fields or indexes change, because the
  // old counts may then be too small.
  virtual StatusCode QueryProps(DatasetProps* out) = 0;                              // 8
  // `out` holds at least QueryProps' field count descriptors.
  virtual StatusCode ListFieldDescs(DSFLDDesc* out) = 0;                             // 9
  // `out` holds at least QueryProps' index count descriptions.
  virtual StatusCode ListIndexDescs(DSIDXDesc* out) = 0;                             // 10
  // The changes come back as a dataset with this same table, so they can be queried or passed
  // through SavePacket like any other.
  virtual StatusCode ExtractChanges(TDSBASE** out) = 0;                              // 11
  // A buffer or sink offered through TDatasetFrameControl serves the next save, so the offer is
  // made before this call and again for a later one.
  virtual StatusCode SavePacket(PacketBytes* out) = 0;                               // 12
  virtual StatusCode CommitChanges() = 0;                                            // 13
  virtual StatusCode SetFieldNull(std::uint8_t* recordBuffer, std::uint32_t recordNo,
                                  std::uint32_t fieldNo, std::uint8_t nullState) = 0;  // 14
  virtual StatusCode DefineIndex(const DSIDXDesc* desc) = 0;                         // 15
  virtual StatusCode DiscardIndex(const char* name) = 0;                             // 16
  // `buffer` holds at least 128 bytes.
  virtual StatusCode StatusText(StatusCode status, char* buffer) = 0;                // 17
  // Null values are null pointers. Returns the comparison, not a status.
  virtual std::int32_t CompareFieldValues(std::int32_t fieldType, const void* value1,
                                          const void* value2, std::int32_t units,
                                          std::int32_t ignored) = 0;                 // 18
  // `out` points to a 32-bit value, or to a caller buffer for the properties that take one.
  virtual StatusCode ReadProperty(std::uint32_t property, void* out) = 0;            // 19
  virtual StatusCode WriteProperty(std::uint32_t property, std::uint32_t value) = 0; // 20
  // The callback is a plain function pointer and can't hold captured state. Whatever it needs
  // travels in `clientData`, which must stay valid for as long as the callback may run.
  virtual StatusCode SetCalcCallback(void* clientData, CalcCallback callback) = 0;   // 21
  virtual StatusCode ReconcileChanges(const PacketBytes& packet, void* clientData,
                                      ReconcileCallback callback) = 0;               // 22
  // Slots 23 to 26 hold their places so that ClearRecords stays at 27; removing one would move it
  // and everything after it.
  virtual StatusCode Reserved23() = 0;                                               // 23
  virtual StatusCode Reserved24() = 0;                                               // 24
  virtual StatusCode Reserved25() = 0;                                               // 25
  virtual StatusCode Reserved26() = 0;                                               // 26
  virtual StatusCode ClearRecords() = 0;                                             // 27
  virtual StatusCode UndoToSavepoint(std::uint32_t savepoint) = 0;                   // 28
  virtual StatusCode NestedDataset(std::uint32_t fieldNo, TDSBASE** out) = 0;        // 29
  // One count covers both arrays, so `masterFields` and `detailFields` must each hold
  // `linkFieldCount` field numbers. `detail` arrives as a plain interface pointer; the engine
  // recognises a dataset of its own class by asking it for kIID_EngineDataset.
  virtual StatusCode LinkNested(TDSBASE* detail, std::uint32_t linkFieldCount,
                                const std::uint32_t* masterFields,
                                const std::uint32_t* detailFields, const char* name1,
                                const char* name2) = 0;                              // 30
  virtual StatusCode MergeRefreshPacket(const PacketBytes& packet, std::uint32_t record,
                                        std::uint32_t ignored1,
                                        std::uint32_t ignored2) = 0;                 // 31
  virtual StatusCode FreeBlob(std::uint32_t blobId) = 0;                             // 32
  virtual StatusCode CloneStructure(std::uint32_t kind, bool flag1, bool flag2,
                                    TDSBASE** out) = 0;                              // 33
  // Unlike ReconcileChanges, this takes its packets by pointer, so the type admits null for either
  // one. An implementation has to settle that case before it dereferences them.
  virtual StatusCode ReconcileNested(TDSBASE* detail, const PacketBytes* changePacket,
                                     const PacketBytes* errorPacket, void* clientData,
                                     ReconcileCallback callback) = 0;                // 34
  virtual StatusCode RemoveAttribute(std::uint32_t fieldNo, const char* name) = 0;   // 35

 protected:
  // Protected, so deleting through an interface pointer does not compile and a holder gives up its
  // reference with Release. It is also not virtual, which keeps it out of the table;
  // RefCountedObject declares its virtual destructor further down, where its entry follows the
  // slots numbered here.
  ~TDSBASE() = default;
};

// Seek modes of SeekKey / SeekAndRead.
enum class SeekMode : std::int32_t { KeyEqual = 0, KeyGreater = 1, KeyGreaterOrEqual = 2 };

// IDSCursor: ordered access to one dataset's live records.
class TDSCursor : public IUnknownBase {
 public:
  // Ties the cursor to its data, so this or AttachLikeCursor comes before the calls that move or
  // read.
  virtual StatusCode AttachToDataset(TDSBASE* dataset) = 0;                          // 3
  // Needs a cursor of the engine's own class: the place is taken over from the object that `other`
  // returns for kIID_EngineCursor, which other kinds of cursor do not answer.
  virtual StatusCode AttachLikeCursor(TDSCursor* other) = 0;                         // 4
  // Its index count also sizes the array for DescribeIndexes when `current` is 0; with a nonzero
  // `current`, room for one description is enough.
  virtual StatusCode QueryCursorProps(DatasetProps* out) = 0;                        // 5
  // current != 0: the cursor's own index description (one record); else ListIndexDescs.
  virtual StatusCode DescribeIndexes(std::int32_t current, DSIDXDesc* out) = 0;      // 6
  virtual StatusCode ListCursorFields(DSFLDDesc* out) = 0;                           // 7
  // No buffer size is passed, so the caller must provide room for a whole record beforehand.
  virtual StatusCode CopyCurrentRow(std::uint8_t* buffer) = 0;                       // 8
  virtual StatusCode Slot9() = 0;                                                    // 9
  // The caller supplies the 20 bytes. GoToBookmark and CompareBookmarks take the same opaque bytes
  // back, so they must be stored unaltered and at full length.
  virtual StatusCode TakeBookmark(std::uint8_t* bookmark) = 0;                       // 10 (20 bytes)
  virtual StatusCode RowOrdinal(std::uint32_t* out) = 0;                             // 11
  virtual StatusCode RowStateOfCurrent(std::uint32_t* out) = 0;                      // 12
  virtual StatusCode CountRows(std::uint32_t* out) = 0;                              // 13
  virtual StatusCode GoBeforeFirst() = 0;                                            // 14
  virtual StatusCode GoAfterLast() = 0;                                              // 15
  // The count is signed, so one function can express steps in both directions, whereas GoToOrdinal
  // takes an unsigned position.
  virtual StatusCode StepRows(std::int32_t n) = 0;                                   // 16
  virtual StatusCode GoToOrdinal(std::uint32_t n) = 0;                               // 17
  virtual StatusCode GoToBookmark(const std::uint8_t* bookmark) = 0;                 // 18
  virtual StatusCode SeekKey(SeekMode mode, std::uint32_t keyFieldCount,
                             std::uint32_t partialLength, const std::uint8_t* key) = 0;  // 19
  // The ordering goes to `out` because the return value is a status; CompareFieldValues in the
  // dataset returns its comparison directly. Don't treat the two return values alike.
  virtual StatusCode CompareBookmarks(const std::uint8_t* left, const std::uint8_t* right,
                                      std::int32_t* out) = 0;                        // 20
  virtual StatusCode ExtractKey(const std::uint8_t* recordBuffer, std::uint8_t* key) = 0;  // 21
  // Takes SeekKey's four arguments in the same order and adds a row buffer, so a change to how the
  // key arguments are read has to be made in both.
  virtual StatusCode SeekAndRead(SeekMode mode, std::uint32_t keyFieldCount,
                                 std::uint32_t partialLength, const std::uint8_t* key,
                                 std::uint8_t* buffer) = 0;                          // 22
  virtual StatusCode ReadFieldValue(const std::uint8_t* buffer, std::uint32_t fieldNo,
                                    void* destination, std::int32_t* isNull) = 0;    // 23
  // The slots below are not used by the conversion; their implementations may refuse with
  // 0x2A04. Their arguments are kept generic.
  virtual StatusCode PutFieldValue(std::uint8_t* buffer, std::uint32_t fieldNo,
                                   const void* value) = 0;                           // 24
  // BlobRead takes an offset and a length, so a large blob can be read in pieces: with a length of
  // 2500 and pieces of 1000, the offsets are 0, 1000 and 2000, and the last piece asks for 500.
  virtual StatusCode BlobLength(std::uint32_t fieldNo, std::uint32_t* length) = 0;   // 25
  virtual StatusCode BlobRead(std::uint32_t fieldNo, std::uint32_t offset, std::uint32_t length,
                              void* out, std::uint32_t* read) = 0;                   // 26
  virtual StatusCode BlobWrite(std::uint8_t* buffer, std::uint32_t fieldNo, std::uint32_t offset,
                               std::uint32_t length, const void* data) = 0;          // 27
  virtual StatusCode BlankRecord(std::uint8_t* buffer) = 0;                          // 28
  virtual StatusCode DeleteRow() = 0;                                                // 29
  virtual StatusCode ModifyRow(const std::uint8_t* buffer) = 0;                      // 30
  virtual StatusCode InsertRow(const std::uint8_t* buffer) = 0;                      // 31
  virtual StatusCode UndoLastChange(bool restore, std::uint8_t* buffer) = 0;         // 32
  virtual StatusCode FilterByExpression(const void* expression, std::uint32_t length) = 0;  // 33
  virtual StatusCode DropFilter() = 0;                                               // 34
  // Both keys share one field count, and each end has its own inclusive flag, so a half-open range
  // needs no adjusted key value.
  virtual StatusCode SetRange(std::uint32_t keyFieldCount, const std::uint8_t* startKey,
                              bool startInclusive, const std::uint8_t* endKey,
                              bool endInclusive) = 0;                                // 35
  virtual StatusCode DropRange() = 0;                                                // 36
  // The three arrays run in parallel and share `count`: entry i of `descending` and
  // `caseInsensitive` belongs to fields[i].
  virtual StatusCode OrderByFields(std::uint32_t count, const std::uint32_t* fields,
                                   const std::int32_t* descending,
                                   const std::int32_t* caseInsensitive) = 0;         // 37
  virtual StatusCode OrderByIndexName(const char* name) = 0;                         // 38
  // The callback is typed void*, so the compiler can't check its signature. Caller and
  // implementation must agree on it, and the function pointer needs an explicit cast.
  virtual StatusCode SetRowCallback(void* clientData, void* callback) = 0;           // 39
  virtual StatusCode FilterByCallback(void* clientData, void* callback) = 0;         // 40
  virtual StatusCode CheckConstraints(const std::uint8_t* buffer) = 0;               // 41
  // Twelve placeholders, 42 to 53, keep RecordNumberOfCurrent at slot 54. Giving one a real
  // signature is possible as long as its position stays the same.
  virtual StatusCode Slot42(void* a, void* b) = 0;                                   // 42
  virtual StatusCode Slot43(void* a, void* b) = 0;                                   // 43
  virtual StatusCode Slot44(void* a, void* b) = 0;                                   // 44
  virtual StatusCode Slot45(void* a, void* b) = 0;                                   // 45
  virtual StatusCode Slot46(void* a, void* b) = 0;                                   // 46
  virtual StatusCode Slot47(void* a, void* b) = 0;                                   // 47
  virtual StatusCode Slot48(void* a, void* b) = 0;                                   // 48
  virtual StatusCode Slot49(void* a, void* b) = 0;                                   // 49
  virtual StatusCode Slot50(void* a, void* b) = 0;                                   // 50
  virtual StatusCode Slot51(void* a, void* b) = 0;                                   // 51
  virtual StatusCode Slot52(void* a, void* b) = 0;                                   // 52
  virtual StatusCode Slot53(void* a, void* b) = 0;                                   // 53
  virtual StatusCode RecordNumberOfCurrent(std::uint32_t* out) = 0;                  // 54
  virtual StatusCode ChangeSetOperation(void* a, void* b) = 0;                       // 55
  virtual StatusCode PacketOperation(void* a, void* b) = 0;                          // 56

 protected:
  ~TDSCursor() = default;
};

// The packet reader.
class TDATAPACKET_READ : public IUnknownBase {
 public:
  // Starts the sequential read. The text settings below must already be made, and the later calls
  // take no index: each continues from where the reader stands.
  virtual StatusCode OpenPacket(const PacketBytes& packet) = 0;                      // 3
  virtual StatusCode OpenNextPacket(const PacketBytes& packet) = 0;                  // 4
  virtual StatusCode ReadColumn(PacketColumnDesc* out) = 0;                          // 5
  // ReadAttribute is given no capacity for `value`, so the caller asks for the size here first and
  // allocates to fit.
  virtual StatusCode AttributeSize(std::uint32_t* size) = 0;                         // 6
  // name: 256 bytes or null; typeWord, size, value: each may be null.
  virtual StatusCode ReadAttribute(char* name, std::uint32_t* typeWord, std::uint32_t* size,
                                   void* value) = 0;                                 // 7
  // Plays the same part for ReadRowValue as AttributeSize does for ReadAttribute: size first, then
  // a buffer large enough, then the read.
  virtual StatusCode ValueSize(std::uint32_t* size) = 0;                             // 8
  virtual StatusCode ReadRowValue(std::uint32_t* size, void* value, ValueKind* kind) = 0;  // 9
  virtual StatusCode MessageText(StatusCode status, char* text) = 0;                 // 10 (128 bytes)
  // Returns the mode itself, so there is no status to test; a zero here is not a success code.
  virtual std::uint32_t TextMode() = 0;                                              // 11
  // Settings outside the slot table, made before OpenPacket.
  virtual StatusCode SetUtf8Strings(bool flag) = 0;
  // Declared after slot 11, these two settings take table entries 12 and 13 and leave the numbered
  // slots where they are. Add a further setting below them, not between the slots.
  virtual StatusCode SetCodePage(std::uint32_t codePage) = 0;

 protected:
  ~TDATAPACKET_READ() = default;
};

// IDSWriter: the packet writer.
class TDATAPACKET_WRITE : public IUnknownBase {
 public:
  // The column count is fixed at the start and is 16 bits wide, so 65535 is the largest that can
  // be passed; a larger count would wrap when converted.
  virtual StatusCode BeginPacket(std::uint32_t version, std::uint16_t columnCount) = 0;  // 3
  virtual StatusCode BeginRowsOnly(std::uint32_t version, std::uint16_t columnCount,
                                   const PacketColumnDesc* columns) = 0;             // 4
  // scope 0 column, 1 dataset; a null value ends the current level's attribute list.
  virtual StatusCode WriteAttribute(std::uint32_t scope, const char* name,
                                    std::uint32_t typeWord, std::uint32_t length,
                                    const void* value) = 0;                          // 5
  // Hands over the packet built by the preceding calls, so it comes after the columns, attributes
  // and row values have been written.
  virtual StatusCode TakePacket(PacketBytes* out) = 0;                               // 6
  virtual StatusCode PacketLength(std::uint32_t* out) = 0;                           // 7
  // The length is signed here but unsigned in WriteAttribute and in the reader's sizes; check the
  // range before converting a 32-bit size to it.
  virtual StatusCode PutRowValue(ValueKind kind, std::int32_t length, const void* value) = 0;  // 8
  virtual StatusCode WriteColumn(const PacketColumnDesc& column) = 0;                // 9
  virtual StatusCode RestartRowsOnly() = 0;                                          // 10
  virtual StatusCode AddedColumnCount(std::uint32_t* out) = 0;                       // 11
  // Receives no capacity, so the caller sizes `out` from AddedColumnCount before calling.
  virtual StatusCode CopyColumns(PacketColumnDesc* out) = 0;                         // 12
  virtual StatusCode MessageText(StatusCode status, char* text) = 0;                 // 13 (128 bytes)
  virtual StatusCode EndNestedRows() = 0;                                            // 14
  virtual StatusCode SetTextMode(std::uint32_t streamMode) = 0;                      // 15
  virtual std::uint32_t TextMode() = 0;                                              // 16
  // Settings outside the slot table.
  virtual StatusCode SetUtf8Strings(bool flag) = 0;
  // As in the reader, the two settings follow the last numbered slot: they take entries 17 and 18.
  virtual StatusCode SetCodePage(std::uint32_t codePage) = 0;

 protected:
  ~TDATAPACKET_WRITE() = default;
};

}  // namespace ostrel
