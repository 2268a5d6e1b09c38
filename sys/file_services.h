// The DOS file services on the host: handles, the file pointer, positioned
// block transfers, directory queries and the search path, with every result
// reported through ECode (0, or 256 + the DOS error code). They never throw.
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
  // The name (without its folder) of the file the last call concerned, so
  // that an error can name it.
  std::string file;
  struct OpenHandle {
    int fd = -1;
    int64_t pointer = 0;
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
// The code in words, as a sysop reads it: "locked by another program" for 289.
std::string ECodeMeaning(int16_t code);

void GetDosVersion(int16_t& version);
void CountMatchingFiles(std::string_view name, int16_t& count);
void DirectoryOperation(FileServices& fs, int function, int16_t& drive, std::string& path);
void FindOnPath(FileServices& fs, std::string_view name, int16_t attribute, std::string& directory);
void OpenFile(FileServices& fs, int function, std::string_view name, int access, int16_t attribute, uint16_t& handle);
void CloseFile(FileServices& fs, uint16_t handle);
void GetFileSize(FileServices& fs, uint16_t handle, int64_t& size);
// Modes: 0 read, 1 write, 10 and 11 the same behind a 7-byte header.
// Position 0 means the current file pointer.
void TransferBlock(FileServices& fs, uint16_t handle, int mode, int64_t position, uint8_t* buffer, uint16_t& count);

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
