// One dataset tree as the C++ API shows it: its top-level columns, its rows as typed values with
// their nested rows, its description (columns, attributes, counts, keys), and the record buffer
// of an edit filled from typed values. Everything reads the dataset through TDatasetContents;
// the caller uses one dataset from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/engine_extensions.hpp"
#include "core/interfaces.hpp"
#include "ostrel2xml/packet.hpp"

namespace ostrel2xml::detail {

// The field numbers of one table's top-level columns. The link field of a nested table is left
// out (it is the engine's own record of the parent row), and so are the client calculated fields
// unless `calculated` asks for them.
std::vector<std::uint32_t> topFields(const ostrel::TDatasetContents& ds, bool calculated = false);
// The live records of `ds` in DEFAULT_ORDER order.
std::vector<std::uint32_t> orderedRecords(const ostrel::TDatasetContents& ds);

// Reads typed rows out of one dataset tree, from the record store or from a record buffer in the
// dataset's layout.
class RowReader {
 public:
  RowReader(const ostrel::TDatasetContents& ds, bool calculated = false);
  // The row of a stored record.
  void row(std::uint32_t record, Row& out) const;
  // The top-level values held in a record buffer (`status` as the buffer's row).
  void bufferRow(const std::uint8_t* buffer, Row& out) const;
  const std::vector<std::uint32_t>& fields() const { return top_; }

 private:
  const std::vector<std::uint32_t>* rowsOf(std::uint32_t link) const;
  void value(std::uint32_t record, const std::uint8_t* buffer, std::uint32_t f, Value& v) const;

  const ostrel::TDatasetContents& ds_;
  std::vector<std::uint32_t> top_;
  std::unordered_map<std::uint32_t, std::unique_ptr<RowReader>> children_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> byLink_;
};

// Fills a record buffer with the values of an edit, one per field of `fields`; a value left out,
// or Unchanged, keeps what the buffer holds. Each field goes in through the cursor, which owns
// the buffer's layout. Raises EDatabaseError for a value that does not fit its column.
void fillRecordBuffer(const ostrel::TDatasetContents& ds, ostrel::TDSCursor& cursor,
                      const std::vector<std::uint32_t>& fields, const std::vector<Value>& values,
                      std::vector<std::uint8_t>& buffer);

// The description of a dataset tree; `rowsRead` false for one loaded without rows.
void describeTable(const ostrel::TDatasetContents& ds, bool rowsRead, Table& out);

// The C++ API's form of a rejected change's error.
ChangeError changeErrorOf(const ostrel::ChangeError& e);

[[noreturn]] void throwArgument(const char* message);

}  // namespace ostrel2xml::detail
