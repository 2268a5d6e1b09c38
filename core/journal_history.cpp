// The journal history's names, its lock and its shift.
#include "core/journal_history.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "core/undo_journal.h"
#include "platform/interrupts.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/file_services.h"

namespace tallyman {
namespace {

// The lock covers the lock file's first byte; it need not exist.
constexpr int64_t kLockOffset = 0, kLockLength = 1;
// The pause between two tries for the lock; a wait of 10,000 ms comes to about a thousand tries.
constexpr int kLockRetryMs = 10;

}  // namespace

// Both identities must be readable: a folder that cannot be looked up equals nothing, itself
// included.
bool SameFolder(const std::string& a, const std::string& b) {
  FileIdentity one, two;
  return TheFiles().IdentityAt(a, one) == 0 && TheFiles().IdentityAt(b, two) == 0 && one == two;
}

std::string HistoryBesideUserFile(const std::string& user_file) {
  const std::string folder = FolderOf(user_file);
  // An entry that differs only in letter case is used under the name it has, so that a second
  // history is not begun beside it.
  const std::string name = FindEntryIgnoringCase(folder.empty() ? "." : folder, kJournalFileName);
  const std::string file = name.empty() ? std::string(kJournalFileName) : name;
  // Named as a sysop would in the folder they are in.
  if (folder.empty() || SameFolder(folder, ".")) return file;
  const char separator = TheEnvironment().Family() == HostFamily::Windows ? '\\' : '/';
  // A folder that already ends in a separator, such as "/", gets no second one.
  return folder + (folder.back() == '/' || folder.back() == '\\' ? "" : std::string(1, separator)) + file;
}

std::string HistoryFolder(const std::string& newest) {
  const std::string folder = FolderOf(newest);
  return folder.empty() ? "." : folder;
}

std::string CannotKeepBesideText(const std::string& newest, int error) {
  return "cannot keep the undo journal beside the user file: " + HistoryFolder(newest) + ": " + HostErrorWords(error);
}

std::string CannotKeepText(const std::string& newest, int error) {
  return "cannot keep the undo journal " + newest + " in its folder: " + HistoryFolder(newest) + ": " +
         HostErrorWords(error);
}

int HistoryCanBeKept(const std::string& newest) {
  const int fd = TheFiles().Open(HistoryLockPath(newest), OpenMode::LockFile, LastPart::NoLink);
  if (fd < 0) return errno;
  TheFiles().Close(fd);
  // A lock file that may be written says nothing of its folder, where the
  // journal is made and renamed: a name of this process's own is made
  // there and removed.
  const std::string probe = newest + ".w" + std::to_string(TheProcesses().ProcessId());
  const int made = TheFiles().Open(probe, OpenMode::CreateNew, LastPart::NoLink);
  if (made < 0) return errno == EEXIST ? 0 : errno;
  TheFiles().Close(made);
  TheFiles().Remove(probe);
  return 0;
}

std::string HistoryMember(const std::string& newest, int number) {
  return number == 0 ? newest : newest + "." + std::to_string(number);
}

std::string HistoryLockPath(const std::string& newest) { return newest + ".lock"; }
std::string HistoryTempPath(const std::string& newest) { return newest + ".new"; }
std::string HistoryDroppedPath(const std::string& newest) { return newest + ".old"; }
std::string HistoryMergedPath(const std::string& newest) { return newest + ".with"; }

std::vector<std::string> HistoryFiles(const std::string& newest) {
  std::vector<std::string> files;
  // The bound is inclusive: numbers 0 to 30 are 31 journals, and with the three names below the
  // list has 34.
  for (int n = 0; n <= kKeptJournals; ++n) files.push_back(HistoryMember(newest, n));
  files.push_back(HistoryLockPath(newest));
  files.push_back(HistoryTempPath(newest));
  files.push_back(HistoryDroppedPath(newest));
  return files;
}

std::vector<int> KeptJournals(const std::string& newest) {
  std::vector<int> kept;
  for (int n = 0; n <= kKeptJournals; ++n) {
    FileKind kind = FileKind::Missing;
    // A name whose kind cannot be had is kept: reading it then says why,
    // where taking it for a gap would leave a run out unseen.
    if (TheFiles().KindAt(HistoryMember(newest, n), kind) != 0 || kind != FileKind::Missing) kept.push_back(n);
  }
  return kept;
}

// Reads the identities of `files` once, then checks `guarded` in order, so the lowest matching
// index wins. Paths without a readable identity are passed over on both sides, which means a file
// not yet created matches nothing.
int SameFileAs(const std::vector<std::string>& files, const std::vector<std::string>& guarded) {
  std::vector<FileIdentity> identities;
  for (const std::string& file : files) {
    FileIdentity identity;
    if (TheFiles().IdentityAt(file, identity) == 0) identities.push_back(identity);
  }
  for (std::size_t g = 0; g < guarded.size(); ++g) {
    FileIdentity identity;
    if (TheFiles().IdentityAt(guarded[g], identity) != 0) continue;
    for (const FileIdentity& other : identities) {
      if (other == identity) return static_cast<int>(g);
    }
  }
  return -1;
}

HistoryLock::~HistoryLock() { Release(); }

void HistoryLock::Release() {
  if (fd_ < 0) return;
  TheFiles().Close(fd_);  // closing the descriptor lets the lock go
  // With -1 stored, a second Release, or the destructor after one, does nothing and cannot close a
  // descriptor number that has been given out again.
  fd_ = -1;
}

// Tries the lock, then pauses and tries again until it is held, fails, is cancelled or runs out of
// time. The descriptor stays local until the lock is held and is closed on each other way out, so
// held() is true only after success. Call it while nothing is held, as success overwrites fd_.
Outcome HistoryLock::Take(const std::string& newest, int wait_ms, const std::function<void()>& waiting) {
  const std::string path = HistoryLockPath(newest);
  // Not blocking: a FIFO in its place must not stop the run in open().
  int fd = TheFiles().Open(path, OpenMode::LockFile, LastPart::NoLink);
  if (fd < 0) return FailedStep(path + ": " + HostErrorWords(errno));
  FileKind kind = FileKind::Missing;
  if (TheFiles().KindOf(fd, kind) != 0 || kind != FileKind::Regular) {
    // The words are put together before Close, which may change errno.
    const std::string problem = path + (kind != FileKind::Regular && kind != FileKind::Missing
                                            ? ": not a regular file"
                                            : ": " + HostErrorWords(errno));
    TheFiles().Close(fd);
    return FailedStep(problem);
  }
  std::optional<int64_t> deadline;
  while (true) {
    // Tried before any clock is read, so a free lock is taken even with a wait_ms of 0.
    if (TheLocks().Lock(fd, LockKind::Write, kLockOffset, kLockLength) == 0) {
      fd_ = fd;
      return DoneStep();
    }
    // EAGAIN and EACCES are the two codes POSIX allows for a lock held elsewhere, and EINTR is a
    // signal; these lead to another try, and other codes end the wait.
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      const std::string problem = path + ": " + HostErrorWords(errno);
      TheFiles().Close(fd);
      return FailedStep(problem);
    }
    if (PendingInterrupt() != 0) {
      TheFiles().Close(fd);
      Outcome cancelled = Outcome::Of(Outcome::End::Cancelled);
      cancelled.signal_number = PendingInterrupt();
      return cancelled;
    }
    // Monotonic time keeps the wait its full length when the system clock is set.
    const int64_t now = TheClock().MonotonicMs();
    // The empty deadline also marks the first failed try, so `waiting` is called once, and not at
    // all when the lock was free.
    if (!deadline) {
      deadline = now + wait_ms;
      if (waiting) waiting();
    }
    if (now >= *deadline) {
      TheFiles().Close(fd);
      return FileStep(FaultOfCode(ecode::kLockViolation, path));
    }
    // Each pause sleeps in the host; a signal cuts it short.
    TheClock().Pause(kLockRetryMs);
  }
}

