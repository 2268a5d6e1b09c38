// The DOS file services over the host seam, through the path mapping: open,
// read, write, lock and close by DOS handle, each returning its FileResult.
#include "sys/file_services.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "platform/host.h"

namespace tallyman {
namespace {

// DOS stops a name at its NUL byte.
std::string_view UpToNul(std::string_view name) {
  // The view returned shares the caller's characters and copies nothing. A name of "A", NUL, "B"
  // gives "A"; a name with no NUL comes back whole.
  auto nul = name.find('\0');
  return nul == std::string_view::npos ? name : name.substr(0, nul);
}

// The folder keeps its closing separator or drive colon, so folder and name joined give the input
// again: "C:\BBS\*.DAT" splits into "C:\BBS\" and "*.DAT", and "C:X.DAT" into "C:" and "X.DAT". A
// name with neither leaves the folder empty.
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

// The longest folder a DOS PATH entry may name.
constexpr std::size_t kLongestPathEntry = 66;

// How often a lock another program holds is tried again while waiting.
constexpr int kLockRetryMs = 10;

// The open handle, or nullptr.
FileServices::OpenHandle* Lookup(FileServices& fs, uint16_t handle) {
  // The pointer leads into the map itself. Adding other handles does not move the entry, but
  // erasing this one ends it, which is why CloseFile copies what it needs first.
  auto it = fs.handles.find(handle);
  return it == fs.handles.end() ? nullptr : &it->second;
}

// What an unknown handle is.
FileResult NoSuchHandle() { return FaultOfCode(ecode::kInvalidHandle, {}); }

// A DOS or host path's last name.
std::string LastName(std::string_view path) {
  // The colon counts as a separator too, so "C:X.DAT" gives "X.DAT". A path that ends in a
  // separator gives an empty name, and FaultText then leaves out its prefix.
  std::size_t at = path.find_last_of("\\/:");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

}  // namespace

FileServices::~FileServices() {
  // CloseFile erases what it closes, so no handle met here has been closed by it before. The
  // result of Close is dropped, since a destructor has no caller to hand it to.
  for (auto& [handle, open] : handles) files.Close(open.host_handle);
}

// Several host errors share one DOS code, so the way back is lost: EROFS and EISDIR both become
// 261. FaultOfErrno keeps the errno beside the code for that reason.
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
    // EBUSY is the one error for which OpenFile tries again; the 288 made here is what its caller
    // sees once the wait is over.
    case EBUSY: return ecode::kSharingViolation;
    case EAGAIN: return ecode::kLockViolation;
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return ecode::kDiskFull;
    default: return ecode::kCriticalFailure;
  }
}

// The errno has to be passed in, not read here, because building the file argument or cleaning up
// beforehand could change it.
FileResult FaultOfErrno(int error_number, std::string file) {
  return {ECodeForErrno(error_number), error_number, std::move(file)};
}

// The zero error_number makes FaultWords fall back to the words of the code alone.
FileResult FaultOfCode(int16_t code, std::string file) { return {code, 0, std::move(file)}; }

std::string FaultWords(const FileResult& result) {
#ifdef EDQUOT
  // A full disk and a reached quota are both code 295, so only the errno kept in the result tells
  // them apart.
  if (result.code == ecode::kDiskFull && result.error_number == EDQUOT) return "disk quota exceeded";
#endif
  return ECodeMeaning(result.code);
}

// Finer than the words of a DOS code: EROFS is "read-only disk" here, while its code 261 reads
// "access denied". An errno without a case of its own gets the same words as EIO.
std::string HostErrorWords(int error_number) {
  switch (error_number) {
    case ENOENT: return "file not found";
    case ENOTDIR: return "path not found";
    case ENAMETOOLONG: return "name too long";
    case EACCES:
    case EPERM: return "access denied";
    case EROFS: return "read-only disk";
    case EISDIR: return "not a regular file";
    case EEXIST: return "file exists";
    case ELOOP: return "is a symbolic link";
    case EBUSY:
    case ETXTBSY: return "in use by another program";
    case EAGAIN: return "locked by another program";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EBADF: return "invalid handle";
    case ENOSPC: return "disk full";
#ifdef EDQUOT
    case EDQUOT: return "disk quota exceeded";
#endif
    case EFBIG: return "file too large";
    case EPIPE: return "broken pipe";
    case ENXIO: return "no such device";
    case EINVAL: return "invalid argument";
    case ENOMEM: return "out of memory";
    case EIO:
    default: return "input/output error";
  }
}

