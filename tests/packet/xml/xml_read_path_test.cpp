// The XML reading path, driven as the engine drives the reader: columns with their attributes
// (nested levels recursively), then each level's table attributes, then rows value by value.
// Each document is read into a text dump that the tests compare.
#include "packet/xml/xml_read_path.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_order.hpp"
#include "packet/binary/packet_word.hpp"
#include "packet/xml/xml_tokenizer.hpp"
#include "types/field_types.hpp"
#include "xml_write_test_util.hpp"

namespace ostrel::xml {
namespace {

namespace pw = packet_word;

// Upper-case hex with no prefix and no padding, which is the form the expected dumps use: 0x4005
// gives "4005" and 0x10 gives "10". Eight digits and the terminator fit the 16 bytes.
std::string hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

// A value as text: strings as their bytes (non-ASCII as \xHH), UTF-16 as units, integers in
// decimal, arrays as count:items, everything else as hex bytes.
std::string render(std::uint32_t word, const std::uint8_t* v, std::size_t n) {
  // The branches run from the most specific type word to the least, and a value that no branch
  // claims falls through to the byte form at the end.
  std::string out;
  const std::uint32_t type = pw::typeOf(word);
  // Appends to `out` instead of returning text. Printable ASCII goes in as it is and the rest as
  // \xHH, so a terminator or control character in a value stays visible in a comparison.
  const auto byteText = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (v[i] >= 0x20 && v[i] < 0x7F) {
        out += static_cast<char>(v[i]);
      } else {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02X", v[i]);
        out += b;
      }
    }
  };
  // Tested before the scalar types, because an array holds a count and items and must not be read
  // as one integer.
  if (pw::isArrayOfValues(word)) {
    // The layout is a 4-byte count followed by 4-byte items, so item i sits at offset 4 + 4 * i.
    // The bytes 2,0,0,0, 1,0,0,0, 2,0x80,0,0 render as "2:1 32770".
    const std::int32_t count = loadI32(v);
    out = std::to_string(count) + ":";
    for (std::int32_t i = 0; i < count; ++i)
      out += (i ? " " : "") + std::to_string(loadI32(v + 4 + 4 * i));
  } else if (type == pw::kString) {
    // Drops one terminating zero if there is one. Testing `n` first keeps an empty value from
    // reading v[-1].
    byteText(n && v[n - 1] == 0 ? n - 1 : n);
  } else if (type == pw::kUniString) {
    // The condition i + 1 < n leaves out an odd last byte, and a zero unit ends the text before n
    // is reached.
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      const unsigned u = loadU16(v + i);
      if (u == 0) break;
      if (u < 0x80) {
        out += static_cast<char>(u);
      } else {
        // The space after the digits separates them from the text that follows. This is why
        // expected dumps hold "cafU+E9 " with a trailing blank.
        out += "U+" + hex(u) + " ";
      }
    }
  } else if ((type == pw::kInt || type == pw::kUInt) && (n == 1 || n == 2 || n == 4 || n == 8)) {
    // Unsigned types are loaded as signed too, so a 4-byte 4294967295 shows as -1. A width other
    // than 1, 2, 4 or 8 goes to the byte form.
    std::int64_t x = n == 1   ? static_cast<std::int8_t>(v[0])
                     : n == 2 ? loadI16(v)
                     : n == 4 ? loadI32(v)
                              : loadI64(v);
    out = std::to_string(x);
  } else {
    // Booleans, dates, decimals, floats and blobs end up here. Their bytes may happen to be
    // printable, so a "!" in a dump is not by itself proof of a failing status.
    byteText(n);
  }
  return out;
}

// Drives one read path over one document. `readLevel` records the columns it meets in `shapes`,
// and `readRows` walks rows by those shapes, so the metadata has to be read before any row. Tests
// that need finer control call `path()` with `state()` directly and share the same read position.
class Reader {
 public:
  // Copies the bytes of `doc` without a terminator, so the length is the only end mark handed
  // over. The string form and code page are set before `open`, and the result of `open` is kept
  // for `dump` instead of being raised here.
  explicit Reader(std::string_view doc, bool utf8Strings = true, std::uint32_t codePage = 1252) {
    PacketBytes::allocate(static_cast<std::int32_t>(doc.size()), packet_);
    std::memcpy(packet_.data(), doc.data(), doc.size());
    state_.utf8Strings = utf8Strings;
    state_.codePage = codePage;
    state_.holdPacket(packet_, 0);
    path_ = makeXmlReadPath();
    openStatus_ = path_->open(state_, packet_);
  }

  StatusCode openStatus() const { return openStatus_; }
  ReaderState& state() { return state_; }
  XmlReadPath& path() { return *path_; }

  // Metadata and rows as text; the first failing status ends the dump with "!XXXX".
  std::string dump() {
    // Runs in the order the format demands: open, the columns and attributes of the levels, then
    // the rows. Text produced before a failure is kept, so "R0!4005" means that the row state was
    // read and the first value failed.
    std::string out;
    if (openStatus_) return "!open " + hex(openStatus_);
    StatusCode s = readLevel(out, 0);
    if (s == 0) s = readRows(out, 0, "");
    if (s) out += "!" + hex(s);
    return out;
  }
  // Stops before the rows, which leaves the read position at the first row for a test that
  // continues with its own calls.
  std::string dumpMetadata() {
    std::string out;
    if (const StatusCode s = readLevel(out, 0)) out += "!" + hex(s);
    return out;
  }

  // The columns of one level in declaration order. `nested` runs parallel to `columns` and holds
  // the index in `shapes` of a column's nested level, or -1 for an ordinary column.
  struct Shape {
    std::vector<PacketColumnDesc> columns;
    std::vector<int> nested;
  };
  // Starts with one empty shape, index 0, for the top level; `readLevel` appends one more for each
  // nested column it meets.
  std::vector<Shape> shapes{1};

  // Takes the attributes at the current position until kEof, which is the normal end and becomes
  // 0. Each attribute costs two calls: one that asks for the size without consuming anything, and
  // one that fetches name, type word and value. It serves column attributes and table attributes
  // alike, since the position decides whose they are.
  StatusCode readAttributes(std::string& out, const std::string& indent) {
    for (;;) {
      std::uint32_t size = 0xFFFFFFFF;
      StatusCode s = path_->readAttribute(state_, nullptr, nullptr, &size, nullptr, true);
      if (s == status::kEof) return 0;
      if (s) return s;
      char name[256] = {};
      std::uint32_t word = 0;
      // The extra byte gives an attribute of size 0 a real buffer address too.
      std::vector<std::uint8_t> buf(size + 1);
      // A separate variable because the call takes the room in it and hands back the size, and
      // `render` has to work with the size handed back.
      std::uint32_t got = size;
      s = path_->readAttribute(state_, name, &word, &got, buf.data(), false);
      if (s) return s;
      out += indent + "@" + name + ":" + hex(word) + "=" + render(word, buf.data(), got) + "\n";
    }
  }

  // Reads the columns of one level, descending into a nested column at once because its fields
  // come before the next column of the parent. After the last column the level's own table
  // attributes follow, printed under "T". A column is pushed before the descent and its `nested`
  // entry after it, so both lists have equal length again when the next column starts.
  StatusCode readLevel(std::string& out, int level) {
    // The indent follows the index in `shapes`. In a chain of nested tables this equals the depth:
    // index 2 prints at four spaces.
    const std::string indent(2 * static_cast<std::size_t>(level), ' ');
    for (;;) {
      PacketColumnDesc c{};
      StatusCode s = path_->readColumn(state_, &c);
      if (s == status::kEof) break;
      if (s) return s;
      out += indent + "C " + c.name + " " + hex(c.typeWord) + " " + hex(c.attributeWord) + "\n";
      OSTREL_RETURN_IF_ERROR(readAttributes(out, indent + " "));
      // `shapes` is indexed afresh at each use, since `emplace_back` here or in a deeper call may
      // move its storage and would leave a held reference dangling.
      shapes[static_cast<std::size_t>(level)].columns.push_back(c);
      int nested = -1;
      if (pw::typeOf(c.typeWord) == pw::kNestedTable) {
        // The size before `emplace_back` is the index that the new shape will get.
        nested = static_cast<int>(shapes.size());
        shapes.emplace_back();
        OSTREL_RETURN_IF_ERROR(readLevel(out, nested));
      }
      shapes[static_cast<std::size_t>(level)].nested.push_back(nested);
    }
    out += indent + "T\n";
    return readAttributes(out, indent + " ");
  }

  // With a room of 1 or more, the rows of every level are asked of readRow first, each value
  // with that many bytes of room; what it leaves is read value by value.
  std::uint32_t wholeRowRoom = 0;

