// A data packet opened for looking inside: its form, its column tree, attributes, row counts
// and keys; its rows as typed values; its pending changes committed or extracted as a change
// set; and the result saved as a packet again. Failures are raised as the errors of
// ostrel2xml/errors.hpp. A Packet is used by one thread at a time; different Packets are
// independent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/export.h"

namespace ostrel2xml {

enum class Format : std::uint32_t;

// One typed value of a row or an attribute.
enum class ValueType : std::uint8_t {
  Null,
  Unchanged,  // a change set's value that the change left as it was
  Boolean,    // boolean
  Integer,    // integer (signed, up to 64 bits)
  Unsigned,   // unsignedInteger (unsigned, up to 64 bits)
  Float,      // number
  Decimal,    // text: the exact decimal ("-12.3400" keeps its scale)
  Date,       // text: "YYYY-MM-DD"
  Time,       // text: "hh:mm:ss.sss"
  DateTime,   // text: "YYYY-MM-DDThh:mm:ss.sss", with "+hh:mm" for a timestamp with an offset
  Text,       // text: UTF-8
  Bytes,      // bytes
  Record,     // items: one per field of the record
  Array,      // items: one per element
  Table,      // rows: the nested table's rows
  NotFetched  // a blob or nested table whose contents the packet does not carry
};

struct Row;

struct Value {
  ValueType type = ValueType::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double number = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::vector<Value> items;
  std::vector<Row> rows;
};

// The error a server gave for a change it rejected (Packet::reconcile): the six error fields of
// its error packet.
struct ChangeError {
  std::int32_t recordNo = 0;  // ERROR_RECORDNO: the row's record number in the change set
  std::int32_t response = 0;  // ERROR_RESPONSE
  std::string message;        // ERROR_MESSAGE
  std::string context;        // ERROR_CONTEXT
  std::int32_t category = 0;  // ERROR_CATEGORY
  std::int32_t code = 0;      // ERROR_CODE
};

struct Row {
  std::uint8_t status = 0;    // the row state: 0x01 before-image, 0x02 deleted, 0x04 inserted,
                              // 0x08 modified
  std::vector<Value> values;  // one per top-level column of the table, in column order
  // A change of this row that the server rejected: it stays pending with the server's error.
  std::optional<ChangeError> error;
};

struct Attribute {
  std::string name;
  std::uint32_t typeWord = 0;  // the packet type word
  std::string type;            // the type's XML name ("i4", "string", ...), else the word in hex
  Value value;                 // decoded by type; list values are Array values
};

struct Table;

struct Column {
  std::string name;
  std::string type;  // "Int32", "String", "Bcd", "Adt", "Array", "NestedTable", ...
  std::uint32_t typeWord = 0;
  std::int32_t width = 0;     // declared width, precision, or element count of an array
  std::int32_t decimals = 0;  // scale of a decimal
  std::string subtype;        // "Text", "Money", ...; empty for none
  std::uint32_t flags = 0;    // field attribute bits: 0x1 hidden, 0x2 read-only, 0x4 required,
                              // 0x8 link, 0x10 unnamed, 0x20 fixed
  std::vector<Attribute> attributes;  // the column's stored attributes
  std::vector<Column> children;       // a record's fields; an array's element (one)
  std::vector<Table> table;           // a nested table: its one table
  bool calculated = false;            // a calculated column (addCalculatedColumn): never saved
};

struct KeyField {
  std::string column;
  bool descending = false;
  bool caseInsensitive = false;
};

struct Key {
  std::string name;  // "DEFAULT_ORDER", "PRIMARY_KEY", "UNIQUE_KEY", ...
  std::vector<KeyField> fields;
  std::int32_t unique = 0;  // 0 not unique, 1 unique, 2 primary key
};

struct RowCounts {
  std::uint64_t rows = 0;      // records in the packet
  std::uint64_t live = 0;      // rows the application shows
  std::uint64_t original = 0;  // rows without a change
  std::uint64_t inserted = 0;
  std::uint64_t modified = 0;  // current versions of modified rows
  std::uint64_t deleted = 0;
  std::uint64_t beforeImages = 0;  // earlier versions of modified rows
  std::uint64_t rejected = 0;      // changed rows whose change the server rejected
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<Attribute> attributes;  // the dataset attributes as stored
  bool changeSet = false;
  bool rowsRead = true;  // false when opened with columnsOnly: counts and log are then 0
  RowCounts counts;      // a nested table: over all its rows
  std::uint64_t changeLogLength = 0;
  std::vector<Key> keys;
};

struct PacketInfo {
  bool xml = false;
  std::uint32_t version = 0;  // binary: the header's version and subversion
  std::uint32_t subVersion = 0;
  std::string encoding;     // XML: the declared encoding, empty when none is declared
  std::uint64_t bytes = 0;  // the packet's size
  Table table;
};

struct OpenOptions {
  // As ConvertOptions::codePage.
  std::optional<std::uint32_t> codePage;
  // Read the columns and attributes only: no rows are decoded (info() has no counts, rows()
  // gives none, and saving is refused).
  bool columnsOnly = false;
};

class OSTREL2XML_API Packet {
 public:
  // Reads the file whole (path in UTF-8) and loads it.
  static Packet open(std::string_view path, const OpenOptions& options = {});
  static Packet fromBytes(std::span<const std::uint8_t> bytes, const OpenOptions& options = {});
  Packet(Packet&&) noexcept;
  Packet& operator=(Packet&&) noexcept;
  ~Packet();

