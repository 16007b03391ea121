// ostrel2xml::Packet: a loaded packet looked at through its dataset: its description and rows
// (packet_tables.cpp), edits, commit, change-set extraction, merge and reconcile, calculated
// columns, and saving.
#include <cstring>
#include <exception>
#include <new>

#include "core/engine_extensions.hpp"
#include "core/properties.hpp"
#include "entry/dataset_frame.hpp"
#include "entry/packet_tables.hpp"
#include "entry/packet_values.hpp"
#include "ostrel2xml/ostrel2xml.hpp"
#include "packet/binary/packet_header.hpp"
#include "platform/codepage.hpp"
#include "platform/status_texts.hpp"

#ifndef OSTREL2XML_VERSION
#define OSTREL2XML_VERSION "0.0.0"
#endif

namespace ostrel2xml {

using detail::throwArgument;

namespace {

// The declared encoding of an XML document's declaration, empty when none.
std::string declaredEncoding(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 512));
  const std::size_t end = text.find("?>");
  const std::string_view decl = text.substr(0, end == std::string_view::npos ? 0 : end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  const std::size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(q + 1, close - q - 1));
}

[[noreturn]] void throwOutOfMemory() {
  throw EDatabaseError(std::string(ostrel::platform::statusText(ostrel::status::kNoMemory)),
                       OSTREL2XML_E_OUT_OF_MEMORY);
}

std::uint32_t codePageOf(const OpenOptions& options) {
  if (!options.codePage) return ostrel::platform::systemAnsiCodePage();
  if (!ostrel::platform::isValidCodePage(*options.codePage)) {
    throw EDatabaseError("Code page " + std::to_string(*options.codePage) + " is not supported",
                         OSTREL2XML_E_CODE_PAGE);
  }
  return *options.codePage;
}

std::u16string widePath(std::string_view path) {
  std::u16string wide;
  ostrel::platform::multiByteToWide(ostrel::platform::kCodePageUtf8, path, wide);
  return wide;
}

}  // namespace

struct Packet::Impl {
  Impl(std::uint32_t cp, bool columns) : frame(cp), codePage(cp), columnsOnly(columns) {
    frame.setMetadataOnly(columns);
  }
  ostrel::DatasetFrame frame;
  std::uint32_t codePage = 0;
  bool columnsOnly = false;
  PacketInfo form;

  ostrel::TDSBASE& dataset() const {
    ostrel::TDSBASE* ds = frame.dataset();
    if (!ds) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
    return *ds;
  }
  const ostrel::TDatasetContents& contents() const {
    const auto* c =
        ostrel::queryExtension<ostrel::TDatasetContents>(&dataset(), ostrel::kIID_DatasetContents);
    if (!c) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
    return *c;
  }
  void noteForm() {
    const std::span<const std::uint8_t> bytes = frame.packetBytes();
    form.bytes = bytes.size();
    if (ostrel::isBinaryPacket(bytes.data(), bytes.size())) {
      const ostrel::PacketHeader h = ostrel::decodePacketHeader(bytes.data());
      form.version = h.version;
      form.subVersion = h.subVersion;
    } else {
      form.xml = true;
      form.encoding = declaredEncoding(bytes);
    }
  }
  // Edits need the rows and a dataset that is not a change set.
  void refuseEdits();
  // The frame's cursor on the row-th live row (from 0) in DEFAULT_ORDER order.
  ostrel::TDSCursor& cursorAtRow(std::uint64_t row);
  void refuseColumnsOnly() const {
    if (columnsOnly) {
      throw EDatabaseError("The packet was opened for its columns only", OSTREL2XML_E_ARGUMENT);
    }
  }
  // Fills the record buffer of an edit: one value per top-level column.
  void fillEdit(ostrel::TDSCursor& cursor, const std::vector<Value>& values,
                std::vector<std::uint8_t>& buffer) const;
};

void Packet::Impl::fillEdit(ostrel::TDSCursor& cursor, const std::vector<Value>& values,
                            std::vector<std::uint8_t>& buffer) const {
  const ostrel::TDatasetContents& ds = contents();
  const std::vector<std::uint32_t> fields = detail::topFields(ds);
  detail::fillRecordBuffer(ds, cursor, fields, values, buffer);
}

Packet::Packet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Packet::Packet(Packet&&) noexcept = default;
Packet& Packet::operator=(Packet&&) noexcept = default;
Packet::~Packet() = default;