  // Prints the rows of one level until kEof and calls itself for nested values. With
  // `wholeRowRoom` at 0 the row state and the values come from `readRowValue`; otherwise `readRow`
  // may deliver the row state and the first `taken` values, and the loop fetches the remaining
  // ones singly. Both ways must give the same text, which is what the whole-row tests compare.
  StatusCode readRows(std::string& out, int level, const std::string& indent) {
    // Holding a reference is fine in this method, because `shapes` grows while metadata is read
    // and not while rows are.
    const Shape& shape = shapes[static_cast<std::size_t>(level)];
    const auto count = static_cast<std::uint32_t>(shape.columns.size());
    // One slot per column, a byte longer than the room that is announced, so the slots have
    // distinct addresses even when the room is 0.
    std::vector<std::uint8_t> room(std::size_t{count} * (wholeRowRoom + 1));
    std::vector<RowValueTarget> targets(count);
    for (;;) {
      // 0xEE here, and 0xEEEE and kind 7 in the targets, are filler values. If a call reported
      // success without setting an output, the filler would show up in the dump.
      std::uint8_t rowState = 0xEE;
      std::uint32_t size = 4;
      ValueKind kind;
      std::uint32_t taken = 0;
      StatusCode s = status::kOk;
      for (std::uint32_t i = 0; i < count; ++i)
        targets[i] = RowValueTarget{room.data() + i * (wholeRowRoom + 1), wholeRowRoom, 0xEEEE,
                                    static_cast<ValueKind>(7)};
      // `readRow` is not tried at all with a room of 0. When it returns false, the row is read
      // from its state onward by the calls below.
      const bool whole =
          wholeRowRoom > 0 && path_->readRow(state_, &rowState, targets.data(), count, &taken, &s);
      // The row state is fetched as if it were the first value of the row, so a row costs one call
      // more than it has columns.
      if (!whole) s = path_->readRowValue(state_, &size, &rowState, &kind);
      if (s == status::kEof) return 0;
      // When values were taken, a failing status belongs to the last of them. The row state and
      // the values before it are printed first, as the value-by-value path would have done before
      // it failed.
      if (s && !(whole && taken > 0)) return s;
      out += indent + "R" + std::to_string(rowState);
      for (std::size_t i = 0; i < shape.columns.size(); ++i) {
        std::uint8_t buf[512];
        std::uint32_t n = sizeof buf;
        const std::uint8_t* value = buf;
        // The first `taken` columns come from the targets and the others from further calls into
        // `buf`. A value read singly has to fit the 512 bytes of `buf`, so documents with longer
        // values need their own read loop.
        if (i < taken) {
          // The status of the last value taken is the row's.
          if (i + 1 == taken && s) return s;
          value = static_cast<const std::uint8_t*>(targets[i].dest);
          n = targets[i].size;
          kind = targets[i].kind;
        } else {
          s = path_->readRowValue(state_, &n, buf, &kind);
          if (s) return s;
        }
        out += " ";
        // The value of a nested column is a 4-byte count. The expected dumps show 2147483647 for a
        // table with rows and 0 for an empty one, so the count tells whether rows follow and not
        // how many; the recursive call ends at kEof.
        if (shape.nested[i] >= 0) {
          out += kind == ValueKind::Null ? "N" : "{" + std::to_string(loadI32(value));
          if (kind == ValueKind::Present && loadI32(value) > 0) {
            out += "\n";
            // The nested rows have to be used up before the parent's next column is asked for,
            // since both calls work on the same position in the text. The dump shows this as "}
            // 5", the parent's later value after the closing brace.
            OSTREL_RETURN_IF_ERROR(readRows(out, shape.nested[i], indent + "  "));
            out += indent;
          }
          if (kind != ValueKind::Null) out += "}";
        } else if (kind == ValueKind::Null) {
          // "N" and "U" are kept apart because a value that is present but reads as null and a
          // value left out of the row mean different things to the caller.
          out += "N";
        } else if (kind == ValueKind::Unchanged) {
          out += "U";
        } else {
          out += render(shape.columns[i].typeWord, value, n);
        }
      }
      out += "\n";
    }
  }

 private:
  // Members are destroyed in reverse order, so `path_` goes first, while the state and the packet
  // it worked on still exist.
  PacketBytes packet_;
  ReaderState state_;
  std::unique_ptr<XmlReadPath> path_;
  StatusCode openStatus_;
};

// Expected type words come from the library's own name table, so the dumps state which XML type is
// meant without fixing its number.
std::string word(const char* xmlType) { return hex(types::packetWordFromXmlTypeName(xmlType)); }

// Names no encoding, so non-ASCII text after it is read in the reader's code page. Tests that want
// UTF-8 text use a declaration that says so.
const char* const kHead = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";

TEST(XmlReadPath, ReadsTheWritersShapeWithNestedRows) {
  const std::string doc =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\">"
      "<PARAM Name=\"ORIGIN\" Value=\"x&amp;y\"/></FIELD>"
      "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
      "<FIELD attrname=\"LINES\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/></FIELDS><PARAMS/></FIELD>"
      "</FIELDS><PARAMS LCID=\"1033\"/></METADATA><ROWDATA>"
      "<ROW ID=\"1\" NAME=\"Ann\" NOTE=\"memo &lt;1&gt;\"><LINES><ROWLINES QTY=\"5\"/>"
      "<ROWLINES QTY=\"7\"/></LINES></ROW>"
      "<ROW RowState=\"4\" ID=\"2\" NAME=\"Bob\"><LINES></LINES></ROW>"
      "</ROWDATA></DATAPACKET>";
  Reader r(doc, /*utf8Strings=*/false);
  // "10" after a type word is the attribute word of a column declared with attrname; a tagname
  // column shows "0". WIDTH and LCID come out as i2 and SUBTYPE as a string. A PARAM child is
  // reported like an attribute written on the FIELD itself. NOTE is a blob, so its terminating
  // zero is part of the value and prints as \x00, and in the second row, which leaves it out, it
  // prints as "U".
  const std::string expected = "C ID " + word("i4") + " 10\n" +             //
                               "C NAME " + word("string") + " 10\n" +       //
                               " @WIDTH:" + word("i2") + "=20\n" +          //
                               " @ORIGIN:" + word("string") + "=x&y\n" +    //
                               "C NOTE " + word("bin.hex") + " 10\n" +      //
                               " @SUBTYPE:" + word("string") + "=Text\n" +  //
                               "C LINES " + word("nested") + " 10\n" +      //
                               "  C QTY " + word("i2") + " 10\n" +          //
                               "  T\n" +                                    //
                               "T\n" +                                      //
                               " @LCID:" + word("i2") + "=1033\n" +         //
                               "R0 1 Ann memo <1>\\x00 {2147483647\n" +     //
                               "  R0 5\n" +                                 //
                               "  R0 7\n" +                                 //
                               "}\n" +                                      //
                               "R4 2 Bob U {0}\n";
  EXPECT_EQ(r.dump(), expected);
  EXPECT_EQ(r.path().textMode(r.state()), 0x80u);
  EXPECT_TRUE(r.state().hasMetadata);
  // The packet is released after the last row; later calls report the end.
  std::uint8_t b;
  std::uint32_t n = 1;
  // Asking again after the end must give kEof once more, even though the text is gone by then.
  EXPECT_EQ(r.path().readRowValue(r.state(), &n, &b, nullptr), status::kEof);
  EXPECT_EQ(r.state().data, nullptr);
}

// Covers a document with no root, a root that is a mere beginning of the usual name (DATA), and an
// unusual version number. The other elements vary as well: FIELD stands in for FIELDS, and ROWX is
// taken as a row.
TEST(XmlReadPath, RootIsOptionalAndElementNamesMatchAsBeginnings) {
  for (const char* root : {"", "<DATA>", "<DATAPACKET Version=\"9\">"}) {
    // The closing tag cannot be made from the opening one by adding a slash, because one of the
    // roots carries an attribute.
    const std::string close =
        root[0] ? (std::string(root) == "<DATA>" ? "</DATA>" : "</DATAPACKET>") : "";
    const std::string doc =
        std::string(root) +
        "<METADATA><FIELD><FIELD attrname=\"A\" fieldtype=\"i1\"/></FIELD><PARAMS/>"
        "</METADATA><ROWDATA><ROWX A=\"300\"/></ROWDATA>" +
        close;
    Reader r(doc);
    // 300 is 0x12C, and a one-byte column keeps the low byte 0x2C, which is 44. An integer that is
    // too large for its column is cut and does not fail.
    EXPECT_EQ(r.dump(), "C A " + word("i1") + " 10\nT\nR0 44\n") << root;
  }
}