int PlaceInHistory(const std::string& newest, const std::string& journal) {
  // The renames made so far, undone in reverse when one fails.
  std::vector<std::pair<std::string, std::string>> made;
  auto rename = [&](const std::string& from, const std::string& to) {
    if (TheFiles().Rename(from, to) == 0) {
      made.emplace_back(from, to);
      return true;
    }
    const int error = errno;
    for (auto it = made.rbegin(); it != made.rend(); ++it) TheFiles().Rename(it->second, it->first);
    errno = error;
    return false;
  };
  // The first gap: a name that cannot be looked at is no gap (a rename
  // onto it would replace a journal), and nothing moves.
  int gap = 0;
  for (; gap <= kKeptJournals; ++gap) {
    FileKind kind = FileKind::Missing;
    if (TheFiles().KindAt(HistoryMember(newest, gap), kind) != 0) return -1;
    if (kind == FileKind::Missing && !TheFiles().NameExists(HistoryMember(newest, gap))) break;
  }
  const bool full = gap > kKeptJournals;
  if (full && !rename(HistoryMember(newest, kKeptJournals), HistoryDroppedPath(newest))) return -1;
  for (int n = std::min(gap, kKeptJournals) - 1; n >= 0; --n) {
    if (!rename(HistoryMember(newest, n), HistoryMember(newest, n + 1))) return -1;
  }
  if (!rename(journal, newest)) return -1;
  // The names to the disk before anything is stored: a power cut then
  // keeps the journal in its place.
  if (TheFiles().SyncFolder(FolderOf(newest)) != 0) {
    const int error = errno;
    for (auto it = made.rbegin(); it != made.rend(); ++it) TheFiles().Rename(it->second, it->first);
    errno = error;
    return -1;
  }
  // The dropped journal goes last: a kill before this keeps it aside.
  if (full) TheFiles().Remove(HistoryDroppedPath(newest));
  return 0;
}

}  // namespace tallyman
