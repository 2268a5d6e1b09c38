// The DOS file services over the host seam: handles, positioned block
// transfers, record locks, the current directory and the search path, with
// every result reported through ECode (0, or 256 + the DOS error code) and
// the name of the file it concerns. They never throw.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tallyman {

struct FileServices {
  FileServices() = default;
  FileServices(const FileServices&) = delete;
  FileServices& operator=(const FileServices&) = delete;
  // Handles still open at the end of a run are closed, as DOS closes them
  // when the process ends.
  ~FileServices();

  int16_t ECode = 0;
  // The host's error behind ECode, for words the code alone cannot give
  // (a quota reached is disk full as a code).
  int error_number = 0;
  // The name (without its folder) of the file the last call concerned, so
  // that an error can name it.
  std::string file;
  struct OpenHandle {
    int host_handle = -1;
    std::string name;  // without its folder
  };
  std::map<uint16_t, OpenHandle> handles;
};

// DOS error codes as ECode carries them.
namespace ecode {
constexpr int16_t kFileNotFound = 258, kPathNotFound = 259, kTooManyOpenFiles = 260, kAccessDenied = 261,
                  kInvalidHandle = 262, kLockViolation = 289, kDiskFull = 295, kCriticalFailure = 339;
}

int16_t ECodeForErrno(int error_number);
// Sets ECode (and the error behind it) for a host call that failed.
void SetECodeForErrno(FileServices& fs, int error_number);
// The code in words, as a sysop reads it: "locked by another program" for 289.
std::string ECodeMeaning(int16_t code);
// The same for the file services' last ECode: "disk quota exceeded" where
// the host said so.
std::string ECodeWords(const FileServices& fs);

// How many entries of a folder a DOS name (wildcards allowed) matches.
void CountMatchingFiles(std::string_view name, int16_t& count);
// The current drive (1 for A:) and directory (DOS form, or the host path of
// a folder no drive maps).
void CurrentDirectory(int16_t& drive, std::string& directory);
// Finds `name` in the current folder (directory becomes empty) or in a
// folder of PATH (directory is that folder); not found is ECode 258.
void FindOnPath(FileServices& fs, std::string_view name, std::string& directory);

// What an open handle may do.
enum class FileAccess { ReadOnly, ReadWrite };
// Opens an existing file; a folder is ECode 261.
void OpenFile(FileServices& fs, std::string_view name, FileAccess access, uint16_t& handle);
void CloseFile(FileServices& fs, uint16_t handle);
void GetFileSize(FileServices& fs, uint16_t handle, int64_t& size);
// Reads up to `count` bytes at a position from the file's start; `count`
// becomes the bytes read (fewer at the end of the file).
void ReadBlock(FileServices& fs, uint16_t handle, int64_t position, uint8_t* buffer, uint16_t& count);
// Writes `count` bytes at a position; `count` becomes the bytes written,
// and a write cut short is ECode 295.
void WriteBlock(FileServices& fs, uint16_t handle, int64_t position, const uint8_t* buffer, uint16_t& count);

// Record locks and durability for the record pass.
enum class LockResult { Locked, Interrupted, Failed };
// A write lock on [offset, offset + length), waiting up to wait_ms for
// another program's lock; a lock not had in time is ECode 289.
LockResult LockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length, int wait_ms);
void UnlockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length);
void FlushFile(FileServices& fs, uint16_t handle);
// Starts writing a range to the disk ahead of the flush; sets no ECode.
void StartWriteback(FileServices& fs, uint16_t handle, int64_t offset, int64_t length);
// Whether `name` still leads to the file open on `handle`: false once another
// program has removed or replaced it.
void CheckFileAtPath(FileServices& fs, uint16_t handle, std::string_view name, bool& same);

}  // namespace tallyman
