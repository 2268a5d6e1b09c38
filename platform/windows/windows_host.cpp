// The host seam on Windows: files by handle with positioned transfers
// (OVERLAPPED offsets), LockFileEx byte-range locks that never wait,
// FlushFileBuffers, shared views (mapping.cpp), who else has a file open
// (open_files.cpp), MoveFileEx renames, folders, the console's modes and
// keys, and text to a console written as UTF-16 (its code page untouched).
// Every file is opened sharing read, write and delete, so that another
// program (or this one) can rename a journal while it is open. Windows
// error codes are turned into the errno values the file services know.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/windows/mapping.h"
#include "platform/windows/open_files.h"
#include "platform/windows/windows_wake.h"

namespace tallyman {
namespace {

constexpr int kLargestHandle = UINT16_MAX;
// The character a console key event gives for Ctrl+C.
constexpr wchar_t kCtrlC = 3;

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return ENOENT;
    // A folder on the way that is not there: "path not found", as DOS says.
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return ENOTDIR;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    // Another program holds the file open and denies this access.
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_LOCK_VIOLATION: return EAGAIN;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_FUNCTION: return EINVAL;
    default: return EIO;
  }
}

int Failed() {
  errno = ErrnoOf(GetLastError());
  return -1;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  UINT page = CP_UTF8;
  if (n == 0) {
    page = CP_ACP;  // not UTF-8: the bytes as the system's code page has them
    n = MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  }
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(page, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

// A path for the file API: one longer than 259 characters takes the long
// form (\\?\ before a full path with backslashes), which has no such limit.
std::wstring WidePath(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.size() <= 259 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(n);
  for (wchar_t& c : full) {
    if (c == L'/') c = L'\\';
  }
  return L"\\\\?\\" + full;
}

// Whether a handle is a console (rather than a file or a pipe).
bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// How many bytes of `text` end with a whole UTF-8 character: a character
// cut by the end of a write waits for the rest.
std::size_t WholeUtf8(std::string_view text) {
  std::size_t end = text.size();
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (length > back) end = text.size() - back;
    break;
  }
  return end;
}

// The code page of the DOS files' own text (the report, the names).
constexpr UINT kDosCodePage = 437;

// Text written to the console as UTF-16, so that the console's code page is
// never changed. The program's text is UTF-8, but for the report, which is
// the BBS's own code page 437: bytes that are no UTF-8 are read as that.
// `pending` keeps a UTF-8 character cut by the end of a write.
bool WriteToConsole(HANDLE console, std::string& pending, const char* data, std::size_t count) {
  pending.append(data, count);
  std::size_t whole = WholeUtf8(pending);
  UINT page = CP_UTF8;
  if (whole > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, pending.data(), static_cast<int>(whole), nullptr,
                                       0) == 0) {
    page = kDosCodePage;
    whole = pending.size();
  }
  std::wstring wide;
  if (whole > 0) {
    const int n = MultiByteToWideChar(page, 0, pending.data(), static_cast<int>(whole), nullptr, 0);
    wide.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(page, 0, pending.data(), static_cast<int>(whole), wide.data(), n);
  }
  pending.erase(0, whole);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD moved = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
    if (!WriteConsoleW(console, wide.data() + done, ask, &moved, nullptr) || moved == 0) return false;
    done += moved;
  }
  return true;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return at;
}

