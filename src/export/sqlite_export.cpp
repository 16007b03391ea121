// The SQLite export.
#include "export/sqlite_export.hpp"

#include <sqlite3.h>

#include <cmath>
#include <memory>

#include "export/output_file.hpp"
#include "export/row_schema.hpp"
#include "ostrel2xml/ostrel2xml.h"

namespace ostrel2xml::exporting {

namespace {

// An identifier as SQL takes any name: in double quotes, quotes doubled.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool isTextBlob(const Column& c) {
  return c.subtype == "Text" || c.subtype == "WideText" || c.subtype == "HMemo" ||
         c.subtype == "FixedChar";
}

// Chooses the column type from the packet's type name. The exact test for UInt64 has to precede
// the prefix tests, because "UInt" would match it as well and make it INTEGER. Names that no test
// matches fall through to TEXT.
const char* declaredType(const Column& c) {
  const std::string& t = c.type;
  if (t == "UInt64") return "TEXT";  // beyond SQLite's signed 64-bit integers: kept exact as text
  if (t.rfind("Int", 0) == 0 || t.rfind("UInt", 0) == 0 || t.rfind("Boolean", 0) == 0)
    return "INTEGER";
  if (t == "Single" || t == "Float" || t == "Extended") return "REAL";
  if (t == "Bcd" || t == "FmtBcd") return "NUMERIC";
  if (t == "Bytes" || t == "VarBytes" || t == "Reference") return "BLOB";
  if (t == "Blob") return isTextBlob(c) ? "TEXT" : "BLOB";
  return "TEXT";
}

// The level "Lines.Parts" becomes "data_Lines_Parts". Tables, inserts and indexes all take their
// names from here, so they agree.
std::string tableName(const Level& level) {
  if (level.path.empty()) return "data";
  std::string name = "data_" + level.path;
  for (char& c : name) c = c == '.' ? '_' : c;
  return name;
}

// Owns the connection and every statement prepared on it, and turns SQLite errors into
// EWriteError. Callers use the statement pointers but must not finalize them.
class Database {
 public:
  explicit Database(const std::string& path) : path_(path) {
    // Opened without the create flag, so the file must exist already. SQLite takes the empty file
    // left by temporaryPathBeside as an empty database.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) fail();
  }
  ~Database() {
    // Statements go first: sqlite3_close refuses to close a connection that still has unfinalized
    // ones. A transaction still open at the close is rolled back.
    for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) fail();
    statements_.push_back(s);
    return s;
  }
  // Runs a statement that returns no rows and readies it for the next use. A reset alone keeps the
  // bindings, so without clearing them a parameter left unbound would repeat the previous row's
  // value; add and row rely on unbound meaning null.
  void step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) fail();
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  std::int64_t lastRowId() const { return sqlite3_last_insert_rowid(db_); }
  [[noreturn]] void fail() const {
    throw EWriteError("Cannot write file \"" + path_ + "\". " + sqlite3_errmsg(db_),
                      OSTREL2XML_E_FILE_WRITE);
  }
  // Binds one value to parameter i, counted from 1. Text and bytes are bound without a copy, so v
  // must stay unchanged until step has run. The column c may be null, as it is for attribute
  // values.
  void bind(sqlite3_stmt* s, int i, const Value& v, const Column* c) {
    int rc = SQLITE_OK;
    switch (v.type) {
      case ValueType::Boolean:
        rc = sqlite3_bind_int(s, i, v.boolean ? 1 : 0);
        break;
      case ValueType::Integer:
        rc = sqlite3_bind_int64(s, i, v.integer);
        break;
      case ValueType::Unsigned:
        if (c && c->type == "UInt64") {
          // Bound as a transient copy, since this string is gone before the statement runs. The
          // largest value, 18446744073709551615, keeps its digits this way, where a signed 64-bit
          // integer would turn it into -1.
          const std::string text = std::to_string(v.unsignedInteger);
          rc =
              sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        } else {
          rc = sqlite3_bind_int64(s, i, static_cast<std::int64_t>(v.unsignedInteger));
        }
        break;
      case ValueType::Float:
        // NaN and the infinities are stored as null.
        rc =
            std::isfinite(v.number) ? sqlite3_bind_double(s, i, v.number) : sqlite3_bind_null(s, i);
        break;
      case ValueType::Decimal:
      case ValueType::Date:
      case ValueType::Time:
      case ValueType::DateTime:
      case ValueType::Text:
        rc = sqlite3_bind_text(s, i, v.text.data(), static_cast<int>(v.text.size()), SQLITE_STATIC);
        break;
      case ValueType::Bytes:
        // The data pointer of an empty vector may be null, and SQLite binds a null pointer as
        // NULL. The "" keeps an empty blob distinct from a missing one.
        rc =
            sqlite3_bind_blob(s, i, v.bytes.empty() ? "" : static_cast<const void*>(v.bytes.data()),
                              static_cast<int>(v.bytes.size()), SQLITE_STATIC);
        break;
      default:
        rc = sqlite3_bind_null(s, i);
        break;
    }
    if (rc != SQLITE_OK) fail();
  }
  void bindText(sqlite3_stmt* s, int i, const std::string& text) {
    if (sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
      fail();
  }

 private:
  std::string path_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// Fills the database level by level. Entry n of inserts_ belongs to levels_[n], and both the
// Database and the levels are held by reference, so they must outlive the writer.
class SqliteWriter {
 public:
  SqliteWriter(Database& db, const std::vector<Level>& levels) : db_(db), levels_(levels) {
    // Parents precede their children in `levels`, so each REFERENCES clause names a table that
    // exists by then. A level Lines with one integer column Qty has the columns "_rowid",
    // "_parent" and "Qty", and its insert ends in VALUES (?, ?, ?).
    for (const Level& level : levels) {
      std::string create =
          "CREATE TABLE " + quoted(tableName(level)) + " (\"_rowid\" INTEGER PRIMARY KEY";
      std::string insert = "INSERT INTO " + quoted(tableName(level)) + " VALUES (?";
      if (!level.path.empty()) {
        create += ", \"_parent\" INTEGER NOT NULL REFERENCES " +
                  quoted(tableName(levels[level.parent])) + "(\"_rowid\")";
        insert += ", ?";
      }
      for (const FlatColumn& c : level.columns) {
        create += ", " + quoted(c.name) + " " + declaredType(*c.column);
        insert += ", ?";
      }
      db.exec(create + ")");
      inserts_.push_back(db.prepare(insert + ")"));
    }
  }

  // Inserts one row and then, recursively, the rows of its nested tables. Parameters must be bound
  // in the order in which the constructor declared the columns, because the insert names none.
  // `parent` is ignored at the top level.
  void row(std::size_t at, const Row& row, std::int64_t parent) {
    const Level& level = levels_[at];
    sqlite3_stmt* s = inserts_[at];
    // Parameter 1 stays unbound and therefore null, which makes SQLite assign the next id to an
    // INTEGER PRIMARY KEY.
    int i = 2;  // 1: _rowid, chosen by SQLite
    if (!level.path.empty()) {
      if (sqlite3_bind_int64(s, i++, parent) != SQLITE_OK) db_.fail();
    }
    for (const FlatColumn& c : level.columns) db_.bind(s, i++, valueAt(row, c.path), c.column);
    db_.step(s);
    if (level.nested.empty()) return;
    // Read before the children are inserted, since each insert replaces the last row id.
    const std::int64_t id = db_.lastRowId();
    for (const Level::Nested& n : level.nested) {
      for (const Row& child : valueAt(row, n.path).rows) this->row(n.level, child, id);
    }
  }

  // Meant to run once all rows are in: building an index in one go costs less than updating it
  // with every insert.
  void indexes() {
    for (const Level& level : levels_) {
      const std::string table = tableName(level);
      std::string keys;
      if (!level.path.empty()) {
        db_.exec("CREATE INDEX " + quoted(table + "_parent") + " ON " + quoted(table) +
                 " (\"_parent\")");
        // The parent leads the key, so the rows of one parent can be read from the index in their
        // default order, as in ("_parent", "LineNo" DESC).
        keys = "\"_parent\"";
      }
      if (level.keyColumns.empty()) continue;
      for (const std::size_t k : level.keyColumns) {
        std::string desc;
        // keyColumns holds positions only, so the direction is looked up again in the key by
        // column name.
        for (const Key& key : level.table->keys) {
          if (key.name != "DEFAULT_ORDER") continue;
          for (const KeyField& f : key.fields) {
            if (f.column == level.columns[k].name && f.descending) desc = " DESC";
          }
        }
        keys += (keys.empty() ? "" : ", ") + quoted(level.columns[k].name) + desc;
      }
      db_.exec("CREATE INDEX " + quoted(table + "_DEFAULT_ORDER") + " ON " + quoted(table) + " (" +
               keys + ")");
    }
  }

  // Stores table and column attributes in one table. Its "value" column has no declared type, so
  // numbers, texts and blobs keep the form in which they are bound.
  void attributes() {
    db_.exec(
        "CREATE TABLE \"_packet_attributes\" (\"table_name\" TEXT NOT NULL, \"column_name\" TEXT, "
        "\"name\" TEXT NOT NULL, \"type\" TEXT NOT NULL, \"value\")");
    sqlite3_stmt* s = db_.prepare("INSERT INTO \"_packet_attributes\" VALUES (?, ?, ?, ?, ?)");
    for (const Level& level : levels_) {
      const std::string table = tableName(level);
      for (const Attribute& a : level.table->attributes) add(s, table, nullptr, a);
      for (const Column& c : level.table->columns) columnAttributes(s, table, c, c.name);
    }
  }

 private:
  // Follows the packet's own columns rather than the flattened ones, so a record such as Addr
  // keeps its own attributes besides those of "Addr.Street". Columns of nested tables are not
  // reached here; they come with their own level.
  void columnAttributes(sqlite3_stmt* s, const std::string& table, const Column& c,
                        const std::string& name) {
    for (const Attribute& a : c.attributes) add(s, table, &name, a);
    for (const Column& child : c.children)
      columnAttributes(s, table, child, name + "." + child.name);
  }
  void add(sqlite3_stmt* s, const std::string& table, const std::string* column,
           const Attribute& a) {
    db_.bindText(s, 1, table);
    // Left unbound for a table's own attribute, which stores null as the column name.
    if (column) db_.bindText(s, 2, *column);
    db_.bindText(s, 3, a.name);
    db_.bindText(s, 4, a.type);
    // bind would store an array as null, so it goes in as text.
    if (a.value.type == ValueType::Array) {
      db_.bindText(s, 5, valueText(a.value));
    } else {
      db_.bind(s, 5, a.value, nullptr);
    }
    db_.step(s);
  }

  Database& db_;
  const std::vector<Level>& levels_;
  std::vector<sqlite3_stmt*> inserts_;
};

}  // namespace

