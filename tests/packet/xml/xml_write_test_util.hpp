// Helpers for the XML writer tests: a packet writer in an XML mode driven by short calls, and
// xmllint run on a written document.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_model.hpp"
#include "packet/binary/ds_datapacket.hpp"
#include "packet/xml/xml_path_factory.hpp"

namespace ostrel::xml::test {

// Drives a DSDATAPACKET through short calls that hand back its status codes, so a test can check a
// refusal as easily as a success. A document is built in order: begin, the columns with their
// attributes, then for each row its state followed by one value per column, and finally take. A
// nested table's columns follow its own column and end with endAttrs; its rows come where its
// value stands in the outer row. The finished text is copied out and, for UTF-8, passed to xmllint
// through a temporary file.
inline constexpr std::uint32_t kModeCodePage = 5;
inline constexpr std::uint32_t kModeUtf8 = 13;

// The descriptor starts zeroed and at most size - 1 characters are copied, so the name stays
// zero-terminated; a longer one is cut.
inline PacketColumnDesc column(const char* name, std::uint32_t word, std::uint16_t attrs = 0) {
  PacketColumnDesc c{};
  std::strncpy(c.name, name, sizeof c.name - 1);
  c.typeWord = word;
  c.attributeWord = attrs;
  return c;
}

// A varying attribute value: the prefix (`prefix` bytes, little-endian length) and the bytes.
inline std::vector<std::uint8_t> varying(std::string_view bytes, int prefix, bool zero = false) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(prefix), 0);
  // The closing zero counts toward the stored length: "Text" with a 2-byte prefix and zero gives
  // 05 00, the four letters and 00, seven bytes in all.
  const std::size_t n = bytes.size() + (zero ? 1 : 0);
  for (int i = 0; i < prefix; ++i)
    v[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  v.insert(v.end(), bytes.begin(), bytes.end());
  if (zero) v.push_back(0);
  return v;
}

class Writer {
 public:
  Writer(std::uint32_t mode, bool utf8Strings = true, std::uint32_t codePage = 1252) : mode_(mode) {
    w_ = RefPtr<DSDATAPACKET>(new DSDATAPACKET);
    w_->setXmlPathFactory(&xmlPathFactory());
    EXPECT_EQ(w_->SetUtf8Strings(utf8Strings), 0u);
    EXPECT_EQ(w_->SetTextMode(mode), 0u);
    EXPECT_EQ(w_->SetCodePage(codePage), 0u);
  }
  // Reaches packet calls that have no shorthand here, such as SetPacketSink or EndNestedRows.
  DSDATAPACKET* operator->() { return w_.get(); }

  StatusCode begin(std::uint16_t columns) { return w_->BeginPacket(3, columns); }
  StatusCode col(const char* name, std::uint32_t word, std::uint16_t attrs = 0) {
    return w_->WriteColumn(column(name, word, attrs));
  }
  StatusCode attr(std::uint32_t scope, const char* name, std::uint32_t word, const void* value,
                  std::uint32_t length) {
    return w_->WriteAttribute(scope, name, word, length, value);
  }
  StatusCode attrI32(std::uint32_t scope, const char* name, std::int32_t v) {
    return w_->WriteAttribute(scope, name, 0x00010004u, 4, &v);
  }
  StatusCode attrU16(std::uint32_t scope, const char* name, std::uint16_t v) {
    return w_->WriteAttribute(scope, name, 0x00020002u, 2, &v);
  }
  // An 8-bit string attribute as the engine passes it: 2-byte prefix, text and zero byte.
  StatusCode attrText(std::uint32_t scope, const char* name, std::string_view text) {
    const auto v = varying(text, 2, true);
    return w_->WriteAttribute(scope, name, 0x00490002u, static_cast<std::uint32_t>(v.size()),
                              v.data());
  }
  // A null name with zero word and length ends the attribute list; after a nested table's columns,
  // this makes the next column belong to the outer level again.
  StatusCode endAttrs(std::uint32_t scope = 1) {
    return w_->WriteAttribute(scope, nullptr, 0, 0, nullptr);
  }
  StatusCode row(std::uint8_t state = 0) { return w_->PutRowValue(ValueKind::Present, 1, &state); }
  StatusCode i32(std::int32_t v) { return w_->PutRowValue(ValueKind::Present, 4, &v); }
  StatusCode i16(std::int16_t v) { return w_->PutRowValue(ValueKind::Present, 2, &v); }
  StatusCode str(std::string_view s) {
    return w_->PutRowValue(ValueKind::Present, static_cast<std::int32_t>(s.size()), s.data());
  }
  StatusCode null() { return w_->PutRowValue(ValueKind::Null, 0, nullptr); }
  // The count takes the place of the column's value. With -1 the number of rows is left open and
  // EndNestedRows closes them; a counted table needs no such call.
  StatusCode nested(std::int32_t count) { return w_->PutRowValue(ValueKind::Present, 4, &count); }

  // Finishes the packet and returns the document; a UTF-8 document must satisfy xmllint.
  std::string take();

 private:
  // Keeps the constructor's mode: a later SetTextMode through operator-> doesn't change whether
  // take runs xmllint.
  std::uint32_t mode_;
  RefPtr<DSDATAPACKET> w_;
};

inline constexpr std::string_view kDeclCodePage = "<?xml version=\"1.0\" standalone=\"yes\"?>  ";
inline constexpr std::string_view kDeclUtf8 =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  ";

// Runs xmllint with `args` on `document` (written to a temporary file); returns its exit status
// and collects its standard output.
inline int xmllint(const std::string& document, const std::string& args, std::string* output) {
  // mkstemp overwrites the X characters in place, so this must be a writable array.
  char path[] = "/tmp/xmlw_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "wb");
  std::fwrite(document.data(), 1, document.size(), f);
  std::fclose(f);
  // The shell parses args, so callers quote expressions themselves; error output is merged into
  // the collected text.
  const std::string command = "xmllint " + args + " " + path + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  std::string text;
  char buf[4096];
  std::size_t n;
  while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // pclose waits for xmllint and yields a wait status, so only zero should be read as success.
  const int rc = p ? pclose(p) : -1;
  std::remove(path);
  if (output) *output = text;
  return rc;
}

inline std::string Writer::take() {
  PacketBytes out;
  const StatusCode s = w_->TakePacket(&out);
  EXPECT_EQ(s, 0u);
  if (s != 0 || !out) return {};
  std::string doc(reinterpret_cast<const char*>(out.data()),
                  static_cast<std::size_t>(out.length()));
  std::string messages;
  // Bit 8 is set in 13 but not in 5, so code-page documents skip this check.
  if (mode_ & 8) {
    EXPECT_EQ(xmllint(doc, "--noout", &messages), 0) << messages << doc;
  }
  return doc;
}

}  // namespace ostrel::xml::test
