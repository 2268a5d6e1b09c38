// The host seam on POSIX: files by descriptor with positioned transfers,
// open-file-description record locks and shared mappings (mapping.cpp),
// who else has a file open (open_files.cpp), folders, and the terminal's
// modes.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "platform/host.h"
#include "platform/posix/mapping.h"
#include "platform/posix/open_files.h"

namespace tallyman {
namespace {

// Implements the Host interface with POSIX calls and hands out one shared instance through
// NativeHost. Handles are plain descriptors: Open passes new ones through AsHandle so that they
// fit 1 to 65,535, and ReadAt, WriteAt and Write go through TransferAll, which hides short
// transfers and interrupted calls. Mapping, leases and the search for other openers are handed on
// to the Posix functions. The object's own state is the terminal's saved modes, which RawKeys
// fills and RestoreKeys puts back.
constexpr int kLargestHandle = UINT16_MAX;

int FlagsOf(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read: return O_RDONLY;
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait here.
    case OpenMode::ReadNoWait: return O_RDONLY | O_NONBLOCK;
    case OpenMode::ReadWrite:
    case OpenMode::ReadWriteAlone: return O_RDWR;  // POSIX hosts hold a file by a lease instead
    case OpenMode::CreateOrTruncate: return O_WRONLY | O_CREAT | O_TRUNC;
    // O_APPEND puts each write at the current end of the file. On Linux that holds for pwrite too,
    // so WriteAt's offset has no effect on such a handle.
    case OpenMode::CreateOrAppend: return O_WRONLY | O_CREAT | O_APPEND;
    // O_EXCL makes the test for an existing name and the creation one step: if the name is taken,
    // even by a link, the open fails with EEXIST.
    case OpenMode::CreateNew: return O_WRONLY | O_CREAT | O_EXCL;
    // Opened for writing because a write lock needs a writable descriptor, and without O_TRUNC so
    // that the contents survive.
    case OpenMode::LockFile: return O_RDWR | O_CREAT | O_NONBLOCK;
  }
  return O_RDONLY;
}

FileKind KindFrom(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::Regular;
  if (S_ISDIR(st.st_mode)) return FileKind::Folder;
  return FileKind::Other;
}

// Moves the whole count unless the end of the file or an error stops it.
template <typename Step>
long TransferAll(std::size_t count, Step step) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = step(done, count - done);
    if (n < 0) {
      // Nothing moved, so the same step is repeated with the same count done.
      if (errno == EINTR) continue;
      // Bytes already moved are reported in place of the error: if 60 of 100 went through before a
      // failure, the result is 60. Callers must compare the count, not only look for -1.
      if (done > 0) break;
      return -1;
    }
    // Zero means the end of the file on a read; going on would loop forever.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<long>(done);
}

// A descriptor that fits a DOS handle: never 0 (standard input), never
// above 65,535.
int AsHandle(int fd) {
  if (fd > 0 && fd <= kLargestHandle) return fd;
  // Takes the lowest free descriptor from 1 up. If standard input was closed, open may return 0;
  // with 1 and 2 in use the copy becomes 3 or higher, and the 0 is closed.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
  close(fd);
  if (moved > kLargestHandle) {
    close(moved);
    // Set after the close, which could otherwise overwrite it.
    errno = EMFILE;
    return -1;
  }
  return moved;
}

