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
  // The search is limited to the first 512 bytes. Without a closing ?> in them the declaration
  // counts as empty, and so does the result.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                              std::min<std::size_t>(bytes.size(), 512));
  const std::size_t end = text.find("?>");
  const std::string_view decl = text.substr(0, end == std::string_view::npos ? 0 : end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  // The search starts at the word encoding, so the quotes around the version are passed over. With
  // version="1.0" encoding='UTF-8' it stops at the apostrophe, the closing mark must then be an
  // apostrophe as well, and the 5 characters between them are returned.
  std::size_t q = decl.find_first_of("\"'", at);
  if (q == std::string_view::npos) return {};
  const std::size_t close = decl.find(decl[q], q + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(q + 1, close - q - 1));
}

// Being noreturn, it lets the functions below end in a catch block without a return value.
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

// The state behind a Packet. setCalculator gives the engine the address of this object as the
// callback's argument, so it has to stay at one place on the heap: moving a Packet moves the
// pointer to it and leaves the address as it was.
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
  // Has to run right after a load, because the frame holds the packet's bytes only until a save
  // takes them. Whatever is not a binary packet is noted as XML, and the header is decoded only
  // once the bytes are known to be binary.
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
  // Fills the record buffer of an edit: one value per top-level column, calculated ones left to
  // the calculator.
  void fillEdit(ostrel::TDSCursor& cursor, const std::vector<Value>& values,
                std::vector<std::uint8_t>& buffer) const;

  // The calculator, the rows it reads while one engine call runs it, and what it threw there.
  Calculator calculator;
  // Made for the first record the calculator sees in an engine call and dropped by
  // checkCalculated, so it does not outlive the record layout it was made for.
  std::unique_ptr<detail::RowReader> calcReader;
  // Carries an exception past the engine, which itself sees just a failure status.
  std::exception_ptr calcFailure;
  // The engine's calculation callback: fills the calculated fields of a record buffer.
  static ostrel::StatusCode calculate(void* self, std::uint8_t* buffer);
  // Checks the status of an engine call that may have run the calculator: what the calculator
  // threw is raised first.
  void checkCalculated(ostrel::StatusCode s);
};

void Packet::Impl::fillEdit(ostrel::TDSCursor& cursor, const std::vector<Value>& values,
                            std::vector<std::uint8_t>& buffer) const {
  const ostrel::TDatasetContents& ds = contents();
  const std::vector<std::uint32_t> fields = detail::topFields(ds, true);
  std::vector<Value> given = values;
  // Field numbers count from 1 and the descriptors from 0: with top fields 1, 3 and 4, the second
  // value belongs to fieldDescs()[2]. The loop stops at the shorter list, so a wrong number of
  // values reaches fillRecordBuffer as it was given.
  for (std::size_t i = 0; i < given.size() && i < fields.size(); ++i) {
    if (ds.fieldDescs()[fields[i] - 1].bCalculated == 2) given[i].type = ValueType::Unchanged;
  }
  detail::fillRecordBuffer(ds, cursor, fields, given, buffer);
}