std::uint64_t writeSqlite(const Packet& packet, const Table& table, const std::string& destination,
                          const ExportOptions& options) {
  const std::vector<Level> levels = flatSchema(table);
  // Outside the try block: when this throws there is no temporary file to remove.
  const std::string temporary = temporaryPathBeside(destination);
  std::uint64_t count = 0;
  try {
    {
      // The inner scope closes the database before the file is renamed. On an exception the
      // unwinding closes it before the handler removes the file, which matters on Windows, where
      // an open file generally cannot be renamed or removed.
      Database db(temporary);
      // The file is new and private until renamed: no journal is needed to keep it whole.
      db.exec("PRAGMA journal_mode=OFF");
      db.exec("PRAGMA synchronous=OFF");
      db.exec("BEGIN");
      SqliteWriter writer(db, levels);
      packet.rows([&](const Row& row) {
        writer.row(0, row, 0);
        ++count;
        // Reports after rows 4096, 8192 and so on; a remainder is not reported, only returned in
        // the count.
        if (options.progress && count % 4096 == 0) options.progress(count);
        return true;
      });
      writer.indexes();
      writer.attributes();
      db.exec("COMMIT");
    }
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  // Outside the try block because replaceWith removes the temporary file itself when the rename
  // fails.
  replaceWith(temporary, destination);
  return count;
}

}  // namespace ostrel2xml::exporting