class PosixHost final : public Host {
 public:
  int Open(const std::string& path, OpenMode mode, LastPart last) override {
    // O_NOFOLLOW refuses a link only as the last part of the path; links among the folders before
    // it are still followed.
    const int no_link = last == LastPart::NoLink ? O_NOFOLLOW : 0;
    int fd;
    do {
      // The umask takes bits away from 0666, and O_CLOEXEC keeps the descriptor out of programs
      // this process starts.
      fd = open(path.c_str(), FlagsOf(mode) | O_CLOEXEC | no_link, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? -1 : AsHandle(fd);
  }
  // Not repeated on EINTR: Linux frees the descriptor even then, and a second close could hit one
  // opened since.
  int Close(int handle) override { return close(handle); }
  long ReadAt(int handle, void* data, std::size_t count, int64_t offset) override {
    return TransferAll(count, [&](std::size_t done, std::size_t left) {
      // The offset moves on with the bytes done: 60 of 100 read at offset 1000 leaves 40 to read
      // at 1060. The descriptor's own position stays where it was.
      return pread(handle, static_cast<char*>(data) + done, left, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
  }
  long WriteAt(int handle, const void* data, std::size_t count, int64_t offset) override {
    return TransferAll(count, [&](std::size_t done, std::size_t left) {
      return pwrite(handle, static_cast<const char*>(data) + done, left,
                    static_cast<off_t>(offset + static_cast<int64_t>(done)));
    });
  }
  long Write(int handle, const void* data, std::size_t count) override {
    return TransferAll(count, [&](std::size_t done, std::size_t left) {
      // Uses the descriptor's own position, so it also works on pipes and terminals, where pwrite
      // fails.
      return write(handle, static_cast<const char*>(data) + done, left);
    });
  }
  int SizeOf(int handle, int64_t& size) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return -1;
    size = st.st_size;
    return 0;
  }
  int Sync(int handle) override { return fsync(handle); }
  // A length past the end grows the file with zero bytes.
  int Truncate(int handle, int64_t length) override { return ftruncate(handle, static_cast<off_t>(length)); }
  void StartWriteback(int handle, int64_t offset, int64_t length) override {
#ifdef SYNC_FILE_RANGE_WRITE
    // Only starts the writing of changed pages; it neither waits nor flushes the file's metadata,
    // so lasting storage still takes Sync. The result is ignored because this is a hint.
    sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)handle;
    (void)offset;
    (void)length;
#endif
  }
  int Lock(int handle, LockKind kind, int64_t offset, int64_t length) override {
    // The zeroed structure matters: Linux rejects open-file-description locks whose l_pid is not
    // 0.
    struct flock lock {};
    lock.l_type = kind == LockKind::Write ? F_WRLCK : F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    // A length of 0 reaches to the end of the file, however far it grows. F_SETLK and F_OFD_SETLK
    // do not wait, so a conflicting lock gives -1 at once.
    lock.l_len = static_cast<off_t>(length);
#if defined(TALLYMAN_CLASSIC_LOCKS)
    // The process's own locks (macOS): the run keeps one descriptor of the file.
    return fcntl(handle, F_SETLK, &lock);
#elif defined(F_OFD_SETLK)
    // Locks of this open file description, which no other descriptor's close
    // lets go.
    return fcntl(handle, F_OFD_SETLK, &lock);
#else
#error "this host has no open file description locks (F_OFD_SETLK); build with TALLYMAN_CLASSIC_LOCKS only where the run keeps one descriptor"
#endif
  }
  int IdentityOf(int handle, FileIdentity& identity) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return -1;
    // An inode number is unique only within its device, so both are needed to tell whether two
    // handles or paths mean the same file.
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
  }
  int KindOf(int handle, FileKind& kind) override {
    struct stat st {};
    if (fstat(handle, &st) != 0) return -1;
    kind = KindFrom(st);
    return 0;
  }
  bool MappingIsSound(int handle) override { return PosixMappingIsSound(handle); }
  int MapWindow(int handle, int64_t offset, int64_t length, MappedWindow& window) override {
    return PosixMapWindow(handle, offset, length, window);
  }
  long StoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) override {
    return PosixStoreAt(window, data, count, offset);
  }
  int Unmap(MappedWindow& window) override { return PosixUnmap(window); }
  OtherOpeners AnyOtherOpener(const std::string& path) override { return PosixAnyOtherOpener(path); }
  int OthersWithFileOpen(const std::string& path, FileOpeners& found) override {
    return PosixOthersWithFileOpen(path, found);
  }
  int TakeLease(int handle) override { return PosixTakeLease(handle); }
  void ReleaseLease(int handle) override { PosixReleaseLease(handle); }
  bool LeaseBroken() override { return PosixLeaseBroken(); }
  int LeaseBreakSeconds() override { return PosixLeaseBreakSeconds(); }
  std::string OwnerOf(const std::string& path) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    struct passwd entry {}, *found = nullptr;
    char text[1024];
    // No entry gives 0 with found left null, and an entry too long for the buffer gives an error;
    // either way the numeric user id serves as the name.
    if (getpwuid_r(st.st_uid, &entry, text, sizeof text, &found) != 0 || !found) return std::to_string(st.st_uid);
    return found->pw_name;
  }
  int IdentityAt(const std::string& path, FileIdentity& identity) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
  }
  int StampAt(const std::string& path, FileStamp& stamp) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
#ifdef __APPLE__
    const struct timespec& modified = st.st_mtimespec;  // macOS's name for it
#else
    const struct timespec& modified = st.st_mtim;
