// The load and save steps of one conversion.
#include "entry/dataset_frame.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/engine_extensions.hpp"
#include "core/properties.hpp"
#include "engine/class_factory.hpp"
#include "entry/packet_format.hpp"
#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.h"
#include "packet/binary/packet_word.hpp"
#include "platform/codepage.hpp"
#include "platform/file_io.hpp"
#include "platform/status_texts.hpp"

namespace ostrel {
namespace {

using ostrel2xml::EDatabaseError;
using ostrel2xml::EDBClient;

constexpr std::size_t kStatusTextBuffer = 2049;
constexpr char kMissingPacket[] = "Missing data provider or data packet";
constexpr char kArrayCreate[] = "Error creating variant or safe array";

// "Cannot open file "PATH". REASON" and its kin, with the fully expanded path.
std::string fileMessage(const char* verb, std::u16string_view path, const std::string& reason) {
  std::string message = "Cannot ";
  message += verb;
  message += " file \"";
  message += platform::nativePath(platform::expandedPath(path));
  message += "\". ";
  message += reason;
  return message;
}

std::string readFailureReason(int errorNumber) {
  return errorNumber == 0 ? std::string("The file ended before all its bytes were read.")
                          : platform::lastErrorText(errorNumber);
}

[[noreturn]] void throwArrayCreate() {
  throw ostrel2xml::EVariantArrayCreateError(kArrayCreate, OSTREL2XML_E_ARRAY_CREATE);
}

// A memory budget refusal leaves as the engine's own status for it.
[[noreturn]] void throwOverBudget() {
  throw EDBClient(std::string(platform::statusText(status::kNoMemory)), status::kNoMemory);
}

PacketBytes allocatePacket(std::size_t length, platform::MemoryCharge& charge) {
  if (length > static_cast<std::size_t>(INT32_MAX)) throwArrayCreate();
  if (!charge.set(length)) throwOverBudget();
  // Whole packets are large-page buffers, reclaimable: the save may build its packet in these
  // bytes once the load is done with them.
  std::uint8_t* buffer = platform::allocateLargeBuffer(length);
  if (!buffer) throwArrayCreate();
  PacketBytes bytes;
  bytes.adoptReclaimable(buffer, static_cast<std::int32_t>(length));
  return bytes;
}

// Creates an engine object through ClassObjectLookup and its factory; a failure is fatal.
template <class Interface>
void createObject(const Guid& clsid, const Guid& iid, RefPtr<Interface>& out) {
  const HResult hr = createEngineObject(clsid, iid, out);
  if (hr == hresult::kOk && out) return;
  if (hr == hresult::kOutOfMemory)
    throw EDBClient(std::string(platform::statusText(status::kNoMemory)), status::kNoMemory);
  char text[80];
  std::snprintf(text, sizeof text, "Engine object could not be created (result 0x%08X).", hr);
  throw EDBClient(text, hr);
}

// A text attribute value: its bytes up to the first zero.
std::string attributeText(std::uint32_t length, const void* value) {
  if (!value) return {};
  const char* p = static_cast<const char*>(value);
  return std::string(p, strnlen(p, length));
}

// A little-endian integer attribute value of 1 to 4 bytes; 0 for anything else.
std::int32_t attributeInteger(std::uint32_t length, const void* value) {
  if (!value || length == 0 || length > 4) return 0;
  const auto* p = static_cast<const std::uint8_t*>(value);
  std::uint32_t v = 0;
  for (std::uint32_t i = 0; i < length; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  if (length < 4 && (p[length - 1] & 0x80)) v |= ~0u << (8 * length);  // sign-extend
  return static_cast<std::int32_t>(v);
}

// Sends a document's parts to the output file as the engine writes them; the file is written on
// a thread of its own meanwhile.
class FileSink final : public PacketSink {
 public:
  FileSink(platform::AtomicOutputFile& output, std::u16string_view path)
      : writer_(output), path_(path) {}
  bool send(const std::uint8_t* bytes, std::size_t size) override {
    if (errorNumber_ >= 0) return false;
    return writer_.append(bytes, size, &errorNumber_);  // sets the error number on failure
  }
  bool sendBuffer(std::vector<std::uint8_t>& buffer, std::size_t size) override {
    if (errorNumber_ >= 0) return false;
    return writer_.appendBuffer(buffer, size, &errorNumber_);
  }
  // Waits until every part is written.
  void finish() {
    if (errorNumber_ < 0) writer_.finish(&errorNumber_);
  }
  // Raises the write error of a failed part, if one failed.
  void raiseIfFailed() const {
    if (errorNumber_ < 0) return;
    throw ostrel2xml::EWriteError(
        fileMessage("write", path_, platform::lastErrorText(errorNumber_)),
        OSTREL2XML_E_FILE_WRITE);
  }

 private:
  platform::BackgroundFileWriter writer_;
  std::u16string_view path_;
  int errorNumber_ = -1;  // the failed write's error, -1 while none failed
};

// Collects a document's parts in memory as the engine writes them, charged to the conversion's
// memory budget as they come: a packet held in memory is written as a file is (its rows may be
// formatted on workers).
class MemorySink final : public PacketSink {
 public:
  bool send(const std::uint8_t* bytes, std::size_t size) override {
    if (failure_ != Failure::None) return false;
    if (!charge_.set(std::uint64_t{bytes_.size()} + size)) {
      failure_ = Failure::OverBudget;
      return false;
    }
    try {
      bytes_.insert(bytes_.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
      failure_ = Failure::NoMemory;
      return false;
    }
    return true;
  }
  // Raises the error of a part the sink could not hold, if one.
  void raiseIfFailed() const {
    if (failure_ == Failure::OverBudget) throwOverBudget();
    if (failure_ == Failure::NoMemory) throw std::bad_alloc();
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  enum class Failure { None, OverBudget, NoMemory };
  std::vector<std::uint8_t> bytes_;
  platform::MemoryCharge charge_;
  Failure failure_ = Failure::None;
};

}  // namespace

DatasetFrame::DatasetFrame(std::uint32_t codePage) : codePage_(codePage) {}

// Members are released in reverse order: the cursor before the dataset.
DatasetFrame::~DatasetFrame() = default;

void DatasetFrame::Check(StatusCode status) {
  if (isSuccess(status)) return;
  std::string message;
  if (dataset_) {
    char buffer[kStatusTextBuffer] = {};
    dataset_->StatusText(status, buffer);
    buffer[kStatusTextBuffer - 1] = 0;
    std::uint32_t utf8 = 0;
    dataset_->ReadProperty(prop::kUtf8StatusTexts, &utf8);
    if (utf8 != 0 || !platform::convertCodePage(platform::systemAnsiCodePage(),
                                                platform::kCodePageUtf8, buffer, message))
      message = buffer;
  } else {
    message = platform::statusText(status);
  }
  throw EDBClient(std::move(message), status);
}

void DatasetFrame::Close() {
  if (!active_) return;
  active_ = false;
  cursor_.reset();
  dataset_.reset();
  fields_.clear();
  options_ = 0;
}

void DatasetFrame::Load(std::u16string_view path) {
  Close();
  platform::InputFile input;
  int errorNumber = 0;
  if (!input.open(path, &errorNumber)) {
    throw ostrel2xml::EFOpenError(fileMessage("open", path, platform::lastErrorText(errorNumber)),
                                  OSTREL2XML_E_FILE_OPEN);
  }
  struct OpeningFile {
    bool& flag;
    explicit OpeningFile(bool& f) : flag(f) { flag = true; }
    ~OpeningFile() { flag = false; }
  } opening(openingFile_);

  Close();
  packet_.reset();
  packetCharge_.clear();
  if (!input.regular()) {
    // No size to go by: the bytes are read as they come, within the budget and the 32-bit
    // length of a packet.
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool overBudget = false;
    const auto mayGrow = [&](std::size_t n) {
      overBudget = !packetCharge_.set(n);
      return !overBudget;
    };
    if (!input.readToEnd(static_cast<std::size_t>(INT32_MAX), mayGrow, &data, &size,
                         &errorNumber)) {
      packetCharge_.clear();
      if (overBudget) throwOverBudget();
      if (errorNumber == platform::kErrorTooLarge || errorNumber == platform::kErrorNoMemory)
        throwArrayCreate();
      throw ostrel2xml::EReadError(fileMessage("read", path, readFailureReason(errorNumber)),
                                   OSTREL2XML_E_FILE_READ);
    }
    if (size > 0) {
      packet_.adoptReclaimable(data, static_cast<std::int32_t>(size));
    } else {
      std::free(data);
      packetCharge_.clear();
    }
  } else if (const std::int64_t length = input.remaining(); length > 0) {
    if (length > INT32_MAX) throwArrayCreate();
    PacketBytes bytes = allocatePacket(static_cast<std::size_t>(length), packetCharge_);
    // A short read is an error: the packet would otherwise end in bytes the file never held.
    if (!input.readExact(bytes.data(), static_cast<std::size_t>(length), &errorNumber)) {
      throw ostrel2xml::EReadError(fileMessage("read", path, readFailureReason(errorNumber)),
                                   OSTREL2XML_E_FILE_READ);
    }
    packet_ = std::move(bytes);
  }
  input.close();  // before the output is created, so source and destination may be one file
  Open();
}

void DatasetFrame::LoadBytes(std::span<const std::uint8_t> bytes) {
  Close();
  packet_.reset();
  if (!bytes.empty()) {
    PacketBytes copy = allocatePacket(bytes.size(), packetCharge_);
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    packet_ = std::move(copy);
  }
  Open();
}

void DatasetFrame::Open() {
  if (packet_.empty()) throw EDatabaseError(kMissingPacket, OSTREL2XML_E_NO_PACKET);

  createObject(kCLSID_DSBase, kIID_IDSBase, dataset_);
  dataset_->WriteProperty(prop::kCodePage, codePage_);
  dataset_->WriteProperty(prop::kUtf8Strings, 1);
  dataset_->WriteProperty(prop::kUtf8StatusTexts, 1);
  if (metadataOnly_) {
    if (auto* control =
            queryExtension<TDatasetFrameControl>(dataset_.get(), kIID_DatasetFrameControl))
      control->loadMetadataOnly(true);
  }
  Check(dataset_->LoadPacket(packet_, providerEnd_));
  OpenLoaded();
}

void DatasetFrame::Adopt(RefPtr<TDSBASE> dataset) {
  Close();
  packet_.reset();
  dataset_ = std::move(dataset);
  OpenLoaded();
}

void DatasetFrame::OpenLoaded() {
  createObject(kCLSID_DSCursor, kIID_IDSCursor, cursor_);
  Check(cursor_->AttachToDataset(dataset_.get()));

  readOptions();

  DatasetProps cursorProps{};
  Check(cursor_->QueryCursorProps(&cursorProps));
  recordSize_ = cursorProps.iRecBufSize;
  bookmarkSize_ = cursorProps.iBookMarkSize;
  canModify_ = cursorProps.bReadOnly == 0;

  readFields();
  Check(cursor_->DescribeIndexes(1, &currentIndex_));
  Check(cursor_->GoBeforeFirst());
  // No expression compiler exists here: FIELDPROPS never yields default expressions or
  // constraints, so there is nothing to compile and store.
  active_ = true;
  fetchFirstRecord();
}

bool DatasetFrame::findAttribute(std::uint32_t fieldNo, const char* name, std::uint32_t* typeWord,
                                 std::uint32_t* length, const void** value) {
  const char* lookup = name;
  *typeWord = 0;
  *length = 0;
  *value = nullptr;
  return isSuccess(dataset_->FindAttribute(0, fieldNo, &lookup, typeWord, length, value));
}

void DatasetFrame::readOptions() {
  struct Option {
    const char* name;
    std::uint32_t bit;
  };
  static constexpr Option kOptions[] = {{"DISABLE_EDITS", kOptionDisableEdits},
                                        {"DISABLE_INSERTS", kOptionDisableInserts},
                                        {"DISABLE_DELETES", kOptionDisableDeletes},
                                        {"NO_RESET_CALL", kOptionNoResetCall}};
  options_ = 0;
  for (const Option& o : kOptions) {
    std::uint32_t typeWord, length;
    const void* value;
    if (!findAttribute(0, o.name, &typeWord, &length, &value)) continue;
    if (packet_word::typeOf(typeWord) != packet_word::kBool || !value) continue;
    const auto* p = static_cast<const std::uint8_t*>(value);
    for (std::uint32_t i = 0; i < length; ++i) {
      if (p[i] != 0) {
        options_ |= o.bit;
        break;
      }
    }
  }
}

void DatasetFrame::readFields() {
  dataset_->WriteProperty(prop::kCollapsedArrays, 1);  // arrays reported collapsed
  DatasetProps props{};
  Check(dataset_->QueryProps(&props));
  const std::size_t count = props.iFields > 0 ? static_cast<std::size_t>(props.iFields) : 0;
  std::vector<DSFLDDesc> descs(count > 0 ? count : 1);  // never a null buffer
  Check(dataset_->ListFieldDescs(descs.data()));
  descs.resize(count);

  fields_.clear();
  fields_.reserve(descs.size());
  for (std::size_t i = 0; i < descs.size(); ++i) {
    FrameField field;
    field.desc = descs[i];
    field.name.assign(field.desc.szName, strnlen(field.desc.szName, sizeof field.desc.szName));
    const std::uint32_t fieldNo =
        field.desc.iFieldID != 0 ? field.desc.iFieldID : static_cast<std::uint32_t>(i + 1);
    std::uint32_t typeWord, length;
    const void* value;
    // A name that fills the descriptor may be the start of a longer one kept in FIELDNAME.
    if ((field.desc.iFldAttr & faLink) == 0 && field.name.size() == 31 &&
        findAttribute(fieldNo, "FIELDNAME", &typeWord, &length, &value)) {
      field.name = attributeText(length, value);
    }
    if (findAttribute(fieldNo, "ORIGIN", &typeWord, &length, &value))
      field.origin = attributeText(length, value);
    if (findAttribute(fieldNo, "PROVFLAGS", &typeWord, &length, &value))
      field.provFlags = attributeInteger(length, value);
    if (findAttribute(fieldNo, "FIELDPROPS", &typeWord, &length, &value) && value)
      field.fieldProps.assign(static_cast<const std::uint8_t*>(value),
                              static_cast<const std::uint8_t*>(value) + length);
    fields_.push_back(std::move(field));
  }
}

void DatasetFrame::fetchFirstRecord() {
  // What a client presenting the data reads first; nothing here changes what is saved.
  if (recordSize_ <= 0) return;
  platform::MemoryCharge charge;
  if (!charge.set(static_cast<std::uint64_t>(recordSize_))) Check(status::kNoMemory);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(recordSize_));
  if (isFailure(cursor_->StepRows(1))) return;  // an empty dataset ends here
  Check(cursor_->CopyCurrentRow(record.data()));
  std::uint8_t bookmark[64] = {};
  if (bookmarkSize_ > 0 && bookmarkSize_ <= static_cast<std::int32_t>(sizeof bookmark))
    cursor_->TakeBookmark(bookmark);
  std::uint32_t ordinal = 0, rowState = 0;
  cursor_->RowOrdinal(&ordinal);
  cursor_->RowStateOfCurrent(&rowState);
}

void DatasetFrame::WritePacket(std::uint32_t format, PacketSink* sink) {
  if (!cursor_) return;
  dataset_->WriteProperty(prop::kStreamMode, streamModeOf(format));
  // The loaded packet's memory, when nothing else holds it any more, is offered to the save.
  auto* engine = queryExtension<TDatasetFrameControl>(dataset_.get(), kIID_DatasetFrameControl);
  const std::size_t spareSize = packet_ ? static_cast<std::size_t>(packet_.length()) : 0;
  if (std::uint8_t* spare = packet_.reclaim()) {
    if (engine) {
      engine->offerSaveBuffer(spare, spareSize);
    } else {
      std::free(spare);
    }
  }
  packet_.reset();
  packetCharge_.clear();
  if (engine && sink) engine->offerSaveSink(sink);
  PacketBytes out;
  const StatusCode s = dataset_->SavePacket(&out);
  if (engine) engine->offerSaveSink(nullptr);
  Check(s);
  if (out && out.length() < 0) Check(status::kInvalidParameter);
  packet_ = std::move(out);
}

void DatasetFrame::Save(std::u16string_view path, std::uint32_t format) {
  if (!active_ && !dataset_) return;
  // The destination must be writable before the engine is asked for anything; the packet goes
  // to a temporary file beside it that replaces it only when complete.
  platform::AtomicOutputFile output;
  int errorNumber = 0;
  if (!output.create(path, &errorNumber)) {
    throw ostrel2xml::EFCreateError(
        fileMessage("create", path, platform::lastErrorText(errorNumber)),
        OSTREL2XML_E_FILE_CREATE);
  }
  FileSink sink(output, path);
  try {
    WritePacket(formatForDestination(path, format), &sink);
  } catch (const EDBClient&) {
    sink.finish();
    sink.raiseIfFailed();  // a failed write is why the engine gave up
    throw;
  }
  // The parts sent go first; the packet handed over is the rest.
  sink.finish();
  sink.raiseIfFailed();
  if (packet_ &&
      !output.write(packet_.data(), static_cast<std::size_t>(packet_.length()), &errorNumber)) {
    throw ostrel2xml::EWriteError(fileMessage("write", path, platform::lastErrorText(errorNumber)),
                                  OSTREL2XML_E_FILE_WRITE);
  }
  if (active_) packet_.reset();
  if (!output.commit(&errorNumber)) {
    throw ostrel2xml::EWriteError(fileMessage("write", path, platform::lastErrorText(errorNumber)),
                                  OSTREL2XML_E_FILE_WRITE);
  }
}

std::vector<std::uint8_t> DatasetFrame::SaveBytes(std::uint32_t format) {
  if (!active_ && !dataset_) return {};
  MemorySink sink;
  try {
    WritePacket(format, &sink);
  } catch (const EDBClient&) {
    sink.raiseIfFailed();  // a part the sink could not hold is why the engine gave up
    throw;
  }
  // The parts sent go first; the packet handed over is the rest.
  std::vector<std::uint8_t>& bytes = sink.bytes();
  if (packet_ && packet_.length() > 0)
    bytes.insert(bytes.end(), packet_.data(), packet_.data() + packet_.length());
  if (active_) packet_.reset();
  return std::move(bytes);
}

}  // namespace ostrel
