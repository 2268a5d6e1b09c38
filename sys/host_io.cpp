// Host calls with fault injection.
#include "sys/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>

#include "platform/interrupts.h"

namespace tallyman {
namespace {

// Wraps the POSIX file calls so that a test can make a chosen one fail, move fewer bytes or meet a
// signal. InjectFault fills a process-wide list, and the wrappers, apart from HostStartWriteback,
// ask TakeFault before the system call; a fault with an errno replaces the real result by -1.
// HostOpen and HostClose keep a table from descriptor to path, through which a fault aimed at one
// file finds calls made by descriptor. The list, the table and the watcher are shared without a
// lock, so callers must not use them from two threads at once.
WriteWatcher& Watcher() {
  static WriteWatcher watcher;
  return watcher;
}

std::vector<InjectedFault>& Faults() {
  static std::vector<InjectedFault> faults;
  return faults;
}

// The paths of the open descriptors, for faults aimed at one file.
std::map<int, std::string>& OpenPaths() {
  // HostOpen adds to this and HostClose takes away, so a descriptor opened by other means has no
  // path here.
  static std::map<int, std::string> paths;
  return paths;
}

// The length test keeps the start of the comparison inside the text. The casts are needed because
// tolower is undefined for a negative char.
bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The fault that fires on this call on `path`, if any.
bool TakeFault(HostCall call, InjectedFault& fired, const std::string& path) {
  auto& faults = Faults();
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (it->call != call && it->call != HostCall::Any) continue;
    if (!it->file.empty() && !EndsWithIgnoringCase(path, it->file)) continue;
    // With nth 3, two matching calls bring it down to 1 and the third fires. The scan goes on
    // after a countdown, so one call can count for several faults, up to the first that fires.
    if (it->nth > 1) {
      --it->nth;
      continue;
    }
    // Copied before the erase, which ends the iterator. A fault kept by from_then_on has its nth
    // at 1 or less and so fires again on the next match.
    fired = *it;
    if (!fired.from_then_on) faults.erase(it);
    if (fired.signal_number != 0) RequestInterrupt(fired.signal_number);
    return true;
  }
  return false;
}

}  // namespace

void InjectFault(const InjectedFault& fault) { Faults().push_back(fault); }
void ClearInjectedFaults() { Faults().clear(); }

void WatchWrites(WriteWatcher watcher) { Watcher() = std::move(watcher); }

// The fault for a call on an open descriptor. With no fault waiting, as
// outside the tests, it costs one test.
bool TakeFault(HostCall call, InjectedFault& fired, int fd) {
  if (Faults().empty()) return false;
  auto it = OpenPaths().find(fd);
  // An empty path matches just the faults that name no file.
  static const std::string kNoPath;
  return TakeFault(call, fired, it == OpenPaths().end() ? kNoPath : it->second);
}

namespace {

// Whether a fault waiting for this call fails it; errno is then set.
template <typename File>
bool Faulted(HostCall call, const File& file) {
  InjectedFault fault;
  // A fault without an errno is still used up and its signal still raised, but the call then goes
  // ahead.
  if (!TakeFault(call, fault, file) || !fault.error) return false;
  errno = fault.error;
  return true;
}

}  // namespace

int HostOpen(const std::string& path, int flags, mode_t mode) {
  if (Faulted(HostCall::Open, path)) return -1;
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from programs started by exec.
    fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) OpenPaths()[fd] = path;
  return fd;
}

int HostClose(int fd) {
  InjectedFault fault;
  bool failed = TakeFault(HostCall::Close, fault, fd) && fault.error;
  // Forgotten before the close, because the system may hand the same number to the next open.
  OpenPaths().erase(fd);
  if (failed) {
    // The descriptor is really closed even when a failure is injected, so tests do not leak it.
    // errno is set afterwards, as close may change it.
    close(fd);
    errno = fault.error;
    return -1;
  }
  return close(fd);
}