  PacketInfo info() const;
  // Makes every pending change permanent: the rows the application shows, without
  // before-images, deleted rows or change log.
  void commit();
  // The pending changes as a new change-set packet (its info() tells the form of this one). Raises
  // EDBClient 0x4001 "Delta is empty." when there are none, and 0x2A04 for a packet that is itself
  // a change set.
  Packet changes() const;
  // Edits of the top-level table, each logged in the change log as a packet's own changes are
  // (a change set, or a packet opened with columnsOnly, refuses them). Rows are numbered from 0
  // in the order rows() visits them. `values` holds at most one value per top-level column, the
  // missing ones null (insert) or unchanged (modify). A column takes the ValueType rows() gives
  // it for Boolean, Integer, Unsigned, Float, Text (String columns) and Bytes (Bytes and VarBytes
  // columns); every other column takes only Null and Unchanged. Unchanged keeps the row's value,
  // nested rows included. Refusals raise EDBClient: 0x2A0B "Data is read only." for a read-only
  // packet or one with DISABLE_INSERTS, DISABLE_DELETES or DISABLE_EDITS, 0x2601 for a key
  // violation; a row number beyond the rows raises EDatabaseError.
  void insert(const std::vector<Value>& values);
  void modify(std::uint64_t row, const std::vector<Value>& values);
  void remove(std::uint64_t row);
  // The current savepoint: a later undoToSavepoint with it takes back every change made since.
  // 0 for an empty change log.
  std::uint32_t savepoint() const;
  // Undoes the logged changes made after `savepoint` (0: all of them, the packet's own too);
  // EDBClient 0x2702 for a savepoint beyond the change log.
  void undoToSavepoint(std::uint32_t savepoint);
  // The number of changed rows: one per row with logged changes, leaving out modifications that
  // changed no value.
  std::uint32_t changeCount() const;
  // Refreshes rows from `newer`, a packet of the same table: each of its current rows replaces
  // the values of the live row with the same DEFAULT_ORDER key; its other rows are left out.
  // Nested rows stay as they are here, and the change log is neither added to nor emptied.
  // EDBClient 0x2A04 when DEFAULT_ORDER is not a unique key, 0x4005 when the columns differ.
  void merge(std::span<const std::uint8_t> newer);
  // Applies the server's answer to a change set whose changes were all accepted: `changeSet`
  // must be this packet's whole pending change set (as changes() gives it, in either form), and
  // the changes are then committed. EDBClient 0x4005 "Mismatch in datapacket." when it holds
  // other changes (nothing is committed then), 0x2A04 for a packet that is a change set itself.
  void apply(std::span<const std::uint8_t> changeSet);
  // Applies the server's answer as an error packet: a table of this packet's columns followed by
  // the six error fields ERROR_RECORDNO, ERROR_RESPONSE, ERROR_MESSAGE, ERROR_CONTEXT,
  // ERROR_CATEGORY and ERROR_CODE, one row per rejected change, ERROR_RECORDNO naming the row's
  // record in the change set that changes() gave. The changes it names stay pending, each with its
  // error (Row::error, RowCounts::rejected); every other change is committed. EDBClient 0x4005
  // when the packet does not end in the six error fields or names a row the change set does not
  // hold (nothing is applied then).
  void reconcile(std::span<const std::uint8_t> errorPacket);
  // The errors of the top-level changes reconcile kept pending, in the order of the rows' records
  // (a rejected delete included, which rows() does not visit).
  std::vector<ChangeError> rejections() const;
  // Client calculated columns: filled by the application, shown by info() and rows() after the
  // packet's own columns, never saved. addCalculatedColumn adds one of an API type ("Int32",
  // "Float", "String", "Boolean", ...; `width` the characters of a String or the bytes of a
  // Bytes column), null in every row until a calculator fills it; EDBClient 0x2719 when a column
  // of that name exists. An edit's value for a calculated column is ignored.
  void addCalculatedColumn(std::string_view name, std::string_view type, std::int32_t width = 0);
  // The function that fills the calculated columns of one row: it is given the row's values (one
  // per top-level column, as rows() gives them) and sets those of the calculated columns
  // (Null, or a value of the column's type). Installing it fills every live row and rebuilds the
  // keys that order by a calculated column; each later insert or modify fills its row. An empty
  // function removes it (the values stay as last filled). What the function throws leaves the
  // call that ran it.
  using Calculator = std::function<void(std::vector<Value>& values)>;
  void setCalculator(Calculator calculator);
  // Gives DEFAULT_ORDER (an empty name) its key (once, when it has none; EDBClient 0x2733
  // otherwise) or defines another key named `name` (0x2719 when one of that name differs);
  // `unique` 0 not unique, 1 unique, 2 primary. `fields` name top-level columns. DEFAULT_ORDER
  // is saved with the packet up to its first calculated column (which is not saved), and then
  // as a key that is not unique.
  void defineKey(std::string_view name, const std::vector<KeyField>& fields,
                 std::int32_t unique = 0);
  // Calls `visit` for each live top-level row in DEFAULT_ORDER order, nested rows inside, until
  // it returns false. Values are typed as ValueType tells.
  void rows(const std::function<bool(const Row&)>& visit) const;
  // The packet in `format`; a file is replaced only when written whole (the ".xml" rule of
  // convertFile applies).
  std::vector<std::uint8_t> save(Format format) const;
  void save(std::string_view path, Format format) const;