std::string FaultText(const FileResult& result) {
  return (result.file.empty() ? std::string{} : result.file + ": ") + FaultWords(result);
}

std::string ECodeMeaning(int16_t code) {
  switch (code) {
    case ecode::kFileNotFound: return "file not found";
    case ecode::kPathNotFound: return "path not found";
    case ecode::kTooManyOpenFiles: return "too many open files";
    case ecode::kAccessDenied: return "access denied";
    case ecode::kInvalidHandle: return "invalid handle";
    case ecode::kSharingViolation: return "in use by another program";
    case ecode::kLockViolation: return "locked by another program";
    case ecode::kDiskFull: return "disk full";
    case ecode::kCriticalFailure: return "input/output error";
    // Codes above 256 lose that offset, so 277 reads "DOS error 21"; 256 and below are shown as
    // they stand.
    default: return "DOS error " + std::to_string(code > 256 ? code - 256 : code);
  }
}

void CountMatchingFiles(std::string_view name, int16_t& count) {
  // Zeroed before the checks, so each early return reports no match. A folder that cannot be
  // mapped or listed therefore looks the same as one without matches.
  count = 0;
  name = UpToNul(name);
  if (name.empty()) return;
  std::string folder, pattern;
  SplitFolderAndName(name, folder, pattern);
  if (pattern.empty()) return;
  // A name without a folder part is looked for in the current folder.
  std::string host_folder = ".";
  if (!folder.empty()) {
    HostPath mapped = MapDosPath(folder);
    if (mapped.dos_error) return;
    host_folder = mapped.path;
  }
  // Without a wildcard the answer is 0 or 1, even where a case-sensitive host holds two entries
  // that differ in case alone.
  if (pattern.find_first_of("?*") == std::string::npos) {
    count = FindEntryIgnoringCase(host_folder, pattern).empty() ? 0 : 1;
    return;
  }
  std::vector<std::string> names;
  if (TheFiles().ListFolder(host_folder, names) != 0) return;
  // A run of stars matches just what one star does, so "A**.D*" is matched as "A*.D*", which
  // spares the matcher needless work.
  std::string collapsed;
  for (char c : pattern) {
    if (c != '*' || collapsed.empty() || collapsed.back() != '*') collapsed.push_back(c);
  }
  int total = 0;
  for (const std::string& entry_name : names) {
    // The host's entries for the folder itself and its parent would otherwise be counted by a
    // pattern such as "*".
    if (entry_name == "." || entry_name == "..") continue;
    // The total stops at 32767, so the narrowing to int16_t below cannot change it.
    if (MatchesDosWildcard(collapsed, entry_name) && total < INT16_MAX) ++total;
  }
  count = static_cast<int16_t>(total);
}

void CurrentDirectory(int16_t& drive, std::string& directory) {
  // Host paths have no DOS length limit; a working directory under no
  // mapped folder is given as its host path.
  CurrentLocation here = CurrentDriveAndDirectory();
  drive = static_cast<int16_t>(here.drive);
  directory = here.mapped ? here.directory : here.host;
}

FileResult FindOnPath(std::string_view name, std::string& directory, std::vector<std::string>& too_long) {
  name = UpToNul(name);
  // The caller names what it looked for; the fault names no file.
  const FileResult not_found = FaultOfCode(ecode::kFileNotFound, {});
  // The name is looked up as a single folder entry; an empty one or one of more than 14 characters
  // is not found without a look at the disk.
  if (name.empty() || name.size() > 14) return not_found;
  std::string wanted(name);
  auto is_match = [&](const std::string& folder) {
    // The entry comes back as the folder spells it, and that spelling goes into the full path,
    // since a case-sensitive host would not find the name as the caller typed it.
    std::string entry = FindEntryIgnoringCase(folder, wanted);
    if (entry.empty()) return false;
    // The root already ends in a slash, so adding another would give "//" and the entry.
    std::string full = folder == "/" ? "/" + entry : folder + "/" + entry;
    // Only an ordinary file counts.
    FileKind kind = FileKind::Missing;
    return TheFiles().KindAt(full, kind) == 0 && kind == FileKind::Regular;
  };
  if (is_match(".")) {
    directory.clear();
    return {};
  }
  std::string path_value;
  if (!TheEnvironment().Environment("PATH", path_value)) return not_found;
  const char separator = TheEnvironment().PathListSeparator();
  const bool windows_rules = TheEnvironment().Family() == HostFamily::Windows;
  std::string_view rest = path_value;
  while (true) {
    auto colon = rest.find(separator);
    std::string element(rest.substr(0, colon));
    // Quotes go before the tests for empty and too long, so an element of two quotes counts as
    // empty and quotes do not add to the length.
    if (windows_rules) element.erase(std::remove(element.begin(), element.end(), '"'), element.end());
    if (element.empty() && !windows_rules) return not_found;
    // 66 characters are still searched; 67 go to too_long and the search moves on. The list is
    // added to, not cleared, and may hold entries even when a later folder has the file.
    if (element.size() > kLongestPathEntry) {
      too_long.push_back(element);
    } else if (!element.empty()) {
      HostPath mapped = MapDosPath(element);
      if (!mapped.dos_error && is_match(mapped.path)) {
        // The caller gets the folder as PATH writes it, less the quotes on Windows, not the host
        // path it was mapped to.
        directory = element;
        return {};
      }
    }
    // The last element has no separator after it. Without this return, npos + 1 would wrap to 0
    // and the same element would be searched for ever.
    if (colon == std::string_view::npos) return not_found;
    rest.remove_prefix(colon + 1);
  }
}

