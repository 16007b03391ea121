// The export functions: the dispatch by target, the file-to-file export and the C export.
#include <cstdlib>
#include <cstring>
#include <new>

#include "export/csv_export.hpp"
#include "export/json_export.hpp"
#include "export/output_file.hpp"
#include "export/row_schema.hpp"
#include "export/sqlite_export.hpp"
#include "ostrel2xml/exporters.h"
#include "ostrel2xml/exporters.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "ostrel2xml/result_code.hpp"

namespace ostrel2xml {

// Takes the table description once and hands it to the writer of the chosen target. `writeCsv`
// fills the file list itself, having one file per level; the other targets add the destination as
// their single file.
ExportResult exportRows(const Packet& packet, std::string_view destination,
                        const ExportOptions& options) {
  const PacketInfo info = packet.info();
  const std::string path(destination);
  ExportResult result;
  switch (options.target) {
    case ExportTarget::Json:
    case ExportTarget::JsonLines: {
      exporting::OutputFile out(path);
      result.rows = exporting::writeJsonRows(packet, info.table, out,
                                             options.target == ExportTarget::JsonLines, options);
      // Reached only when every row has been written; an exception in the writer passes it by.
      out.commit();
      result.files.push_back(path);
      break;
    }
    case ExportTarget::Csv:
      result.rows = exporting::writeCsv(packet, info.table, path, options, result.files);
      break;
    case ExportTarget::Sqlite:
      result.rows = exporting::writeSqlite(packet, info.table, path, options);
      result.files.push_back(path);
      break;
  }
  // The row writers for CSV and JSON report only at multiples of 4096, so this call delivers the
  // final total, for example 5000 after 4096, or 0 for an empty table.
  if (options.progress) options.progress(result.rows);
  return result;
}

ExportResult exportFile(std::string_view source, std::string_view destination,
                        const ExportOptions& options, const OpenOptions& open) {
  Packet packet = Packet::open(source, open);
  packet.commit();
  return exportRows(packet, destination, options);
}

// An array becomes its items' texts joined by spaces, and nested arrays are flattened by the
// recursion: 1, then an array of 2 and 3, gives "1 2 3". An array without items gives an empty
// text.
std::string valueText(const Value& value) {
  if (value.type != ValueType::Array) return exporting::scalarText(value);
  std::string list;
  for (const Value& item : value.items) list += (list.empty() ? "" : " ") + valueText(item);
  return list;
}

// Names are matched exactly, in small letters, and `out` keeps its value when none fits.
bool exportTargetFromName(std::string_view name, ExportTarget& out) {
  if (name == "json") {
    out = ExportTarget::Json;
  } else if (name == "jsonl") {
    out = ExportTarget::JsonLines;
  } else if (name == "csv") {
    out = ExportTarget::Csv;
  } else if (name == "sqlite") {
    out = ExportTarget::Sqlite;
  } else {
    return false;
  }
  return true;
}

}  // namespace ostrel2xml

namespace {

// The library's text for running out of memory (this library sees only the public API).
constexpr std::string_view kOutOfMemoryText = "Insufficient memory for this operation.";

}  // namespace

// The arguments are checked inside the lambda, so a missing path or an unknown target is reported
// through `resultOf` like any failure of the export itself. `rows` may be null; otherwise it is
// zeroed first and holds the total only after success.
extern "C" OSTREL2XML_API int32_t OstrelExportFileEx(const char* source, const char* destination,
                                                     const char* target, uint64_t* rows,
                                                     char* message, size_t messageSize) {
  if (rows) *rows = 0;
  return ostrel2xml::resultOf(message, messageSize, kOutOfMemoryText, [&] {
    if (!source || !destination || !target)
      throw ostrel2xml::EDatabaseError("A path is missing", OSTREL2XML_E_ARGUMENT);
    ostrel2xml::ExportOptions options;
    if (!ostrel2xml::exportTargetFromName(target, options.target)) {
      throw ostrel2xml::EDatabaseError(std::string("Unknown export target \"") + target + "\"",
                                       OSTREL2XML_E_ARGUMENT);
    }
    const ostrel2xml::ExportResult r = ostrel2xml::exportFile(source, destination, options);
    if (rows) *rows = r.rows;
  });
}

// On success `*json` is a zero-terminated text that belongs to the caller, who must release it
// with `OstrelFreeText`. It is set to null first, so a failed call leaves no stale pointer behind.
extern "C" OSTREL2XML_API int32_t OstrelInfoJsonEx(const char* source, int32_t columnsOnly,
                                                   char** json, char* message, size_t messageSize) {
  if (json) *json = nullptr;
  return ostrel2xml::resultOf(message, messageSize, kOutOfMemoryText, [&] {
    if (!source || !json)
      throw ostrel2xml::EDatabaseError("A path is missing", OSTREL2XML_E_ARGUMENT);
    ostrel2xml::OpenOptions options;
    options.columnsOnly = columnsOnly != 0;
    // The indent of -1 gives the whole description on one line.
    const std::string text =
        ostrel2xml::infoJson(ostrel2xml::Packet::open(source, options).info(), -1);
    // The copy comes from `malloc` because `OstrelFreeText` releases it with `free`. The extra
    // byte takes the terminating zero.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    // `malloc` reports failure by null; throwing sends it down the same path as a failed C++
    // allocation.
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *json = copy;
  });
}

// Null is accepted, since `free` ignores it.
extern "C" OSTREL2XML_API void OstrelFreeText(char* text) { std::free(text); }