ostrel::StatusCode Packet::Impl::calculate(void* self, std::uint8_t* buffer) {
  auto* impl = static_cast<Impl*>(self);
  try {
    const ostrel::TDatasetContents& ds = impl->contents();
    // One engine call may calculate many records, so the reader is kept between them.
    if (!impl->calcReader) impl->calcReader = std::make_unique<detail::RowReader>(ds, true);
    Row row;
    impl->calcReader->bufferRow(buffer, row);
    impl->calculator(row.values);
    const std::vector<std::uint32_t>& fields = impl->calcReader->fields();
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = 0; i < fields.size() && i < row.values.size(); ++i) {
      const ostrel::DSFLDDesc& d = ds.fieldDescs()[fields[i] - 1];
      // The calculator gets the whole row and may change any value in it, but changes to other
      // columns are dropped here and do not reach the record.
      if (d.bCalculated != 2) continue;
      const Value& v = row.values[i];
      if (v.type == ValueType::Null) {
        // A null is stored as a zeroed field with its null flag set to 1; a value, further down,
        // clears the flag to 0.
        std::memset(buffer + d.iFldOffsInRec, 0, static_cast<std::size_t>(d.iFldLen));
        buffer[d.iNullOffsInRec] = 1;
        continue;
      }
      if (!detail::encodeScalar(d, v, scratch))
        throwArgument("The calculated value does not fit its column");
      std::memcpy(buffer + d.iFldOffsInRec, scratch.data(), static_cast<std::size_t>(d.iFldLen));
      buffer[d.iNullOffsInRec] = 0;
    }
    return ostrel::status::kOk;
  } catch (...) {
    // Nothing may be thrown through the engine's own code, so the exception is parked and a
    // failure status stops the call. This also takes in the error raised above for a value that
    // does not fit.
    impl->calcFailure = std::current_exception();
    return ostrel::status::kInvalidParameter;
  }
}

void Packet::Impl::checkCalculated(ostrel::StatusCode s) {
  // The order matters. The reader goes first, so it is dropped on the error paths too. The
  // exchange empties calcFailure, or the next call would raise the same exception again. The
  // status comes last, since after a calculator failure it would only say that a parameter was
  // invalid.
  calcReader.reset();
  if (std::exception_ptr failure = std::exchange(calcFailure, nullptr))
    std::rethrow_exception(failure);
  frame.Check(s);
}

Packet::Packet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the class, because the unique_ptr can destroy an Impl only where that
// type is complete.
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
    // The form describes the packet as it was loaded, while the table is described from the
    // dataset as it stands now, with the edits made since.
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
    // Adopting takes over the reference that ExtractChanges handed out, so the dataset is released
    // once, by its last owner.
    ostrel::RefPtr<ostrel::TDSBASE> delta = ostrel::RefPtr<ostrel::TDSBASE>::adopt(made);
    auto impl = std::make_unique<Impl>(impl_->codePage, false);
    // Adopt reads no packet, so there is nothing to run noteForm on; the change set reports the
    // form of the packet it came from.
    impl->form = impl_->form;
    impl->frame.Adopt(std::move(delta));
    return Packet(std::move(impl));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::Impl::refuseEdits() {
  refuseColumnsOnly();
  // Passing the status through Check raises it with the engine's own text, as if the engine had
  // refused the edit.
  if (contents().isChangeSet()) frame.Check(ostrel::status::kNotApplicable);
}