FileResult OpenFile(FileServices& fs, std::string_view name, FileAccess access, uint16_t& handle, int wait_ms) {
  // Taken before the mapping, so that a path that cannot be mapped still gives a fault with the
  // file's name.
  std::string file = LastName(UpToNul(name));
  HostPath mapped = MapDosPath(UpToNul(name));
  if (mapped.dos_error) return FaultOfCode(ecode::kPathNotFound, file);
  const OpenMode mode = access == FileAccess::ReadOnly    ? OpenMode::Read
                        : access == FileAccess::ReadWrite ? OpenMode::ReadWrite
                                                          : OpenMode::ReadWriteAlone;
  int opened = fs.files.Open(mapped.path, mode, LastPart::Follow);
  // Another program's hold is waited for as a locked record is: tried again
  // every 10 ms, the clock read only once the wait begins.
  std::optional<int64_t> deadline;
  while (opened < 0 && errno == EBUSY && PendingInterrupt() == 0) {
    const int64_t now = fs.clock.MonotonicMs();
    // With wait_ms 0 the deadline equals now and the loop ends after the first try, though the
    // watcher still hears a begin and an end. With 25, pauses of exactly 10 ms put the tries at 0,
    // 10, 20 and 30, as the deadline is tested before a pause and not after it.
    if (!deadline) {
      deadline = now + wait_ms;
      if (fs.wait_watcher) fs.wait_watcher->FileWaitBegins(file);
    }
    if (now >= *deadline) break;
    fs.clock.Pause(kLockRetryMs);
    opened = fs.files.Open(mapped.path, mode, LastPart::Follow);
  }
  // Saved before the watcher is called, because whatever the front end does there may change
  // errno.
  const int open_error = errno;
  // A deadline exists just when FileWaitBegins was due, so the two calls come in pairs.
  if (deadline && fs.wait_watcher) fs.wait_watcher->FileWaitEnds();
  if (opened < 0) return FaultOfErrno(open_error, file);
  FileKind kind = FileKind::Missing;
  // Asked of the open handle and not of the path, so the answer is about the file actually opened.
  // If the kind cannot be told, the open still stands.
  if (fs.files.KindOf(opened, kind) == 0 && kind == FileKind::Folder) {
    fs.files.Close(opened);
    return FaultOfCode(ecode::kAccessDenied, file);
  }
  // The DOS handle is the host's number in 16 bits; host calls go on using the full value kept in
  // the entry. The caller's handle is left alone on the failures above.
  handle = static_cast<uint16_t>(opened);
  fs.handles[handle] = {opened, file};
  return {};
}

FileResult CloseFile(FileServices& fs, uint16_t handle) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  // The host handle and the name are taken out first, because the erase destroys the entry. The
  // erase comes before the close, so the DOS handle is gone even when the close fails, and a
  // second CloseFile gives 262.
  const int host_handle = open->host_handle;
  std::string file = std::move(open->name);
  fs.handles.erase(handle);
  if (fs.files.Close(host_handle) != 0) return FaultOfErrno(errno, file);
  return {};
}