 private:
  struct Impl;
  explicit Packet(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The library's version, "MAJOR.MINOR.PATCH".
OSTREL2XML_API const char* version();

// SOURCE with its pending changes committed, saved as DEST.
OSTREL2XML_API void commitFile(std::string_view source, std::string_view destination, Format format,
                               const OpenOptions& options = {});
// BASE with the rows of NEWER merged in (Packet::merge), saved as DEST.
OSTREL2XML_API void mergeFile(std::string_view base, std::string_view newer,
                              std::string_view destination, Format format,
                              const OpenOptions& options = {});
// BASE with CHANGESET, its pending changes all accepted, applied (Packet::apply), saved as DEST.
OSTREL2XML_API void applyFile(std::string_view base, std::string_view changeSet,
                              std::string_view destination, Format format,
                              const OpenOptions& options = {});
// BASE with ERRORS, the server's answer as an error packet, reconciled (Packet::reconcile),
// saved as DEST; the errors of the changes kept pending.
OSTREL2XML_API std::vector<ChangeError> reconcileFile(std::string_view base,
                                                      std::string_view errors,
                                                      std::string_view destination, Format format,
                                                      const OpenOptions& options = {});
// The pending changes of SOURCE as a change-set packet DEST.
OSTREL2XML_API void changesFile(std::string_view source, std::string_view destination,
                                Format format, const OpenOptions& options = {});

}  // namespace ostrel2xml
