/* The C export of the ostrel2xml library: converts one data packet file (binary or XML) into
 * another, as a binary packet, an XML packet in the system ANSI code page, or a UTF-8 XML packet.
 *
 * Format codes (only the low byte of `format` is read):
 *   0  binary packet, except that a destination whose extension is ".xml" (any case) gets XML
 *   1  XML packet in the 8-bit code page
 *   2  XML packet encoded as UTF-8
 * Other low-byte values are refused before any file is touched.
 *
 * The destination is written to a temporary file beside it and renamed over it when complete:
 * a failed call leaves an existing destination untouched and creates none. Source and
 * destination may name the same file. Each call is independent and keeps no state; calls on
 * different threads may run at the same time.
 *
 * On Windows both functions use the standard call convention (__stdcall) and are exported by
 * their plain names, as GetProcAddress finds them. */
#ifndef OSTREL2XML_H
#define OSTREL2XML_H

#include <stddef.h>
#include <stdint.h>

#include "ostrel2xml/export.h"

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

/* Results of OstrelToXmlEx. A positive result is the engine status code (its low 16 bits) of an
 * engine error, for example 0x4003 "Datapacket contains no meta data."; the values below are
 * the conversion's own errors. */
#define OSTREL2XML_OK 0
#define OSTREL2XML_E_FILE_OPEN (-1)     /* the source cannot be opened */
#define OSTREL2XML_E_NO_PACKET (-2)     /* the source is empty: no data packet */
#define OSTREL2XML_E_FILE_CREATE (-3)   /* the destination cannot be created or opened */
#define OSTREL2XML_E_ARRAY_CREATE (-4)  /* the packet's byte array cannot be allocated */
#define OSTREL2XML_E_FORMAT (-5)        /* the format code is not 0, 1 or 2 */
#define OSTREL2XML_E_FILE_READ (-6)     /* the source could not be read whole */
#define OSTREL2XML_E_FILE_WRITE (-7)    /* the destination could not be written or replaced */
#define OSTREL2XML_E_OUT_OF_MEMORY (-8) /* memory ran out outside the engine */
#define OSTREL2XML_E_CODE_PAGE (-9)     /* the code page asked for cannot be used */
#define OSTREL2XML_E_ARGUMENT (-10)     /* a null path */
#define OSTREL2XML_E_INTERNAL                                  \
  (-11) /* any other failure; also an engine object that could \
           not be created */

/* Converts `source` to `destination` (zero-terminated UTF-16 paths). Returns nothing; a failure
 * is raised as a C++ exception derived from ostrel2xml::Error (ostrel2xml/errors.hpp), so only
 * C++ hosts built with the same compiler call it. C hosts call OstrelToXmlEx. */
OSTREL2XML_C_API void OSTREL2XML_CALL OstrelToXml(const char16_t* source,
                                                  const char16_t* destination, uint32_t format)
    OSTREL2XML_C_NAME(OstrelToXml);

/* The same conversion, reporting failure as a result (see above) instead of an exception. When
 * `message` is not null and `messageSize` > 0 it receives the error's text in UTF-8, truncated
 * and zero-terminated (the empty string on success). */
OSTREL2XML_C_API int32_t OSTREL2XML_CALL OstrelToXmlEx(const char16_t* source,
                                                       const char16_t* destination, uint32_t format,
                                                       char* message, size_t messageSize)
    OSTREL2XML_C_NAME(OstrelToXmlEx);

/* Converts the packet held in `packet` (`size` bytes) into a new packet in `format` (the ".xml"
 * rule of files does not apply: 0 always gives a binary packet). On success *out receives a
 * buffer of *outSize bytes that the caller releases with OstrelFreeBuffer; on failure *out is
 * null and the result and `message` are as for OstrelToXmlEx. */
OSTREL2XML_C_API int32_t OSTREL2XML_CALL OstrelConvertBufferEx(const uint8_t* packet, size_t size,
                                                               uint32_t format, uint8_t** out,
                                                               size_t* outSize, char* message,
                                                               size_t messageSize)
    OSTREL2XML_C_NAME(OstrelConvertBufferEx);

/* Releases a buffer returned by OstrelConvertBufferEx (null is allowed). */
OSTREL2XML_C_API void OSTREL2XML_CALL OstrelFreeBuffer(uint8_t* buffer)
    OSTREL2XML_C_NAME(OstrelFreeBuffer);

#ifdef __cplusplus
}
#endif

#endif
