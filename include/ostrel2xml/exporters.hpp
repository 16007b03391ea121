// Exports of a packet's rows to the formats of other tools: JSON (one document or one object per
// line), CSV (one file per table level) and SQLite (one database, one table per level). Built on
// ostrel2xml::Packet; part of the library libostrel2xml_export. Outputs are written to temporary
// files beside their destinations and renamed over them when complete, so a failed export
// leaves existing files as they were. Failures are raised as ostrel2xml::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel2xml/export.h"
#include "ostrel2xml/packet.hpp"

namespace ostrel2xml {

enum class ExportTarget { Json, JsonLines, Csv, Sqlite };

struct ExportOptions {
  ExportTarget target = ExportTarget::Json;
  // Called now and then with the number of top-level rows written so far.
  std::function<void(std::uint64_t rows)> progress;
};

struct ExportResult {
  std::uint64_t rows = 0;          // top-level rows written
  std::vector<std::string> files;  // the files written, the main one first
};

// Writes the live rows of `packet` (commit it first for the rows the application shows) in
// DEFAULT_ORDER order to `destination`. CSV writes the nested tables beside it, each in a file
// named after the destination and the column path ("out.Lines.csv" beside "out.csv").
OSTREL2XML_API ExportResult exportRows(const Packet& packet, std::string_view destination,
                                       const ExportOptions& options);

// The file, committed, exported: what `ostrel2xml export` does.
OSTREL2XML_API ExportResult exportFile(std::string_view source, std::string_view destination,
                                       const ExportOptions& options, const OpenOptions& open = {});

// The packet's description as a JSON document (`indent` < 0: on one line).
OSTREL2XML_API std::string infoJson(const PacketInfo& info, int indent = 2);

// The text of a value as the CSV export writes it: empty for null, "true"/"false", numbers,
// decimals and ISO 8601 texts as they are, base64 of bytes, list items separated by spaces.
OSTREL2XML_API std::string valueText(const Value& value);

// The target of a name: "json", "jsonl", "csv", "sqlite"; false when unknown.
OSTREL2XML_API bool exportTargetFromName(std::string_view name, ExportTarget& out);

}  // namespace ostrel2xml
