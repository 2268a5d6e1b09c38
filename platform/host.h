// The host seam: every call the program makes on the host's files, folders
// and terminal goes through one Host, in seven interfaces (files, locks,
// mapping, processes, clock, environment, console), each reached by its own
// accessor. The host's own implementation is in
// the folder of that host (platform/posix/); tests put one of their own in
// front of it to fail a call or watch it. A call that fails returns -1 (or
// false) with errno set, the same numbers on every host, so that the file
// services turn them into the same DOS codes everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace tallyman {

// Whether a symbolic link as a path's last part is followed. The program's
// own files in the current folder are never written through one (a link
// there could lead anywhere); a path the user names is followed.
enum class LastPart { Follow, NoLink };

// How a file is opened. A handle is from 1 to 65,535, as a DOS handle is.
enum class OpenMode {
  Read,              // an existing file, for reading
  ReadNoWait,        // the same, and never waiting in the open (a FIFO)
  ReadWrite,         // an existing file, for reading and writing
  CreateOrTruncate,  // for writing, made when missing, emptied
  CreateOrAppend,    // for writing at its end, made when missing
  CreateNew,         // for writing, a file that must not exist yet
  ReadWriteAlone,    // as ReadWrite, denying others the right to write it where the host can (Windows)
  LockFile,          // for reading and writing, made when missing, never waiting
};

// How much is written before the disk is asked to start on it.
constexpr int64_t kWritebackStep = 1 << 20;

// How much of a file one mapped window holds, and where windows begin in the
// file and in memory: 2 MiB, the largest block the kernel keeps a file's
// cached pages in (a file read back from the disk is cached so). A window
// that holds such a block whole, at an address aligned as the block is, takes
// one fault to write it; a smaller or unaligned one takes a fault a page.
constexpr int64_t kMappedWindowBytes = int64_t{2} << 20;

// A byte-range lock, taken or given back without waiting.
enum class LockKind { Write, Unlock };

// What a path or a handle leads to.
enum class FileKind { Missing, Regular, Folder, Other };

// A window of an open file mapped shared into memory: a store into it is a
// store into the file's own cached bytes, seen at once by every program
// that reads or writes the file with ordinary calls, and written to the disk
// with the file (Sync).
struct MappedWindow {
  int handle = -1;
  int64_t offset = 0;  // of its first byte in the file
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  int slot = -1;  // the host's own record of it
  // Whether [at, at + count) of the file lies inside the window.
  bool Holds(int64_t at, std::size_t count) const {
    return bytes != nullptr && at >= offset && at + static_cast<int64_t>(count) <= offset + length;
  }
};

// Another process that has a file open.
struct OtherProcess {
  std::string name;
  long id = 0;
};

// The other processes that have a file open, as far as the host can tell.
struct FileOpeners {
  std::vector<OtherProcess> processes;
  int64_t unchecked = 0;  // processes the host does not let this one look into
};

// Whether any other process has a file open, as the kernel answers it
// without looking into each process (on Linux a write lease taken and let
// go; on Windows whether a deny-write open gets in, so: open for writing).
enum class OtherOpeners { None, Some, CannotTell };

// Which file a handle or a path leads to.
struct FileIdentity {
  uint64_t device = 0, inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What says a file was written since: its size and when it was last
// modified (in the host's own unit).
struct FileStamp {
  int64_t size = 0, modified = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class HostFamily { Posix, Windows };

// Files by handle and by name, and folders.
class HostFiles {
 public:
  virtual ~HostFiles() = default;

  // Reads and writes move the whole count unless the end of the file or
  // an error stops them. A link refused (LastPart::NoLink) is -1 with
  // errno ELOOP.
  virtual int Open(const std::string& path, OpenMode mode, LastPart last) = 0;
  virtual int Close(int handle) = 0;
  virtual long ReadAt(int handle, void* data, std::size_t count, int64_t offset) = 0;
  virtual long WriteAt(int handle, const void* data, std::size_t count, int64_t offset) = 0;
  // Writes at the file's end, or to a stream (standard output).
  virtual long Write(int handle, const void* data, std::size_t count) = 0;
  virtual int SizeOf(int handle, int64_t& size) = 0;
  virtual int Sync(int handle) = 0;
  virtual int Truncate(int handle, int64_t length) = 0;
  // Starts writing a range to the disk without waiting; a hint, may do
  // nothing. Callers ask it a kWritebackStep at a time.
  virtual void StartWriteback(int handle, int64_t offset, int64_t length) = 0;
  virtual int IdentityOf(int handle, FileIdentity& identity) = 0;
  virtual int KindOf(int handle, FileKind& kind) = 0;

