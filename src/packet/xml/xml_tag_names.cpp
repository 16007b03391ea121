// Tag names of columns in the XML form (contract in xml_tag_names.hpp).
#include "packet/xml/xml_tag_names.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/codepage.hpp"
#include "types/number_text.hpp"

namespace ostrel::xml {

namespace {

// The nine characters every tag name replaces.
bool isReplacedPunctuation(unsigned char b) {
  switch (b) {
    case ' ':
    case '!':
    case '#':
    case '$':
    case '%':
    case '(':
    case ')':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

// A colon is left out here and in isAsciiNameChar, so a column "a:b" becomes "a_b" and no tag name
// gains a namespace prefix.
bool isAsciiNameStart(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
}
bool isAsciiNameChar(unsigned char b) {
  return isAsciiNameStart(b) || (b >= '0' && b <= '9') || b == '-' || b == '.';
}

bool isNameStartCodePoint(std::uint32_t c) {
  if (c < 0x80) return isAsciiNameStart(static_cast<unsigned char>(c));
  // The gaps matter: D7 and F7 (the multiplication and division signs) and the surrogates D800 to
  // DFFF fall outside every range, so an unpaired surrogate makes the name invalid.
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
         (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0xEFFFF);
}
bool isNameCodePoint(std::uint32_t c) {
  if (c < 0x80) return isAsciiNameChar(static_cast<unsigned char>(c));
  return isNameStartCodePoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

// Strict UTF-8 decoding of a whole name into code points; false for a malformed sequence.
bool decodeUtf8Name(std::string_view s, std::vector<std::uint32_t>& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (b < 0x80) {
      n = 1, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 2, cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3, cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4, cp = b & 0x07u;
    } else {
      // A continuation byte without a lead, C0, C1, and F5 and above cannot start a sequence.
      return false;
    }
    // Checked before the continuation bytes are read. A character cut in two by the 31-byte limit
    // of deriveTagName fails here, which leads to a generated name.
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 03, then 03 << 6 | 29 = E9.
      cp = cp << 6 | (c & 0x3Fu);
    }
    out.push_back(cp);
    i += n;
  }
  return true;
}

// True when every character of a tag name that holds bytes of 0x80 and above may stand in an
// XML name (and the first may start one).
bool nonAsciiNameIsValid(const XMLPACKET& x, std::string_view tag) {
  std::vector<std::uint32_t> cps;
  if (x.utf8Strings()) {
    if (!decodeUtf8Name(tag, cps)) return false;
  } else {
    std::u16string wide;
    if (!platform::multiByteToWide(x.codePage(), tag, wide)) return false;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      std::uint32_t u = wide[i];
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < wide.size()) {
        // D840 DC00 gives 10000 + (40 << 10) + 0 = 20000 (hex).
        u = 0x10000 + ((u - 0xD800) << 10) + (wide[i + 1] - 0xDC00u);
        ++i;
      }
      cps.push_back(u);
    }
  }
  for (std::size_t i = 0; i < cps.size(); ++i)
    if (!(i == 0 ? isNameStartCodePoint(cps[i]) : isNameCodePoint(cps[i]))) return false;
  return !cps.empty();
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// `tag` is cleared before the name is read and is compared with `earlierTags` while it is built,
// so it must be neither the storage behind `columnName` nor an element of that list. The result is
// not added to the list here; uniqueness rests on the caller passing the tags already given.
bool deriveTagName(XMLPACKET& x, std::string_view columnName, std::uint32_t ordinal,
                   const std::vector<std::string>& earlierTags, std::string& tag) {
  const std::string_view name = columnName.substr(0, std::min<std::size_t>(columnName.size(), 31));
  const bool s = x.utf8Strings();
  const bool u = x.utf8Output();
  tag.clear();
  bool differs = false;
  bool generated = name.empty();
  bool highBytes = false;
  for (std::size_t i = 0; i < name.size() && !generated;) {
    const auto b = static_cast<unsigned char>(name[i]);
    const bool nonAscii = s ? b >= 0x80 : x.isLeadByte(b);
    if (nonAscii) {
      if (!u) {
        generated = true;  // code-page output: a generated name
        break;
      }
      highBytes = true;
      tag.push_back(name[i++]);
      // A trail byte can have an ASCII value; tested on its own it could be replaced by "_", which
      // would break the character.
      if (!s && i < name.size()) tag.push_back(name[i++]);  // the trail byte goes with its lead
      continue;
    }
    // Reached only for code-page strings, since with UTF-8 strings the branch above takes each
    // byte of 0x80 and above.
    if (b >= 0x80) {
      highBytes = true;  // a single-byte character of the code page, checked below
      tag.push_back(name[i++]);
      continue;
    }
    // The first character has the stricter test: "2nd %" becomes "_nd__".
    if (isReplacedPunctuation(b) || !(tag.empty() ? isAsciiNameStart(b) : isAsciiNameChar(b))) {
      tag.push_back('_');
      differs = true;
    } else {
      tag.push_back(static_cast<char>(b));
    }
    ++i;
  }
  if (!generated && highBytes && !nonAsciiNameIsValid(x, tag)) generated = true;
  // Replacement can make two names equal: after "a b" has become "a_b", a column really named
  // "a_b" gets a generated name.
  if (!generated && contains(earlierTags, tag)) generated = true;
  if (generated) {
    // Ten digits are enough for the largest ordinal, 4294967295.
    char digits[16];
    types::formatInteger(static_cast<std::int64_t>(ordinal), digits);
    // A column may itself be named "xF3"; a name generated later for ordinal 3 then becomes
    // "xF3_".
    tag = "xF";
    tag += digits;
    while (contains(earlierTags, tag)) tag += '_';
    differs = true;
  }
  return differs;
}

}  // namespace ostrel::xml