ostrel::TDSCursor& Packet::Impl::cursorAtRow(std::uint64_t row) {
  ostrel::TDSCursor* cursor = frame.cursor();
  if (!cursor) throw EDatabaseError("The packet is not open", OSTREL2XML_E_INTERNAL);
  // The cursor is put before the first row, so reaching row 0 takes one step and reaching row 4
  // takes five. Starting there makes the result independent of where the last edit left the
  // cursor.
  frame.Check(cursor->GoBeforeFirst());
  // The range test has to come first: it keeps row + 1 within 32 bits. The largest row let through
  // is 2147483646, which gives 2147483647 steps.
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
    // The buffer starts as the engine's blank record, so columns that fillEdit marks as unchanged
    // have a defined content.
    impl_->frame.Check(cursor->BlankRecord(buffer.data()));
    impl_->fillEdit(*cursor, values, buffer);
    impl_->checkCalculated(cursor->InsertRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

void Packet::modify(std::uint64_t row, const std::vector<Value>& values) {
  impl_->refuseEdits();
  try {
    ostrel::TDSCursor& cursor = impl_->cursorAtRow(row);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(impl_->frame.recordSize()));
    // Starting from the stored row lets columns given as unchanged keep their present values.
    impl_->frame.Check(cursor.CopyCurrentRow(buffer.data()));
    impl_->fillEdit(cursor, values, buffer);
    impl_->checkCalculated(cursor.ModifyRow(buffer.data()));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

// Rows are counted among the live ones, so after row 2 is removed the former row 3 is row 2.
// Several rows are best removed from the highest number down.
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
  // The engine's packet length is a signed 32-bit number, so the size is tested before it is
  // narrowed.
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
  // The engine takes this packet by address, so it needs a named object that lives through the
  // call.
  const ostrel::PacketBytes bytes = engineBytes(changeSet);
  impl_->frame.Check(impl_->dataset().ReconcileNested(nullptr, &bytes, nullptr, nullptr, nullptr));
}

void Packet::reconcile(std::span<const std::uint8_t> errorPacket) {
  impl_->refuseColumnsOnly();
  impl_->frame.Check(impl_->dataset().ReconcileChanges(engineBytes(errorPacket), nullptr, nullptr));
}

std::vector<ChangeError> Packet::rejections() const {
  const ostrel::TDatasetContents& ds = impl_->contents();
  std::vector<ChangeError> out;
  // Record numbers start at 1 and nextRecordNumber() is one past the last: with a value of 4,
  // records 1 to 3 are asked. A record without an error gives null and is left out.
  for (std::uint32_t r = 1; r < ds.nextRecordNumber(); ++r) {
    if (const ostrel::ChangeError* e = ds.changeError(r)) out.push_back(detail::changeErrorOf(*e));
  }
  return out;
}

void Packet::addCalculatedColumn(std::string_view name, std::string_view type, std::int32_t width) {
  impl_->refuseColumnsOnly();
  ostrel::DSFLDDesc d{};
  // The name must be shorter than szName, because the zero that ends it comes from the zeroed
  // descriptor and needs a byte of its own.
  if (name.empty() || name.size() >= sizeof d.szName) throwArgument("The column name is not valid");
  std::memcpy(d.szName, name.data(), name.size());
  d.iFldType = detail::fieldTypeOfName(type);
  if (!detail::calculableType(d.iFldType, width, d)) throwArgument("The column type is not valid");
  d.bCalculated = 1;
  impl_->frame.Check(impl_->dataset().AddCalcField(&d));
  // The rows already stored have no value for it yet.
  const ostrel::TDatasetContents& ds = impl_->contents();
  // The new column is the last field, so its number is the field count after AddCalcField: added
  // to a table of 3 fields, it is field 4.
  for (std::uint32_t r = 1; r < ds.nextRecordNumber(); ++r)
    impl_->frame.Check(impl_->dataset().SetFieldNull(nullptr, r, ds.fieldCount(), 1));
  impl_->frame.Reattach();  // the record layout has grown
}

void Packet::setCalculator(Calculator calculator) {
  impl_->refuseColumnsOnly();
  // Stored before the callback is installed, because installing it may already run the calculator
  // over the rows.
  impl_->calculator = std::move(calculator);
  // An empty function means that the caller wants no calculator any more, so the callback is taken
  // out of the engine.
  if (!impl_->calculator) {
    impl_->frame.Check(impl_->dataset().SetCalcCallback(nullptr, nullptr));
    return;
  }
  try {
    impl_->checkCalculated(impl_->dataset().SetCalcCallback(impl_.get(), &Impl::calculate));
  } catch (...) {
    // A calculator that failed is not left installed.
    impl_->calculator = nullptr;
    (void)impl_->dataset().SetCalcCallback(nullptr, nullptr);
    // The caller gets the calculator's own exception, since checkCalculated raised that one before
    // looking at the status.
    throw;
  }
}

void Packet::defineKey(std::string_view name, const std::vector<KeyField>& fields,
                       std::int32_t unique) {
  impl_->refuseColumnsOnly();
  const ostrel::TDatasetContents& ds = impl_->contents();
  ostrel::DSIDXDesc desc{};
  if (name.size() >= sizeof desc.szName) throwArgument("The key name is too long");
  // Tested before the loop, which writes to the descriptor's fixed arrays without a bound of its
  // own.
  if (fields.size() > static_cast<std::size_t>(ostrel::kMaxKeyFields))
    throwArgument("A key has at most 16 columns");
  std::memcpy(desc.szName, name.data(), name.size());
  const std::vector<std::uint32_t> top = detail::topFields(ds, true);
  for (const KeyField& k : fields) {
    std::uint32_t found = 0;
    for (const std::uint32_t f : top) {
      const ostrel::DSFLDDesc& d = ds.fieldDescs()[f - 1];
      // strnlen stops at the end of szName, so a name that fills the array without a closing zero
      // is still read correctly. The comparison is exact, including upper and lower case.
      if (std::string_view(d.szName, strnlen(d.szName, sizeof d.szName)) == k.column) found = f;
    }
    if (found == 0) throwArgument("The key names a column the table does not have");
    // iFields is both the count so far and the next free slot, so the order given by the caller is
    // the order of the key. For field 2 descending and then field 1, iKeyFields begins 2, 1,
    // bDescending begins 1, 0, and iFields ends at 2.
    desc.iKeyFields[desc.iFields] = static_cast<std::int32_t>(found);
    desc.bDescending[desc.iFields] = k.descending ? 1 : 0;
    desc.bCaseInsensitive[desc.iFields] = k.caseInsensitive ? 1 : 0;
    ++desc.iFields;
  }
  desc.bUnique = unique;
  impl_->frame.Check(impl_->dataset().DefineIndex(&desc));
}

void Packet::rows(const std::function<bool(const Row&)>& visit) const {
  try {
    const ostrel::TDatasetContents& ds = impl_->contents();
    const detail::RowReader reader(ds, true);
    Row row;
    // The order is fixed before the first visit. One Row is filled again for every record, so a
    // visitor that wants to keep values has to copy them.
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
  // The conversion to unsigned makes a negative format a very large number, so one comparison
  // refuses both ends.
  if (static_cast<std::uint32_t>(format) > 2)
    throw EDatabaseError("Format code is not supported", OSTREL2XML_E_FORMAT);
  try {
    // Although save is const, the frame behind the pointer changes: a save takes the memory of the
    // loaded packet. Two threads must therefore not save the same Packet at once.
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
    // For format 0 the name counts as well, since the frame applies its ".xml" rule to the path.
    impl_->frame.Save(widePath(path), static_cast<std::uint32_t>(format));
  } catch (const std::bad_alloc&) {
    throwOutOfMemory();
  }
}

const char* version() { return OSTREL2XML_VERSION; }

void commitFile(std::string_view source, std::string_view destination, Format format,
                const OpenOptions& options) {
  // The save comes last, so a failure to open or commit leaves the destination as it was. Options
  // that ask for columns only make the commit throw.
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
  // Saving the change set as binary gives apply one form to deal with, whether the file held
  // binary or XML.
  packet.apply(Packet::open(changeSet, options).save(Format::Binary));
  packet.save(destination, format);
}

std::vector<ChangeError> reconcileFile(std::string_view base, std::string_view errors,
                                       std::string_view destination, Format format,
                                       const OpenOptions& options) {
  Packet packet = Packet::open(base, options);
  packet.reconcile(Packet::open(errors, options).save(Format::Binary));
  packet.save(destination, format);
  // Read from the dataset still in memory, after the file has been written; if the save throws,
  // the caller gets no list.
  return packet.rejections();
}

void changesFile(std::string_view source, std::string_view destination, Format format,
                 const OpenOptions& options) {
  // Both temporary packets live until the end of the statement, so the source is still there while
  // its change set is saved.
  Packet::open(source, options).changes().save(destination, format);
}

}  // namespace ostrel2xml
