// The CSV export.
#include "export/csv_export.hpp"

#include <memory>

#include "export/output_file.hpp"
#include "export/row_schema.hpp"

namespace ostrel2xml::exporting {

namespace {

// Quotes only a text that holds a comma, a double quote, CR or LF, and doubles each quote inside
// it: a"b goes out as "a""b". Other text, the empty one included, is written as it stands. The
// caller passes `first` as true for the opening field of a line, so that no comma comes before it.
void field(OutputFile& out, const std::string& text, bool first) {
  if (!first) out.put(',');
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out.write(text);
    return;
  }
  out.put('"');
  for (char c : text) {
    if (c == '"') out.put('"');
    out.put(c);
  }
  out.put('"');
}

// Levels, counters and outputs share one index, so `at` selects all three. The levels are held by
// reference and must outlive the writer.
class CsvWriter {
 public:
  CsvWriter(const std::vector<Level>& levels, const std::string& destination)
      : levels_(levels), counters_(levels.size(), 0) {
    // Headers go out as the files are opened, so a nested level without any rows still gets a file
    // with its header line.
    for (const Level& level : levels) {
      outputs_.push_back(std::make_unique<OutputFile>(csvFileName(destination, level.path)));
      header(level, *outputs_.back());
    }
  }

  // Writes one row, then its nested rows by recursion, each into the output of its own level.
  // `parentKey` is empty for a top-level row; otherwise its texts must match in number and order
  // the leading columns that `header` wrote.
  void row(std::size_t at, const Row& row, const std::vector<std::string>& parentKey) {
    const Level& level = levels_[at];
    OutputFile& out = *outputs_[at];
    // Numbers start at 1 and run on through the whole file, not per parent: if the first parent
    // has two children, the second parent's first child is number 3.
    const std::uint64_t number = ++counters_[at];
    bool first = true;
    for (const std::string& k : parentKey) {
      field(out, k, first);
      first = false;
    }
    // The texts are kept because `keyColumns` holds positions in `columns`, and the children's key
    // is picked from them.
    std::vector<std::string> texts;
    texts.reserve(level.columns.size());
    for (const FlatColumn& c : level.columns) {
      texts.push_back(scalarText(valueAt(row, c.path)));
      field(out, texts.back(), first);
      first = false;
    }
    out.write("\r\n");
    if (level.nested.empty()) return;
    std::vector<std::string> key;
    for (const std::size_t k : level.keyColumns) key.push_back(texts[k]);
    // Without key columns the row's number stands as the key, which is the case where `header`
    // names the column "parent_row". The key holds nothing of `parentKey`, so a row refers to its
    // direct parent alone.
    if (key.empty()) key.push_back(std::to_string(number));
    for (const Level::Nested& n : level.nested) {
      const Value& v = valueAt(row, n.path);
      for (const Row& child : v.rows) this->row(n.level, child, key);
    }
  }

  void commit(std::vector<std::string>& files) {
    for (auto& out : outputs_) {
      out->commit();
      files.push_back(out->destination());
    }
  }

 private:
  // The leading columns come from the parent level: "parent.Id" for a key column Id, or the single
  // "parent_row". An empty path marks the top level, which has no parent to look up.
  void header(const Level& level, OutputFile& out) {
    bool first = true;
    if (!level.path.empty()) {
      const Level& parent = levels_[level.parent];
      if (parent.keyColumns.empty()) {
        field(out, "parent_row", true);
      } else {
        for (const std::size_t k : parent.keyColumns) {
          field(out, "parent." + parent.columns[k].name, first);
          first = false;
        }
      }
      first = false;
    }
    for (const FlatColumn& c : level.columns) {
      field(out, c.name, first);
      first = false;
    }
    out.write("\r\n");
  }

  const std::vector<Level>& levels_;
  std::vector<std::uint64_t> counters_;
  std::vector<std::unique_ptr<OutputFile>> outputs_;
};

}  // namespace

// A ".csv" ending in any letter case is dropped before the level path is added: "OUT.CSV" with
// "Lines" gives "OUT.Lines.csv". Setting bit 0x20 turns an ASCII capital into its small letter.
std::string csvFileName(const std::string& destination, const std::string& levelPath) {
  if (levelPath.empty()) return destination;
  std::string base = destination;
  const std::size_t n = base.size();
  if (n >= 4 && base[n - 4] == '.' && (base[n - 3] | 0x20) == 'c' && (base[n - 2] | 0x20) == 's' &&
      (base[n - 1] | 0x20) == 'v') {
    base.resize(n - 4);
  }
  return base + "." + levelPath + ".csv";
}

// Outputs are committed only after the last row, so an exception during the rows skips every
// commit and leaves `files` as it was.
std::uint64_t writeCsv(const Packet& packet, const Table& table, const std::string& destination,
                       const ExportOptions& options, std::vector<std::string>& files) {
  const std::vector<Level> levels = flatSchema(table);
  CsvWriter writer(levels, destination);
  std::uint64_t count = 0;
  const std::vector<std::string> none;
  packet.rows([&](const Row& row) {
    writer.row(0, row, none);
    ++count;
    if (options.progress && count % 4096 == 0) options.progress(count);
    return true;
  });
  writer.commit(files);
  return count;
}

}  // namespace ostrel2xml::exporting
