// The test host in front of the host's own.
#include "tests/support/fault_host.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <unistd.h>
#include <vector>

#include "platform/interrupts.h"

namespace tallyman {
namespace {

bool EndsWithIgnoringCase(const std::string& text, const std::string& end) {
  if (end.size() > text.size()) return false;
  return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

class FaultHost final : public Host {
 public:
  FaultHost() { UseHost(this); }

  std::vector<InjectedFault> faults;
  WriteWatcher write_watcher;
  LockWatcher lock_watcher;
  MapWatcher map_watcher;
  DiskWatcher disk_watcher;
  CallWatcher call_watcher;
  bool skip_folder_flushes = false;
  void Saw(DiskEvent event) {
    if (disk_watcher) disk_watcher(event);
  }
  struct HeldLock {
    int id;
    std::string file;
    int64_t offset, length;
    int64_t until;  // on the test clock
    int hold_ms;
    bool mandatory;           // reads and writes are refused too, not only locks
    bool waiting_for_a_lock;  // not held until the first lock call on its file
    std::function<void()> on_release = {};  // what the other program does as it lets go
  };
  std::vector<HeldLock> held;
  struct Timer {
    int64_t due;
    std::function<void()> fire;
  };
  std::vector<Timer> timers;
  int last_id = 0;
  std::size_t fired = 0;  // faults that have fired
  // How far pauses have moved the test clock past the host's own.
  int64_t paused_ms = 0;
  // The time of day a test set, and paused_ms when it was set.
  std::optional<LocalDateTime> local_time;
  int64_t local_time_paused_at = 0;
  // Nobody else has a file open unless a test says otherwise (looking into
  // every process of the machine is slow, and its answer is not the test's).
  std::optional<FileOpeners> openers = FileOpeners{};
  bool openers_unknown = false;
  std::optional<OtherOpeners> kernel_answer;
  // Leases as a test has them: refused `lease_refusals` times (or from then
  // on, when negative) with `lease_error`; granted without the host's own
  // when pretended; broken when a test says another program opened the file.
  int lease_refusals = 0;
  int lease_error = 0;
  bool lease_pretended = false;
  bool lease_broken = false;
  int lease_break_s = 45;
  int leases_taken = 0, leases_released = 0;
  std::size_t opener_scans = 0;

  int Open(const std::string& path, OpenMode mode, LastPart last) override {
    if (Failed(HostCall::Open, path)) return -1;
    int handle = native_.Open(path, mode, last);
    if (handle >= 0) {
      paths_[handle] = path;
      Saw({DiskEvent::Kind::Open, handle, path, {}, mode, 0, {}});
    }
    return handle;
  }
  int Close(int handle) override {
    InjectedFault fault;
    bool failed = Take(HostCall::Close, fault, PathOf(handle)) && fault.error;
    paths_.erase(handle);
    int result = native_.Close(handle);
    if (!failed) return result;
    errno = fault.error;
    return -1;
  }
  long ReadAt(int handle, void* data, std::size_t count, int64_t offset) override {
    if (Refused(handle, offset, static_cast<int64_t>(count))) return -1;
    if (!Shortened(HostCall::Read, handle, count)) return -1;
    return native_.ReadAt(handle, data, count, offset);
  }
  long WriteAt(int handle, const void* data, std::size_t count, int64_t offset) override {
    if (write_watcher) write_watcher(PathOf(handle), offset, count);
    if (Refused(handle, offset, static_cast<int64_t>(count))) return -1;
    if (!Shortened(HostCall::Write, handle, count)) return -1;
    long moved = native_.WriteAt(handle, data, count, offset);
    if (moved > 0) {
      Saw({DiskEvent::Kind::Write, handle, {}, {}, OpenMode::Read, offset,
           std::string(static_cast<const char*>(data), static_cast<std::size_t>(moved))});
    }
    if (end_after_transfer_) _exit(kKilledStatus);
    return moved;
  }
  long Write(int handle, const void* data, std::size_t count) override {
    if (!Shortened(HostCall::Write, handle, count)) return -1;
    return native_.Write(handle, data, count);
  }
  int SizeOf(int handle, int64_t& size) override {
    return Failed(HostCall::Stat, PathOf(handle)) ? -1 : native_.SizeOf(handle, size);
  }
  // A flush of a regular file or a folder is seen, and may be failed, but
  // never asks the disk: no in-process test can tell a flush that reached
  // it (the power-cut model reads the calls instead), and the flushes
  // would be most of the suite's time. Anything else (a FIFO, a handle not
  // open) gets the host's own answer.
  int Sync(int handle) override {
    if (Failed(HostCall::Sync, PathOf(handle))) return -1;
    FileKind kind = FileKind::Other;
    const int result = native_.KindOf(handle, kind) == 0 && kind == FileKind::Regular ? 0 : native_.Sync(handle);
    if (result == 0) Saw({DiskEvent::Kind::Sync, handle, {}, {}, OpenMode::Read, 0, {}});
    return result;
  }
  int Truncate(int handle, int64_t length) override {
    if (Failed(HostCall::Truncate, PathOf(handle))) return -1;
    const int result = native_.Truncate(handle, length);
    if (result == 0) Saw({DiskEvent::Kind::Truncate, handle, {}, {}, OpenMode::Read, length, {}});
    return result;
  }
  // A hint to the disk, which no test can see taken.
  void StartWriteback(int, int64_t, int64_t) override {}
  int Lock(int handle, LockKind kind, int64_t offset, int64_t length) override {
    for (HeldLock& lock : held) {
      if (!lock.waiting_for_a_lock || !EndsWithIgnoringCase(PathOf(handle), lock.file)) continue;
      lock.waiting_for_a_lock = false;
      lock.until = MonotonicMs() + lock.hold_ms;
    }
    int result = Failed(HostCall::Lock, PathOf(handle)) ||
                         (kind == LockKind::Write && Refused(handle, offset, length, /*lock_call=*/true))
                     ? -1
                     : native_.Lock(handle, kind, offset, length);
    if (lock_watcher) lock_watcher(PathOf(handle), kind, offset, length, result == 0);
    return result;
  }
  int IdentityOf(int handle, FileIdentity& identity) override {
    return Failed(HostCall::Stat, PathOf(handle)) ? -1 : native_.IdentityOf(handle, identity);
  }
  int KindOf(int handle, FileKind& kind) override {
    return Failed(HostCall::Stat, PathOf(handle)) ? -1 : native_.KindOf(handle, kind);
  }
  bool MappingIsSound(int handle) override { return native_.MappingIsSound(handle); }
  int MapWindow(int handle, int64_t offset, int64_t length, MappedWindow& window) override {
    if (Failed(HostCall::Map, PathOf(handle))) return -1;
    const int result = native_.MapWindow(handle, offset, length, window);
    if (result == 0 && map_watcher) map_watcher(PathOf(handle), window);
    return result;
  }
  long StoreAt(MappedWindow& window, const void* data, std::size_t count, int64_t offset) override {
    if (write_watcher) write_watcher(PathOf(window.handle), offset, count);
    if (Refused(window.handle, offset, static_cast<int64_t>(count))) return -1;
    if (!Shortened(HostCall::Write, window.handle, count)) return -1;
    const long moved = native_.StoreAt(window, data, count, offset);
    if (moved > 0) {
      Saw({DiskEvent::Kind::Write, window.handle, {}, {}, OpenMode::Read, offset,
           std::string(static_cast<const char*>(data), static_cast<std::size_t>(moved))});
    }
    return moved;
  }
  int Unmap(MappedWindow& window) override { return native_.Unmap(window); }
  OtherOpeners AnyOtherOpener(const std::string& path) override {
    if (!openers) return native_.AnyOtherOpener(path);
    if (kernel_answer) return *kernel_answer;
    if (openers_unknown) return OtherOpeners::CannotTell;
    return openers->processes.empty() && openers->unchecked == 0 ? OtherOpeners::None : OtherOpeners::Some;
  }
  int TakeLease(int handle) override {
    if (lease_refusals > 0) {
      --lease_refusals;
      errno = lease_error;
      return -1;
    }
    if (lease_error != 0 && lease_refusals < 0) {
      errno = lease_error;
      return -1;
    }
    lease_broken = false;
    ++leases_taken;
    return lease_pretended ? 0 : native_.TakeLease(handle);
  }
  void ReleaseLease(int handle) override {
    ++leases_released;
    if (!lease_pretended) native_.ReleaseLease(handle);
  }
  bool LeaseBroken() override { return lease_broken || (!lease_pretended && native_.LeaseBroken()); }
  int LeaseBreakSeconds() override { return lease_pretended ? lease_break_s : native_.LeaseBreakSeconds(); }
  std::string OwnerOf(const std::string& path) override { return native_.OwnerOf(path); }
  int OthersWithFileOpen(const std::string& path, FileOpeners& found) override {
    ++opener_scans;
    if (!openers) return native_.OthersWithFileOpen(path, found);
    found = *openers;
    return openers_unknown ? -1 : 0;
  }
  int StampAt(const std::string& path, FileStamp& stamp) override {
    return Failed(HostCall::Stamp, path) ? -1 : native_.StampAt(path, stamp);
  }
  int IdentityAt(const std::string& path, FileIdentity& identity) override {
    return Failed(HostCall::Stat, path) ? -1 : native_.IdentityAt(path, identity);
  }
  int KindAt(const std::string& path, FileKind& kind) override {
    return Failed(HostCall::Stat, path) ? -1 : native_.KindAt(path, kind);
  }
  bool NameExists(const std::string& path) override { return native_.NameExists(path); }
  bool IsLink(const std::string& path) override { return native_.IsLink(path); }
  int Rename(const std::string& from, const std::string& to) override {
    if (Failed(HostCall::Rename, from)) return -1;
    const int result = native_.Rename(from, to);
    if (result == 0) Saw({DiskEvent::Kind::Rename, -1, from, to, OpenMode::Read, 0, {}});
    return result;
  }
  int SyncFolder(const std::string& folder) override {
    if (Failed(HostCall::Sync, folder)) return -1;
    if (skip_folder_flushes) return 0;
    FileKind kind = FileKind::Missing;
    const int result = native_.KindAt(folder.empty() ? "." : folder, kind) == 0 && kind == FileKind::Folder
                           ? 0
                           : native_.SyncFolder(folder);
    if (result == 0) Saw({DiskEvent::Kind::SyncFolder, -1, folder, {}, OpenMode::Read, 0, {}});
    return result;
  }
  int Remove(const std::string& path) override {
    if (Failed(HostCall::Remove, path)) return -1;
    const int result = native_.Remove(path);
    if (result == 0) Saw({DiskEvent::Kind::Remove, -1, path, {}, OpenMode::Read, 0, {}});
    return result;
  }
  int ListFolder(const std::string& folder, std::vector<std::string>& names) override {
    return native_.ListFolder(folder, names);
  }
  int CurrentFolder(std::string& path) override { return native_.CurrentFolder(path); }
  std::string AbsolutePath(const std::string& path) override { return native_.AbsolutePath(path); }
  // A pause moves the test clock on at once, firing the timers it passes;
  // an interruption cuts it short, as a signal cuts the host's own.
  void Pause(int milliseconds) override {
    if (PendingInterrupt() != 0) return;
    paused_ms += milliseconds;
    const int64_t now = MonotonicMs();
    ReleaseExpired(now);
    FireDueTimers(now);
  }
  int64_t MonotonicMs() override { return native_.MonotonicMs() + paused_ms; }
  std::vector<std::string> Arguments(int argc, char** argv) override { return native_.Arguments(argc, argv); }
  void PrepareStandardStreams() override { native_.PrepareStandardStreams(); }
  std::string DriveRoot(char letter) override { return native_.DriveRoot(letter); }
  std::string FolderName(const std::string& folder) override { return native_.FolderName(folder); }
  std::string NativePath(const std::string& path) override { return native_.NativePath(path); }
  char PathListSeparator() override { return native_.PathListSeparator(); }
  HostFamily Family() override { return native_.Family(); }
  bool Environment(const std::string& name, std::string& value) override { return native_.Environment(name, value); }
  LocalDateTime LocalNow() override {
    if (!local_time) return native_.LocalNow();
    // Moved on by the pauses since it was set; tests never cross a month end.
    LocalDateTime now = *local_time;
    int64_t total = now.hour * 3600 + now.minute * 60 + now.second + (paused_ms - local_time_paused_at) / 1000;
    now.day += static_cast<int>(total / 86400);
    total %= 86400;
    now.hour = static_cast<int>(total / 3600);
    now.minute = static_cast<int>(total / 60 % 60);
    now.second = static_cast<int>(total % 60);
    return now;
  }
  double SecondsSinceMidnight() override { return native_.SecondsSinceMidnight(); }
  long ProcessId() override { return native_.ProcessId(); }
  int StandardOutput() override {
    int handle = native_.StandardOutput();
    if (handle >= 0) paths_[handle] = "standard output";
    return handle;
  }
  void WriteError(const std::string& text) override { native_.WriteError(text); }
  bool InputAndErrorAreTerminals() override { return native_.InputAndErrorAreTerminals(); }
  bool InputAndOutputAreTerminals() override { return native_.InputAndOutputAreTerminals(); }
  bool ErrorIsTerminal() override { return native_.ErrorIsTerminal(); }
  void RawKeys() override { native_.RawKeys(); }
  void RestoreKeys() override { native_.RestoreKeys(); }
  int ReadKey(char& key) override { return native_.ReadKey(key); }

 private:
  const std::string& PathOf(int handle) const {
    static const std::string kNoPath;
    auto it = paths_.find(handle);
    return it == paths_.end() ? kNoPath : it->second;
  }

  // Whether another program's lock covers part of the range: any held lock
  // refuses a lock call, a mandatory one a read or a write too.
  bool Refused(int handle, int64_t offset, int64_t length, bool lock_call = false) {
    const int64_t now = MonotonicMs();
    ReleaseExpired(now);  // what another program does as it lets go comes first
    for (const HeldLock& lock : held) {
      if ((!lock.mandatory && !lock_call) || lock.waiting_for_a_lock || now >= lock.until ||
          !EndsWithIgnoringCase(PathOf(handle), lock.file)) {
        continue;
      }
      if (offset < lock.offset + lock.length && lock.offset < offset + length) {
        errno = EAGAIN;
        return true;
      }
    }
    return false;
  }

  // Runs what each held lock whose time is up does as it lets go, once.
  void ReleaseExpired(int64_t now) {
    for (HeldLock& lock : held) {
      if (lock.waiting_for_a_lock || now < lock.until || !lock.on_release) continue;
      std::function<void()> release = std::move(lock.on_release);
      lock.on_release = nullptr;
      release();
    }
  }

  // Runs the timers due by `now`, the earliest first; only a pause runs
  // them, so that they come while the program waits.
  void FireDueTimers(int64_t now) {
    std::stable_sort(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
    while (!timers.empty() && timers.front().due <= now) {
      std::function<void()> fire = std::move(timers.front().fire);
      timers.erase(timers.begin());
      fire();
    }
  }

  // The fault that fires on this call on `path`, if any.
  bool Take(HostCall call, InjectedFault& fired, const std::string& path) {
    if (call_watcher) call_watcher(call, path);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->call != call && it->call != HostCall::Any) continue;
      if (!it->file.empty() && !EndsWithIgnoringCase(path, it->file)) continue;
      if (it->nth > 1) {
        --it->nth;
        continue;
      }
      fired = *it;
      ++this->fired;
      if (fired.end_process && fired.short_count < 0) _exit(kKilledStatus);
      if (fired.end_process) end_after_transfer_ = true;
      if (!fired.from_then_on) faults.erase(it);
      if (fired.signal_number != 0) RequestInterrupt(fired.signal_number);
      if (fired.before) fired.before();
      return true;
    }
    return false;
  }

  // Whether a waiting fault fails this call; errno is then set.
  bool Failed(HostCall call, const std::string& path) {
    InjectedFault fault;
    if (!Take(call, fault, path) || !fault.error) return false;
    errno = fault.error;
    return true;
  }

  // False (errno set) when a fault fails the transfer; else the count a
  // short transfer moves.
  bool Shortened(HostCall call, int handle, std::size_t& count) {
    InjectedFault fault;
    if (!Take(call, fault, PathOf(handle))) return true;
    if (fault.error) {
      errno = fault.error;
      return false;
    }
    if (fault.short_count >= 0 && static_cast<std::size_t>(fault.short_count) < count) {
      count = static_cast<std::size_t>(fault.short_count);
    }
    return true;
  }

  Host& native_ = NativeHost();
  std::map<int, std::string> paths_;
  bool end_after_transfer_ = false;
};

FaultHost& TheFaultHost() {
  static FaultHost host;
  return host;
}

// In front from the start of the test program.
[[maybe_unused]] const bool kInstalled = (TheFaultHost(), true);

}  // namespace

void InjectFault(const InjectedFault& fault) { TheFaultHost().faults.push_back(fault); }
void ClearInjectedFaults() { TheFaultHost().faults.clear(); }
std::size_t FaultsFired() { return TheFaultHost().fired; }
void WatchWrites(WriteWatcher watcher) { TheFaultHost().write_watcher = std::move(watcher); }
void WatchLocks(LockWatcher watcher) { TheFaultHost().lock_watcher = std::move(watcher); }
void WatchMaps(MapWatcher watcher) { TheFaultHost().map_watcher = std::move(watcher); }

void WatchDisk(DiskWatcher watcher) { TheFaultHost().disk_watcher = std::move(watcher); }

void WatchCalls(CallWatcher watcher) { TheFaultHost().call_watcher = std::move(watcher); }

void SkipFolderFlushes(bool skip) { TheFaultHost().skip_folder_flushes = skip; }

void HoldMandatoryLock(const std::string& file, int64_t offset, int64_t length, int hold_ms, bool from_first_lock) {
  FaultHost& host = TheFaultHost();
  host.held.push_back({++host.last_id, file, offset, length, host.MonotonicMs() + hold_ms, hold_ms, true, from_first_lock});
}

int HoldLock(const std::string& file, int64_t offset, int64_t length, int hold_ms, std::function<void()> on_release) {
  FaultHost& host = TheFaultHost();
  host.held.push_back({++host.last_id, file, offset, length, 0, hold_ms, false, true, std::move(on_release)});
  return host.last_id;
}

void ReleaseLock(int id) {
  std::erase_if(TheFaultHost().held, [id](const FaultHost::HeldLock& lock) { return lock.id == id; });
}

void AfterMs(int milliseconds, std::function<void()> fire) {
  FaultHost& host = TheFaultHost();
  host.timers.push_back({host.MonotonicMs() + milliseconds, std::move(fire)});
}

int64_t PausedMs() { return TheFaultHost().paused_ms; }

void SetTestLocalTime(const std::optional<LocalDateTime>& time) {
  FaultHost& host = TheFaultHost();
  host.local_time = time;
  host.local_time_paused_at = host.paused_ms;
}

void PretendOtherOpeners(const FileOpeners& openers, bool cannot_tell, std::optional<OtherOpeners> kernel) {
  TheFaultHost().openers = openers;
  TheFaultHost().openers_unknown = cannot_tell;
  TheFaultHost().kernel_answer = kernel;
}

std::size_t OpenerScans() { return TheFaultHost().opener_scans; }

void PretendLeases(int error, int times, int break_seconds) {
  FaultHost& host = TheFaultHost();
  host.lease_break_s = break_seconds;
  host.lease_error = error;
  host.lease_refusals = times;
  host.lease_pretended = true;
}

void BreakLease() { TheFaultHost().lease_broken = true; }

void ClearLeases() {
  FaultHost& host = TheFaultHost();
  host.lease_error = 0;
  host.lease_refusals = 0;
  host.lease_pretended = false;
  host.lease_broken = false;
}

int LeasesTaken() { return TheFaultHost().leases_taken; }
int LeasesReleased() { return TheFaultHost().leases_released; }

void ClearOtherOpeners() {
  TheFaultHost().openers = FileOpeners{};
  TheFaultHost().kernel_answer.reset();
  TheFaultHost().openers_unknown = false;
}

void UseTheHostsOpeners() {
  ClearOtherOpeners();
  TheFaultHost().openers.reset();
}

void ReleaseMandatoryLocks() {
  std::erase_if(TheFaultHost().held, [](const FaultHost::HeldLock& lock) { return lock.mandatory; });
}

}  // namespace tallyman
