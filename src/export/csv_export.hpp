// The CSV export (RFC 4180, UTF-8, a header row, CRLF line ends): the top-level rows in the
// destination, each nested table in a file of its own whose first columns are the parent row's
// key (its DEFAULT_ORDER key values, else its position in its own file, "parent_row").
#pragma once

#include <string>
#include <vector>

#include "ostrel2xml/exporters.hpp"

namespace ostrel2xml::exporting {

// The file a level's rows go to: "out.csv" for the top, "out.Lines.csv" for Lines.
std::string csvFileName(const std::string& destination, const std::string& levelPath);

// Writes every level; returns the top-level rows written and adds the files to `files`.
std::uint64_t writeCsv(const Packet& packet, const Table& table, const std::string& destination,
                       const ExportOptions& options, std::vector<std::string>& files);

}  // namespace ostrel2xml::exporting
