// The temporary-file-and-rename output of the exports.
#include "export/output_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "ostrel2xml/errors.hpp"
#include "ostrel2xml/ostrel2xml.h"

namespace ostrel2xml::exporting {

namespace {

std::string reason(int errorNumber) { return std::strerror(errorNumber); }

[[noreturn]] void throwCreate(const std::string& path, int errorNumber) {
  throw EFCreateError("Cannot create file \"" + path + "\". " + reason(errorNumber),
                      OSTREL2XML_E_FILE_CREATE);
}

[[noreturn]] void throwWrite(const std::string& path, int errorNumber) {
  throw EWriteError("Cannot write file \"" + path + "\". " + reason(errorNumber),
                    OSTREL2XML_E_FILE_WRITE);
}

// The seed is drawn once per process and the counter rises on each call, so calls from several
// threads get different numbers. A name that another process already took is caught in openNew.
std::string candidateBeside(const std::string& destination) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return destination + ".tmp-" + std::to_string(seed) + "-" + std::to_string(++counter);
}

// Opens a new file that did not exist ("x": never one someone else just made).
std::FILE* openNew(const std::string& destination, std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = candidateBeside(destination);
    if (std::FILE* f = std::fopen(path.c_str(), "wbx")) return f;
    // Only a taken name is worth another attempt. Any other error would come back for the next
    // name too, so it is raised at once, and under the destination's name, which the caller knows.
    if (errno != EEXIST) throwCreate(destination, errno);
  }
  throwCreate(destination, EEXIST);
}

}  // namespace

OutputFile::OutputFile(std::string destination) : destination_(std::move(destination)) {
  file_ = openNew(destination_, temporary_);
  // Must come before the first write to the stream. 1 << 20 is a buffer of 1 MiB, so single
  // characters from put seldom cause a system call.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
}

OutputFile::~OutputFile() {
  if (file_) {
    std::fclose(file_);
    std::remove(temporary_.c_str());
  }
}

void OutputFile::commit() {
  // Read before fclose, which may change errno; EIO stands in when a write failed but errno is
  // zero.
  const int errorNumber = failed_ ? (errno ? errno : EIO) : 0;
  std::FILE* f = file_;
  // Cleared before anything can throw, so the destructor neither closes the file twice nor removes
  // it.
  file_ = nullptr;
  // Buffered text may reach the disk only here, so a full disk can first show as a failed close.
  const bool closed = std::fclose(f) == 0;
  if (errorNumber != 0 || !closed) {
    const int e = errorNumber ? errorNumber : errno;
    std::remove(temporary_.c_str());
    throwWrite(destination_, e);
  }
  replaceWith(temporary_, destination_);
}

std::string temporaryPathBeside(const std::string& destination) {
  std::string path;
  std::fclose(openNew(destination, path));  // kept, empty, so that no one else takes the name
  return path;
}

void replaceWith(const std::string& temporary, const std::string& destination) {
  std::error_code ec;
  std::filesystem::rename(temporary, destination, ec);
  if (ec) {
    std::remove(temporary.c_str());
    throwWrite(destination, ec.value());
  }
}

}  // namespace ostrel2xml::exporting
