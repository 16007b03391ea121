// Single-pass tokenizer over the text of an XML data packet, and the attribute list of one
// element. Names, texts and attribute values are handed out as spans of the (possibly
// converted) text; nothing is allocated per token and entities are left for the value codecs.
//
// Lifetime: every span stays valid until the next OpenText or the tokenizer's destruction; the
// caller keeps the bytes given to OpenText alive for as long (unless the text was converted,
// in which case the tokenizer reads its own copy).
//
// Threads: a tokenizer and an Attr_List are used by one thread at a time. The free scans
// (isUtf8Text, XMLTOKENIZER::countTagStartsIn, Attr_List::matchInOrder) only read the text and
// may run on workers over parts of the same text.
//
// Files: xml_tokenizer.cpp (encoding detection, tokens, tag counts), xml_text_convert.cpp (the
// conversion of code-page text), xml_attr_list.cpp (attribute lists).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/status_codes.hpp"
#include "types/string_text.hpp"

namespace ostrel::xml {

class XMLPACKET;

enum class XmlTokenKind : std::uint8_t { None = 0, Start = 1, End = 2, Leaf = 4 };

// One token. `text` is set for leaves only; `attrText` begins at the space after the element
// name and ends where the start tag ends, and is null (data() == nullptr) when the element has
// no attribute text.
struct XMLTOKEN {
  XmlTokenKind kind = XmlTokenKind::None;
  std::string_view name;
  bool empty = false;
  std::string_view text;
  std::string_view attrText;

  bool hasAttrText() const { return attrText.data() != nullptr; }
};

struct XmlAttrEntry {
  std::uint32_t index = 0;  // 1-based position in the list
  std::string_view name;
  std::string_view value;  // without the quotes, entities unresolved
  bool used = false;
};

// Whether the n bytes at a and at b are the same. Names are short: they are compared in at most
// two loads of 1, 2, 4 or 8 bytes each (overlapping when n is not such a size; never past
// n bytes), which beats a library compare and a byte loop.
inline bool sameBytes(const char* a, const char* b, std::size_t n) {
  const auto same = [a, b](std::size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (!same(i, std::uint64_t{})) return false;
    return same(n - 8, std::uint64_t{});
  }
  if (n >= 4) return same(0, std::uint32_t{}) && same(n - 4, std::uint32_t{});
  if (n >= 2) return same(0, std::uint16_t{}) && same(n - 2, std::uint16_t{});
  return n == 0 || *a == *b;
}

// The attributes of one element. Entries are addressed by their 1-based index; the storage is
// kept between elements, so parsing allocates only when an element has more attributes than
// any before it.
class Attr_List {
 public:
  void clear() {
    count_ = 0;
    cursor_ = 0;
    nameLengths_ = 0;
    indexed_ = false;
  }
  // ParseAttributes: clears the list, then reads double-quoted name="value" pairs.
  void parse(std::string_view attrText);

  // Whether `name` holds no byte that ends a name (0x20 or below, "=", ">"): a name
  // matchInOrder can take.
  static bool isPlainName(std::string_view name) {
    for (const char c : name)
      if (static_cast<unsigned char>(c) <= 0x20 || c == '=' || c == '>') return false;
    return true;
  }
  // A name as written after the previous attribute: a space, the name, "=" and the opening
  // quote (length 0 when that takes more than 16 bytes).
  struct NameForm {
    char bytes[16] = {};
    std::uint32_t length = 0;
    // Bits 0 to length - 1; bit 16, which no compare of 16 bytes sets, when length is 0.
    std::uint32_t mask = 1u << 16;
  };
  static void writtenForms(const std::vector<std::string_view>& names,
                           std::vector<NameForm>& forms) {
    forms.assign(names.size(), NameForm{});
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::string_view name = names[k];
      if (name.size() + 3 > sizeof forms[k].bytes) continue;
      forms[k].bytes[0] = ' ';
      std::memcpy(forms[k].bytes + 1, name.data(), name.size());
      forms[k].bytes[name.size() + 1] = '=';
      forms[k].bytes[name.size() + 2] = '"';
      forms[k].length = static_cast<std::uint32_t>(name.size() + 3);
      forms[k].mask = (2u << (forms[k].length - 1)) - 1;
    }
  }
  // The attributes of `attrText` taken as parse takes them, matched against `names` (distinct,
  // none equal to `extra`, none holding a byte of 0x20 or below, "=" or ">") in their order: true
  // when every attribute is a name after the one matched before it (the names passed over being
  // absent) or the first `extra`. values[k] is then the value of names[k] (data() null when it
  // is absent), *found the number of names present and *extraValue the value of `extra` (data()
  // null without one): what lookups in the parsed list would give, each name standing at most
  // once. False as soon as an attribute is neither: the list must then be parsed and looked up.
  // `forms`, when given, holds writtenForms(names): an attribute written in that form is then
  // matched with one compare. `readableEnd`, when after the end of attrText, is the end of the
  // text around it: the bytes up to it may be loaded (never taken), so that the attributes at
  // the end of the element are read as fast as the others.
  static bool matchInOrder(std::string_view attrText, const std::string_view* names,
                           std::uint32_t count, std::string_view extra, std::string_view* values,
                           std::uint32_t* found, std::string_view* extraValue,
                           const NameForm* forms = nullptr, const char* readableEnd = nullptr);