// Values are handed out in column order whatever order the attributes have in the text, and markup
// between rows is passed over.
TEST(XmlReadPath, RowValuesInAnyOrderMissingAsUnchangedAndCommentsBetweenRows) {
  const std::string doc =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"B\" fieldtype=\"string\"/><FIELD attrname=\"C\" fieldtype=\"boolean\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW C=\"TRUE\" B=\"b1\" A=\"1\"/><!-- a comment --><?pi x?>"
      "<ROW B=\"b2\"/>"
      "<ROW\tA=\"3\" B=\"hidden by the TAB\"/>"
      "<ROW RowState=\"8\" A=\"x\" C=\"\"/>"
      "</ROWDATA></DATAPACKET>";
  Reader r(doc);
  const std::string rows = r.dump();
  // The third row prints "U" three times because the TAB after ROW keeps its attributes from being
  // found. In the fourth, A="x" and the empty C are present but give no value, so they are "N",
  // while the missing B is "U".
  EXPECT_NE(rows.find("R0 1 b1 \\x01\\x00\nR0 U b2 U\nR0 U U U\nR8 N U N\n"), std::string::npos)
      << rows;
}

// Columns declared with tagname take their values from child elements of the row and may be mixed
// with attribute columns.
TEST(XmlReadPath, ElementFormColumns) {
  const std::string doc =
      "<DATAPACKET><METADATA><FIELDS><FIELD tagname=\"A\" fieldtype=\"i4\"/>"
      "<FIELD tagname=\"B\" fieldtype=\"string\"/><FIELD attrname=\"C\" fieldtype=\"i2\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW C=\"9\"><A>12</A><B>x &amp; y</B></ROW>"
      "<ROW><A/><B>  </B></ROW>"
      "</ROWDATA></DATAPACKET>";
  Reader r(doc);
  // An empty element and one with nothing but blanks both read as null, whereas the missing
  // attribute C is unchanged. C prints last although its attribute stands before the elements in
  // the text.
  EXPECT_EQ(r.dump(), "C A " + word("i4") + " 0\nC B " + word("string") + " 0\nC C " + word("i2") +
                          " 10\nT\nR0 12 x & y 9\nR0 N N U\n");
  // A row whose element-form value is not the expected leaf.
  Reader bad(
      "<METADATA><FIELDS><FIELD tagname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
      "<ROWDATA><ROW><Z>1</Z></ROW></ROWDATA>");
  // The row state is delivered before the child elements are looked at, so "R0" is in the dump
  // ahead of the status.
  EXPECT_EQ(bad.dump(), "C A " + word("i4") + " 0\nT\nR0!4005");
}

// Checks which attributes of a FIELD turn into flags, which become typed arrays by their name, and
// which stay strings.
TEST(XmlReadPath, ColumnFlagsFieldnameAndKnownAttributeTypes) {
  const std::string doc =
      "<METADATA><FIELDS>"
      "<FIELD fieldname=\"A&amp;B&#233;\" attrname=\"A_B\" fieldtype=\"i4\" readonly=\"TRUE\" "
      "hidden=\"yes\" required=\"true\" linkfield=\"True\" MAXVALUE=\"10\" "
      "MD_FIELDLINKS=\"1 -2\" OTHER=\"o\"/>"
      "</FIELDS><PARAMS DEFAULT_ORDER=\"1 -32766\" PRIMARY_KEY=\"-32767\" CHANGE_LOG=\"1 -1\"/>"
      "</METADATA><ROWDATA></ROWDATA>";
  Reader r(doc);
  // With fieldname given, the column is called by it and not by attrname; its references are
  // resolved and é is two UTF-8 bytes. 1E is 10 for the attribute form plus 0E, three bits for the
  // three attributes that say true in differing case; hidden="yes" adds none. The array attributes
  // print as count and items, so "1 -2" becomes "2:1 -2".
  EXPECT_EQ(r.dump(), "C A&B\xC3\xA9 " + word("i4") + " 1E\n" +                       //
                          " @MAXVALUE:" + word("string") + "=10\n" +                  //
                          " @MD_FIELDLINKS:" + word("IntArray") + "=2:1 -2\n" +       //
                          " @OTHER:" + word("string") + "=o\n" +                      //
                          "T\n" +                                                     //
                          " @DEFAULT_ORDER:" + word("UIntArray") + "=2:1 -32766\n" +  //
                          " @PRIMARY_KEY:" + word("UIntArray") + "=1:-32767\n" +      //
                          " @CHANGE_LOG:" + word("UIntArray") + "=2:1 -1\n");
}

TEST(XmlReadPath, ParamElements) {
  const std::string doc =
      "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\">"
      "<PARAM Name=\"P1\" Value=\"caf&#233;\"/>"
      "<PARAM Name=\"P2\" Value=\"7\" Type=\"i4\" Roundtrip=\"False\"/>"
      "</FIELD></FIELDS><PARAMS><PARAM Name=\"T&amp;1\" Value=\"\xC3\xA9\" Type=\"string\"/>"
      "</PARAMS></METADATA><ROWDATA/>";
  // The type expected for a PARAM that names no Type while the reader's strings are UTF-8.
  const std::string uni = hex(types::packetWordFromXmlTypeName("string.uni"));
  // P2 carries a Roundtrip attribute with the value "False", and the expected word has the
  // kRoundtrip bit set for it.
  const std::string roundtripI4 = hex(types::packetWordFromXmlTypeName("i4") | pw::kRoundtrip);
  {
    // UTF-8 strings on: a PARAM without Type is a UTF-16 string; 8-bit strings are UTF-8.
    Reader r(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + doc, true);
    // References in a PARAM name are resolved too, so T&amp;1 prints as T&1. With an explicit Type
    // of string the two UTF-8 bytes of é come through unchanged.
    EXPECT_EQ(r.dump(), "C A " + word("i4") + " 10\n @P1:" + uni + "=cafU+E9 \n @P2:" +
                            roundtripI4 + "=7\nT\n @T&1:" + word("string") + "=\\xC3\\xA9\n");
  }
  {
    // Off: a PARAM without Type is an 8-bit string in the code page.
    Reader r(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + doc, false);
    // The same text in code page 1252: é is the single byte E9, whether it was written as a
    // reference (P1) or as raw UTF-8 (T&1).
    EXPECT_EQ(r.dump(), "C A " + word("i4") + " 10\n @P1:" + word("string") + "=caf\\xE9\n @P2:" +
                            roundtripI4 + "=7\nT\n @T&1:" + word("string") + "=\\xE9\n");
  }
  Reader noValue(
      "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"><PARAM Name=\"P\"/>"
      "</FIELD></FIELDS></METADATA>");
  // The column line is already in the dump when the PARAM without a Value fails, so the failure
  // belongs to the attribute call and not to `readColumn`.
  EXPECT_EQ(noValue.dumpMetadata(), "C A " + word("i4") + " 10\n!4005");
}

// A PARAM in front of the nested FIELDS belongs to the column, while PARAMS after them belongs to
// the nested level. The dump tells them apart: @P stands under "C L", and @LCID under the inner
// "T".
TEST(XmlReadPath, NestedColumnWithParamBeforeItsFields) {
  const std::string doc =
      "<METADATA><FIELDS><FIELD attrname=\"L\" fieldtype=\"nested\">"
      "<PARAM Name=\"P\" Value=\"v\"/><FIELDS><FIELD attrname=\"Q\" fieldtype=\"i4\"/>"
      "<FIELD attrname=\"M\" fieldtype=\"nested\"><FIELDS><FIELD attrname=\"Z\" fieldtype=\"i1\"/>"
      "</FIELDS><PARAMS/></FIELD></FIELDS><PARAMS LCID=\"7\"/></FIELD>"
      "<FIELD attrname=\"AFTER\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
      "<ROWDATA><ROW AFTER=\"5\"><L><ROWL Q=\"1\"><M><ROWM Z=\"2\"/><ROWM Z=\"3\"/></M></ROWL>"
      "<ROWL Q=\"4\"/></L></ROW><ROW AFTER=\"6\"/></ROWDATA>";
  Reader r(doc, false);
  // AFTER is an attribute of the row tag, yet its value prints after the nested rows because
  // column order decides. A nested column whose element is missing reads as "N", unlike a missing
  // attribute, which reads as "U"; M in the second ROWL and L in the second row show this.
  EXPECT_EQ(r.dump(), "C L " + word("nested") + " 10\n @P:" + word("string") + "=v\n" + "  C Q " +
                          word("i4") + " 10\n" + "  C M " + word("nested") + " 10\n    C Z " +
                          word("i1") + " 10\n    T\n  T\n   @LCID:" + word("i2") + "=7\nC AFTER " +
                          word("i4") + " 10\nT\n" +
                          "R0 {2147483647\n"
                          "  R0 1 {2147483647\n"
                          "    R0 2\n"
                          "    R0 3\n"
                          "  }\n"
                          "  R0 4 N\n"
                          "} 5\n"
                          "R0 N 6\n");
}

