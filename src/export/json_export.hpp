// JSON forms: a row as an object of typed values, the export of all rows, and the description
// of a packet.
#pragma once

#include <nlohmann/json.hpp>

#include "export/output_file.hpp"
#include "ostrel2xml/exporters.hpp"

namespace ostrel2xml::exporting {

// One row as an object keyed by column names: numbers as numbers (64-bit integers exact),
// decimals as exact strings, ISO 8601 dates and times, booleans, text, base64 of bytes,
// arrays as arrays, records as objects, nested tables as arrays of row objects.
nlohmann::ordered_json rowJson(const Row& row, const Table& table);

// Writes the rows as one array, or with `lines` one object per line.
std::uint64_t writeJsonRows(const Packet& packet, const Table& table, OutputFile& out, bool lines,
                            const ExportOptions& options);

}  // namespace ostrel2xml::exporting