  // By name. KindAt follows links and gives Missing for nothing there;
  // NameExists counts a link that leads nowhere.
  virtual int IdentityAt(const std::string& path, FileIdentity& identity) = 0;
  virtual int StampAt(const std::string& path, FileStamp& stamp) = 0;
  virtual int KindAt(const std::string& path, FileKind& kind) = 0;
  virtual bool NameExists(const std::string& path) = 0;
  // Whether the path's last part is a symbolic link (on Windows, a reparse
  // point).
  virtual bool IsLink(const std::string& path) = 0;
  // Renames, replacing a file at `to`.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Flushes a folder's names to the disk (the renames made in it), so that
  // they outlast a power cut; on Windows each rename is written through
  // already.
  virtual int SyncFolder(const std::string& folder) = 0;
  virtual int Remove(const std::string& path) = 0;
  virtual int ListFolder(const std::string& folder, std::vector<std::string>& names) = 0;
  virtual int CurrentFolder(std::string& path) = 0;
  // The path as it is from any folder: joined to the current folder when
  // relative, with "." and ".." taken out; the path itself when the current
  // folder cannot be had.
  virtual std::string AbsolutePath(const std::string& path) = 0;
};

// Locks: a byte range of an open file, or the whole file held (a lease)
// until no other program has it open.
class HostLocks {
 public:
  virtual ~HostLocks() = default;

  // -1 with errno EAGAIN or EACCES when another program holds the range.
  virtual int Lock(int handle, LockKind kind, int64_t offset, int64_t length) = 0;
  // A write lease on the open file, held until ReleaseLease: granted only
  // while no other descriptor of the file is open anywhere; another
  // process's open then waits until it is let go (or the kernel's
  // lease-break time passes), and LeaseBroken says it came. -1 with errno
  // EAGAIN while another has the file open; EACCES or EPERM for a user who
  // neither owns the file nor may take leases; another where the host or
  // its file system has none.
  virtual int TakeLease(int handle) = 0;
  virtual void ReleaseLease(int handle) = 0;
  virtual bool LeaseBroken() = 0;
  // How long the kernel lets an opener wait for a lease, in seconds.
  virtual int LeaseBreakSeconds() = 0;
};

// Windows of a file mapped into memory.
class HostMapping {
 public:
  virtual ~HostMapping() = default;

  // Whether a file's bytes may be written through a mapping: false on a
  // network filesystem, where another machine writes the file past this
  // machine's cache.
  virtual bool MappingIsSound(int handle) = 0;
  // Maps [offset, offset + length) of the file, which lies inside its size,
  // for reading and writing. The offset is a multiple of kMappedWindowBytes
  // and the length at most that; the window's bytes begin at an address
  // aligned as its offset is, where the host can place them so.
  virtual int MapWindow(int handle, int64_t offset, int64_t length, MappedWindow& window) = 0;
  // Stores bytes at a position of the file inside the window. A store that
  // no longer reaches the file (another program cut it short beneath the
  // window) is caught, never a crash: the count is then the bytes that
  // reached the file, or -1 with errno ENXIO for none.
  virtual long StoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) = 0;
  // Unmaps the window; what was stored stays the file's.
  virtual int Unmap(MappedWindow& window) = 0;
};

// Other processes: who has a file open, who owns it, and this process.
class HostProcesses {
 public:
  virtual ~HostProcesses() = default;

