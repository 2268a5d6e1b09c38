// Buffered CR LF text output; a host failure is kept as its run-time error number.
#include "sys/text_file.h"

#include <cerrno>

#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/run_time_error.h"

namespace tallyman {
// Gathers text lines into larger host writes and turns host errors into run-time error numbers.
// WriteLine adds converted bytes to pending_, Flush hands them to the host once 8192 or more are
// waiting, and Close sends the rest. A failure in opening, writing or closing lands in failure_,
// where it makes later WriteLine calls do nothing until Close returns it. errno is read straight
// after the failed host call, before another call can change it.
int16_t RunTimeErrorForErrno(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionDenied;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;
    case EIO: return kDeviceIoError;
    case EMFILE:
    case ENFILE: return kTooManyFiles;
    default: return kPathFileAccessError;
  }
}

int16_t RunTimeErrorForOpen(const std::string&, int error_number) {
  // A create that finds no file finds no folder: the path's own, or that of
  // the file a link of that name points to.
  if (error_number == ENOENT) return kPathNotFound;
  return RunTimeErrorForErrno(error_number);
}

std::string RunTimeErrorMeaning(int16_t number) {
  switch (number) {
    case kIllegalFunctionCall: return "illegal function call";
    case kOverflow: return "overflow";
    case kOutOfMemory: return "out of memory";
    case kFileNotFound: return "file not found";
    case kBadFileMode: return "bad file mode";
    case kDeviceIoError: return "device input/output error";
    case kDiskFull: return "disk full";
    case kTooManyFiles: return "too many files";
    case kPermissionDenied: return "permission denied";
    case kPathFileAccessError: return "path or file access error";
    case kPathNotFound: return "path not found";
    default: return "error " + std::to_string(number);
  }
}

TextFile::TextFile(const std::string& name, Mode mode, LastPart last, Encoding encoding) : encoding_(encoding) {
  if (mode == Mode::StandardOutput) {
    fd_ = TheConsole().StandardOutput();
    if (fd_ < 0) failure_ = RunTimeErrorForErrno(errno);
    return;
  }
  const std::string path = WorkingFilePath(name);
  fd_ = TheFiles().Open(path, mode == Mode::Replace ? OpenMode::CreateOrTruncate : OpenMode::CreateOrAppend, last);
  if (fd_ < 0) failure_ = RunTimeErrorForOpen(path, errno);
}

TextFile::~TextFile() {
  if (fd_ < 0) return;
  // Reached with fd_ still open when Close was not called; the result of the write is dropped,
  // since a destructor has no way to return it.
  if (!pending_.empty() && failure_ == 0) TheFiles().Write(fd_, pending_.data(), pending_.size());
  TheFiles().Close(fd_);
}

void TextFile::Flush() {
  if (pending_.empty()) return;
  long n = TheFiles().Write(fd_, pending_.data(), pending_.size());
  // A host that takes fewer bytes than asked sets no errno, so a short write counts as disk full,
  // 61, and write_error_ stays 0.
  const bool short_write = n >= 0 && static_cast<std::size_t>(n) < pending_.size();
  if (n < 0) {
    write_error_ = errno;
    failure_ = RunTimeErrorForErrno(write_error_);
  } else if (short_write) {
    failure_ = kDiskFull;
  }
  // Dropped after a failure too, so that neither Close nor the destructor sends the same bytes
  // again.
  pending_.clear();
}

void TextFile::WriteLine(std::string_view line) {
  if (failure_ != 0) return;
  if (fd_ < 0) {
    failure_ = kBadFileMode;
    return;
  }
  if (encoding_ == Encoding::Utf8) {
    pending_.append(Cp437ToUtf8(std::string(line)));
    pending_.push_back('\n');
  } else {
    pending_.append(line);
    pending_.append("\r\n");
  }
  if (pending_.size() >= 8192) Flush();
}

int16_t TextFile::Close() {
  if (fd_ < 0) return failure_;
  if (failure_ == 0) Flush();
  const int fd = fd_;
  // Cleared first, so that the destructor does not close the descriptor a second time; a WriteLine
  // after this finds no file and, without an earlier failure, gives 54.
  fd_ = -1;
  if (TheFiles().Close(fd) != 0 && failure_ == 0) failure_ = RunTimeErrorForErrno(errno);
  return failure_;
}

}  // namespace tallyman