// Follows the two-step protocol that `readAttributes` depends on: a size query may be repeated,
// and a fetch with too little room leaves the attribute in place.
TEST(XmlReadPath, AttributeSizeLooksWithoutTakingAndSmallBuffersAreRefused) {
  Reader r(
      "<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\" NOTE=\"twelve bytes\">"
      "<PARAM Name=\"P\" Value=\"abc\"/></FIELD></FIELDS><PARAMS/></METADATA><ROWDATA/>",
      /*utf8Strings=*/false);
  PacketColumnDesc c;
  ASSERT_EQ(r.path().readColumn(r.state(), &c), 0u);
  // The sizes include the terminating zero: "twelve bytes" has 12 characters and needs 13, "abc"
  // needs 4. The first attribute comes from the FIELD tag and the second from a PARAM element, so
  // both sources are held to the same rules.
  for (const std::uint32_t expected : {13u, 4u}) {
    std::uint32_t size = 0xFFFFFFFF;
    ASSERT_EQ(r.path().readAttribute(r.state(), nullptr, nullptr, &size, nullptr, true), 0u);
    EXPECT_EQ(size, expected);
    size = 0xFFFFFFFF;
    ASSERT_EQ(r.path().readAttribute(r.state(), nullptr, nullptr, &size, nullptr, true), 0u);
    EXPECT_EQ(size, expected);
    char name[256];
    std::uint8_t value[64];
    std::uint32_t small = 2;
    EXPECT_EQ(r.path().readAttribute(r.state(), name, nullptr, &small, value, false),
              status::kInvalidParameter);
    // The refused call reports the size that is needed, so a caller can grow its buffer and call
    // again without another query.
    EXPECT_EQ(small, expected);
    std::uint32_t exact = expected;
    ASSERT_EQ(r.path().readAttribute(r.state(), name, nullptr, &exact, value, false), 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(value), expected == 13 ? "twelve bytes" : "abc");
  }
  // The successful fetches consumed both attributes, so the query finds the end.
  std::uint32_t size = 0xFFFFFFFF;
  EXPECT_EQ(r.path().readAttribute(r.state(), nullptr, nullptr, &size, nullptr, true),
            status::kEof);
}

// Works on one row with a string, a blob, a wide text, an integer beyond 32 bits and a decimal of
// 21 digits.
TEST(XmlReadPath, RowValueTextsAndBuffers) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><METADATA><FIELDS>"
      "<FIELD attrname=\"S\" fieldtype=\"string\"/><FIELD attrname=\"B\" fieldtype=\"bin.hex\"/>"
      "<FIELD attrname=\"W\" fieldtype=\"bin.hex\" SUBTYPE=\"WideText\"/>"
      "<FIELD attrname=\"I\" fieldtype=\"i4\"/><FIELD attrname=\"F\" fieldtype=\"fixed\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW S=\"\xC3\xA9&#8364;&#233;\" B=\"AQID\" W=\"\xC3\xA9&#8364;\" I=\"99999999999\" "
      "F=\"123456789012345678901\"/>"
      "</ROWDATA>";
  Reader r(doc, true);
  const std::string dump = r.dump();
  // 8-bit row values stay in the code page: é and € are the bytes E9 and 80 in 1252.
  EXPECT_NE(dump.find("R0 \\xE9\\x80\\xE9 \\x01\\x02\\x03 "), std::string::npos) << dump;
  // A decimal too large for the form reads as null; huge integers do not wrap into garbage.
  EXPECT_NE(dump.find(" N\n"), std::string::npos) << dump;

  // A string longer than the caller's buffer is refused with its size and read again.
  Reader t(doc, true);
  // The row is read by hand from here, so the first call has to take the row state before any
  // column value.
  ASSERT_EQ(t.dumpMetadata().find('!'), std::string::npos);
  std::uint8_t rowState;
  std::uint32_t n = 1;
  ASSERT_EQ(t.path().readRowValue(t.state(), &n, &rowState, nullptr), 0u);
  std::uint8_t small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // The value needs 4 bytes. The refusal has to write 4 into `n`, and the next call passes that
  // `n` on unchanged.
  n = 2;
  ValueKind kind;
  EXPECT_EQ(t.path().readRowValue(t.state(), &n, small, &kind), status::kInvalidParameter);
  EXPECT_EQ(n, 4u);  // three characters and the terminating zero
  ASSERT_EQ(t.path().readRowValue(t.state(), &n, small, &kind), 0u);
  // The length is given explicitly so that the terminating zero takes part in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 4), std::string("\xE9\x80\xE9\0", 4));
  std::uint32_t blobSize = 0;
  // The position has moved on to column B, whose decoded size is 3 although its text has 4
  // characters.
  ASSERT_EQ(t.path().valueSize(t.state(), &blobSize), 0u);
  EXPECT_EQ(blobSize, 3u);
  ASSERT_EQ(t.path().valueSize(t.state(), &blobSize), 0u);  // consumes nothing
  EXPECT_EQ(blobSize, 3u);
  std::uint8_t zero = 0;
  n = 0;
  // A room of 0 is refused for a value that has bytes; it does not count as a size query here.
  EXPECT_EQ(t.path().readRowValue(t.state(), &n, &zero, &kind), status::kInvalidParameter);
}

TEST(XmlReadPath, MalformedPacketsFailWithTheirStatus) {
  // The cases pair a document with how its dump ends. A wrong or missing element ends in 4005, and
  // a missing or unknown fieldtype in 2710. Comparing the end alone leaves open how much was
  // printed before the failure. The last case has no status at all: the row is read, with the
  // value left out.
  struct Case {
    const char* doc;
    const char* tail;  // the end of the dump
  } cases[] = {
      {"<DATAPACKET><ROWS/></DATAPACKET>", "!open 4005"},
      {"<METADATA><FIELD attrname=\"A\" fieldtype=\"i4\"/></METADATA>", "!4005"},
      {"<METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA>", "!4005"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i3\"/></FIELDS></METADATA>", "!2710"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\"/></FIELDS></METADATA>", "!2710"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
       "</METADATA><ROWS><ROW A=\"1\"/></ROWS>",
       "!4005"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
       "</METADATA><ROWDATA><RECORD A=\"1\"/></ROWDATA>",
       "!4005"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
       "</METADATA><ROWDATA><ROW A=\"1\"><X/></ROWDATA>",
       "!4005"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
       "</METADATA><ROWDATA><ROW A=\"1\"/>",
       "!4005"},
      {"<METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
       "</METADATA><ROWDATA><ROW A=1/></ROWDATA>",
       "R0 U\n"},  // an unquoted value ends the attribute list
  };
  for (const Case& c : cases) {
    Reader r(c.doc);
    const std::string dump = r.dump();
    // Needed before the subtraction below, which would wrap for a dump shorter than the tail and
    // make `substr` throw.
    ASSERT_GE(dump.size(), std::strlen(c.tail)) << c.doc;
    EXPECT_EQ(dump.substr(dump.size() - std::strlen(c.tail)), c.tail) << c.doc << "\n" << dump;
  }
}

// Cuts the document at each possible length, then overwrites bytes at random places. Results of
// the broken texts are not compared, since many of them have no single right answer; the test asks
// that reading them comes to an end within the packet.
TEST(XmlReadPath, NoPrefixOfAPacketReadsOutsideIt) {
  const std::string doc =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD tagname=\"E\" fieldtype=\"string\"/>"
      "<FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"><PARAM Name=\"P\" "
      "Value=\"1 2\" Type=\"IntArray\"/></FIELD>"
      "<FIELD attrname=\"LINES\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/></FIELDS><PARAMS/></FIELD>"
      "</FIELDS><PARAMS LCID=\"1033\" DEFAULT_ORDER=\"1\"/></METADATA><ROWDATA>"
      "<ROW ID=\"1\" NOTE=\"m&#233;\"><E>e</E><LINES><ROWLINES QTY=\"5\"/></LINES></ROW>"
      "<ROW RowState=\"4\"><E/><LINES></LINES></ROW>"
      "</ROWDATA></DATAPACKET>";
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    // The view ends at n, so the reader is given a packet of that length with nothing of the
    // remaining text behind it.
    Reader r(std::string_view(doc.data(), n));
    const std::string dump = r.dump();
    if (n == doc.size()) {
      EXPECT_EQ(dump.find('!'), std::string::npos) << dump;
    }
  }
  // Damaged copies: bytes replaced by markup characters, quotes, zeros and high bytes.
  const char kBytes[] = {'<', '>', '/', '"', '=', ' ', '\t', '\0', '&', '#', '\xE9', '\xFF'};
  // A fixed seed makes a failing round repeatable.
  std::uint32_t seed = 12345;
  // A linear congruential step whose unsigned overflow wraps by definition. The comma expression
  // returns the new seed shifted right by 8, because the low bits of such a generator repeat after
  // short periods.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  for (int round = 0; round < 3000; ++round) {
    // Starts again from the intact document, so damage does not pile up from round to round. A
    // round replaces one to four bytes, and the string form alternates between rounds.
    std::string damaged = doc;
    for (int k = 0; k < 1 + round % 4; ++k)
      damaged[next() % damaged.size()] = kBytes[next() % sizeof kBytes];
    Reader r(damaged, round % 2 == 0);
    r.dump();
  }
}

