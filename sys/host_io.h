// The host calls under the file services and the text files, with the seam
// where tests inject faults: the n-th call of a kind fails with a given errno
// or moves fewer bytes than asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tallyman {

enum class HostCall { Open, Read, Write, Close, Stat, Lock, Sync, Truncate, Rename, Remove, Any };

struct InjectedFault {
  HostCall call = HostCall::Any;
  int nth = 1;               // the n-th matching call from now, 1 for the next
  int error = 0;             // errno to fail with; 0 for a short transfer
  long short_count = -1;     // bytes to move instead of all, when error is 0
  int signal_number = 0;     // a signal that arrives during the call
  // Only calls on a file whose name ends so (in any case) count; empty for
  // every call, whatever the file.
  std::string file = {};
  // Once it has fired, it fires on every matching call from then on.
  bool from_then_on = false;
};

// Faults waiting to fire; tests add them, every host call consults them.
void InjectFault(const InjectedFault& fault);
void ClearInjectedFaults();

// Sees every positioned write as it is asked (the file's path, the offset
// and the byte count), so that a test can tell what is written; empty for
// none.
using WriteWatcher = std::function<void(const std::string& path, int64_t offset, std::size_t count)>;
void WatchWrites(WriteWatcher watcher);

int HostOpen(const std::string& path, int flags, mode_t mode = 0666);
int HostClose(int fd);
ssize_t HostPread(int fd, void* data, std::size_t count, int64_t offset);
ssize_t HostPwrite(int fd, const void* data, std::size_t count, int64_t offset);
ssize_t HostWrite(int fd, const void* data, std::size_t count);
int HostFstatSize(int fd, int64_t& size);
int HostFsync(int fd);
int HostFtruncate(int fd, int64_t length);
// Starts writing a range of a file to the disk without waiting for it, so
// that the flush at the end finds less to do; where the host cannot, it
// does nothing. A hint only: the flush still decides durability.
void HostStartWriteback(int fd, int64_t offset, int64_t length);
// Which file a descriptor or a path leads to.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
int HostFstatIdentity(int fd, FileIdentity& identity);
int HostStatIdentity(const std::string& path, FileIdentity& identity);
// A byte-range lock (F_WRLCK, F_RDLCK or F_UNLCK) without waiting: -1 with
// errno EAGAIN or EACCES when another program holds the range.
int HostLockRange(int fd, short type, int64_t offset, int64_t length);
// Renames a file, replacing one at `to`; faults aim at `from`.
int HostRename(const std::string& from, const std::string& to);
// Removes a name from its folder.
int HostRemove(const std::string& path);
// What a path or an open descriptor leads to: nothing, a regular file, or
// anything else (a folder, a FIFO, a device).
enum class FileKind { Missing, Regular, Other };
int HostStatKind(const std::string& path, FileKind& kind);
int HostFstatKind(int fd, FileKind& kind);

}  // namespace tallyman