FileResult GetFileSize(FileServices& fs, uint16_t handle, int64_t& size) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  int64_t found = 0;
  // Read into a local first, so a failure leaves the caller's size as it was.
  if (fs.files.SizeOf(open->host_handle, found) != 0) return FaultOfErrno(errno, open->name);
  size = found;
  return {};
}

FileResult ReadBlock(FileServices& fs, uint16_t handle, int64_t position, uint8_t* buffer, uint16_t& count) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  long moved = fs.files.ReadAt(open->host_handle, buffer, count, position);
  if (moved < 0) return FaultOfErrno(errno, open->name);
  // No more than count bytes were asked for, so the result fits 16 bits. A read at the end of the
  // file succeeds with count 0, which callers must tell from a full block.
  count = static_cast<uint16_t>(moved);
  return {};
}

FileResult WriteBlock(FileServices& fs, uint16_t handle, int64_t position, const uint8_t* buffer, uint16_t& count) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  long moved = fs.files.WriteAt(open->host_handle, buffer, count, position);
  if (moved < 0) return FaultOfErrno(errno, open->name);
  // Compared before count is overwritten. If 128 bytes are asked for and 100 are written, count
  // becomes 100 and the result is code 295, with no errno behind it.
  const bool short_write = moved < count;
  count = static_cast<uint16_t>(moved);
  if (short_write) return FaultOfCode(ecode::kDiskFull, open->name);
  return {};
}

LockResult LockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length, int wait_ms,
                     FileResult& fault) {
  fault = {};
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) {
    fault = NoSuchHandle();
    return LockResult::Failed;
  }
  // The lock is tried again every 10 ms; each pause sleeps in the host and
  // an interruption cuts it short. The clock is read only once a wait begins.
  std::optional<int64_t> deadline;
  while (true) {
    if (fs.locks.Lock(open->host_handle, LockKind::Write, offset, length) == 0) return LockResult::Locked;
    // EAGAIN and EACCES both mean that the range is held, and EINTR that the try was broken off;
    // these are worth another try. Other errors would not pass with time and fail at once.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      fault = FaultOfErrno(errno, open->name);
      return LockResult::Failed;
    }
    // Tested after a failed try, so a free range is locked even with a signal pending. The fault
    // stays empty for Interrupted.
    if (PendingInterrupt() != 0) return LockResult::Interrupted;
    const int64_t now = fs.clock.MonotonicMs();
    // Set once, at the first refusal, so later rounds do not push it back. A wait_ms of 0 gives a
    // single try.
    if (!deadline) deadline = now + wait_ms;
    if (now >= *deadline) {
      fault = FaultOfCode(ecode::kLockViolation, open->name);
      return LockResult::Failed;
    }
    fs.clock.Pause(kLockRetryMs);
  }
}

FileResult UnlockRange(FileServices& fs, uint16_t handle, int64_t offset, int64_t length) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  if (fs.locks.Lock(open->host_handle, LockKind::Unlock, offset, length) != 0) return FaultOfErrno(errno, open->name);
  return {};
}

FileResult FlushFile(FileServices& fs, uint16_t handle) {
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  // EINVAL says that this kind of file cannot be synced, as with a pipe, so there is nothing to
  // flush and it counts as done.
  if (fs.files.Sync(open->host_handle) != 0 && errno != EINVAL) return FaultOfErrno(errno, open->name);
  return {};
}

void StartWriteback(FileServices& fs, uint16_t handle, int64_t offset, int64_t length) {
  // An unknown handle is passed over in silence, since there is no result to carry it; FlushFile
  // reports it.
  if (FileServices::OpenHandle* open = Lookup(fs, handle)) fs.files.StartWriteback(open->host_handle, offset, length);
}

FileResult CheckFileAtPath(FileServices& fs, uint16_t handle, std::string_view name, bool& same) {
  same = false;
  FileServices::OpenHandle* open = Lookup(fs, handle);
  if (!open) return NoSuchHandle();
  FileIdentity held, named;
  if (fs.files.IdentityOf(open->host_handle, held) != 0) return FaultOfErrno(errno, open->name);
  HostPath mapped = MapDosPath(UpToNul(name));
  // A name that cannot be mapped or looked up is an answer, not a fault: same stays false and the
  // result is ok. Trouble with the open handle itself is what gives an error.
  if (mapped.dos_error || fs.files.IdentityAt(mapped.path, named) != 0) return {};  // gone
  // Identities are compared, not names, so a new file put under the old name gives false.
  same = held == named;
  return {};
}

}  // namespace tallyman