Packet Packet::open(std::string_view path, const OpenOptions& options) {
  try {
    auto impl = std::make_unique<Impl>(codePageOf(options), options.columnsOnly);
    impl->frame.Load(widePath(path));
    impl->noteForm();
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

Packet Packet::fromBytes(std::span<const std::uint8_t> bytes, const OpenOptions& options) {
  try {
    auto impl = std::make_unique<Impl>(codePageOf(options), options.columnsOnly);
    impl->frame.LoadBytes(bytes);
    impl->noteForm();
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

PacketInfo Packet::info() const {
  try {
    PacketInfo out = impl_->form;
    detail::describeTable(impl_->contents(), !impl_->columnsOnly, out.table);
    return out;
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::commit() {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().CommitChanges());
}

Packet Packet::changes() const {
  impl_->refuseColumnsOnly();
  try {
    ostrel::TDSBASE* made = nullptr;
    impl_->frame.Check(impl_->dataset().ExtractChanges(&made));
    ostrel::RefPtr<ostrel::TDSBASE> delta = ostrel::RefPtr<ostrel::TDSBASE>::adopt(made);
    auto impl = std::make_unique<Impl>(impl_->codePage, false);
    impl->form = impl_->form;
    impl->frame.Adopt(std::move(delta));
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::Impl::refuseEdits() {
  refuseColumnsOnly();
  if (contents().isChangeSet()) frame.Check(ostrel::status::kNotApplicable);
}

ostrel::TDSCursor& Packet::Impl::cursorAtRow(std::uint64_t row) {
  ostrel::TDSCursor* cursor = frame.cursor();
  if (!cursor) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
  frame.Check(cursor->GoBeforeFirst());
  if (row >= static_cast<std::uint64_t>(INT32_MAX) ||
      cursor->StepRows(static_cast<std::int32_t>(row + 1)) != ostrel::status::kOk) {
    throwArgument("The row number is beyond the rows");
  }
  return *cursor;
}

void Packet::insert(const std::vector<Value>& values) {
  impl_->refuseEdits();
  try {
    ostrel::TDSCursor* cursor = impl_->frame.cursor();
    if (!cursor) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(impl_->frame.recordSize()));
    impl_->frame.Check(cursor->BlankRecord(buffer.data()));
    impl_->fillEdit(*cursor, values, buffer);
    impl_->frame.Check(cursor->InsertRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::modify(std::uint64_t row, const std::vector<Value>& values) {
  impl_->refuseEdits();
  try {
    ostrel::TDSCursor& cursor = impl_->cursorAtRow(row);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(impl_->frame.recordSize()));
    impl_->frame.Check(cursor.CopyCurrentRow(buffer.data()));
    impl_->fillEdit(cursor, values, buffer);
    impl_->frame.Check(cursor.ModifyRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::remove(std::uint64_t row) {
  impl_->refuseEdits();
  impl_->frame.Check(impl_->cursorAtRow(row).DeleteRow());
}

std::uint32_t Packet::savepoint() const {
  std::uint32_t v = 0;
  impl_->frame.Check(impl_->dataset().ReadProperty(ostrel::prop::kSavepoint, &v));
  return v;
}

void Packet::undoToSavepoint(std::uint32_t savepoint) {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().UndoToSavepoint(savepoint));
}

std::uint32_t Packet::changeCount() const {
  std::uint32_t v = 0;
  impl_->frame.Check(impl_->dataset().ReadProperty(ostrel::prop::kChangeCount, &v));
  return v;
}

namespace {

// A caller's packet as the engine takes it.
ostrel::PacketBytes engineBytes(std::span<const std::uint8_t> packet) {
  if (packet.size() > static_cast<std::size_t>(INT32_MAX)) throwArgument("The packet is too large");
  ostrel::PacketBytes bytes;
  if (!ostrel::PacketBytes::allocate(static_cast<std::int32_t>(packet.size()), bytes))
    throwOutOfMemory();
  if (!packet.empty()) std::memcpy(bytes.data(), packet.data(), packet.size());
  return bytes;
}

}  // namespace

void Packet::merge(std::span<const std::uint8_t> newer) {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().MergeRefreshPacket(engineBytes(newer), 0, 0, 0));
}

void Packet::apply(std::span<const std::uint8_t> changeSet) {
  impl_->refuseColumnsOnly();
  const ostrel::PacketBytes bytes = engineBytes(changeSet);
  impl_->frame.Check(impl_->dataset().ReconcileNested(nullptr, &bytes, nullptr, nullptr, nullptr));
}

void Packet::rows(const std::function<bool(const Row&)>& visit) const {
  try {
    const ostrel::TDatasetContents& ds = impl_->contents();
    const detail::RowReader reader(ds);
    Row row;
    for (const std::uint32_t r : detail::orderedRecords(ds)) {
      reader.row(r, row);
      if (!visit(row)) return;
    }
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

std::vector<std::uint8_t> Packet::save(Format format) const {
  impl_->refuseColumnsOnly();
  if (static_cast<std::uint32_t>(format) > 2)
    throw EDatabaseError("Format code is not supported", OSTREL2XML_E_FORMAT);
  try {
    return impl_->frame.SaveBytes(static_cast<std::uint32_t>(format));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::save(std::string_view path, Format format) const {
  impl_->refuseColumnsOnly();
  if (static_cast<std::uint32_t>(format) > 2)
    throw EDatabaseError("Format code is not supported", OSTREL2XML_E_FORMAT);
  try {
    impl_->frame.Save(widePath(path), static_cast<std::uint32_t>(format));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

const char* version() { return OSTREL2XML_VERSION; }

void commitFile(std::string_view source, std::string_view destination, Format format,
                const OpenOptions& options) {
  Packet packet = Packet::open(source, options);
  packet.commit();
  packet.save(destination, format);
}

void mergeFile(std::string_view base, std::string_view newer, std::string_view destination,
               Format format, const OpenOptions& options) {
  Packet packet = Packet::open(base, options);
  // The newer packet read whole and checked as any packet is, then handed over as bytes.
  packet.merge(Packet::open(newer, options).save(Format::Binary));
  packet.save(destination, format);
}

void applyFile(std::string_view base, std::string_view changeSet, std::string_view destination,
               Format format, const OpenOptions& options) {
  Packet packet = Packet::open(base, options);
  packet.apply(Packet::open(changeSet, options).save(Format::Binary));
  packet.save(destination, format);
}

void changesFile(std::string_view source, std::string_view destination, Format format,
                 const OpenOptions& options) {
  Packet::open(source, options).changes().save(destination, format);
}

}  // namespace ostrel2xml