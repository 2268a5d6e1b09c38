// The program's own text files (the balance report and the error log):
// buffered output in the working directory, lines ended by CR LF. The first
// host failure is kept as the run-time error that means the same, nothing
// more is written, and Close gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tallyman {

// The run-time error for a failed host call on a text file.
int16_t RunTimeErrorForErrno(int error_number);
// The run-time error for a file of the program's own that cannot be
// opened: a missing folder is 76, a missing file in one 53.
int16_t RunTimeErrorForOpen(const std::string& path, int error_number);
// A run-time error number in words: "disk full" for 61.
std::string RunTimeErrorMeaning(int16_t number);

class TextFile {
 public:
  // StandardOutput writes to the process's standard output; `name` is then
  // only what it is called.
  enum class Mode { Replace, Append, StandardOutput };
  // How lines are written: as given (code page 437) with CR LF, as a DOS
  // reader expects; or converted to UTF-8 with LF, for a terminal.
  enum class Encoding { Cp437, Utf8 };
  // Opens `name` in the working directory (an existing entry of that name in
  // any case is used); when it cannot, that is its failure (a link as its
  // last part, with LastPart::NoLink, is 75).
  TextFile(const std::string& name, Mode mode, LastPart last, Encoding encoding = Encoding::Cp437);
  // Closes quietly: what was written so far stays in the file.
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  void WriteLine(std::string_view line);
  // Writes what is pending and closes: the run-time error number of the
  // first failure, 0 for none.
  [[nodiscard]] int16_t Close();
  // The run-time error number of the first failure so far, 0 for none.
  int16_t failure() const { return failure_; }
  // The host's error of the write that failed; 0 for none.
  int write_error() const { return write_error_; }

 private:
  void Flush();
  int fd_ = -1;
  int write_error_ = 0;
  int16_t failure_ = 0;
  Encoding encoding_ = Encoding::Cp437;
  std::string pending_;
};

}  // namespace tallyman
