// The test host: it passes every call on to the host's own, except those a
// test aims a fault at (the n-th call of a kind, on any file or on one whose
// name ends so, once or from then on), and lets a test watch the writes and
// the locks as they are asked. It is in front for every test, with a clock of
// its own: a pause moves it on at once, so that no test sleeps through a wait.
// A flush of a file or a folder is seen but never asks the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/host.h"

namespace tallyman {

// A store through a mapped window counts as a Write; Map is the mapping of
// a window; Stamp is a file's size and time read by its name.
enum class HostCall { Open, Read, Write, Close, Stat, Stamp, Lock, Sync, Truncate, Rename, Remove, Map, Any };

struct InjectedFault {
  HostCall call = HostCall::Any;
  int nth = 1;               // the n-th matching call from now, 1 for the next
  int error = 0;             // errno to fail with; 0 for a short transfer
  long short_count = -1;     // bytes to move instead of all, when error is 0
  int signal_number = 0;     // a signal that arrives during the call
  // Only calls on a file whose name ends so (in any case) count; empty for
  // every call, whatever the file.
  std::string file = {};
  // Once it has fired, it fires on every matching call from then on.
  bool from_then_on = false;
  // The process ends at once instead (_exit with kKilledStatus), as a kill
  // would end it: no destructor tidies up. With a short count, it ends
  // once the short transfer is made (a kill that cut a write).
  bool end_process = false;
  // What another program does just as the call begins (with error 0 the
  // call then goes on as it would).
  std::function<void()> before = {};
};

// The exit status of a process that a fault ended.
constexpr int kKilledStatus = 99;

// Faults waiting to fire.
void InjectFault(const InjectedFault& fault);
void ClearInjectedFaults();
// How many times injected faults have fired in this test program.
std::size_t FaultsFired();

// What OthersWithFileOpen answers from now on: the list given, or -1 (the
// host cannot tell) with `cannot_tell`. Until a test says otherwise, and
// after ClearOtherOpeners, nobody else has a file open; UseTheHostsOpeners
// gives the host's own answer (it looks into the machine's processes).
// AnyOtherOpener answers from it too (None for an empty list), or gives
// `kernel` when that is given (a lease granted while processes of other
// users cannot be checked, or none to be had).
void PretendOtherOpeners(const FileOpeners& openers, bool cannot_tell = false,
                         std::optional<OtherOpeners> kernel = std::nullopt);
void ClearOtherOpeners();
void UseTheHostsOpeners();
// The host's own answer for as long as it lives; nobody again after.
struct HostsOpeners {
  HostsOpeners() { UseTheHostsOpeners(); }
  ~HostsOpeners() { ClearOtherOpeners(); }
  HostsOpeners(const HostsOpeners&) = delete;
  HostsOpeners& operator=(const HostsOpeners&) = delete;
};
// Leases from now on: refused `times` times (every time, when negative)
// with errno `error`, then granted without asking the host's own;
// ClearLeases gives the host's own again. BreakLease is another program
// opening the leased file, which the kernel lets wait `break_seconds`.
void PretendLeases(int error, int times, int break_seconds = 45);
void BreakLease();
void ClearLeases();
// How many leases were taken and let go in this test program.
int LeasesTaken();
int LeasesReleased();
// How many times the processes have been looked into (OthersWithFileOpen)
// in this test program.
std::size_t OpenerScans();

// Sees every positioned write and every store through a mapping as it is
// asked (the file's path, the offset and the byte count); empty for none.
using WriteWatcher = std::function<void(const std::string& path, int64_t offset, std::size_t count)>;
void WatchWrites(WriteWatcher watcher);

// Sees every window mapped (the file's path and the window as the host
// mapped it); empty for none.
using MapWatcher = std::function<void(const std::string& path, const MappedWindow& window)>;
void WatchMaps(MapWatcher watcher);

// Sees every call that a fault may be aimed at, by kind and file, as it
// begins (a store through a mapping is a Write); empty for none.
using CallWatcher = std::function<void(HostCall call, const std::string& path)>;
void WatchCalls(CallWatcher watcher);

// What reaches the file system, for a model of what a power cut may leave:
// each call that opens, changes or flushes a file or a folder, once it has
// succeeded (a write, a store through a mapping and a truncation by the
// handle's file; a rename, a removal and a folder's flush by name).
struct DiskEvent {
  enum class Kind { Open, Write, Truncate, Sync, Rename, Remove, SyncFolder };
  Kind kind = Kind::Open;
  int handle = -1;
  std::string path, to;
  OpenMode mode = OpenMode::Read;  // of an Open
  int64_t offset = 0;              // of a Write; a Truncate's length
  std::string bytes;               // of a Write, as far as it moved
};
using DiskWatcher = std::function<void(const DiskEvent&)>;
void WatchDisk(DiskWatcher watcher);
// From now on a folder's flush succeeds and does nothing (a build that left
// it out), until false is given.
void SkipFolderFlushes(bool skip);

// Another program's lock as a host with mandatory locks (Windows) has it: a
// read, a write or a lock of a file whose name ends so, overlapping the
// range, is refused (EAGAIN) for hold_ms from now, or, `from_first_lock`,
// from the first lock call on that file on (another program taking the lock
// just after the pass read the block).
void HoldMandatoryLock(const std::string& file, int64_t offset, int64_t length, int hold_ms,
                       bool from_first_lock = false);
void ReleaseMandatoryLocks();

// Another program's advisory lock: a lock call on a file whose name ends so,
// overlapping the range, is refused (EAGAIN) for hold_ms of the test clock
// from the first lock call on that file, however long the run took to get
// there; then `on_release`, when given, runs (what the other program does
// before it lets go). The number given is for ReleaseLock.
int HoldLock(const std::string& file, int64_t offset, int64_t length, int hold_ms,
             std::function<void()> on_release = {});
void ReleaseLock(int id);

// Runs `fire` in the first pause that takes the test clock `milliseconds`
// past now, that is while the program waits.
void AfterMs(int milliseconds, std::function<void()> fire);

// How far pauses have moved the test clock in this test program (the clock
// itself, TheClock().MonotonicMs(), also moves with the host's own).
int64_t PausedMs();

// The host's time of day from now on: `time`, moved on as pauses move the
// test clock; nullopt gives the machine's again.
void SetTestLocalTime(const std::optional<LocalDateTime>& time);

// Sees every lock call once it is answered: granted, or refused (another
// program holds the range); empty for none.
using LockWatcher =
    std::function<void(const std::string& path, LockKind kind, int64_t offset, int64_t length, bool granted)>;
void WatchLocks(LockWatcher watcher);

}  // namespace tallyman