#endif
    // Nanoseconds since 1970: 2 s and 5 ns become 2,000,000,005. The size can reveal a change that
    // falls within one tick of the file's clock.
    stamp = {static_cast<int64_t>(st.st_size), static_cast<int64_t>(modified.tv_sec) * 1'000'000'000 + modified.tv_nsec};
    return 0;
  }
  int KindAt(const std::string& path, FileKind& kind) override {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      // A missing name is an answer, not a failure. ENOTDIR comes from a path such as a.txt/b
      // where a.txt is a file. Other errors, such as a folder that may not be searched, leave the
      // question open and give -1.
      if (errno != ENOENT && errno != ENOTDIR) return -1;
      kind = FileKind::Missing;
      return 0;
    }
    // A folder that was removed while it is the working folder has no links.
    kind = S_ISDIR(st.st_mode) && st.st_nlink == 0 ? FileKind::Missing : KindFrom(st);
    return 0;
  }
  bool NameExists(const std::string& path) override {
    struct stat st {};
    // lstat looks at the name itself, so a link to nothing counts as existing here while KindAt
    // calls it missing.
    return lstat(path.c_str(), &st) == 0;
  }
  bool IsLink(const std::string& path) override {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // An existing file at the new name is replaced in one step.
  int Rename(const std::string& from, const std::string& to) override { return rename(from.c_str(), to.c_str()); }
  int SyncFolder(const std::string& folder) override {
    // Flushing a file does not by itself secure its name; after a create or rename the folder must
    // be flushed too.
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int synced = fsync(fd);
    // close may change errno, and the EINVAL test below needs the value fsync left.
    const int error = errno;
    close(fd);
    errno = error;
    // A filesystem that cannot flush a folder (EINVAL) keeps its names
    // as they are written.
    return synced == 0 || errno == EINVAL ? 0 : -1;
  }
  int Remove(const std::string& path) override { return unlink(path.c_str()); }
  int ListFolder(const std::string& folder, std::vector<std::string>& names) override {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return -1;
    // Cleared only once the folder is open, so a failure leaves the caller's list alone. The
    // entries come unsorted and include "." and "..".
    names.clear();
    while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
    closedir(dir);
    return 0;
  }
  int CurrentFolder(std::string& path) override {
    std::string buffer(4096, '\0');
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return -1;
      // ERANGE means the path did not fit, so the buffer grows from 4,096 to 8,192 and so on.
      buffer.resize(buffer.size() * 2);
    }
    // Stops at the terminating zero; copying the buffer itself would carry its padding along.
    path = buffer.c_str();
    return 0;
  }
  std::string AbsolutePath(const std::string& path) override {
    std::string folder;
    // Works on the text alone: "/a/b/../c" becomes "/a/c" even if b is a link to somewhere else.
    if (!path.empty() && path[0] == '/') return std::filesystem::path(path).lexically_normal().string();
    if (CurrentFolder(folder) != 0) return path;
    return (std::filesystem::path(folder) / path).lexically_normal().string();
  }
  void Pause(int milliseconds) override {
    // tv_nsec must stay below a billion, hence the split: 1,500 ms is 1 s and 500,000,000 ns.
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
    // A signal ends the pause early; the remainder is not slept.
    nanosleep(&pause, nullptr);
  }
  int64_t MonotonicMs() override {
    // This clock does not jump when the time of day is set, so differences are sound for timeouts;
    // a single value means nothing as a date.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
  }
  std::vector<std::string> Arguments(int argc, char** argv) override { return {argv, argv + argc}; }
  void PrepareStandardStreams() override {}
  std::string DriveRoot(char letter) override { return letter == 'C' ? "/" : std::string{}; }
  std::string FolderName(const std::string& folder) override { return folder; }
  std::string NativePath(const std::string& path) override { return path; }
  char PathListSeparator() override { return ':'; }
  HostFamily Family() override { return HostFamily::Posix; }
  bool Environment(const std::string& name, std::string& value) override {
    const char* found = std::getenv(name.c_str());
    // A variable that is set but empty still returns true; an unset one leaves value as it was.
    if (!found) return false;
    value = found;
    return true;
  }
  LocalDateTime LocalNow() override {
    time_t seconds = time(nullptr);
    tm local{};
    localtime_r(&seconds, &local);
    // tm counts years from 1900 and months from 0, so 124 and 0 mean January 2024.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
  }
  double SecondsSinceMidnight() override {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    // Whole seconds and fraction come from the same clock reading, so they agree: 01:30:15.5 gives
    // 3600 + 1800 + 15 + 0.5 = 5415.5.
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
  }
  long ProcessId() override { return static_cast<long>(getpid()); }
  // A duplicate, so closing it leaves the process's own standard output open.
  int StandardOutput() override { return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 1); }
  void WriteError(const std::string& text) override {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // Gives up silently, since there is nowhere left to report a failure of standard error.
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  bool InputAndErrorAreTerminals() override { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }
  bool InputAndOutputAreTerminals() override { return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }
  bool ErrorIsTerminal() override { return isatty(STDERR_FILENO) != 0; }
  void RawKeys() override {
    // raw_ records that saved_ holds real modes; when input is no terminal, both calls leave it
    // alone. RestoreKeys must come before another RawKeys, or the changed modes would be saved as
    // the original ones.
    raw_ = tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (!raw_) return;
    termios keys = saved_;
    // Keys arrive without waiting for Enter and are not echoed. ISIG is untouched, so the
    // interrupt key still raises its signal.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN 1 and VTIME 0 a read waits for one byte without a time limit.
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  void RestoreKeys() override {
    if (raw_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    raw_ = false;
  }
  int ReadKey(char& key) override {
    // Gives 1 for a key, 0 at the end of input and -1 on an error. EINTR is not retried, so a
    // signal can end the wait.
    ssize_t n = read(STDIN_FILENO, &key, 1);
    return n < 0 ? -1 : static_cast<int>(n);
  }

 private:
  termios saved_{};
  bool raw_ = false;
};

}  // namespace

Host& NativeHost() {
  static PosixHost host;
  return host;
}

}  // namespace tallyman
