// The DOS file services over the host seam: handles, positioned block
// transfers, record locks, the current directory and the search path. Each
// returns what it did as a FileResult (nothing wrong, or 256 + the DOS error
// code with the file it concerns); they never throw.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tallyman {

// What a front end says while an open waits for a file another program has
// open (on Windows, one shared with none): when the wait begins, with the
// file's name, and when it ends, had or not.
class FileWaitWatcher {
 public:
  virtual ~FileWaitWatcher() = default;
  virtual void FileWaitBegins(const std::string& name) = 0;
  virtual void FileWaitEnds() = 0;
};

struct FileServices {
  FileServices() = default;
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;
  // Handles still open at the end of a run are closed, as DOS closes them
  // when the process ends.
  ~FileServices();

  struct OpenHandle {
    int host_handle = -1;
    std::string name;  // without its folder
  };
  std::map<uint16_t, OpenHandle> handles;
  // The host's seams every service on a handle goes through, taken when the
  // services are made (a test's host is in front by then).
  HostFiles& files = TheFiles();
  HostLocks& locks = TheLocks();
  HostClock& clock = TheClock();
  // The front end's, when it says such waits.
  FileWaitWatcher* wait_watcher = nullptr;
};

// DOS error codes as a FileResult carries them.
namespace ecode {
constexpr int16_t kFileNotFound = 258, kPathNotFound = 259, kTooManyOpenFiles = 260, kAccessDenied = 261,
                  kInvalidHandle = 262, kSharingViolation = 288, kLockViolation = 289, kDiskFull = 295,
                  kCriticalFailure = 339;
}

// How long another program's hold on a BBS file (a record lock, or a file
// open with a sharing mode that denies us) is waited for.
constexpr int kOtherProgramWaitMs = 10'000;

// What a file service did: code 0 when nothing went wrong, else the DOS
// error code, the host's error behind it (for words the code alone cannot
// give: a quota reached is disk full as a code) and the name, without its
// folder, of the file it concerns.
struct FileResult {
  int16_t code = 0;
  int error_number = 0;
  std::string file;
  bool ok() const { return code == 0; }
  bool failed() const { return code != 0; }
  bool is(int16_t dos_code) const { return code == dos_code; }
};

int16_t ECodeForErrno(int error_number);
// The result of a host call on `file` that failed with `error_number`.
FileResult FaultOfErrno(int error_number, std::string file);
// A failure with a DOS code and no host error behind it.
FileResult FaultOfCode(int16_t code, std::string file);
// The code in words, as a sysop reads it: "locked by another program" for 289.
std::string ECodeMeaning(int16_t code);
// The same for a result: "disk quota exceeded" where the host said so.
std::string FaultWords(const FileResult& result);
// A host error (an errno value) in the program's own words, the same on
// every host and in every language: "file not found", "access denied".
std::string HostErrorWords(int error_number);
// The file and the fault in words: "ALLUSERS.DAT: access denied".
std::string FaultText(const FileResult& result);

// How many entries of a folder a DOS name (wildcards allowed) matches.
void CountMatchingFiles(std::string_view name, int16_t& count);
// The current drive (1 for A:) and directory (DOS form, or the host path of
// a folder no drive maps).
void CurrentDirectory(int16_t& drive, std::string& directory);
// Finds `name` in the current folder (directory becomes empty) or in a
// folder of PATH (directory is that folder); not found is code 258. On
// POSIX hosts an empty entry ends the search, as on DOS; on Windows empty
// entries are skipped and quotes taken off. An entry longer than a DOS path is not searched: `too_long` gets it.
[[nodiscard]] FileResult FindOnPath(std::string_view name, std::string& directory, std::vector<std::string>& too_long);

// What an open handle may do.
// ReadWriteAlone denies others the right to write it, where the host can.
enum class FileAccess { ReadOnly, ReadWrite, ReadWriteAlone };
// Opens an existing file; a folder is code 261. A file another program
// holds open with a sharing mode that denies this access (Windows) is code
// 288, tried again for up to wait_ms (an interruption ends the wait).
[[nodiscard]] FileResult OpenFile(FileServices& fs, std::string_view name, FileAccess access, uint16_t& handle,
                                  int wait_ms = 0);
// Closes a handle.
[[nodiscard]] FileResult CloseFile(FileServices& fs, uint16_t handle);
// The size of the file open on `handle`.
[[nodiscard]] FileResult GetFileSize(FileServices& fs, uint16_t handle, int64_t& size);
// Reads up to `count` bytes at a position from the file's start; `count`
// becomes the bytes read (fewer at the end of the file).
[[nodiscard]] FileResult ReadBlock(FileServices& fs, uint16_t handle, int64_t position, uint8_t* buffer,
                                   uint16_t& count);
// Writes `count` bytes at a position; `count` becomes the bytes written,
// and a write cut short is code 295.
[[nodiscard]] FileResult WriteBlock(FileServices& fs, uint16_t handle, int64_t position, const uint8_t* buffer,
                                    uint16_t& count);

// Record locks and durability for the record pass.
enum class LockResult { Locked, Interrupted, Failed };
// A write lock on [offset, offset + length), waiting up to wait_ms for
// another program's lock; a lock not had in time is code 289. `fault`
// says why the lock Failed.
LockResult LockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length, int wait_ms,
                     FileResult& fault);
// Lets a lock go.
[[nodiscard]] FileResult UnlockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length);
// Puts what was written on the disk.
[[nodiscard]] FileResult FlushFile(FileServices& fs, uint16_t handle);
// Starts writing a range to the disk ahead of the flush; it cannot fail.
void StartWriteback(FileServices& fs, uint16_t handle, int64_t offset, int64_t length);
// Whether `name` still leads to the file open on `handle`: false once another
// program has removed or replaced it.
[[nodiscard]] FileResult CheckFileAtPath(FileServices& fs, uint16_t handle, std::string_view name, bool& same);

}  // namespace tallyman
