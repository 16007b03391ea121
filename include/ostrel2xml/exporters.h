/* The C export of libostrel2xml_export: exports and descriptions of packet files, with UTF-8
 * paths, reporting failure as a result: 0, a negative OSTREL2XML_E_* value or a positive engine
 * status (ostrel2xml/ostrel2xml.h). When `message` is not null and `messageSize` > 0 it
 * receives the error's text in UTF-8, truncated and zero-terminated. */
#ifndef OSTREL2XML_EXPORTERS_H
#define OSTREL2XML_EXPORTERS_H

#include <stddef.h>
#include <stdint.h>

#include "ostrel2xml/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Commits `source` and exports its rows to `destination`; `target` is "json", "jsonl", "csv"
 * or "sqlite". *rows (when not null) receives the number of top-level rows written. */
OSTREL2XML_API int32_t OstrelExportFileEx(const char* source, const char* destination,
                                          const char* target, uint64_t* rows, char* message,
                                          size_t messageSize);

/* The description of `source` as a JSON document in *json (UTF-8, zero-terminated, released
 * with OstrelFreeText); with `columnsOnly` nonzero no rows are read. */
OSTREL2XML_API int32_t OstrelInfoJsonEx(const char* source, int32_t columnsOnly, char** json,
                                        char* message, size_t messageSize);

OSTREL2XML_API void OstrelFreeText(char* text);

#ifdef __cplusplus
}
#endif

#endif