// The columns are read once, from the first packet. Packets passed to `openNext` deliver rows for
// the same columns, whether they are a bare ROWDATA or a full document with metadata of its own.
TEST(XmlReadPath, FurtherPacketsAppendRows) {
  Reader r(
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
      "</METADATA><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>");
  std::string out;
  // Stops after the metadata, so the row count can be checked while no row has been taken yet.
  ASSERT_EQ(r.readLevel(out, 0), 0u);
  // The row count the engine sizes its records by: the tags still to come, an upper bound.
  EXPECT_EQ(r.state().rowCount, 2u);
  ASSERT_EQ(r.readRows(out, 0, ""), 0u);
  for (const char* next :
       {"<ROWDATA><ROW A=\"2\"/><ROW A=\"3\"/></ROWDATA>",
        "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS>"
        "</METADATA><ROWDATA><ROW A=\"4\"/></ROWDATA></DATAPACKET>"}) {
    // A fresh packet for each round, because the one before is released when its rows run out.
    PacketBytes p;
    PacketBytes::allocate(static_cast<std::int32_t>(std::strlen(next)), p);
    std::memcpy(p.data(), next, std::strlen(next));
    ASSERT_EQ(r.path().openNext(r.state(), p), 0u);
    // The count is one more than the rows, since the ROWDATA tag is counted as well: two rows give
    // 3 in the first text and one row gives 2 in the second. The character after "<" tells the two
    // texts apart.
    EXPECT_EQ(r.state().rowCount, next[1] == 'R' ? 3u : 2u);
    ASSERT_EQ(r.readRows(out, 0, ""), 0u);
  }
  // The dump was appended to across three packets, so it also shows that the column lines are not
  // repeated.
  EXPECT_EQ(out, "C A " + word("i4") + " 10\nT\nR0 1\nR0 2\nR0 3\nR0 4\n");
  // Roots left open by earlier packets never add up to the nesting limit.
  const std::string withRoot = "<DATAPACKET><ROWDATA><ROW A=\"5\"/></ROWDATA></DATAPACKET>";
  for (int i = 0; i < 80; ++i) {
    PacketBytes p;
    PacketBytes::allocate(static_cast<std::int32_t>(withRoot.size()), p);
    std::memcpy(p.data(), withRoot.data(), withRoot.size());
    ASSERT_EQ(r.path().openNext(r.state(), p), 0u);
    std::string rows;
    ASSERT_EQ(r.readRows(rows, 0, ""), 0u);
    ASSERT_EQ(rows, "R0 5\n") << i;
  }
  // Four zero bytes do not begin an XML text, so this path answers that the packet is not its own.
  PacketBytes binary;
  PacketBytes::allocate(4, binary);
  std::memset(binary.data(), 0, 4);
  EXPECT_EQ(r.path().openNext(r.state(), binary), status::kNotApplicable);
}

TEST(XmlReadPath, FurtherPacketsAfterABinaryFirstOneAreRefused) {
  // The reader's levels as a binary first packet leaves them: columns this path never read.
  ReaderState state;
  // The state is filled in by hand, and `open` is not called on the path, to stand for a reader
  // whose columns came from elsewhere.
  state.opened = true;
  state.utf8Strings = true;
  state.codePage = 1252;
  state.levels.emplace_back();
  PacketColumnDesc column{};
  // Two bytes: the letter and its terminating zero.
  std::memcpy(column.name, "A", 2);
  column.typeWord = types::packetWordFromXmlTypeName("i4");
  state.levels[0].columns.push_back(column);
  state.levels[0].columnsDone = 1;
  const std::string next = "<ROWDATA><ROW A=\"2\"/></ROWDATA>";
  PacketBytes p;
  PacketBytes::allocate(static_cast<std::int32_t>(next.size()), p);
  std::memcpy(p.data(), next.data(), next.size());
  const std::unique_ptr<XmlReadPath> path = makeXmlReadPath();
  // Without columns that it read itself the path has nothing to match row attributes against, so
  // it declines.
  EXPECT_EQ(path->openNext(state, p), status::kNotApplicable);
  std::uint8_t value[8] = {};
  std::uint32_t size = sizeof value;
  ValueKind kind = ValueKind::Present;
  // The refusal has to hold for later calls as well. Two are made, so that a first call cannot
  // change the state and let the second succeed.
  EXPECT_EQ(path->readRowValue(state, &size, value, &kind), status::kNotApplicable);
  size = sizeof value;
  EXPECT_EQ(path->readRowValue(state, &size, value, &kind), status::kNotApplicable);
}

}  // namespace
}  // namespace ostrel::xml

namespace ostrel::xml {
namespace {

// Values written by the XML writer read back the same, in both encodings.
std::string writeAllKinds(std::uint32_t mode) {
  using test::Writer;
  // The 11 covers the ten columns of the top level and Q, which lies inside the nested column N.
  // The writer is told in document order, and attributes follow the column they belong to.
  Writer w(mode);
  EXPECT_EQ(w.begin(11), 0u);
  EXPECT_EQ(w.col("I4", 0x00010004u, faRequired), 0u);
  EXPECT_EQ(w.col("U4", 0x00020004u), 0u);
  EXPECT_EQ(w.col("I8", 0x00010008u), 0u);
  EXPECT_EQ(w.col("S", 0x00490001u), 0u);
  EXPECT_EQ(w.attrU16(0, "WIDTH", 30), 0u);
  EXPECT_EQ(w.col("B", 0x004B0004u), 0u);
  EXPECT_EQ(w.col("M", 0x004B0004u), 0u);
  EXPECT_EQ(w.attrText(0, "SUBTYPE", "Text"), 0u);
  EXPECT_EQ(w.col("F", 0x00040008u), 0u);
  EXPECT_EQ(w.col("BO", 0x00030002u), 0u);
  EXPECT_EQ(w.col("D", 0x00060004u), 0u);
  EXPECT_EQ(w.col("N", 0x050E0001u), 0u);
  EXPECT_EQ(w.col("Q", 0x00010002u), 0u);
  EXPECT_EQ(w.endAttrs(), 0u);
  // The bytes of an array value: the count 2, then 1 and 0x8002, low byte first. They read back as
  // "2:1 32770".
  const auto keys = std::vector<std::uint8_t>{2, 0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0, 0};
  EXPECT_EQ(w.attr(1, "DEFAULT_ORDER", 0x00820004u, keys.data(), 12), 0u);
  EXPECT_EQ(w.attrText(1, "NOTE", "caf\xC3\xA9 & <co>"), 0u);

  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i32(-5), 0u);
  EXPECT_EQ(w.i32(-1), 0u);  // 4294967295 unsigned
  const std::int64_t big = -9000000000000000001;
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, 8, &big), 0u);
  // Holds the characters that XML must escape, and a TAB, CR and LF, which an attribute value
  // would otherwise have turned into blanks. E9 and 80 are code-page bytes.
  EXPECT_EQ(w.str("a&<>\"'\\\t\r\n\xE9\x80z"), 0u);
  const std::uint8_t blob[] = {0, 1, 2, 0xFF, '<'};
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, sizeof blob, blob), 0u);
  EXPECT_EQ(w.str("memo\nline"), 0u);
  const double f = -1234.5625;
  EXPECT_EQ(w->PutRowValue(ValueKind::Present, 8, &f), 0u);
  EXPECT_EQ(w.i16(1), 0u);
  EXPECT_EQ(w.i32(738000), 0u);
  // Announces two rows, and the two `row` calls after it belong to N until both are complete. The
  // next `row` is at the top level again.
  EXPECT_EQ(w.nested(2), 0u);
  EXPECT_EQ(w.row(0), 0u);
  EXPECT_EQ(w.i16(1), 0u);
  EXPECT_EQ(w.row(8), 0u);
  EXPECT_EQ(w.i16(-2), 0u);

  // Nine nulls for the columns before N, then an empty nested table. The dump expects them back as
  // "U" and {0}.
  EXPECT_EQ(w.row(4), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(w.null(), 0u);
  EXPECT_EQ(w.nested(0), 0u);
  return w.take();
}

