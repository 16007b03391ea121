// Code page conversions between 8-bit text and UTF-16, and the system ANSI code page.
// Thread-safe; one converter per code page is cached for the life of the process. Code page 0
// (the "current ANSI code page" role) converts with systemAnsiCodePage().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::platform {

inline constexpr std::uint32_t kCodePageUtf8 = 65001;

// True when the code page can be converted on this platform.
bool isValidCodePage(std::uint32_t codePage);

// The system ANSI code page: OSTREL_ANSI_CODEPAGE when it names a usable code page, else 1252.
std::uint32_t systemAnsiCodePage();

// Converts `src` to UTF-16. Invalid bytes become U+FFFD (or the code page's default character).
// Returns false only for an unusable code page.
bool multiByteToWide(std::uint32_t codePage, std::string_view src, std::u16string& out);

// Converts UTF-16 to the code page; characters the code page lacks become its default character
// ('?'). Returns false only for an unusable code page.
bool wideToMultiByte(std::uint32_t codePage, std::u16string_view src, std::string& out);

// Direct conversion between two code pages (through UTF-16).
bool convertCodePage(std::uint32_t fromCodePage, std::uint32_t toCodePage, std::string_view src,
                     std::string& out);

// True when `byte` starts a two-byte character in a double-byte code page.
bool isLeadByte(std::uint32_t codePage, std::uint8_t byte);

// True for code pages whose characters may take more than one byte (double-byte code pages, UTF-8).
bool isMultiByteCodePage(std::uint32_t codePage);

}  // namespace ostrel::platform
