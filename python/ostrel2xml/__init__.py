"""Dataset data packets from Python: convert, inspect and read the rows of packet files.

Pure Python over the ostrel2xml C libraries, loaded with ctypes:

    import ostrel2xml
    ostrel2xml.convert("orders.bin", "orders.xml", "xml-utf8")
    data = ostrel2xml.convert_bytes(packet_bytes, "binary")
    ostrel2xml.info("orders.bin")["table"]["rows"]["live"]
    for row in ostrel2xml.rows("orders.bin"):
        print(row["OrderNo"], row["Customer"])

The libraries are found through OSTREL2XML_LIBRARY and OSTREL2XML_EXPORT_LIBRARY (paths of
libostrel2xml.so and libostrel2xml_export.so) when set, else beside this package's install
folder, else where the system's loader finds them.
"""

import ctypes
import ctypes.util
import json
import os
import tempfile

__all__ = ["Error", "convert", "convert_bytes", "info", "rows", "FORMATS"]

# Format names and their codes.
FORMATS = {"binary": 0, "xml": 1, "xml-utf8": 2}

_MESSAGE_SIZE = 2048


class Error(Exception):
    """A failed call: `code` is the library's result (a negative OSTREL2XML_E_* value, or a
    positive engine status such as 0x4003), `message` its text."""

    def __init__(self, code, message):
        super().__init__(message or "result %d" % code)
        self.code = code
        self.message = message


def _find(variable, name):
    path = os.environ.get(variable)
    if path:
        return path
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.join(here, "..", "..", ".."), os.path.join(here, "..", "..")):
        candidate = os.path.normpath(os.path.join(folder, "lib" + name + ".so"))
        if os.path.exists(candidate):
            return candidate
    return ctypes.util.find_library(name) or "lib" + name + ".so"


_libraries = {}


def _core():
    lib = _libraries.get("core")
    if lib is None:
        lib = ctypes.CDLL(_find("OSTREL2XML_LIBRARY", "ostrel2xml"))
        lib.OstrelToXmlEx.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32,
                                      ctypes.c_char_p, ctypes.c_size_t]
        lib.OstrelToXmlEx.restype = ctypes.c_int32
        lib.OstrelConvertBufferEx.argtypes = [
            ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
            ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8)), ctypes.POINTER(ctypes.c_size_t),
            ctypes.c_char_p, ctypes.c_size_t]
        lib.OstrelConvertBufferEx.restype = ctypes.c_int32
        lib.OstrelFreeBuffer.argtypes = [ctypes.POINTER(ctypes.c_uint8)]
        lib.OstrelFreeBuffer.restype = None
        _libraries["core"] = lib
    return lib


def _exports():
    lib = _libraries.get("export")
    if lib is None:
        _core()  # the export library needs the core one loaded first
        lib = ctypes.CDLL(_find("OSTREL2XML_EXPORT_LIBRARY", "ostrel2xml_export"))
        lib.OstrelExportFileEx.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                           ctypes.POINTER(ctypes.c_uint64), ctypes.c_char_p,
                                           ctypes.c_size_t]
        lib.OstrelExportFileEx.restype = ctypes.c_int32
        lib.OstrelInfoJsonEx.argtypes = [ctypes.c_char_p, ctypes.c_int32,
                                         ctypes.POINTER(ctypes.c_void_p), ctypes.c_char_p,
                                         ctypes.c_size_t]
        lib.OstrelInfoJsonEx.restype = ctypes.c_int32
        lib.OstrelFreeText.argtypes = [ctypes.c_void_p]
        lib.OstrelFreeText.restype = None
        _libraries["export"] = lib
    return lib


def _format_code(format):
    if isinstance(format, int) and format in FORMATS.values():
        return format
    if format in FORMATS:
        return FORMATS[format]
    raise ValueError("unknown format %r: use %s" % (format, ", ".join(FORMATS)))


def _check(result, message):
    if result != 0:
        raise Error(result, message.value.decode("utf-8", "replace"))


def _utf16(path):
    # The C export takes zero-terminated UTF-16 paths.
    return os.fsdecode(path).encode("utf-16-le") + b"\0\0"


def _utf8(path):
    return os.fsencode(path)


def convert(source, dest, format="binary"):
    """Converts the packet file `source` into `dest` ("binary", "xml" or "xml-utf8"; a binary
    destination named "*.xml" gets XML). `dest` is replaced only when written whole."""
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    result = _core().OstrelToXmlEx(_utf16(source), _utf16(dest), _format_code(format), message,
                                   _MESSAGE_SIZE)
    _check(result, message)


def convert_bytes(data, format="binary"):
    """Converts a packet held in memory and returns the new packet's bytes."""
    data = bytes(data)
    out = ctypes.POINTER(ctypes.c_uint8)()
    size = ctypes.c_size_t(0)
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    lib = _core()
    result = lib.OstrelConvertBufferEx(data, len(data), _format_code(format), ctypes.byref(out),
                                       ctypes.byref(size), message, _MESSAGE_SIZE)
    _check(result, message)
    try:
        return ctypes.string_at(out, size.value)
    finally:
        lib.OstrelFreeBuffer(out)


def info(path, columns_only=False):
    """What the packet file holds, as `ostrel2xml info --json` tells it: form, columns,
    attributes, row counts, change log length and keys. With `columns_only` no row is read."""
    text = ctypes.c_void_p()
    message = ctypes.create_string_buffer(_MESSAGE_SIZE)
    lib = _exports()
    result = lib.OstrelInfoJsonEx(_utf8(path), 1 if columns_only else 0, ctypes.byref(text),
                                  message, _MESSAGE_SIZE)
    _check(result, message)
    try:
        return json.loads(ctypes.string_at(text.value).decode("utf-8"))
    finally:
        lib.OstrelFreeText(text)


def rows(path):
    """The rows of the packet file as the application showed them (pending changes committed),
    in DEFAULT_ORDER order: an iterator of dicts keyed by column name, with the JSON export's
    values (decimals as exact strings, dates and times as ISO 8601 strings, blobs that are not
    text as base64, records as dicts, arrays and nested tables as lists)."""
    folder = tempfile.mkdtemp(prefix="ostrel2xml-")
    out = os.path.join(folder, "rows.jsonl")
    try:
        count = ctypes.c_uint64(0)
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        result = _exports().OstrelExportFileEx(_utf8(path), _utf8(out), b"jsonl",
                                               ctypes.byref(count), message, _MESSAGE_SIZE)
        _check(result, message)
        with open(out, "r", encoding="utf-8") as f:
            for line in f:
                yield json.loads(line)
    finally:
        if os.path.exists(out):
            os.remove(out)
        os.rmdir(folder)