  std::uint32_t count() const { return count_; }
  // Whether two entries have the same name: an element so written is not well-formed XML.
  // Quadratic in the entries; meant for the few attributes of the metadata elements.
  bool hasRepeatedName() const;
  const XmlAttrEntry& entry(std::uint32_t index) const { return entries_[index - 1]; }

  // The first entry named exactly `name`, searching the entries after position `hint` and then
  // wrapping round to the first; 0 when there is none.
  // Rows name their attributes in the same order, so the entry at the hint is tried inline; a
  // long list is otherwise searched through a name index (one probe, whatever the order).
  std::uint32_t lookup(std::string_view name, std::uint32_t hint) const {
    if (hint < count_) {
      const std::string_view n = entries_[hint].name;
      if (n.size() == name.size() && sameBytes(n.data(), name.data(), n.size())) return hint + 1;
    }
    if (!(nameLengths_ & lengthBit(name.size()))) return 0;  // an attribute the row leaves out
    return lookupFrom(name, hint);
  }
  void markUsed(std::uint32_t index) { entries_[index - 1].used = true; }
  // Index of the next entry after the cursor that is not marked used, advancing the cursor past
  // it; 0 when none is left.
  std::uint32_t nextUnused();
  std::uint32_t cursor() const { return cursor_; }
  void setCursor(std::uint32_t cursor) { cursor_ = cursor; }

 private:
  std::uint32_t lookupFrom(std::string_view name, std::uint32_t hint) const;
  // Fills the name index: a list of more than kScanEntries entries is searched through it.
  void buildIndex() const;
  static constexpr std::uint32_t kScanEntries = 16;
  // The entry for name [name, nameEnd) and value [value, valueEnd).
  void add(const char* name, const char* nameEnd, const char* value, const char* valueEnd);
  // Bit min(n, 63) stands for the name lengths n of the entries, so that a name of no entry's
  // length (an attribute rows leave out) is turned down without a search.
  static std::uint64_t lengthBit(std::size_t n) { return std::uint64_t{1} << (n < 63 ? n : 63); }

  std::vector<XmlAttrEntry> entries_;
  std::uint32_t slots_ = 0;  // entries_.size()
  std::uint64_t nameLengths_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t cursor_ = 0;
  // The name index, built by the first search of a long list that its hint does not answer, so
  // that a row looked up out of its written order costs one probe per name: an open-addressed
  // table of the first entry of each name (1-based, 0 for a free place), and for every entry the
  // next one of the same name (0 for none). Kept between elements like the entries.
  mutable bool indexed_ = false;
  mutable std::uint32_t tableMask_ = 0;
  mutable std::vector<std::uint32_t> table_;
  mutable std::vector<std::uint32_t> sameNext_;
  mutable std::vector<std::uint32_t> sameLast_;  // for a first entry, the last of its name
};

class XMLTOKENIZER {
 public:
  static constexpr int kStackSlots = 64;
  static constexpr int kMaxDepth = 63;  // open elements allowed at once

  // The owner's UTF-8 strings setting and code page decide the conversion at each OpenText.
  explicit XMLTOKENIZER(XMLPACKET& owner) : owner_(owner) {}
  XMLTOKENIZER(const XMLTOKENIZER&) = delete;
  XMLTOKENIZER& operator=(const XMLTOKENIZER&) = delete;

  // Detects the encoding, converts the text once when the engine wants the other encoding, and
  // positions the cursor after the declaration. 0 or 0x4005 (0x2501 when the converted copy
  // cannot be allocated).
  StatusCode OpenText(const std::uint8_t* text, std::size_t length);

  StatusCode NextToken(XMLTOKEN& out);
  // The next token must be a start tag.
  StatusCode ExpectStart(XMLTOKEN& out);
  // The next token must be an end tag.
  StatusCode ExpectEnd();
  // The next token must be a leaf whose name is a beginning of `name`.
  StatusCode ExpectLeaf(std::string_view name, bool* empty, std::string_view* text);

  // One save slot; each save replaces the previous one.
  void SavePosition();
  void RestorePosition();