namespace {

// Moves the whole count unless the end of the file or an error stops it.
template <typename Step>
ssize_t TransferAll(HostCall call, int fd, std::size_t count, Step step) {
  InjectedFault fault;
  if (TakeFault(call, fault, fd)) {
    if (fault.error) {
      errno = fault.error;
      return -1;
    }
    // The limit holds for the whole transfer, not for one step: 512 bytes asked for with a
    // short_count of 100 move 100 in all.
    if (fault.short_count >= 0 && static_cast<std::size_t>(fault.short_count) < count) {
      count = static_cast<std::size_t>(fault.short_count);
    }
  }
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = step(done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already moved are reported rather than the error, so a caller sees a short count; -1
      // means that nothing was moved.
      if (done > 0) break;
      return -1;
    }
    // A step that moves nothing is the end of the file when reading; going on would loop without
    // progress.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t HostPread(int fd, void* data, std::size_t count, int64_t offset) {
  return TransferAll(HostCall::Read, fd, count, [&](std::size_t done, std::size_t left) {
    // The offset advances with the bytes done, so a read cut short resumes where it stopped. The
    // descriptor's own position is not touched.
    return pread(fd, static_cast<char*>(data) + done, left, static_cast<off_t>(offset + done));
  });
}

ssize_t HostPwrite(int fd, const void* data, std::size_t count, int64_t offset) {
  // Told before the fault is taken, so a write that then fails or is cut short is seen too, with
  // the full count asked for.
  if (Watcher()) {
    auto it = OpenPaths().find(fd);
    Watcher()(it == OpenPaths().end() ? std::string{} : it->second, offset, count);
  }
  return TransferAll(HostCall::Write, fd, count, [&](std::size_t done, std::size_t left) {
    return pwrite(fd, static_cast<const char*>(data) + done, left, static_cast<off_t>(offset + done));
  });
}

// Writes at the descriptor's own position, which the system advances, so done moves the buffer
// alone. The write watcher is not told.
ssize_t HostWrite(int fd, const void* data, std::size_t count) {
  return TransferAll(HostCall::Write, fd, count, [&](std::size_t done, std::size_t left) {
    return write(fd, static_cast<const char*>(data) + done, left);
  });
}

int HostFstatSize(int fd, int64_t& size) {
  if (Faulted(HostCall::Stat, fd)) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  size = st.st_size;
  return 0;
}

namespace {

// A stat of either kind, through the seam, as the identity of the file.
template <typename File, typename Stat>
int IdentityFrom(const File& file, FileIdentity& identity, Stat stat_call) {
  // A path or a descriptor picks the matching TakeFault, so one body serves both callers.
  if (Faulted(HostCall::Stat, file)) return -1;
  struct stat st {};
  if (stat_call(st) != 0) return -1;
  identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return 0;
}

}  // namespace

int HostFstatIdentity(int fd, FileIdentity& identity) {
  return IdentityFrom(fd, identity, [&](struct stat& st) { return fstat(fd, &st); });
}

int HostStatIdentity(const std::string& path, FileIdentity& identity) {
  // stat follows symbolic links, so the identity is that of the file a link leads to.
  return IdentityFrom(path, identity, [&](struct stat& st) { return stat(path.c_str(), &st); });
}

namespace {

FileKind KindOf(const struct stat& st) { return S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Other; }

}  // namespace

int HostStatKind(const std::string& path, FileKind& kind) {
  if (Faulted(HostCall::Stat, path)) return -1;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A missing name or folder is an answer, so the call succeeds with Missing. Another error,
    // such as EACCES, leaves the kind unknown and stays a failure.
    if (errno != ENOENT && errno != ENOTDIR) return -1;
    kind = FileKind::Missing;
    return 0;
  }
  kind = KindOf(st);
  return 0;
}

int HostFstatKind(int fd, FileKind& kind) {
  if (Faulted(HostCall::Stat, fd)) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) return -1;
  kind = KindOf(st);
  return 0;
}

int HostRename(const std::string& from, const std::string& to) {
  if (Faulted(HostCall::Rename, from)) return -1;
  return rename(from.c_str(), to.c_str());
}

int HostRemove(const std::string& path) {
  if (Faulted(HostCall::Remove, path)) return -1;
  // Takes away the name; a file still open lives on until its last descriptor is closed.
  return unlink(path.c_str());
}

int HostFsync(int fd) {
  if (Faulted(HostCall::Sync, fd)) return -1;
  return fsync(fd);
}

int HostFtruncate(int fd, int64_t length) {
  if (Faulted(HostCall::Truncate, fd)) return -1;
  return ftruncate(fd, static_cast<off_t>(length));
}

void HostStartWriteback(int fd, int64_t offset, int64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

int HostLockRange(int fd, short type, int64_t offset, int64_t length) {
  if (Faulted(HostCall::Lock, fd)) return -1;
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  // A length of 0 would lock from the offset to the end of the file, however far it grows.
  lock.l_len = static_cast<off_t>(length);
#ifdef F_OFD_SETLK
  // Such a lock belongs to the open file, so closing another descriptor of the same file does not
  // drop it. The call requires l_pid to be 0, which the braces above see to.
  return fcntl(fd, F_OFD_SETLK, &lock);
#else
  // These locks belong to the process: two descriptors within it do not block each other, and
  // closing either one drops its locks on the file.
  return fcntl(fd, F_SETLK, &lock);
#endif
}

}  // namespace tallyman