// The document differs between the two writer encodings but the values must not, so the dumps are
// compared with each other first and then one of them with the expected pieces.
TEST(XmlReadPath, WhatTheWriterWritesReadsBack) {
  std::string dumps[2];
  const std::uint32_t modes[2] = {test::kModeCodePage, test::kModeUtf8};
  for (int i = 0; i < 2; ++i) {
    const std::string doc = writeAllKinds(modes[i]);
    Reader r(doc);
    dumps[i] = r.dump();
    EXPECT_EQ(dumps[i].find('!'), std::string::npos) << doc << "\n" << dumps[i];
  }
  EXPECT_EQ(dumps[0], dumps[1]);
  const std::string& d = dumps[0];
  // The attribute word 14 of I4 is the 10 of an attribute-form column plus the required flag given
  // to the writer. U4 was written as 4294967295 and shows as -1, because `render` loads integers
  // as signed.
  for (const char* expected : {
           "C I4 10004 14\n",
           " @WIDTH:10002=30\n",
           " @SUBTYPE:490001=Text\n",
           "@DEFAULT_ORDER:820004=2:1 32770\n",
           // A PARAM without Type: a UTF-16 string when the engine's strings are UTF-8.
           "@NOTE:4A0001=cafU+E9  & <co>\n",
           "R0 -5 -1 -9000000000000000001 a&<>\"'\\\\x09\\x0D\\x0A\\xE9\\x80z "
           "\\x00\\x01\\x02\\xFF< memo\\x0Aline\\x00 ",
           "\n  R0 1\n  R8 -2\n",
           "R4 U U U U U U U U U {0}\n",
       }) {
    EXPECT_NE(d.find(expected), std::string::npos) << expected << "\nin\n" << d;
  }
}

}  // namespace
}  // namespace ostrel::xml

