// Test helpers: a temporary folder that becomes the working directory, a
// whole run on the headless console with scripted keys, and key shorthands.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "ui/program_context.h"
#include "platform/headless_console.h"
#include "platform/key_decode.h"
#include "tools/bbs_builder.h"

namespace tallyman::testing {

// A fresh folder under the system's temporary folder; the working directory
// while it lives. Removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string MakeFolder(const std::string& name) const;

 private:
  std::string path_;
  std::string previous_cwd_;
};

// A context on a headless console, ready for calling single steps.
// The host's time of day is the headless console's start (14:05:09 on
// 03-17-1996) while one lives, so that what the screens log and journal
// carries a time the test knows.
struct ScopedLocalTime {
  ScopedLocalTime();
  ~ScopedLocalTime();
  ScopedLocalTime(const ScopedLocalTime&) = delete;
  ScopedLocalTime& operator=(const ScopedLocalTime&) = delete;
};

struct Harness {
  explicit Harness(int rows = 25, bool colour = true);
  ScopedLocalTime time;
  HeadlessConsole console;
  ProgramContext ctx;
  // Runs a step that may end the run; returns the ending, or nullopt when it
  // returned normally.
  std::optional<RunEnded> Run(const std::function<void()>& step);
  // The same under the error trap, as steps run in a real run.
  std::optional<RunEnded> Guarded(const std::function<void()>& step);
  std::string Row(int row) const { return console.screen.RowText(row); }
  // Row text without the frame columns, trimmed of blanks at both ends.
  std::string Trimmed(int row) const;
};

KeyStroke Key(NamedKey key);
KeyStroke Char(char c);

// Environment variables set for a test and restored afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string ReadText(const std::string& path);

// One user file with every kind of record a pass meets. Levels sort as
// MEMBER, NEW, SYSOP, VIP; the runs tag SYSOP.
fixture::Bbs EveryKindOfRecord(int version);
// 150 users of one level in records of 1,024 bytes: three read-ahead blocks,
// of 63, 63 and 24 records.
fixture::Bbs ThreeBlocksOfUsers();

// A whole run on the screens, typed as a sysop types it: the tag keys, Enter,
// the operation (by its menu row), the amount where one is asked, and the
// key at the confirmation.
struct SysopInput {
  std::vector<KeyStroke> tag;
  int operation = 0;
  std::string amount = "6.00";
  char confirm = 'y';
  LockWaits waits = {};
};

struct RunResult {
  RunEnded end;
  std::unique_ptr<HeadlessConsole> console;
  // The text of a row of the last screen, trimmed at both ends.
  std::string Row(int row) const;
};

RunResult RunWhole(const std::string& home, const SysopInput& typed,
                   const std::function<void(HeadlessConsole&)>& prepare = {});

// The tag-screen keys that tag SYSOP in EveryKindOfRecord.
extern const std::vector<KeyStroke> kTagSysop;

// A command line run in this process, with standard input from /dev/null
// and standard output and error caught.
struct CliResult {
  RunEnded end;
  std::string out, err;
  // The "BBS: " and "User file: " lines, which `err` leaves out.
  std::string which;
  // A run's summary line begins with the local time and the run id, which
  // `err` says as "TIME" and "RUN"; the last run id said is here.
  std::string run_id;
};
// `stdout_fd`, when given, takes standard output instead (a pipe, /dev/full).
CliResult RunCli(const std::vector<std::string>& args, int stdout_fd = -1);

// Where a version 4 fixture's user file holds things: the offsets in a
// record of the level and of the Account and Netmail balances (LayoutFor(4)),
// the record lengths of EveryKindOfRecord(4) and ThreeBlocksOfUsers, and a
// byte of record `record` at an offset.
constexpr std::size_t kLevelAt = 144, kAccountAt = 662, kNetmailAt = 666;
constexpr std::size_t kEveryKindRecord = 700, kThreeBlocksRecord = 1024;
constexpr std::size_t ByteOf(std::size_t record, std::size_t record_length, std::size_t offset = 0) {
  return record * record_length + offset;
}

// Another program's write lock on a range of `path`, as the test host
// pretends it: held for hold_ms of the test clock from the run's first lock
// call on the file, then `change` is written at `change_at` and the lock let
// go; let go at the end of the scope in any case.
struct ForeignLock {
  ForeignLock(const std::string& path, off_t start, off_t length, int hold_ms, std::vector<uint8_t> change = {},
              off_t change_at = 0);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  int lock_id = 0;
};

#ifndef _WIN32
// A real other process holding a write lock on a range of `path` (created
// when missing) until the end of the scope, for the host's own locks.
struct OtherProcessLock {
  OtherProcessLock(const std::string& path, off_t start, off_t length);
  ~OtherProcessLock();
  pid_t child;
};
#endif

}  // namespace tallyman::testing