class WindowsHost final : public Host {
 public:
  int Open(const std::string& path, OpenMode mode, LastPart last) override {
    if (last == LastPart::NoLink && IsLink(path)) {
      errno = ELOOP;
      return -1;
    }
    DWORD access = GENERIC_READ, disposition = OPEN_EXISTING;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    switch (mode) {
      case OpenMode::Read:
      case OpenMode::ReadNoWait: break;
      case OpenMode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
      case OpenMode::ReadWriteAlone:
        // Refused while another handle has the file open for writing, and
        // refusing every such open while it is held.
        access = GENERIC_READ | GENERIC_WRITE, share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        break;
      case OpenMode::CreateOrTruncate: access = GENERIC_WRITE, disposition = CREATE_ALWAYS; break;
      case OpenMode::CreateOrAppend: access = GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
      case OpenMode::CreateNew: access = GENERIC_WRITE, disposition = CREATE_NEW; break;
      case OpenMode::LockFile: access = GENERIC_READ | GENERIC_WRITE, disposition = OPEN_ALWAYS; break;
    }
    HANDLE file = CreateFileW(WidePath(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      // Windows opens no folder as a file and says "access denied"; a
      // folder where a file is expected is said as such, as POSIX says it.
      const DWORD error = GetLastError();
      const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
      if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
      }
      errno = ErrnoOf(error);
      return -1;
    }
    if (mode == OpenMode::CreateOrAppend) {
      LARGE_INTEGER zero{};
      SetFilePointerEx(file, zero, nullptr, FILE_END);
    }
    return Keep(file);
  }
  int Close(int handle) override {
    HANDLE file = Take(handle);
    if (file == INVALID_HANDLE_VALUE) {
      errno = EBADF;
      return -1;
    }
    return CloseHandle(file) ? 0 : Failed();
  }
  long ReadAt(int handle, void* data, std::size_t count, int64_t offset) override {
    HANDLE file = Of(handle);
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at = At(offset + static_cast<int64_t>(done));
      DWORD moved = 0;
      DWORD ask = static_cast<DWORD>(count - done);
      if (!ReadFile(file, static_cast<char*>(data) + done, ask, &moved, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        if (done > 0) break;
        return Failed();
      }
      if (moved == 0) break;
      done += moved;
    }
    return static_cast<long>(done);
  }
  long WriteAt(int handle, const void* data, std::size_t count, int64_t offset) override {
    HANDLE file = Of(handle);
    std::size_t done = 0;
    while (done < count) {
      OVERLAPPED at = At(offset + static_cast<int64_t>(done));
      DWORD moved = 0;
      if (!WriteFile(file, static_cast<const char*>(data) + done, static_cast<DWORD>(count - done), &moved, &at)) {
        if (done > 0) break;
        return Failed();
      }
      if (moved == 0) break;
      done += moved;
    }
    return static_cast<long>(done);
  }
  long Write(int handle, const void* data, std::size_t count) override {
    HANDLE file = Of(handle);
    if (IsConsoleHandle(file)) {
      if (!WriteToConsole(file, console_pending_, static_cast<const char*>(data), count)) return Failed();
      return static_cast<long>(count);
    }
    std::size_t done = 0;
    while (done < count) {
      DWORD moved = 0;
      if (!WriteFile(file, static_cast<const char*>(data) + done, static_cast<DWORD>(count - done), &moved, nullptr)) {
        if (done > 0) break;
        return Failed();
      }
      if (moved == 0) break;
      done += moved;
    }
    return static_cast<long>(done);
  }
  int SizeOf(int handle, int64_t& size) override {
    LARGE_INTEGER found{};
    if (!GetFileSizeEx(Of(handle), &found)) return Failed();
    size = found.QuadPart;
    return 0;
  }
  // The stores made through views go first: FlushFileBuffers alone does not
  // wait for them.
  int Sync(int handle) override {
    if (!WindowsFlushViews(handle)) {
      errno = EIO;
      return -1;
    }
    return FlushFileBuffers(Of(handle)) ? 0 : Failed();
  }
  int Truncate(int handle, int64_t length) override {
    LARGE_INTEGER at{};
    at.QuadPart = length;
    HANDLE file = Of(handle);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) return Failed();
    return 0;
  }
  void StartWriteback(int, int64_t, int64_t) override {}
  int Lock(int handle, LockKind kind, int64_t offset, int64_t length) override {
    OVERLAPPED at = At(offset);
    DWORD low = static_cast<DWORD>(static_cast<uint64_t>(length) & 0xFFFFFFFFu);
    DWORD high = static_cast<DWORD>(static_cast<uint64_t>(length) >> 32);
    // Never an overlapped wait: waits are ours, a try every 10 ms.
    BOOL ok = kind == LockKind::Write
                  ? LockFileEx(Of(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at)
                  : UnlockFileEx(Of(handle), 0, low, high, &at);
    return ok ? 0 : Failed();
  }
  int IdentityOf(int handle, FileIdentity& identity) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(Of(handle), &info)) return Failed();
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
  }
  int KindOf(int handle, FileKind& kind) override {
    DWORD type = GetFileType(Of(handle));
    if (type != FILE_TYPE_DISK) {
      kind = FileKind::Other;
      return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(Of(handle), &info)) return Failed();
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Regular;
    return 0;
  }
  bool MappingIsSound(int handle) override { return WindowsMappingIsSound(Of(handle)); }
  int MapWindow(int handle, int64_t offset, int64_t length, MappedWindow& window) override {
    return WindowsMapWindow(Of(handle), handle, offset, length, window);
  }
  long StoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) override {
    return WindowsStoreAt(window, data, count, offset);
  }
  int Unmap(MappedWindow& window) override { return WindowsUnmap(window); }
  // The Restart Manager's list is the only answer here.
  // An open that denies writing gets in only while no other handle has the
  // file open for writing; the Restart Manager only names.
  OtherOpeners AnyOtherOpener(const std::string& path) override {
    HANDLE file = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return OtherOpeners::None;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? OtherOpeners::Some : OtherOpeners::CannotTell;
  }
  int OthersWithFileOpen(const std::string& path, FileOpeners& found) override {
    return WindowsOthersWithFileOpen(WidePath(path), found);
  }
  // Windows has no leases.
  int TakeLease(int) override {
    errno = ENOSYS;
    return -1;
  }
  void ReleaseLease(int) override {}
  bool LeaseBroken() override { return false; }
  int LeaseBreakSeconds() override { return 0; }
  std::string OwnerOf(const std::string&) override { return {}; }
  int IdentityAt(const std::string& path, FileIdentity& identity) override {
    HANDLE file = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    BY_HANDLE_FILE_INFORMATION info{};
    BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok) return Failed();
    identity = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return 0;
  }
  int StampAt(const std::string& path, FileStamp& stamp) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return Failed();
    stamp = {static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow),
             static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime)};
    return 0;
  }
  int KindAt(const std::string& path, FileKind& kind) override {
    DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_INVALID_NAME) return Failed();
      kind = FileKind::Missing;
      return 0;
    }
    kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::Folder : FileKind::Regular;
    return 0;
  }
  bool NameExists(const std::string& path) override {
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  bool IsLink(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  int Rename(const std::string& from, const std::string& to) override {
    // Written through: the rename is on the disk when the call returns.
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : Failed();
  }
  int SyncFolder(const std::string&) override { return 0; }
  int Remove(const std::string& path) override { return DeleteFileW(WidePath(path).c_str()) ? 0 : Failed(); }
  int ListFolder(const std::string& folder, std::vector<std::string>& names) override {
    WIN32_FIND_DATAW found{};
    std::wstring pattern = Wide(folder.empty() ? std::string(".") : folder) + L"\\*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return Failed();
    names.clear();
    do {
      names.push_back(Narrow(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return 0;
  }
  int CurrentFolder(std::string& path) override {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(n, L'\0');
    if (GetCurrentDirectoryW(n, buffer.data()) == 0) return Failed();
    buffer.resize(wcslen(buffer.c_str()));
    path = FolderName(Narrow(buffer));
    return 0;
  }
  std::string AbsolutePath(const std::string& path) override {
    const std::wstring wide = Wide(path);
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    return Narrow(full);
  }
  void Pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }
  int64_t MonotonicMs() override { return static_cast<int64_t>(GetTickCount64()); }
  int StandardOutput() override {
    HANDLE copy = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      return Failed();
    }
    return Keep(copy);
  }
  bool InputAndErrorAreTerminals() override { return IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_ERROR_HANDLE); }
  bool InputAndOutputAreTerminals() override { return IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE); }
  bool ErrorIsTerminal() override { return IsConsole(STD_ERROR_HANDLE); }
  // Ctrl+C arrives as a key (its control event does not reach a blocked
  // read); Ctrl+Break and a closed window still come through the handler.
  void RawKeys() override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    raw_ = GetConsoleMode(input, &saved_mode_) != 0;
    if (raw_) SetConsoleMode(input, saved_mode_ & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT));
  }
  void RestoreKeys() override {
    if (raw_) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), saved_mode_);
    raw_ = false;
  }
  int ReadKey(char& key) override {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) {
      DWORD moved = 0;
      if (!ReadFile(input, &key, 1, &moved, nullptr)) return GetLastError() == ERROR_BROKEN_PIPE ? 0 : Failed();
      return static_cast<int>(moved);
    }
    // Key-down events of the console, waited for beside the event the
    // control handler sets, so that Ctrl+Break or a closed window ends the
    // wait at once (EINTR). Ctrl+C is an interruption too; Esc comes as
    // its key code with character 0 on some consoles; Ctrl+Z is given as
    // it is, the end of input.
    while (true) {
      HANDLE handles[2] = {input, static_cast<HANDLE>(InterruptWakeEvent())};
      const DWORD waited = WaitForMultipleObjects(handles[1] ? 2 : 1, handles, FALSE, INFINITE);
      if (waited == WAIT_FAILED) return Failed();
      if (PendingInterrupt() != 0) {
        errno = EINTR;
        return -1;
      }
      DWORD waiting = 0;
      if (!GetNumberOfConsoleInputEvents(input, &waiting)) return Failed();
      if (waiting == 0) continue;
      INPUT_RECORD record{};
      DWORD read = 0;
      if (!ReadConsoleInputW(input, &record, 1, &read)) return Failed();
      if (read == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
      const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
      if (k.uChar.UnicodeChar == kCtrlC) {
        RequestInterrupt(SIGINT);
        errno = EINTR;
        return -1;
      }
      if (k.wVirtualKeyCode == VK_ESCAPE) {
        key = 27;
        return 1;
      }
      if (k.uChar.UnicodeChar == 0 || k.uChar.UnicodeChar > 0x7F) continue;
      key = static_cast<char>(k.uChar.UnicodeChar);
      return 1;
    }
  }
  std::vector<std::string> Arguments(int argc, char** argv) override {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
  }
  // The console's code pages are left as they are: what goes to a console
  // is written as UTF-16, and only files and pipes get UTF-8 bytes.
  void PrepareStandardStreams() override {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
  std::string DriveRoot(char letter) override {
    DWORD drives = GetLogicalDrives();
    if (letter < 'A' || letter > 'Z' || !(drives & (1u << (letter - 'A')))) return {};
    return std::string(1, letter) + ":";
  }
  std::string FolderName(const std::string& folder) override {
    std::string name = folder;
    for (char& c : name) {
      if (c == '\\') c = '/';
    }
    return name;
  }
  std::string NativePath(const std::string& path) override {
    std::string native = path;
    std::replace(native.begin(), native.end(), '/', '\\');
    return native;
  }
  char PathListSeparator() override { return ';'; }
  HostFamily Family() override { return HostFamily::Windows; }
  void WriteError(const std::string& text) override {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (IsConsoleHandle(error)) {
      WriteToConsole(error, error_pending_, text.data(), text.size());
      return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
      const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(text.size() - done, 1 << 20));
      int n = _write(_fileno(stderr), text.data() + done, chunk);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  bool Environment(const std::string& name, std::string& value) override {
    const std::wstring wide = Wide(name);
    DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0) {
      // Set but empty, or not set at all.
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    std::wstring buffer(n, L'\0');
    n = GetEnvironmentVariableW(wide.c_str(), buffer.data(), n);
    buffer.resize(n);
    value = Narrow(buffer);
    return true;
  }
  double SecondsSinceMidnight() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return t.wHour * 3600.0 + t.wMinute * 60.0 + t.wSecond + t.wMilliseconds / 1000.0;
  }
  LocalDateTime LocalNow() override {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  }
  long ProcessId() override { return static_cast<long>(GetCurrentProcessId()); }

 private:
  static bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
  }
  int Keep(HANDLE file) {
    for (std::size_t i = 1; i < handles_.size(); ++i) {
      if (handles_[i] == INVALID_HANDLE_VALUE) {
        handles_[i] = file;
        return static_cast<int>(i);
      }
    }
    if (handles_.size() > kLargestHandle) {
      CloseHandle(file);
      errno = EMFILE;
      return -1;
    }
    handles_.push_back(file);
    return static_cast<int>(handles_.size() - 1);
  }
  HANDLE Of(int handle) const {
    if (handle <= 0 || static_cast<std::size_t>(handle) >= handles_.size()) return INVALID_HANDLE_VALUE;
    return handles_[static_cast<std::size_t>(handle)];
  }
  HANDLE Take(int handle) {
    HANDLE file = Of(handle);
    if (file != INVALID_HANDLE_VALUE) handles_[static_cast<std::size_t>(handle)] = INVALID_HANDLE_VALUE;
    return file;
  }

  std::vector<HANDLE> handles_ = {INVALID_HANDLE_VALUE};  // slot 0 is never a handle
  // A UTF-8 character cut by the end of a write to the console.
  std::string console_pending_, error_pending_;
  DWORD saved_mode_ = 0;
  bool raw_ = false;
};

}  // namespace

Host& NativeHost() {
  static WindowsHost host;
  return host;
}

}  // namespace tallyman