namespace ostrel::xml {
namespace {

// `doc` with `flips` bytes of its rows (from "<ROWDATA>" on) replaced by bytes of `bytes` (a
// literal: its terminating zero is not one of them), chosen from `seed`.
template <std::size_t N>
std::string damagedRows(const std::string& doc, const char (&bytes)[N], int flips,
                        std::uint32_t seed) {
  // Damage starts at the ROWDATA tag, so the metadata stays intact and the failures arise while
  // rows are read. The document must contain that tag.
  const std::size_t rowsAt = doc.find("<ROWDATA>");
  // `seed` is the function's own copy and advances with each draw. The same arguments therefore
  // give the same damaged text, and a failing case can be repeated.
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  std::string damaged = doc;
  for (int k = 0; k < flips; ++k)
    damaged[rowsAt + next() % (doc.size() - rowsAt)] = bytes[next() % (N - 1)];
  return damaged;
}

// Row attributes that stand in the opposite order to the columns are the hard case for finding
// values by name, and here the long value comes before all the others in the tag.
TEST(XmlReadPath, LongValuesAndWideRows) {
  // 2000 columns, read with their attributes in reverse order, and a value of 1 MB.
  constexpr int kColumns = 2000;
  std::string doc = "<METADATA><FIELDS>";
  for (int i = 0; i < kColumns; ++i)
    doc += "<FIELD attrname=\"C" + std::to_string(i) + "\" fieldtype=\"i4\"/>";
  doc += "<FIELD attrname=\"LONG\" fieldtype=\"string\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  // The 1 MB value is more than the value buffer of `readRows` holds, so this test reads the row
  // with calls of its own.
  doc += "<ROW LONG=\"" + std::string(1 << 20, 'x') + "\"";
  for (int i = kColumns - 1; i >= 0; --i)
    doc += " C" + std::to_string(i) + "=\"" + std::to_string(i * 3) + "\"";
  doc += "/></ROWDATA>";
  Reader r(doc);
  std::string out;
  ASSERT_EQ(r.readLevel(out, 0), 0u);
  std::uint8_t rowState;
  std::uint32_t n = 1;
  ValueKind kind;
  ASSERT_EQ(r.path().readRowValue(r.state(), &n, &rowState, &kind), 0u);
  for (int i = 0; i < kColumns; ++i) {
    std::uint8_t v[4];
    n = 4;
    ASSERT_EQ(r.path().readRowValue(r.state(), &n, v, &kind), 0u);
    // Column i holds i * 3, so a value that is matched to the wrong column cannot pass.
    ASSERT_EQ(loadI32(v), i * 3);
  }
  std::uint32_t size = 0;
  ASSERT_EQ(r.path().valueSize(r.state(), &size), 0u);
  // One byte for each x and one for the terminating zero.
  EXPECT_EQ(size, (1u << 20) + 1);
  std::vector<std::uint8_t> big(size);
  ASSERT_EQ(r.path().readRowValue(r.state(), &size, big.data(), &kind), 0u);
  // The last byte is the terminator, so size - 2 is the last character of the text.
  EXPECT_EQ(big[size - 2], 'x');
  EXPECT_EQ(r.path().readRowValue(r.state(), &n, &rowState, &kind), status::kEof);
}

// Rows read whole give what the value-by-value path gives, value for value and status for
// status: rows with the row state, attributes left out, in another order or unknown, entities,
// values longer than their room (left to the value-by-value path), element-form and nested
// columns (which end what a whole row takes), the rows of nested levels (read whole too), and
// damaged rows part way through.
TEST(XmlReadPath, RowsReadWholeGiveTheValuesOfTheValueByValuePath) {
  // Seven columns of different types, so that a single row can mix short values, long ones and
  // unreadable ones. The blob in the RowState 8 row decodes to 32 bytes: it is too long for a room
  // of 16 and fits 512.
  const std::string flat =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\"/>"
      "<FIELD attrname=\"W\" fieldtype=\"string.uni\"/><FIELD attrname=\"D\" "
      "fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"8\"/><FIELD attrname=\"B\" "
      "fieldtype=\"bin.hex\"/><FIELD attrname=\"T\" fieldtype=\"dateTime\"/>"
      "<FIELD attrname=\"S\" fieldtype=\"i2\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW ID=\"1\" N=\"one\" W=\"w\" D=\"1.5\" B=\"AAEC\" T=\"20210730T03:20:16254\" "
      "S=\"1\"/>"
      "<ROW RowState=\"4\" S=\"2\" ID=\"2\" N=\"a &amp; b &#233;&#x41;\"/>"
      "<ROW RowState=\"8\" X=\"x\" B=\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"></ROW>"
      "<ROW ID=\"4\" N=\"a long string of more than sixteen bytes\"><!-- c --></ROW>"
      "<ROW ID=\"not a number\" D=\"x\" T=\"\"/>"
      "<ROW/>"
      // Values left out between others, then rows out of order, with a repeated name and more
      // attributes than a list scans.
      "<ROW ID=\"5\" W=\"w5\" T=\"20210730T03:20:16254\" RowState=\"2\"/>"
      "<ROW N=\"n6\" B=\"AAEC\" S=\"6\"/>"
      "<ROW ID=\"7\" N=\"x\" ID=\"8\"/>"
      "<ROW X1=\"\" X2=\"\" X3=\"\" X4=\"\" X5=\"\" X6=\"\" X7=\"\" X8=\"\" X9=\"\" X10=\"\" "
      "S=\"9\" ID=\"9\" N=\"first\" RowState=\"4\" N=\"second\" X11=\"\" X12=\"\" D=\"9.25\" "
      "X13=\"\" W=\"w9\" ID=\"10\"/>"
      "</ROWDATA></DATAPACKET>";
  // Attribute columns stand before, between and after an element-form and a nested column, so the
  // switch from taken values to single ones happens in the middle of a row.
  const std::string deep =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD tagname=\"E\" fieldtype=\"string\"/>"
      "<FIELD attrname=\"Q\" fieldtype=\"i2\"/>"
      "<FIELD attrname=\"LINES\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"QTY\" fieldtype=\"i2\"/></FIELDS><PARAMS/></FIELD>"
      "<FIELD attrname=\"Z\" fieldtype=\"i2\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>"
      "<ROW ID=\"1\" Q=\"2\" Z=\"3\"><E>e</E><LINES><ROWLINES QTY=\"5\"/></LINES></ROW>"
      "<ROW RowState=\"4\" Z=\"6\"><E/><LINES></LINES></ROW>"
      "</ROWDATA></DATAPACKET>";
  // Every value form the whole rows decode without their codec, with texts of each that read
  // as null, saturate, stop part way or need the general form.
  std::string kinds =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"A\" fieldtype=\"i1\"/><FIELD attrname=\"B\" fieldtype=\"ui1\"/>"
      "<FIELD attrname=\"C\" fieldtype=\"i2\"/><FIELD attrname=\"E\" fieldtype=\"ui4\"/>"
      "<FIELD attrname=\"F\" fieldtype=\"i8\"/><FIELD attrname=\"G\" fieldtype=\"boolean\"/>"
      "<FIELD attrname=\"H\" fieldtype=\"date\"/><FIELD attrname=\"I\" fieldtype=\"time\"/>"
      "<FIELD attrname=\"J\" fieldtype=\"dateTime\"/><FIELD attrname=\"K\" "
      "fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"18\"/><FIELD attrname=\"L\" "
      "fieldtype=\"string\" WIDTH=\"8\"/><FIELD attrname=\"M\" "
      "fieldtype=\"r8\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  const char* const texts[] = {"0",
                               "1",
                               "-1",
                               "127",
                               "300",
                               "-129",
                               "65536",
                               "99999999999999999999",
                               "-9223372036854775809",
                               "",
                               " 12",
                               "12x",
                               "x",
                               "True",
                               "false",
                               "20210730",
                               "2021-07-30",
                               "00000000",
                               "03:20:16254",
                               "25:61:99999",
                               "20210730T03:20:16254",
                               "20211332T03:20:16254",
                               "1234.5678",
                               "-0.00001",
                               "12345678901234567890.5",
                               "1e5",
                               "-1.25E-3",
                               "0.1",
                               "a &amp; b",
                               "abcdefghijk"};
  const std::size_t textCount = sizeof texts / sizeof texts[0];
  for (std::size_t t = 0; t < textCount; ++t) {
    // Rotates the texts through the columns. With 30 texts and 30 rows each column meets each text
    // once; column A has the code 65, so the first row gives it text 65 % 30 = 5, "-129". D is
    // left out because no column has that name.
    kinds += "<ROW";
    for (const char name : std::string("ABCEFGHIJKLM"))
      kinds += std::string(" ") + name + "=\"" +
               texts[(t + static_cast<std::size_t>(name)) % textCount] + "\"";
    kinds += "/>";
  }
  kinds += "</ROWDATA></DATAPACKET>";
  // Nested rows of three levels: empty nested elements, attributes out of order, missing,
  // repeated or unknown, row states, a blob, leading attributes before a nested table and
  // others after it.
  const std::string nestedHead =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\"/>"
      "<FIELD attrname=\"L\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"Q\" fieldtype=\"i2\"/><FIELD attrname=\"B\" fieldtype=\"bin.hex\"/>"
      "<FIELD attrname=\"W\" fieldtype=\"string.uni\"/>"
      "<FIELD attrname=\"S\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"X\" fieldtype=\"i4\"/><FIELD attrname=\"T\" fieldtype=\"string\"/>"
      "</FIELDS><PARAMS/></FIELD><FIELD attrname=\"Z\" fieldtype=\"i2\"/>"
      "</FIELDS><PARAMS/></FIELD><FIELD attrname=\"A\" fieldtype=\"i2\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA>";
  // Kept as separate rows so that each shows its own case. The 600 characters of base64 decode to
  // 450 bytes and the 200 wide characters need 402 with the terminator, so both go beyond the
  // small rooms but fit the largest one.
  const std::vector<std::string> nestedRows = {
      "<ROW ID=\"1\" N=\"one\" A=\"7\"><L><ROWL Q=\"1\" B=\"AAEC\" W=\"w\" Z=\"2\">"
      "<S><ROWS X=\"5\" T=\"t &amp; u\"/><ROWS T=\"only t\"/></S></ROWL>"
      "<ROWL RowState=\"4\" Z=\"3\" Q=\"2\"/><ROWL B=\"" +
          std::string(600, 'Q') + "\" Q=\"3\" Y=\"unknown\"><S/></ROWL></L></ROW>",
      "<ROW ID=\"2\"><L/></ROW>",
      "<ROW ID=\"3\" N=\"no nested element\"/>",
      "<ROW RowState=\"8\" N=\"n\" ID=\"4\"><L></L></ROW>",
      "<ROW ID=\"5\"><L><ROWL Q=\"4\"><S><ROWS X=\"6\" X=\"7\"/></S></ROWL>"
      "<ROWL Q=\"5\" Q=\"6\"/><ROWL/></L></ROW>",
      "<ROW ID=\"6\" RowState=\"2\"><L><ROWL W=\"" + std::string(200, 'w') +
          "\" Q=\"7\" RowState=\"1\"><S></S></ROWL></L></ROW>",
  };
  std::string nested = nestedHead;
  for (const std::string& row : nestedRows) nested += row;
  nested += "</ROWDATA></DATAPACKET>";
  // kinds and nested with both string forms
  std::vector<std::string> docs = {flat, deep, kinds, kinds, nested, nested};
  // Damaged copies of the flat and nested documents: bytes of their rows replaced by markup
  // characters, quotes, zeros and high bytes.
  for (int round = 0; round < 1500; ++round)
    docs.push_back(damagedRows(flat, "<>/\"= \0&#\xE9\xFF", 1 + round % 3, 2024u + round));
  // Fewer rounds than for the flat document, with other seeds, so the two series do not draw the
  // same positions.
  for (int round = 0; round < 300; ++round)
    docs.push_back(damagedRows(nested, "<>/\"= \0&#\xE9\xFF", 1 + round % 3, 77u + round));
  for (std::size_t d = 0; d < docs.size(); ++d) {
    Reader byValue(docs[d], d % 2 == 0);
    const std::string want = byValue.dump();
    // Indices 0, 1, 4 and 5 are the intact flat, deep and nested documents and must read to the
    // end. Indices 2 and 3 hold the value forms, and from 6 on the documents are damaged and may
    // fail.
    if (d < 2 || d == 4 || d == 5) {
      EXPECT_EQ(want.find('!'), std::string::npos) << want;
    } else if (d < 4) {
      // Every row read (a decimal's bytes may show as "!": no status is looked for).
      std::size_t rows = 0;
      // The line break in the search text ties the match to the start of a line. The first row is
      // counted too, since the "T" line comes before it.
      for (std::size_t at = want.find("\nR"); at != std::string::npos;
           at = want.find("\nR", at + 1))
        ++rows;
      EXPECT_EQ(rows, textCount) << want;
    }
    // The room decides which values `readRow` can take. At 1 nearly everything is left to single
    // calls, and at 512 the longest values fit, so the change-over moves through the row.
    for (const std::uint32_t room : {1u, 4u, 16u, 512u}) {
      Reader whole(docs[d], d % 2 == 0);
      whole.wholeRowRoom = room;
      // The damaged documents take part as well: the same text must come out before the failure,
      // and the same status at its end.
      ASSERT_EQ(whole.dump(), want) << "room " << room << "\n" << docs[d];
    }
  }
}

// Many rows read whole are decoded ahead on other threads; whatever the rows hold, and wherever
// they are damaged, the values and statuses stay those of the value-by-value path.
TEST(XmlReadPath, RowsDecodedAheadGiveTheValuesOfTheValueByValuePath) {
  std::string doc =
      std::string(kHead) +
      "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"C\" fieldtype=\"i8\"/>"
      "<FIELD attrname=\"N\" fieldtype=\"string\"/><FIELD attrname=\"D\" fieldtype=\"fixed\" "
      "DECIMALS=\"2\" WIDTH=\"8\"/><FIELD attrname=\"T\" fieldtype=\"dateTime\"/>"
      "<FIELD attrname=\"B\" fieldtype=\"bin.hex\"/><FIELD attrname=\"F\" fieldtype=\"boolean\"/>"
      "<FIELD attrname=\"S\" fieldtype=\"i2\"/></FIELDS><PARAMS/></METADATA><ROWDATA>";
  // The rows start with a blank because "<ROW" is put in front of them. Between them they vary
  // what a decoder working ahead might assume: missing and reordered values, unreadable values, a
  // closing tag, a comment after the row, blanks around "=", and two values too long for the
  // smallest room.
  const std::vector<std::string> rows = {
      " ID=\"1\" C=\"-90000000000\" N=\"name\" D=\"12.5\" T=\"20210730T03:20:16254\" "
      "B=\"AAECAw==\" F=\"TRUE\" S=\"-3\"/>",
      " RowState=\"4\" ID=\"2\" C=\"1\" N=\"a &amp; b\" D=\"-0.01\" T=\"20000101\" B=\"\" "
      "F=\"FALSE\" S=\"7\"/>",
      " ID=\"3\" N=\"missing values\"/>",
      " C=\"4\" ID=\"4\"/>",
      " ID=\"5\" C=\"5\" N=\"" + std::string(400, 'x') + "\" D=\"1\" T=\"20210730\" B=\"" +
          std::string(600, 'Q') + "\" F=\"TRUE\" S=\"1\"/>",
      " ID=\"x\" C=\"\" N=\"\" D=\"y\" T=\"z\" B=\"!\" F=\"maybe\" S=\"99999999\"/>",
      " ID=\"7\" C=\"7\" N=\"caf\xC3\xA9\" D=\"7\" T=\"20210730T03:20:16254\" B=\"AA==\" "
      "F=\"TRUE\" S=\"7\" RowState=\"8\"/>",
      " ID=\"8\"></ROW>",
      " ID=\"9\" C=\"9\" N=\"n\" D=\"9\" T=\"20210730\" B=\"AAAA\" F=\"TRUE\" S=\"9\"/>"
      "<!-- a comment -->",
      " ID = \"10\" C=\"10\"/>",
      " ID=\"11\" D=\"2\" B=\"AAEC\" S=\"11\"/>",
  };
  // Goes through the rows in turn until the text has 3 MB, so the differing kinds stay mixed along
  // the whole document.
  std::size_t k = 0;
  while (doc.size() < 3 * 1024 * 1024) doc += "<ROW" + rows[k++ % rows.size()];
  doc += "</ROWDATA></DATAPACKET>";
  // The same rows in a document declared UTF-8, whose text is then read as UTF-8.
  const std::string utf8Head = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";
  // The declaration is exchanged and not added. The rows contain é as two UTF-8 bytes, which read
  // as one character here and as two in the first document.
  std::vector<std::string> docs = {doc, utf8Head + doc.substr(std::strlen(kHead))};
  // Rows that cannot be decoded ahead (a reference in a string) long enough for the workers to
  // be given up, then the usual rows, which are read in place from there.
  std::string unclean = doc.substr(0, doc.find("<ROW"));
  while (unclean.size() < 2 * 1024 * 1024) unclean += "<ROW" + rows[1];
  unclean += doc.substr(doc.find("<ROW"));
  docs.push_back(unclean);
  // Damaged copies: a few bytes of the rows replaced, anywhere in them.
  for (int round = 0; round < 8; ++round)
    docs.push_back(damagedRows(doc, "<>/\"= \0&\xFF", 1 + round, 99u + round));
  for (std::size_t d = 0; d < docs.size(); ++d) {
    Reader byValue(docs[d], d % 2 == 0);
    const std::string want = byValue.dump();
    // The row of unreadable values is in these documents too, so it must give nulls and not a
    // failing status. The text shown on failure is cut because the dump is megabytes long.
    if (d < 2) {
      EXPECT_EQ(want.find('!'), std::string::npos) << want.substr(0, 600);
    }
    // With 8 bytes the integers fit but not the longer strings and blobs, with 512 the values of
    // these rows fit, and 2048 adds slack beyond that.
    for (const std::uint32_t room : {8u, 512u, 2048u}) {
      Reader whole(docs[d], d % 2 == 0);
      whole.wholeRowRoom = room;
      const std::string got = whole.dump();
      // Sizes are compared first, and the texts inside ASSERT_TRUE, so that a mismatch does not
      // print two dumps of several megabytes.
      ASSERT_EQ(got.size(), want.size()) << "document " << d << " room " << room;
      ASSERT_TRUE(got == want) << "document " << d << " room " << room;
    }
  }
}

// The row count bound of a long text is the count of the tags still to come.
// A code-page document read in place (single-byte code pages) or converted whole (a double-byte
// one) reads as its UTF-8 form does: non-ASCII column, attribute and parameter names, names that
// rows match, references, and values of every string form, on both row paths.
TEST(XmlReadPath, CodePageDocumentsReadAsTheirUtf8Form) {
  // Three single-byte code pages and one double-byte. In the last, the second byte of a character
  // may lie in the ASCII range, as 5C does here, so the text cannot be searched byte by byte for
  // markup.
  struct Case {
    std::uint32_t codePage;
    std::string letters;  // a few non-ASCII characters of the code page
  } cases[] = {
      {1252, "\xE9\xE8\xFC\x80"},
      {1251, "\xC6\xE8\xEB\x88"},
      {1253, "\xC1\xE1\xF9\xA2"},
      {932, "\x82\xA0\x88\x9F\x95\x5C"},
  };
  for (const Case& c : cases) {
    const std::string& l = c.letters;
    // The letters go into the names of columns, elements, attributes and parameters and into
    // values. The last row has references that are unfinished or malformed, such as &#65x and &am;
    // for those, too, the test asks for the same result in both encodings and fixes no text.
    const std::string doc =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"N" +
        l +
        "\" fieldtype=\"string\" WIDTH=\"40\"/>"
        "<FIELD attrname=\"W" +
        l +
        "\" fieldtype=\"string.uni\" WIDTH=\"40\"/>"
        "<FIELD attrname=\"I\" fieldname=\"F" +
        l +
        "&#233;&amp;\" fieldtype=\"i4\"/>"
        "<FIELD tagname=\"E" +
        l + "\" fieldtype=\"string\" WIDTH=\"40\" L" + l + "=\"v" + l +
        "\"/>"
        "</FIELDS><PARAMS T" +
        l + "=\"t" + l +
        "&#8364;\"/></METADATA><ROWDATA>"
        "<ROW N" +
        l + "=\"a" + l + "&amp;&#233;&#8364;&lt;\" W" + l + "=\"w" + l +
        "&#1046;&#20013;\" I=\"7\"><E" + l + ">e" + l + "&#x41;</E" + l +
        "></ROW>"
        "<ROW N" +
        l + "=\"" + l + l + "\" W" + l + "=\"\" I=\"-1\"><E" + l +
        "/></ROW>"
        "<ROW N" +
        l + "=\"&#65x&#233;&am\" W" + l + "=\"&#233\" I=\"8" + l +
        "\"/>"
        "</ROWDATA></DATAPACKET>";
    std::unique_ptr<char[]> converted;
    std::size_t n = 0;
    bool changed = false;
    // The UTF-8 twin is made from the same bytes. Requiring `changed` makes sure the two documents
    // really differ and that the comparison is not one text against itself.
    ASSERT_TRUE(codePageToUtf8Resolving(c.codePage, doc.data(), doc.size(), converted, n, changed));
    ASSERT_TRUE(changed);
    const std::string utf8Doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + std::string(converted.get(), n);
    // A room of 0 reads value by value, and 64 goes through `readRow`.
    for (const std::uint32_t room : {0u, 64u}) {
      Reader inCodePage(std::string(kHead) + doc, true, c.codePage);
      // This reader gets the code page as well, because 8-bit row values are returned in it even
      // when the document is UTF-8.
      Reader inUtf8(utf8Doc, true, c.codePage);
      inCodePage.wholeRowRoom = room;
      inUtf8.wholeRowRoom = room;
      const std::string expected = inUtf8.dump();
      // The expected side must be free of failures first, or two equal failures would pass as
      // agreement.
      EXPECT_EQ(expected.find('!'), std::string::npos) << expected;
      EXPECT_EQ(inCodePage.dump(), expected) << c.codePage << " room " << room;
    }
  }
}

TEST(XmlReadPath, RowCountOfALongTextCountsEveryTagToCome) {
  std::string doc =
      "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS/>"
      "</METADATA><ROWDATA>";
  std::size_t tags = 0;
  // One tag is counted per round. A third of the rows have a closing tag, which must not count,
  // and the varying run of blanks shifts where the later tags fall.
  for (std::size_t i = 0; doc.size() < 20 * 1024 * 1024; ++i, ++tags)
    doc += i % 3 == 0 ? "<ROW A=\"1\"></ROW>" : "<ROW A=\"12345678\"/>" + std::string(i % 90, ' ');
  doc += "</ROWDATA></DATAPACKET>";
  Reader r(doc);
  std::string out;
  // Reading the metadata is enough: the bound is in place before the first row is taken.
  ASSERT_EQ(r.readLevel(out, 0), 0u);
  EXPECT_EQ(r.state().rowCount, tags + 1);  // and ROWDATA's own
}

}  // namespace
}  // namespace ostrel::xml
