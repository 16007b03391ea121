// The SQLite export: one database with a table per level ("data" for the top, "data_Lines" for
// a nested table Lines), declared column types (INTEGER, REAL, TEXT, BLOB, NUMERIC for
// decimals), a "_rowid" key in every table and a "_parent" foreign key in each nested one, the
// DEFAULT_ORDER keys as an index, and the dataset and column attributes in
// "_packet_attributes". Everything is written in one transaction with prepared statements;
// names reach SQL only as quoted identifiers and values only as bound parameters.
#pragma once

#include <string>

#include "ostrel2xml/exporters.hpp"

namespace ostrel2xml::exporting {

std::uint64_t writeSqlite(const Packet& packet, const Table& table, const std::string& destination,
                          const ExportOptions& options);

}  // namespace ostrel2xml::exporting
