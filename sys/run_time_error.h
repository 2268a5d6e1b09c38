// Run-time errors by their fixed numbers. Every step returns its own as a
// value (an Outcome, a text file's failure); only a field read outside its
// record (RecordBuffer's bounds) and the language's own failures raise one,
// caught once at the top of a run where the error trap runs. And the end of
// a run, which Terminate raises so that tests keep going.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tallyman {

enum RunTimeErrorNumbers : int16_t {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kOutOfStringSpace = 14,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
};

struct RunTimeError : std::runtime_error {
  explicit RunTimeError(int16_t n) : std::runtime_error("run-time error " + std::to_string(n)), number(n) {}
  int16_t number;
  // What the failing step was doing ("ERROR writing TALLYMAN.RPT"), added
  // where that is known; the trap shows it.
  std::string context;
};

// Runs `step`; a run-time error it raises leaves with `context` unless it
// has one already.
template <typename Step>
void InContext(const std::string& context, Step step) {
  try {
    step();
  } catch (RunTimeError& error) {
    if (error.context.empty()) error.context = context;
    throw;
  }
}

// Raised by Terminate: the run is over with this exit status; a signal that
// ended it is re-raised by the entry point after the console is restored.
struct RunEnded {
  int exit_status = 0;
  int signal_number = 0;
};

}  // namespace tallyman
