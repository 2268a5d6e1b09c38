// The DOS file services over POSIX calls, through the path mapping.
#include "sys/file_services.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/host_io.h"

namespace tallyman {
namespace {

// DOS stops a name at its NUL byte.
std::string_view UpToNul(std::string_view name) {
  auto nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

void SplitFolderAndName(std::string_view dos, std::string& folder, std::string& name) {
  auto cut = dos.find_last_of("/\\");
  if (cut == std::string_view::npos) {
    if (dos.size() >= 2 && dos[1] == ':') {
      folder = std::string(dos.substr(0, 2));
      name = std::string(dos.substr(2));
    } else {
      folder.clear();
      name = std::string(dos);
    }
    return;
  }
  folder = std::string(dos.substr(0, cut + 1));
  name = std::string(dos.substr(cut + 1));
}

// The open handle, which becomes the file the call concerns.
FileServices::OpenHandle* Lookup(FileServices& fs, uint16_t handle) {
  auto it = fs.handles.find(handle);
  if (it == fs.handles.end()) return nullptr;
  fs.file = it->second.name;
  return &it->second;
}

// A DOS or host path's last name.
std::string LastName(std::string_view path) {
  std::size_t at = path.find_last_of("\\/:");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace

FileServices::~FileServices() {
  for (auto& [handle, open] : handles) close(open.fd);
}

int16_t ECodeForErrno(int error_number) {
  switch (error_number) {
    case ENOENT: return ecode::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return ecode::kPathNotFound;
    case EMFILE:
    case ENFILE: return ecode::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return ecode::kAccessDenied;
    case EBADF: return ecode::kInvalidHandle;
    case EAGAIN: return ecode::kLockViolation;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return ecode::kDiskFull;
    default: return ecode::kCriticalFailure;
  }
}

std::string ECodeMeaning(int16_t code) {
  switch (code) {
    case ecode::kFileNotFound: return "file not found";
    case ecode::kPathNotFound: return "path not found";
    case ecode::kTooManyOpenFiles: return "too many open files";
    case ecode::kAccessDenied: return "access denied";
    case ecode::kInvalidHandle: return "invalid handle";
    case ecode::kLockViolation: return "locked by another program";
    case ecode::kDiskFull: return "disk full";
    case ecode::kCriticalFailure: return "input/output error";
    default: return "DOS error " + std::to_string(code > 256 ? code - 256 : code);
  }
}

void GetDosVersion(int16_t& version) { version = 622; }

void CountMatchingFiles(std::string_view name, int16_t& count) {
  count = 0;
  name = UpToNul(name);
  if (name.empty()) return;
  std::string folder, pattern;
  SplitFolderAndName(name, folder, pattern);
  if (pattern.empty()) return;
  std::string host_folder = ".";
  if (!folder.empty()) {
    HostPath mapped = MapDosPath(folder);
    if (mapped.dos_error) return;
    host_folder = mapped.path;
  }
  if (pattern.find_first_of("?*") == std::string::npos) {
    count = FindEntryIgnoringCase(host_folder, pattern).empty() ? 0 : 1;
    return;
  }
  DIR* dir = opendir(host_folder.c_str());
  if (!dir) return;
  std::string collapsed;
  for (char c : pattern) {
    if (c != '*' || collapsed.empty() || collapsed.back() != '*') collapsed.push_back(c);
  }
  int total = 0;
  while (dirent* entry = readdir(dir)) {
    std::string entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (MatchesDosWildcard(collapsed, entry_name) && total < INT16_MAX) ++total;
  }
  closedir(dir);
  count = static_cast<int16_t>(total);
}

void DirectoryOperation(FileServices& fs, int function, int16_t& drive, std::string& path) {
  fs.ECode = 0;
  std::string_view text = UpToNul(path);
  switch (function) {
    case 1:
      if (!path.empty()) {
        // Host paths have no DOS length limit; a working directory under no
        // mapped folder is given as its host path.
        CurrentLocation here = CurrentDriveAndDirectory();
        const std::string& dir = here.mapped ? here.directory : here.host;
        if (path.size() < dir.size() + 1) path.resize(dir.size() + 1, ' ');
        std::copy(dir.begin(), dir.end(), path.begin());
        path[dir.size()] = '\0';
      }
      break;
    case 2: {
      int wanted = drive & 0xFF;
      if (wanted != 0) {
        std::string folder = DriveFolder(static_cast<char>('A' + wanted - 1));
        if (folder.empty() || chdir(folder.c_str()) != 0) {
          fs.ECode = folder.empty() ? 271 : ECodeForErrno(errno);  // 15: invalid drive
          break;
        }
      }
      if (!text.empty()) {
        HostPath mapped = MapDosPath(text);
        if (mapped.dos_error) {
          fs.ECode = ecode::kPathNotFound;
        } else if (chdir(mapped.path.c_str()) != 0) {
          fs.ECode = errno == ENOENT ? ecode::kPathNotFound : ECodeForErrno(errno);
        }
      }
      break;
    }
    case 3:
    case 4:
      if (!text.empty()) {
        HostPath mapped = MapDosPath(text);
        int rc = mapped.dos_error ? -1 : (function == 3 ? mkdir(mapped.path.c_str(), 0777) : rmdir(mapped.path.c_str()));
        if (mapped.dos_error) {
          fs.ECode = ecode::kPathNotFound;
        } else if (rc != 0) {
          fs.ECode = errno == ENOENT ? ecode::kPathNotFound : ECodeForErrno(errno);
        }
      }
      break;
    default: fs.ECode = 1; break;
  }
  drive = static_cast<int16_t>((drive & 0xFF00) | CurrentDriveAndDirectory().drive);
}

void FindOnPath(FileServices& fs, std::string_view name, int16_t attribute, std::string& directory) {
  fs.ECode = ecode::kFileNotFound;
  name = UpToNul(name);
  if (name.empty() || name.size() > 14) return;
  std::string wanted(name);
  auto is_match = [&](const std::string& folder) {
    std::string entry = FindEntryIgnoringCase(folder, wanted);
    if (entry.empty()) return false;
    struct stat st {};
    std::string full = folder == "/" ? "/" + entry : folder + "/" + entry;
    if (stat(full.c_str(), &st) != 0) return false;
    // Attribute 0 asks for ordinary files only; the directory bit adds folders.
    return S_ISREG(st.st_mode) || ((attribute & 0x10) && S_ISDIR(st.st_mode));
  };
  if (is_match(".")) {
    if (!directory.empty()) directory[0] = '\0';
    fs.ECode = 0;
    return;
  }
  const char* path_value = std::getenv("PATH");
  if (!path_value) return;
  std::string_view rest = path_value;
  while (true) {
    auto colon = rest.find(':');
    std::string_view element = rest.substr(0, colon);
    if (element.empty()) return;
    if (element.size() <= 66) {
      HostPath mapped = MapDosPath(element);
      if (!mapped.dos_error && is_match(mapped.path)) {
        for (std::size_t i = 0; i <= element.size() && i < directory.size(); ++i) {
          directory[i] = i < element.size() ? element[i] : '\0';
        }
        fs.ECode = 0;
        return;
      }
    }
    if (colon == std::string_view::npos) return;
    rest.remove_prefix(colon + 1);
  }
}

void OpenFile(FileServices& fs, int function, std::string_view name, int access, int16_t attribute, uint16_t& handle) {
  if (name.empty()) {
    CloseFile(fs, handle);
    return;
  }
  if (function < 0 || function > 3) {
    fs.ECode = 1;
    return;
  }
  fs.ECode = 0;
  fs.file = LastName(UpToNul(name));
  HostPath mapped = MapDosPath(UpToNul(name));
  if (mapped.dos_error) {
    fs.ECode = ecode::kPathNotFound;
    return;
  }
  int flags;
  mode_t mode = 0666;
  if (function == 1) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
    if (attribute & 1) mode = 0444;
  } else {
    switch (access & 7) {
      case 0: flags = O_RDONLY; break;
      case 1: flags = O_WRONLY; break;
      case 2: flags = O_RDWR; break;
      default: fs.ECode = 268; return;  // 12: invalid access code
    }
  }
  int fd = HostOpen(mapped.path, flags, mode);
  if (fd < 0) {
    fs.ECode = ECodeForErrno(errno);
    return;
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    HostClose(fd);
    fs.ECode = ecode::kAccessDenied;
    return;
  }
  if (fd == 0 || fd > UINT16_MAX) {
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    if (moved < 0 || moved > UINT16_MAX) {
      if (moved >= 0) close(moved);
      fs.ECode = ecode::kTooManyOpenFiles;
      return;
    }
    fd = moved;
  }
  FileServices::OpenHandle entry{fd, 0, fs.file};
  if (function == 3) {
    int64_t size = 0;
    if (HostFstatSize(fd, size) != 0) {
      fs.ECode = ECodeForErrno(errno);
      HostClose(fd);
      return;
    }
    entry.pointer = size > 0 ? size - 1 : 0;
  }
  handle = static_cast<uint16_t>(fd);
  fs.handles[handle] = entry;
}

void CloseFile(FileServices& fs, uint16_t handle) {
  fs.ECode = 0;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  int fd = open->fd;
  fs.handles.erase(handle);
  if (HostClose(fd) != 0) fs.ECode = ECodeForErrno(errno);
}

void GetFileSize(FileServices& fs, uint16_t handle, int64_t& size) {
  fs.ECode = 0;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  int64_t found = 0;
  if (HostFstatSize(open->fd, found) != 0) {
    fs.ECode = ECodeForErrno(errno);
    return;
  }
  size = found;
  open->pointer = 0;
}

void TransferBlock(FileServices& fs, uint16_t handle, int mode, int64_t position, uint8_t* buffer, uint16_t& count) {
  if (mode != 0 && mode != 1 && mode != 10 && mode != 11) {
    fs.ECode = 3;
    return;
  }
  fs.ECode = 0;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  int64_t at = position != 0 ? position : open->pointer;
  if (mode == 10 || mode == 11) {
    uint8_t header[7] = {0xFD, 0xFF, 0xFF, 0x00, 0x00, static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
    ssize_t n = mode == 10 ? HostPread(open->fd, header, 7, at) : HostPwrite(open->fd, header, 7, at);
    if (n < 0) {
      fs.ECode = ECodeForErrno(errno);
      return;
    }
    at += n;
    if (mode == 11 && n < 7) {
      open->pointer = at;
      fs.ECode = ecode::kDiskFull;
      return;
    }
  }
  bool reading = mode == 0 || mode == 10;
  ssize_t moved = reading ? HostPread(open->fd, buffer, count, at) : HostPwrite(open->fd, buffer, count, at);
  if (moved < 0) {
    fs.ECode = ECodeForErrno(errno);
    return;
  }
  open->pointer = at + moved;
  if (!reading && moved < count) fs.ECode = ecode::kDiskFull;
  count = static_cast<uint16_t>(moved);
}

LockResult LockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length, int wait_ms) {
  fs.ECode = 0;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return LockResult::Failed;
  }
  // The lock is tried again every 10 ms; each pause sleeps in the kernel and
  // an interruption cuts it short. The clock is read only once a wait begins.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (true) {
    if (HostLockRange(open->fd, F_WRLCK, offset, length) == 0) return LockResult::Locked;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      fs.ECode = ECodeForErrno(errno);
      return LockResult::Failed;
    }
    if (PendingInterrupt() != 0) return LockResult::Interrupted;
    auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + std::chrono::milliseconds(wait_ms);
    if (now >= *deadline) {
      fs.ECode = ecode::kLockViolation;
      return LockResult::Failed;
    }
    timespec pause{0, 10'000'000};
    nanosleep(&pause, nullptr);
  }
}

void UnlockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  if (HostLockRange(open->fd, F_UNLCK, offset, length) != 0) fs.ECode = ECodeForErrno(errno);
}

void FlushFile(FileServices& fs, uint16_t handle) {
  fs.ECode = 0;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  if (HostFsync(open->fd) != 0 && errno != EINVAL) fs.ECode = ECodeForErrno(errno);
}

void StartWriteback(FileServices& fs, uint16_t handle, int64_t offset, int64_t length) {
  if (FileServices::OpenHandle* open = Lookup(fs, handle)) HostStartWriteback(open->fd, offset, length);
}

void CheckFileAtPath(FileServices& fs, uint16_t handle, std::string_view name, bool& same) {
  fs.ECode = 0;
  same = false;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fs.ECode = ecode::kInvalidHandle;
    return;
  }
  FileIdentity held, named;
  if (HostFstatIdentity(open->fd, held) != 0) {
    fs.ECode = ECodeForErrno(errno);
    return;
  }
  HostPath mapped = MapDosPath(UpToNul(name));
  if (mapped.dos_error || HostStatIdentity(mapped.path, named) != 0) return;  // gone
  same = held == named;
}

}  // namespace tallyman