  // Whether any other process has the file at `path` open, asked of the
  // kernel at the cost of a call or two (on Linux, whether a write lease
  // would be granted): Some also when this process has it open already.
  virtual OtherOpeners AnyOtherOpener(const std::string& path) = 0;
  // The other processes that have the file at `path` open, each looked
  // into; -1 when the host cannot tell.
  virtual int OthersWithFileOpen(const std::string& path, FileOpeners& found) = 0;
  // The name of the user who owns the file; empty where the host cannot say.
  virtual std::string OwnerOf(const std::string& path) = 0;

  // This process's number.
  virtual long ProcessId() = 0;
};

// Time: waits and time-outs, and the local time.
class HostClock {
 public:
  virtual ~HostClock() = default;

  // Sleeps, cut short by a signal.
  virtual void Pause(int milliseconds) = 0;
  // A clock that only goes forward, in milliseconds from a point of its
  // own: what every wait and time-out is measured by.
  virtual int64_t MonotonicMs() = 0;
  // The local time, and the local time of day in seconds with their
  // fraction (the DOS timer).
  virtual LocalDateTime LocalNow() = 0;
  virtual double SecondsSinceMidnight() = 0;
};

// The host's ways: its drives and paths, its variables, its family.
class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;

  // Where a DOS drive is when no TALLYMAN_DRIVE_X says: "/" for C: on POSIX
  // (no other drive), the drive itself on Windows; empty for none.
  virtual std::string DriveRoot(char letter) = 0;
  // A folder's name as paths are compared and joined: "/" between names.
  virtual std::string FolderName(const std::string& folder) = 0;
  // A path as the host's own programs write it, for what is said and
  // journaled: as it is on POSIX, with backslashes on Windows.
  virtual std::string NativePath(const std::string& path) = 0;
  // What separates the folders of PATH.
  virtual char PathListSeparator() = 0;
  // Which family of hosts this is, for what follows its users' habits: how
  // PATH is read, how a csv file for a spreadsheet is laid out, what the
  // help's example looks like.
  virtual HostFamily Family() = 0;
  // An environment variable as UTF-8 (Windows keeps it as UTF-16); false
  // when it is not set.
  virtual bool Environment(const std::string& name, std::string& value) = 0;
};

// The standard streams, the arguments and the terminal.
class HostConsole {
 public:
  virtual ~HostConsole() = default;

  // The program's arguments as UTF-8 (Windows gives them as UTF-16), and
  // standard output and error made ready: UTF-8, and LF ends a line.
  virtual std::vector<std::string> Arguments(int argc, char** argv) = 0;
  virtual void PrepareStandardStreams() = 0;
  // Standard output as a handle of its own, closed with Close.
  virtual int StandardOutput() = 0;
  // Writes the text to standard error, all of it unless the stream fails
  // (which nothing can then be told of).
  virtual void WriteError(const std::string& text) = 0;

  // The terminal on standard input and standard error, for the command
  // line's one question.
  virtual bool InputAndErrorAreTerminals() = 0;
  // Whether standard input and standard output are, for the screens.
  virtual bool InputAndOutputAreTerminals() = 0;
  virtual bool ErrorIsTerminal() = 0;
  // Keys one at a time, without echo, until RestoreKeys.
  virtual void RawKeys() = 0;
  virtual void RestoreKeys() = 0;
  // One byte of standard input: 1, 0 at its end, -1 with errno (EINTR for a signal).
  virtual int ReadKey(char& key) = 0;
};

// The whole host: one implementation of every seam, per host. Code reaches
// each seam by its own name (TheFiles() and the rest), so that what a part
// of the program asks of the host is seen where it asks.
class Host : public HostFiles,
             public HostLocks,
             public HostMapping,
             public HostProcesses,
             public HostClock,
             public HostEnvironment,
             public HostConsole {};

// Each seam of the host every call goes through.
HostFiles& TheFiles();
HostLocks& TheLocks();
HostMapping& TheMapping();
HostProcesses& TheProcesses();
HostClock& TheClock();
HostEnvironment& TheEnvironment();
HostConsole& TheConsole();
// Puts a host in front (a test's); nullptr puts the host's own back.
void UseHost(Host* host);
// The host's own implementation, for a test host to pass calls on to.
Host& NativeHost();

}  // namespace tallyman
