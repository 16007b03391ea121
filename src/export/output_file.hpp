// A file written beside its destination under a temporary name and renamed over it when
// complete: a failed export leaves an existing destination as it was and creates none.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ostrel2xml::exporting {

class OutputFile {
 public:
  // Creates the temporary file; raises EFCreateError when it cannot be created.
  explicit OutputFile(std::string destination);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view text) {
    if (!failed_ && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
  }
  void put(char c) {
    if (!failed_ && std::fputc(c, file_) == EOF) failed_ = true;
  }
  // Closes the file and renames it over the destination; raises EWriteError on failure.
  void commit();

  const std::string& destination() const { return destination_; }

 private:
  std::string destination_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool failed_ = false;
};

// A new empty file beside `destination` under a temporary name, for outputs written by a
// library that opens its own file. Raises EFCreateError when the folder cannot be written.
std::string temporaryPathBeside(const std::string& destination);
// Renames `temporary` over `destination`; raises EWriteError on failure (and removes it).
void replaceWith(const std::string& temporary, const std::string& destination);

}  // namespace ostrel2xml::exporting
