// Tokenizer of XML packets: tokens and nesting, attribute lists, encoding detection and the
// one-time conversion of the text, and bounds on malformed input.
#include "packet/xml/xml_tokenizer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packet/xml/xml_packet.hpp"

namespace ostrel::xml {
namespace {

constexpr std::uint32_t kCp1252 = 1252;

// A tokenizer over its own exactly sized copy of the text, so that the sanitizers see any read
// past the end.
class Doc {
 public:
  explicit Doc(std::string_view text, bool utf8Strings = false, std::uint32_t cp = kCp1252)
      : bytes_(text.begin(), text.end()), packet_(0x80, utf8Strings, cp), tok_(packet_) {
    status_ = tok_.OpenText(bytes_.empty() ? nullptr : bytes_.data(), bytes_.size());
  }
  StatusCode openStatus() const { return status_; }
  XMLTOKENIZER& tok() { return tok_; }
  // Kinds and names of all tokens up to the first failure: "S:name", "E:name", "L:name".
  std::string trace(StatusCode* last = nullptr) {
    std::string out;
    XMLTOKEN t;
    StatusCode s;
    while ((s = tok_.NextToken(t)) == 0) {
      if (!out.empty()) out += ' ';
      out += t.kind == XmlTokenKind::Start ? "S:" : t.kind == XmlTokenKind::End ? "E:" : "L:";
      out.append(t.name);
      if (t.kind == XmlTokenKind::End && tok_.depth() == 0) break;
    }
    if (last) *last = s;
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  XMLPACKET packet_;
  XMLTOKENIZER tok_;
  StatusCode status_;
};

TEST(XmlTokenizer, TokensOfAPacketShapedDocument) {
  Doc d(
      "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW ID=\"1\"/><!-- between rows --><?pi stuff?><ROW ID=\"2\"/></ROWDATA></DATAPACKET>");
  ASSERT_EQ(d.openStatus(), 0u);
  StatusCode last;
  EXPECT_EQ(d.trace(&last),
            "S:DATAPACKET S:METADATA S:FIELDS L:FIELD E:FIELDS L:PARAMS E:METADATA S:ROWDATA "
            "L:ROW L:ROW E:ROWDATA E:DATAPACKET");
  EXPECT_EQ(last, 0u);
}

TEST(XmlTokenizer, LeafTextAndEmptiness) {
  struct Case {
    const char* doc;
    bool empty;
    const char* text;
  } cases[] = {
      {"<A><B>hello </B></A>", false, "hello "},
      {"<A><B>  \t\n </B></A>", true, ""},
      {"<A><B></B></A>", true, ""},
      {"<A><B/></A>", true, ""},
      {"<A><B x=\"1\" /></A>", true, ""},
      {"<A><B>\n  two words\t</B></A>", false, "two words\t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Doc d(c.doc);
    XMLTOKEN t;
    ASSERT_EQ(d.tok().ExpectStart(t), 0u);
    ASSERT_EQ(d.tok().NextToken(t), 0u);
    EXPECT_EQ(t.kind, XmlTokenKind::Leaf);
    EXPECT_EQ(t.name, "B");
    EXPECT_EQ(t.empty, c.empty);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(d.tok().ExpectEnd(), 0u);
  }
}

TEST(XmlTokenizer, OnlyASpaceAfterTheNameStartsAttributeText) {
  struct Case {
    const char* doc;
    bool hasAttributes;
  } cases[] = {
      {"<ROW a=\"1\"/>", true},     {"<ROW\ta=\"1\"/>", false}, {"<ROW\na=\"1\"/>", false},
      {"<ROW\r\na=\"1\"/>", false}, {"<ROW/>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Doc d(c.doc);
    XMLTOKEN t;
    ASSERT_EQ(d.tok().NextToken(t), 0u);
    EXPECT_EQ(t.kind, XmlTokenKind::Leaf);
    EXPECT_EQ(t.name, "ROW");
    EXPECT_EQ(t.hasAttrText(), c.hasAttributes);
    Attr_List list;
    list.parse(t.attrText);
    EXPECT_EQ(list.count(), c.hasAttributes ? 1u : 0u);
  }
}

TEST(XmlTokenizer, MalformedDocumentsFailWithMismatch) {
  using namespace std::string_literals;
  const std::string docs[] = {
      ""s,                               // nothing at all
      "   "s,                            // no "<"
      "text<A/>"s,                       // text where a tag is expected
      "<?xml version=\"1.0\""s,          // unterminated declaration
      "<?xml version=\"1.0\"\0?><A/>"s,  // byte 0 inside the declaration
      "<A><B>x</C></A>"s,                // leaf with another end tag
      "<A></B>"s,                        // end tag not matching the stack
      "</A>"s,                           // end tag with an empty stack
      "<A><B x=\"1\""s,                  // unterminated start tag
      "<A><B x=\"a>b\"/></A>"s,          // ">" inside a value ends the tag
      "<A><B>text<!-- c --></B></A>"s,   // a comment inside a leaf's text
      "<A><B>text<C/></B></A>"s,         // mixed content
      "<A><B>x"s,                        // leaf without its end tag
      "<A><>"s,                          // empty name
      "<A><B></A>"s,                     // leaf with another end tag
      "<A><B>x\0</B></A>"s,              // byte 0 ends a leaf's text
      "<A><!-- unterminated"s,           // comment running to the end
  };
  for (const std::string& doc : docs) {
    SCOPED_TRACE(doc);
    Doc d(doc);
    StatusCode last = 0;
    if (d.openStatus() == 0) d.trace(&last);
    EXPECT_EQ(d.openStatus() ? d.openStatus() : last, status::kMismatch);
  }
}

TEST(XmlTokenizer, UnquotedAttributeValuesEndTheListButNotTheDocument) {
  Doc d("<A><B x=unquoted y=\"2\"/></A>");
  XMLTOKEN t;
  ASSERT_EQ(d.tok().ExpectStart(t), 0u);
  ASSERT_EQ(d.tok().NextToken(t), 0u);
  Attr_List list;
  list.parse(t.attrText);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(d.tok().ExpectEnd(), 0u);
}

TEST(XmlTokenizer, NestingOf63LevelsIsAcceptedAnd64IsNot) {
  for (const char* leaf : {"<LEAF/>", "<LEAF a=\"1\"/>"})
    for (int levels : {63, 64}) {
      SCOPED_TRACE(leaf);
      std::string doc;
      for (int i = 0; i < levels - 1; ++i) doc += "<E" + std::to_string(i) + ">";
      doc += leaf;
      for (int i = levels - 2; i >= 0; --i) doc += "</E" + std::to_string(i) + ">";
      Doc d(doc);
      StatusCode last;
      const std::string trace = d.trace(&last);
      if (levels == 63) {
        EXPECT_EQ(last, 0u);
        EXPECT_EQ(d.tok().depth(), 0);
      } else {
        EXPECT_EQ(last, status::kMismatch);
        EXPECT_EQ(trace.find("LEAF"), std::string::npos);  // the leaf itself is refused
      }
    }
}

TEST(XmlTokenizer, CommentsAndProcessingInstructionsAreSkipped) {
  Doc d("<A><!-- one - two -- three - - ><?target a?b ? ><!DOCTYPE x --><B/></A>");
  EXPECT_EQ(d.trace(), "S:A L:B E:A");
}

TEST(XmlTokenizer, SaveAndRestoreRereadsTokensAcrossEndAndStartTags) {
  // After the save, Z takes X's stack slot: as a start tag, and as a row of the written form
  // (an empty element with attributes).
  const struct {
    const char* doc;
    const char* rest;
  } cases[] = {{"<R><X><Y/></X><Z><W/></Z></R>", "S:Z L:W E:Z E:R"},
               {"<R><X><Y/></X><Z k=\"v\"/></R>", "L:Z E:R"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    Doc d(c.doc);
    XMLTOKEN t;
    ASSERT_EQ(d.tok().ExpectStart(t), 0u);  // R
    ASSERT_EQ(d.tok().ExpectStart(t), 0u);  // X
    ASSERT_EQ(d.tok().NextToken(t), 0u);    // Y
    d.tok().SavePosition();
    ASSERT_EQ(d.tok().ExpectEnd(), 0u);  // </X>
    ASSERT_EQ(d.tok().NextToken(t), 0u);
    EXPECT_EQ(t.name, "Z");
    EXPECT_EQ(d.tok().lastToken().name, "Z");
    EXPECT_EQ(t.hasAttrText(), t.kind == XmlTokenKind::Leaf);
    if (t.hasAttrText()) {
      EXPECT_EQ(t.attrText, " k=\"v\"");
    }
    d.tok().RestorePosition();
    ASSERT_EQ(d.tok().ExpectEnd(), 0u);  // </X> again, still matched against X
    EXPECT_EQ(d.trace(), c.rest);
  }
}

TEST(XmlTokenizer, ExpectLeafComparesTheTokenNameWithTheStartOfTheGivenName) {
  Doc d("<R><NAM>x</NAM><NAME>y</NAME><OTHER/></R>");
  XMLTOKEN t;
  ASSERT_EQ(d.tok().ExpectStart(t), 0u);
  bool empty = true;
  std::string_view text;
  EXPECT_EQ(d.tok().ExpectLeaf("NAME", &empty, &text), 0u);
  EXPECT_EQ(text, "x");
  EXPECT_EQ(d.tok().ExpectLeaf("NAME", &empty, &text), 0u);
  EXPECT_EQ(text, "y");
  EXPECT_EQ(d.tok().ExpectLeaf("NAME", &empty, &text), status::kMismatch);
}

TEST(AttrList, ParsesQuotedPairsAndStopsAtTheFirstMalformedOne) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {" a=\"1\" b=\"two words\"", {{"a", "1"}, {"b", "two words"}}},
      {" a = \"1\"\tb\n=\n\"2\"", {{"a", "1"}, {"b", "2"}}},
      {" a=\"1\" b='2' c=\"3\"", {{"a", "1"}}},
      {" a=\"1\" b=\"unterminated", {{"a", "1"}}},
      {" a=\"\" b=\"&amp;&#60;\"", {{"a", ""}, {"b", "&amp;&#60;"}}},
      {" novalue c=\"3\"", {{"novalue c", "3"}}},
      // Names and values longer than the sixteen bytes scanned at once.
      {" long=\"a value of more than thirty-two bytes, to the quote\" n=\"0123456789abcdefg\"",
       {{"long", "a value of more than thirty-two bytes, to the quote"},
        {"n", "0123456789abcdefg"}}},
      {" a_name_of_twenty_bytes=\"v\" another_long_name_here>=\"1\"",
       {{"a_name_of_twenty_bytes", "v"}}},
      {" a", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Attr_List list;
    list.parse(c.text);
    ASSERT_EQ(list.count(), c.entries.size());
    for (std::uint32_t i = 1; i <= list.count(); ++i) {
      EXPECT_EQ(list.entry(i).index, i);
      EXPECT_EQ(list.entry(i).name, c.entries[i - 1].first);
      EXPECT_EQ(list.entry(i).value, c.entries[i - 1].second);
    }
  }
}

// The list's rules one byte at a time: what the block scans of Attr_List must give back.
std::vector<std::pair<std::string, std::string>> modelAttributes(const std::string& t) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t p = 0;
  const auto space = [&](std::size_t i) { return static_cast<unsigned char>(t[i]) <= 0x20; };
  for (;;) {
    while (p < t.size() && space(p)) ++p;
    const std::size_t name = p;
    while (p < t.size() && t[p] != '=' && t[p] != '>') ++p;
    if (p >= t.size() || t[p] != '=') return out;
    std::size_t nameEnd = p;
    while (nameEnd > name && space(nameEnd - 1)) --nameEnd;
    ++p;
    while (p < t.size() && space(p)) ++p;
    if (p >= t.size() || t[p] != '"') return out;
    const std::size_t value = ++p;
    while (p < t.size() && t[p] != '"') ++p;
    if (p >= t.size()) return out;
    out.emplace_back(t.substr(name, nameEnd - name), t.substr(value, p - value));
    ++p;
  }
}

TEST(AttrList, EveryPlacementOfTheSeparatorsReadsAsTheByteRules) {
  // Names and values of every length around the sixteen-byte block, with the "=", the quotes,
  // spaces and a ">" falling on each place of a block.
  const char* separators[] = {"=\"", " = \"", "=\n\"", "=", ">=\""};
  int checked = 0;
  for (std::size_t nameLength = 0; nameLength <= 18; ++nameLength) {
    for (std::size_t valueLength = 0; valueLength <= 34; valueLength += 3) {
      for (const char* separator : separators) {
        for (std::size_t lead = 0; lead <= 2; ++lead) {
          std::string text(lead, ' ');
          text += std::string(nameLength, 'n') + separator + std::string(valueLength, 'v') + "\"";
          text += " b=\"" + std::string(valueLength % 7, 'w') + "\"";
          for (const std::string& tail : {std::string(), std::string(" c"), std::string(20, ' ')}) {
            const std::string full = text + tail;
            // A heap block of exactly the text, so that the sanitizer sees any read past it.
            const std::unique_ptr<char[]> exact(new char[full.size()]);
            std::memcpy(exact.get(), full.data(), full.size());
            Attr_List list;
            list.parse(std::string_view(exact.get(), full.size()));
            const auto want = modelAttributes(full);
            ASSERT_EQ(list.count(), want.size()) << full;
            for (std::uint32_t i = 1; i <= list.count(); ++i) {
              ASSERT_EQ(list.entry(i).name, want[i - 1].first) << full;
              ASSERT_EQ(list.entry(i).value, want[i - 1].second) << full;
            }
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000);
}

TEST(AttrList, TextsOfAnyLengthReadAsTheByteRules) {
  // Texts of many entries, short and long (past the lengths read from bit masks at once, and
  // past their 64-byte words), with separators, quotes, ">" and line breaks strewn among
  // ordinary pairs; each is parsed from an exactly sized heap copy.
  std::uint32_t seed = 12345;
  const auto nextRandom = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const char pieces[] = {' ', '=', '"', '>', '\n', 'a', 'b', '\t'};
  int longLists = 0;
  for (int round = 0; round < 400; ++round) {
    const std::size_t target = nextRandom(1200);
    std::string text;
    while (text.size() < target) {
      if (nextRandom(round % 2 == 0 ? 8 : 64) == 0) {
        text += pieces[nextRandom(sizeof pieces)];
      } else {
        text += " n" + std::to_string(nextRandom(100)) + (nextRandom(4) == 0 ? " = " : "=");
        text += "\"" + std::string(nextRandom(40), 'v') + "\"";
      }
    }
    const std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    Attr_List list;
    list.parse(std::string_view(exact.get(), text.size()));
    const auto want = modelAttributes(text);
    if (want.size() > 20) ++longLists;
    ASSERT_EQ(list.count(), want.size()) << text;
    for (std::uint32_t i = 1; i <= list.count(); ++i) {
      ASSERT_EQ(list.entry(i).name, want[i - 1].first) << text;
      ASSERT_EQ(list.entry(i).value, want[i - 1].second) << text;
    }
  }
  EXPECT_GT(longLists, 50);  // many texts read far past their first entries
}

// The in-order match takes the pairs the list takes: it succeeds exactly when each pair is a
// name after the one before it (those passed over being absent) or the first of the extra one,
// and then gives their values.
TEST(AttrList, InOrderMatchTakesThePairsOfTheByteRules) {
  const std::vector<std::string_view> names = {"ID", "Count",        "N", "LongerName17bytes",
                                               "",   "Thirteen12345"};
  std::vector<Attr_List::NameForm> forms;
  Attr_List::writtenForms(names, forms);
  EXPECT_EQ(forms[0].length, 5u);
  EXPECT_EQ(forms[3].length, 0u);  // too long for a form
  EXPECT_EQ(forms[5].length, 16u);
  std::uint32_t seed = 777;
  const auto nextRandom = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const char pieces[] = {' ', '=', '"', '>', '\n', 'a', '\t'};
  int matched = 0;
  int refused = 0;
  int withGaps = 0;
  for (int round = 0; round < 3000; ++round) {
    // Mostly the expected names in order, now and then one left out, repeated, swapped for
    // "RowState" or another name, or spaced; and now and then a stray byte.
    std::string text;
    std::size_t next = 0;
    while (next < names.size() && nextRandom(12) != 0) {
      const std::uint32_t pick = nextRandom(40);
      std::string name(names[next]);
      if (pick == 0) name = "RowState";
      if (pick == 1) name = "Other";
      if (pick == 2 && next > 0) name = std::string(names[next - 1]);
      if (pick != 0 && pick != 1 && pick != 2) ++next;
      if (pick == 3) ++next;  // one left out
      text += (nextRandom(3) == 0 ? "\t" : " ") + name + (nextRandom(20) == 0 ? " = " : "=");
      text += "\"" + std::string(nextRandom(30), 'v') + "\"";
      if (nextRandom(25) == 0) text += pieces[nextRandom(sizeof pieces)];
    }
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.data(), text.size());
    const std::string_view view(text.empty() ? nullptr : exact.get(), text.size());
    std::vector<std::string_view> values(names.size());
    std::uint32_t found = 99;
    std::string_view extra;
    const bool inOrder =
        Attr_List::matchInOrder(view, names.data(), static_cast<std::uint32_t>(names.size()),
                                "RowState", values.data(), &found, &extra);
    // Through the names' written forms, with the text followed by more bytes that may be loaded
    // (quotes among them): the same pairs, the same spans.
    const std::string after = std::string(nextRandom(24), '"') + " ID=\"x\"";
    const std::unique_ptr<char[]> longer(new char[text.size() + after.size()]);
    std::memcpy(longer.get(), text.data(), text.size());
    std::memcpy(longer.get() + text.size(), after.data(), after.size());
    const std::string_view longView(longer.get(), text.size());
    std::vector<std::string_view> formValues(names.size());
    std::uint32_t formFound = 99;
    std::string_view formExtra;
    ASSERT_EQ(
        Attr_List::matchInOrder(longView, names.data(), static_cast<std::uint32_t>(names.size()),
                                "RowState", formValues.data(), &formFound, &formExtra, forms.data(),
                                longer.get() + text.size() + after.size()),
        inOrder)
        << text;
    for (auto& v : formValues)
      if (v.data()) v = std::string_view(exact.get() + (v.data() - longer.get()), v.size());
    if (formExtra.data())
      formExtra =
          std::string_view(exact.get() + (formExtra.data() - longer.get()), formExtra.size());
    if (inOrder) {
      ASSERT_EQ(formFound, found) << text;
      for (std::size_t j = 0; j < names.size(); ++j) {
        EXPECT_EQ(formValues[j].data(), values[j].data()) << text << " " << j;
        EXPECT_EQ(formValues[j].size(), values[j].size()) << text << " " << j;
      }
      EXPECT_EQ(formExtra.data(), extra.data()) << text;
      EXPECT_EQ(formExtra.size(), extra.size()) << text;
    }
    // What the byte rules say.
    const auto pairs = modelAttributes(text);
    bool want = true;
    std::size_t k = 0;
    std::string wantExtra;
    bool haveExtra = false;
    std::vector<std::optional<std::string>> wantValues(names.size());
    std::uint32_t present = 0;
    for (const auto& [name, value] : pairs) {
      if (!haveExtra && name == "RowState") {
        haveExtra = true;
        wantExtra = value;
        continue;
      }
      std::size_t j = k;
      while (j < names.size() && name != names[j]) ++j;
      if (j == names.size()) {
        want = false;
        break;
      }
      wantValues[j] = value;
      ++present;
      k = j + 1;
    }
    ASSERT_EQ(inOrder, want) << text;
    if (!inOrder) {
      ++refused;
      continue;
    }
    ++matched;
    if (present < k) ++withGaps;
    ASSERT_EQ(found, present) << text;
    for (std::size_t j = 0; j < names.size(); ++j) {
      EXPECT_EQ(values[j].data() != nullptr, wantValues[j].has_value()) << text << " " << j;
      if (wantValues[j]) {
        EXPECT_EQ(values[j], *wantValues[j]) << text << " " << j;
      }
    }
    EXPECT_EQ(extra.data() != nullptr, haveExtra) << text;
    EXPECT_EQ(std::string(extra), wantExtra) << text;
  }
  EXPECT_GT(matched, 500);
  EXPECT_GT(refused, 500);
  EXPECT_GT(withGaps, 100);
}

// Long values (a memo's text) and a missing attribute, through the written forms with and
// without room to read past the text: every length around the blocks the search loads, a value
// ended by the text itself, the pairs the plain match takes.
TEST(AttrList, InOrderMatchOfLongValuesTakesTheSamePairs) {
  const std::vector<std::string_view> names = {"ID", "Memo", "Title", "Note"};
  std::vector<Attr_List::NameForm> forms;
  Attr_List::writtenForms(names, forms);
  for (std::size_t length = 0; length <= 200; ++length) {
    for (const bool titleMissing : {false, true}) {
      for (const bool unterminated : {false, true}) {
        std::string text = " ID=\"7\" Memo=\"" + std::string(length, 'm') + "\"";
        if (!titleMissing) text += " Title=\"t\"";
        text += " Note=\"" + std::string(length / 3, 'n');
        if (!unterminated) text += "\"";
        for (const std::size_t slack : {std::size_t{0}, std::size_t{70}}) {
          const std::unique_ptr<char[]> bytes(new char[text.size() + slack]);
          std::memcpy(bytes.get(), text.data(), text.size());
          std::memset(bytes.get() + text.size(), '"', slack);
          const std::string_view view(bytes.get(), text.size());
          std::vector<std::string_view> plain(names.size());
          std::vector<std::string_view> written(names.size());
          std::uint32_t plainFound = 99;
          std::uint32_t writtenFound = 99;
          std::string_view extra;
          const auto count = static_cast<std::uint32_t>(names.size());
          ASSERT_TRUE(Attr_List::matchInOrder(view, names.data(), count, "RowState", plain.data(),
                                              &plainFound, &extra));
          ASSERT_TRUE(Attr_List::matchInOrder(view, names.data(), count, "RowState", written.data(),
                                              &writtenFound, &extra, forms.data(),
                                              bytes.get() + text.size() + slack))
              << length << " " << slack;
          ASSERT_EQ(writtenFound, plainFound) << length << " " << slack;
          ASSERT_EQ(plainFound, 4u - (titleMissing ? 1u : 0u) - (unterminated ? 1u : 0u));
          EXPECT_EQ(plain[1], std::string(length, 'm'));
          for (std::size_t j = 0; j < names.size(); ++j) {
            EXPECT_EQ(written[j].data(), plain[j].data()) << length << " " << slack << " " << j;
            EXPECT_EQ(written[j].size(), plain[j].size()) << length << " " << slack << " " << j;
          }
        }
      }
    }
  }
}

TEST(AttrList, LookupWrapsAroundFromTheHintAndNextUnusedSkipsUsedEntries) {
  Attr_List list;
  list.parse(" C=\"3\" A=\"1\" B=\"2\" A=\"dup\"");
  // From hint 0 the first A wins; from hint 2 the search starts at entry 3 and finds the second.
  EXPECT_EQ(list.lookup("A", 0), 2u);
  EXPECT_EQ(list.lookup("A", 2), 4u);
  EXPECT_EQ(list.lookup("C", 3), 1u);   // wraps to the first entry
  EXPECT_EQ(list.lookup("C", 99), 1u);  // a hint past the end counts as 0
  EXPECT_EQ(list.lookup("a", 0), 0u);   // case matters
  EXPECT_EQ(list.lookup("AB", 0), 0u);
  list.markUsed(1);
  list.markUsed(3);
  EXPECT_EQ(list.nextUnused(), 2u);
  EXPECT_EQ(list.nextUnused(), 4u);
  EXPECT_EQ(list.nextUnused(), 0u);
  list.parse(" x=\"1\"");  // parsing clears the list and its cursor
  EXPECT_EQ(list.nextUnused(), 1u);
}

// Lists long enough to be searched through the name index give what a scan from the hint,
// wrapping round, gives: names in any order, repeated, absent, sharing beginnings and ends, and
// lists parsed one after another into the same Attr_List (the index of the one before must not
// answer).
TEST(AttrList, IndexedLookupGivesTheScanResultForEveryOrder) {
  const std::vector<std::string> pool = {"C001",
                                         "C002",
                                         "C010",
                                         "C100",
                                         "C1",
                                         "C",
                                         "ID",
                                         "x",
                                         "Name",
                                         "NameX",
                                         "RowState",
                                         "LongAttributeNameOne",
                                         "LongAttributeNameTwo",
                                         "LongAttributeNameOne2",
                                         "\xe9t\xe9"};
  std::uint32_t seed = 4242;
  const auto nextRandom = [&seed](std::uint32_t bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  Attr_List list;
  int indexed = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> names;
    const std::uint32_t count = nextRandom(60);
    for (std::uint32_t i = 0; i < count; ++i) {
      // Mostly distinct numbered names, some from the pool (repeats among them).
      names.push_back(nextRandom(3) == 0 ? pool[nextRandom(static_cast<std::uint32_t>(pool.size()))]
                                         : "A" + std::to_string(nextRandom(80)));
    }
    std::string text;
    for (const auto& name : names) text += " " + name + "=\"v\"";
    list.parse(text);
    ASSERT_EQ(list.count(), count);
    if (count > 16) ++indexed;
    std::vector<std::string> asked = pool;
    for (int n = 0; n < 80; ++n) asked.push_back("A" + std::to_string(n));
    asked.push_back("A");
    asked.push_back("A100");
    for (const auto& name : asked) {
      for (std::uint32_t hint = 0; hint <= count + 1; hint += 1 + nextRandom(4)) {
        std::uint32_t want = 0;
        const std::uint32_t from = hint < count ? hint : 0;
        for (std::uint32_t k = 0; k < count && !want; ++k) {
          const std::uint32_t i = (from + k) % count;
          if (names[i] == name) want = i + 1;
        }
        ASSERT_EQ(list.lookup(name, hint), want) << text << " | " << name << " " << hint;
      }
    }
  }
  EXPECT_GT(indexed, 100);
}

// Names are compared in word-sized pieces, after a test of the lengths present: for every
// length (long ones share one length mark), a name differing from the entry's in any one byte
// is not found, and the same name is, from the hint and by the search after it.
TEST(AttrList, LookupComparesEveryByteOfNamesOfEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 20; ++n) lengths.push_back(n);
  for (std::size_t n : {62, 63, 64, 65, 100}) lengths.push_back(n);
  Attr_List list;
  for (const std::size_t n : lengths) {
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += static_cast<char>('a' + i % 26);
    const std::string text =
        " " + name + "=\"v\" " + name + "a=\"w\"";  // the entries point into it
    list.parse(text);
    ASSERT_EQ(list.count(), 2u) << n;
    EXPECT_EQ(list.lookup(name, 0), 1u) << n;
    EXPECT_EQ(list.lookup(name, 1), 1u) << n;
    EXPECT_EQ(list.lookup(name + "a", 0), 2u) << n;
    for (std::size_t k = 0; k < n; ++k) {
      std::string other = name;
      other[k] = 'Z';
      EXPECT_EQ(list.lookup(other, 0), 0u) << n << " " << k;
      EXPECT_EQ(list.lookup(other, 1), 0u) << n << " " << k;
    }
    EXPECT_EQ(list.lookup(name + "aa", 0), 0u) << n;
    EXPECT_EQ(list.lookup(name + "b", 0), 0u) << n;
    if (n > 1) {
      EXPECT_EQ(list.lookup(name.substr(0, n - 1), 0), 0u) << n;
    }
  }
}

TEST(XmlTokenizer, EncodingDetection) {
  struct Case {
    std::string doc;
    bool utf8;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>\xC3\xA9</A>", true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?><A/>", true},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>\xE9</A>", false},  // invalid UTF-8
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>\xF0\x9F\x98\x80</A>", false},  // 4 bytes
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><A>\xE0\x80\x80</A>", false},      // overlong
      {"<?xml encoding=\"UTF-8\"?><A/>", false},  // the first pseudo-attribute never counts
      {"<?xml version=\"1.0\"?><A>\xC3\xA9</A>", false},
      {"\xEF\xBB\xBF<A>\xC3\xA9</A>", true},
      {"  \xEF\xBB\xBF  <?xml version=\"1.0\"?><A/>", true},
      {"<A>\xC3\xA9</A>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Doc d(c.doc);  // engine wants code page text: nothing is converted for code-page input
    ASSERT_EQ(d.openStatus(), 0u);
    // A UTF-8 text is converted to the code page, so the flag ends false; the converted text
    // tells the two apart.
    XMLTOKEN t;
    ASSERT_EQ(d.tok().NextToken(t), 0u);
    EXPECT_EQ(d.tok().textIsUtf8(), false);
    Doc u(c.doc, /*utf8Strings=*/true);
    ASSERT_EQ(u.openStatus(), 0u);
    // UTF-8 as given (or plain ASCII, its own UTF-8 form), or 1252 text read in place with
    // each value converted on its own.
    const bool plain = isPlainText(c.doc.data(), c.doc.size());
    EXPECT_EQ(u.tok().textIsUtf8(), c.utf8 || plain);
    EXPECT_EQ(u.tok().valuesInCodePage(), !c.utf8 && !plain);
    if (c.utf8 && c.doc.find("\xC3\xA9") != std::string::npos) {
      EXPECT_NE(d.tok().text().find('\xE9'), std::string_view::npos);
      EXPECT_NE(u.tok().text().find("\xC3\xA9"), std::string_view::npos);
    }
    if (!c.utf8 && c.doc.find("\xC3\xA9") != std::string::npos) {
      // Read as 1252 text: each byte becomes its own character.
      EXPECT_NE(u.tok().text().find("\xC3\xA9"), std::string_view::npos);
      std::string buffer;
      EXPECT_EQ(codePageValueToUtf8(u.tok().textScratch().tables, "\xC3\xA9", buffer),
                "\xC3\x83\xC2\xA9");
    }
  }
}

TEST(XmlTokenizer, AByteOrderMarkIsTrustedWithoutACheck) {
  // Invalid UTF-8 after the mark: the engine wants UTF-8, so the text is taken as it is.
  Doc d("\xEF\xBB\xBF<A>\xE9</A>", /*utf8Strings=*/true);
  ASSERT_EQ(d.openStatus(), 0u);
  EXPECT_TRUE(d.tok().textIsUtf8());
  EXPECT_EQ(d.tok().text(), "<A>\xE9</A>");
}

// The conversion of code-page text to UTF-8 (whole texts of double-byte code pages, single
// values of single-byte ones); a single-byte code-page text itself is read in place.
TEST(XmlTokenizer, CodePageTextConvertsToUtf8ResolvingOnlyNonAsciiReferences) {
  struct Case {
    const char* doc;
    const char* text;  // the text after the declaration as the tokenizer sees it
  } cases[] = {
      {"<A v=\"&#233;\"/>", "<A v=\"\xC3\xA9\"/>"},
      {"<A v=\"&#x20AC;&#X20ac;\"/>", "<A v=\"\xE2\x82\xAC\xE2\x82\xAC\"/>"},
      {"<A v=\"&#60;&#34;&#38;&#x3C;\"/>", "<A v=\"&#60;&#34;&#38;&#x3C;\"/>"},
      {"<A v=\"\xE9\x80\"/>", "<A v=\"\xC3\xA9\xE2\x82\xAC\"/>"},
      {"<A v=\"&#233\"/>", "<A v=\"&#233\"/>"},  // no ";": left as written
      {"<A v=\"&#;&#x;&#1114112;\"/>", "<A v=\"&#;&#x;&#1114112;\"/>"},
      {"<A v=\"&#55357;\"/>", "<A v=\"&#55357;\"/>"},  // a surrogate stays a reference
      {"<A v=\"&#128512;&amp;\"/>", "<A v=\"\xF0\x9F\x98\x80&amp;\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    Doc d(c.doc, /*utf8Strings=*/true);
    ASSERT_EQ(d.openStatus(), 0u);
    EXPECT_FALSE(d.tok().textIsUtf8());
    EXPECT_TRUE(d.tok().valuesInCodePage());
    EXPECT_EQ(d.tok().text(), c.doc);
    XMLTOKEN t;
    EXPECT_EQ(d.tok().NextToken(t), 0u);
    const std::string_view doc(c.doc);
    std::unique_ptr<char[]> whole;
    std::size_t n = 0;
    bool changed = false;
    ASSERT_TRUE(codePageToUtf8Resolving(kCp1252, doc.data(), doc.size(), whole, n, changed));
    EXPECT_EQ(changed ? std::string(whole.get(), n) : std::string(doc), c.text);
    std::string buffer;
    EXPECT_EQ(codePageValueToUtf8(d.tok().textScratch().tables, doc, buffer), c.text);
  }
}

TEST(XmlTokenizer, ReferenceToALessThanSignCannotOpenATag) {
  // Resolving "&#60;" before tokenizing would make the value hold a raw "<".
  Doc d("<R><A v=\"&#60;B/&#62;\"/></R>", /*utf8Strings=*/true);
  EXPECT_EQ(d.trace(), "S:R L:A E:R");
}

TEST(XmlTokenizer, DoubleByteCodePageTextIsConverted) {
  // Shift-JIS: 0x82 0xA0 is HIRAGANA LETTER A (U+3042).
  Doc d("<A v=\"\x82\xA0&#233;\"/>", /*utf8Strings=*/true, 932);
  ASSERT_EQ(d.openStatus(), 0u);
  EXPECT_EQ(d.tok().text(), "<A v=\"\xE3\x81\x82\xC3\xA9\"/>");
}

TEST(XmlTokenizer, NoPrefixOfADocumentReadsPastItsEnd) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS><PARAMS/></METADATA>"
      "<ROWDATA><ROW N=\"\xC3\xA9&amp;\"/><!-- c --><?p x?><ROW><N>text</N></ROW>"
      "</ROWDATA></DATAPACKET>";
  for (bool utf8 : {false, true}) {
    for (std::size_t n = 0; n <= doc.size(); ++n) {
      Doc d(std::string_view(doc.data(), n), utf8);
      if (d.openStatus() != 0) continue;
      XMLTOKEN t;
      while (d.tok().NextToken(t) == 0) {
        Attr_List list;
        list.parse(t.attrText);
        if (t.kind == XmlTokenKind::End && d.tok().depth() == 0) break;
      }
    }
  }
}

TEST(XmlTokenizer, CountTagStartsCountsEveryLessThanSignNotFollowedBySlash) {
  // Tags at every offset from the sixteen- and sixty-four-byte blocks, stretches of more than
  // 64 bytes without a tag, a "<" as the last byte and "</" split over a block boundary.
  std::string doc = "<?xml version=\"1.0\"?><DATAPACKET>";
  for (int i = 0; i < 40; ++i)
    doc += std::string(static_cast<std::size_t>(i % 7 + (i % 5 == 0 ? 70 + i : 0)), ' ') +
           "<ROW A=\"1\"/><X></X>";
  doc += "</DATAPACKET><";
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    SCOPED_TRACE(n);
    Doc d(std::string_view(doc.data(), n));
    if (d.openStatus() != 0) continue;
    const std::string_view rest = d.tok().text();
    std::size_t expected = 0;
    for (std::size_t i = 0; i < rest.size(); ++i)
      if (rest[i] == '<' && (i + 1 == rest.size() || rest[i + 1] != '/')) ++expected;
    EXPECT_EQ(d.tok().countTagStarts(), expected);
    // Counted in two parts split anywhere, as a long text is counted on several threads.
    const char* from = rest.data();
    const char* end = rest.data() + rest.size();
    for (std::size_t cut = 0; cut <= rest.size(); cut += 1 + cut % 5) {
      EXPECT_EQ(XMLTOKENIZER::countTagStartsIn(from, from + cut, end) +
                    XMLTOKENIZER::countTagStartsIn(from + cut, end, end),
                expected)
          << cut;
    }
  }
}

// The three-byte rule byte by byte: C2-DF and one continuation byte, E0 and A0-BF and one
// more, E1-EF and two; surrogates pass, four-byte sequences do not.
bool threeByteRule(const std::string& s) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  const auto continuation = [&](std::size_t k) { return k < n && (b[k] & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < n;) {
    const unsigned c = b[i];
    if (c < 0x80) {
      i += 1;
    } else if (c >= 0xC2 && c <= 0xDF && continuation(i + 1)) {
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF && continuation(i + 1) && continuation(i + 2) &&
               (c != 0xE0 || b[i + 1] >= 0xA0)) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

TEST(XmlTokenizer, IsUtf8TextFollowsTheThreeByteRule) {
  struct Case {
    const char* bytes;
    bool ok;
  } cases[] = {
      {"plain ascii text longer than eight bytes", true},
      {"\xC2\x80", true},
      {"\xC1\xBF", false},
      {"\xC0\x80", false},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xE0\x9F\xBF", false},
      {"\xE0\x80\x80", false},
      {"\xEF\xBF\xBF", true},
      {"\xED\xA0\x80", true},  // a surrogate
      {"\xED\xBF\xBF", true},
      {"\xF0\x90\x80\x80", false},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},
      {"\xBF\xBF", false},
      {"\xC3\xC3\xA9", false},
      {"\xC3"
       "a",
       false},
      {"\xE1\x80"
       "a",
       false},
      {"\xE1"
       "ab",
       false},
      {"\xC3\xA9\xA9", false},
      {"\xE2\x82\xAC\x80", false},
      {"\xC3\xA9\xE2\x82\xAC\xC3\xA9\xE2\x82\xAC", true},
      {"abc\xC3", false},
      {"\xE0\xA0", false},
      {"\xEF\xBF", false},
      {"abcdefgh\xE1\x80", false},
  };
  // Runs before and after the bytes: ASCII, and two- and three-byte characters, of every length
  // around the block sizes of the scan, so that each case meets every block edge.
  const auto filler = [](std::size_t n, int kind) {
    std::string s;
    while (s.size() < n) s += kind == 0 ? "a" : kind == 1 ? "\xC3\xA9" : "\xE2\x82\xAC";
    while (s.size() > n || !threeByteRule(s)) s.pop_back();
    return s + std::string(n - s.size(), 'a');  // a character cut by the length becomes ASCII
  };
  for (const Case& c : cases) {
    const std::string s = c.bytes;
    ASSERT_EQ(threeByteRule(s), c.ok) << s;
    EXPECT_EQ(isUtf8Text(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()), c.ok) << s;
    for (int kind = 0; kind < 3; ++kind) {
      for (std::size_t before = 0; before <= 140; ++before) {
        for (std::size_t after : {0, 1, 2, 17, 70}) {
          const std::string t = filler(before, kind) + s + filler(after, 2 - kind);
          const auto* b = reinterpret_cast<const std::uint8_t*>(t.data());
          EXPECT_EQ(isUtf8Text(b, t.size()), c.ok)
              << s << " " << kind << " " << before << " " << after;
        }
      }
    }
  }
}

TEST(XmlTokenizer, IsUtf8TextGivesTheByteRuleVerdictOnMixedTexts) {
  // Texts made of pieces, most of them valid, so that a fault meets long non-ASCII runs.
  const char* pieces[] = {"a",
                          "abcdefghijklmnop",
                          "\xC3\xA9",
                          "\xE2\x82\xAC",
                          "\xED\xA0\x80",
                          "\xE0\xA0\x80",
                          "\x80",
                          "\xC3",
                          "\xE0\x9F\x80",
                          "\xF0\x90\x80\x80",
                          "\xC1\x81",
                          "\xE1\x80"};
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  int bad = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    const std::size_t count = next() % 60;
    const bool valid = next() % 2 == 0;
    for (std::size_t k = 0; k < count; ++k) t += pieces[next() % (valid ? 6 : 12)];
    const bool expected = threeByteRule(t);
    bad += expected ? 0 : 1;
    ASSERT_EQ(isUtf8Text(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()), expected)
        << round;
  }
  EXPECT_GT(bad, 1000);
}

}  // namespace
}  // namespace ostrel::xml