  Attr_List& attributes() { return attributes_; }
  const XMLTOKEN& lastToken() const { return last_; }
  bool textIsUtf8() const { return textIsUtf8_; }
  // True when the text is left in a single-byte code page for an engine whose strings are
  // UTF-8: each value is converted as it is decoded (textScratch().tables hold the code page),
  // to what it would be in the UTF-8 form of the whole text.
  bool valuesInCodePage() const { return valuesInCodePage_; }
  void setValuesInCodePage(bool flag);
  int depth() const { return depth_; }
  // The text the tokens point into, from the token start to the text end.
  std::string_view text() const {
    return std::string_view(tokenStart_, static_cast<std::size_t>(end_ - tokenStart_));
  }
  // Work buffers of the string decoders, reused for every value read from this text.
  types::TextScratch& textScratch() { return textScratch_; }
  // Start and empty-element tags (a "<" not followed by "/") from the cursor to the text end:
  // an upper bound of the elements still to come, found with one fast scan.
  std::size_t countTagStarts() const;
  // The same count for the "<"s in [from, to) of a text ending at `end` (to <= end; the byte
  // after a "<" may lie past `to`): parts of a text counted apart add up to the whole.
  static std::size_t countTagStartsIn(const char* from, const char* to, const char* end);
  // The cursor and the text end.
  const char* cursor() const { return cur_; }
  const char* textEnd() const { return end_; }
  // Bytes from the cursor to the text end.
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - cur_); }

 private:
  struct StackEntry {
    const char* name = nullptr;
    std::uint32_t length = 0;
  };

  StatusCode push(std::string_view name);
  StatusCode pop(std::string_view name);
  void skipWs();
  StatusCode convert();

  XMLPACKET& owner_;
  bool textIsUtf8_ = false;
  bool valuesInCodePage_ = false;

  const char* start_ = nullptr;       // text start (after a byte-order mark)
  const char* tokenStart_ = nullptr;  // after the declaration, or the first "<"
  const char* cur_ = nullptr;
  const char* end_ = nullptr;

  StackEntry stack_[kStackSlots];
  int depth_ = 0;

  // Save slot: the cursor, the depth, and the stack entries below the saved depth that pushes
  // overwrote since (so a restore reinstates the names a re-read end tag is checked against).
  const char* savedCur_ = nullptr;
  int savedDepth_ = 0;
  std::uint64_t savedMask_ = 0;
  StackEntry savedEntries_[kStackSlots];

  XMLTOKEN last_;
  Attr_List attributes_;
  std::unique_ptr<char[]> converted_;  // code-page text converted to UTF-8
  std::string narrowed_;               // UTF-8 text converted to the code page
  types::TextScratch textScratch_;
};

// The digits of a numeric character reference from u[j] (just after "&#", or after its "x" when
// `hex`): their value, whether it passed U+10FFFF (the value then stops growing), their count,
// and the index after them.
template <class Unit>
std::size_t scanReferenceDigits(const Unit* u, std::size_t j, std::size_t n, bool hex,
                                std::uint32_t& value, bool& tooLarge, std::size_t& digits) {
  value = 0;
  tooLarge = false;
  digits = 0;
  for (; j < n; ++j, ++digits) {
    const auto c = static_cast<std::uint32_t>(u[j]);
    std::uint32_t d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    if (!tooLarge) value = value * (hex ? 16 : 10) + d;
    if (value > 0x10FFFF) tooLarge = true;
  }
  return j;
}

// Deleter of XMLPACKET::tokenizer.
void destroyTokenizer(XMLTOKENIZER* tokenizer);

// The UTF-8 test of the encoding detection: one- to three-byte sequences only (overlong and
// four-byte sequences fail).
bool isUtf8Text(const std::uint8_t* text, std::size_t length);

// Converts code-page text to UTF-8, resolving decimal and hexadecimal character references of
// code points 0x80 and above to their UTF-8 bytes; references below 0x80, and anything not of
// the form "&#digits;" or "&#xhex;", stay as written so that the document's structure cannot
// change. Returns false when the code page cannot be used. `changed` tells whether the result
// differs from the input (when it does not, `out` is left empty).
bool codePageToUtf8Resolving(std::uint32_t codePage, const char* text, std::size_t length,
                             std::unique_ptr<char[]>& out, std::size_t& outLength, bool& changed);

// True when the text holds no byte of 0x80 or above and no "&": it is its own UTF-8 form.
bool isPlainText(const char* text, std::size_t length);

// The same conversion of one value of a single-byte code page through its tables: the text
// itself when it holds no byte of 0x80 or above and no "&", else its converted form in `buffer`.
std::string_view codePageValueToUtf8(const types::CodePageTables& tables, std::string_view text,
                                     std::string& buffer);

}  // namespace ostrel::xml
