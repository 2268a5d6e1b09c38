// Beside a running BBS: another program that writes the user file without a
// lock loses nothing of its own, a user file cut short during the pass ends
// the run with the journal exact, the other processes that have the file
// open are named (and can refuse the run), and the command line says when it
// waits for a record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/amount_dialog.h"
#include "core/open_elsewhere.h"
#include "platform/interrupts.h"
#include "sys/field_writes.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::Char;
using testing::CliResult;
using testing::ForeignLock;
using testing::Key;
using testing::RunCli;
using testing::RunWhole;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::ThreeBlocksOfUsers;

constexpr int64_t kRecord = 1024;   // ThreeBlocksOfUsers' record length
constexpr int64_t kAccount = 662;   // version 4's fields, from the record's start
constexpr int64_t kNetmail = 666;
const std::vector<KeyStroke> kTagSysop = {Key(NamedKey::Down), Char(' ')};

bool IsUserFile(const std::string& path) {
  return path.size() >= 12 && path.compare(path.size() - 12, 12, "ALLUSERS.DAT") == 0;
}

// Whether the process has the file mapped now.
bool Mapped(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(path) != std::string::npos) return true;
  }
  return false;
}

// Another process that holds `path` open for reading until the end of the
// scope.
struct OtherProcessHoldsOpen {
  explicit OtherProcessHoldsOpen(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    child = fork();
    if (child == 0) {
      int fd = open(path.c_str(), O_RDONLY);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(fd >= 0 ? 0 : 1);
    }
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
    close(ready[1]);
  }
  ~OtherProcessHoldsOpen() { Let(); }
  void Let() {
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = 0;
  }
  pid_t child = 0;
};

int32_t BalanceAt(const std::vector<uint8_t>& bytes, int64_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | bytes[static_cast<std::size_t>(at + i)];
  return static_cast<int32_t>(v);
}

// Another program writes the user file while a change runs and while its
// undo runs, with no lock, at the worst moment: just before each balance
// write of the pass, it adds 1 to that record's Netmail and writes ten bytes
// in the middle of the next record, bytes the pass reads under its lock but
// does not change. None of its writes is lost, whichever way the fields are
// written; the undo gives back the Account balances alone.
TEST(Sharing, AnUnlockedWriterOfOtherFieldsLosesNothing) {
  for (bool screens : {false, true}) {
    for (bool positioned : {false, true}) {
      const std::string where = std::string(screens ? "screens" : "command line") +
                                (positioned ? ", positioned writes" : ", mapped writes");
      TempFolder dir;
      fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
      ScopedEnv home("WCHOME", dir.path());
      ScopedEnv way(kPositionedWritesVariable, positioned ? std::optional<std::string>("1") : std::nullopt);
      const std::string path = dir.File("ALLUSERS.DAT");
      const std::vector<uint8_t> original = ReadFile(path);
      std::vector<uint8_t> expected = original;
      int other = open(path.c_str(), O_RDWR);
      ASSERT_GE(other, 0);
      bool mapped = false;
      int writes = 0;
      WatchWrites([&](const std::string& file, int64_t offset, std::size_t) {
        if (!IsUserFile(file)) return;
        mapped |= Mapped(path);
        ++writes;
        const int64_t record = offset / kRecord;
        uint8_t netmail[4];
        ASSERT_EQ(pread(other, netmail, 4, record * kRecord + kNetmail), 4);
        int32_t value = BalanceAt(std::vector<uint8_t>(netmail, netmail + 4), 0) + 1;
        for (int i = 0; i < 4; ++i) netmail[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
        ASSERT_EQ(pwrite(other, netmail, 4, record * kRecord + kNetmail), 4);
        std::copy(netmail, netmail + 4, expected.begin() + record * kRecord + kNetmail);
        if (record < 150) {
          const uint8_t middle[10] = {'O', 'T', 'H', 'E', 'R', ' ', 'N', 'O', 'D', 'E'};
          ASSERT_EQ(pwrite(other, middle, 10, (record + 1) * kRecord + 300), 10);
          std::copy(middle, middle + 10, expected.begin() + (record + 1) * kRecord + 300);
        }
      });
      int status;
      if (screens) {
        status = RunWhole(dir.path(), {kTagSysop, 2, "6.00"}).end.exit_status;  // increase account by 6.00
      } else {
        status = RunCli({"increase", "account", "6.00", "-l", "SYSOP", "-y"}).end.exit_status;
      }
      EXPECT_EQ(status, 0) << where;
      EXPECT_EQ(writes, 150) << where << ": one write a record";
      EXPECT_EQ(mapped, !positioned) << where;
      std::vector<uint8_t> changed = ReadFile(path);
      for (int n = 1; n <= 150; ++n) {
        EXPECT_EQ(BalanceAt(changed, n * kRecord + kAccount), n * 100 + 600) << where << ": record " << n;
        std::copy(changed.begin() + n * kRecord + kAccount, changed.begin() + n * kRecord + kAccount + 4,
                  expected.begin() + n * kRecord + kAccount);
      }
      EXPECT_EQ(changed, expected) << where << ": every byte the other program wrote is there";
      // The undo, with the other program writing on.
      CliResult undo = RunCli({"undo", "-y"});
      WatchWrites({});
      close(other);
      EXPECT_EQ(undo.end.exit_status, 0) << where << undo.err;
      for (int n = 1; n <= 150; ++n) {
        std::copy(original.begin() + n * kRecord + kAccount, original.begin() + n * kRecord + kAccount + 4,
                  expected.begin() + n * kRecord + kAccount);
      }
      EXPECT_EQ(ReadFile(path), expected) << where << ": the undo put back the Account balances alone";
    }
  }
}

// A window that cannot be mapped makes every later write a positioned one:
// the run completes, exact, with no mapping of the user file.
TEST(Sharing, AMappingThatFailsFallsBackToPositionedWrites) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  ScopedEnv way(kPositionedWritesVariable, std::nullopt);
  const std::string path = dir.File("ALLUSERS.DAT");
  bool mapped = false;
  int writes = 0;
  WatchWrites([&](const std::string& file, int64_t, std::size_t) {
    if (!IsUserFile(file)) return;
    mapped |= Mapped(path);
    ++writes;
  });
  InjectFault({HostCall::Map, 1, ENOMEM, -1, 0, "ALLUSERS.DAT", true});
  CliResult run = RunCli({"increase", "account", "6.00", "-l", "SYSOP", "-y"});
  WatchWrites({});
  ClearInjectedFaults();
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_FALSE(mapped);
  EXPECT_EQ(writes, 150);
  const std::vector<uint8_t> changed = ReadFile(path);
  for (int n = 1; n <= 150; ++n) EXPECT_EQ(BalanceAt(changed, n * kRecord + kAccount), n * 100 + 600) << n;
}

// Another program cuts the user file short while the pass writes record
// 80: at 100 bytes into record 101. Through the mapping, records 101 to 103
// end in the page that holds the file's new end (their stores raise no
// fault) and 104 on lie in pages beyond it (their stores fault); positioned
// writes check the size before each, so that none makes the file long
// again. Either way the file keeps its new end, the run ends on the
// file-error road saying so, the journal's last line names the new end, and
// the undo gives back every record the file still holds whole, saying in
// one line what it passed over.
TEST(Sharing, AUserFileCutShortDuringThePassEndsTheRunWithTheJournalExact) {
  for (bool positioned : {false, true}) {
    for (bool screens : {false, true}) {
      const std::string where = std::string(positioned ? "positioned, " : "mapped, ") + (screens ? "screens" : "command line");
      TempFolder dir;
      fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
      ScopedEnv home("WCHOME", dir.path());
      ScopedEnv way(kPositionedWritesVariable, positioned ? std::optional<std::string>("1") : std::nullopt);
      const std::string path = dir.File("ALLUSERS.DAT");
      const int64_t cut = 101 * kRecord + 100;
      std::vector<uint8_t> original = ReadFile(path);
      original.resize(static_cast<std::size_t>(cut));
      WatchWrites([&](const std::string& file, int64_t offset, std::size_t) {
        if (IsUserFile(file) && offset / kRecord == 80) {
          ASSERT_EQ(truncate(path.c_str(), cut), 0);
        }
      });
      int status;
      std::string said;
      // The stores stop at the first record past the end, either way.
      const int updated = 100;
      if (screens) {
        testing::RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
        status = run.end.exit_status;
        // Words longer than a row take two, and the count moves up one.
        said = run.Row(22);
        EXPECT_EQ(run.Row(20), std::to_string(updated) + " user records were updated before this error.") << where;
      } else {
        CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
        status = run.end.exit_status;
        said = run.err;
        EXPECT_NE(run.err.find(": stopped with " + std::to_string(updated) + " of 150 records changed, "),
                  std::string::npos)
            << run.err;
      }
      WatchWrites({});
      EXPECT_EQ(status, 1) << where;
      EXPECT_NE(said.find("ALLUSERS.DAT was cut short by another program during the pass"), std::string::npos)
          << where << ": " << said;
      const std::string journal = testing::ReadText(dir.File("TALLYMAN.UND"));
      const std::string last = "\nstopped 150 at 100 =cut%20short%20at%20100\n";
      EXPECT_NE(journal.find(last), std::string::npos) << where << ": " << journal;
      std::vector<uint8_t> changed = ReadFile(path);
      ASSERT_EQ(changed.size(), static_cast<std::size_t>(cut)) << where << ": nothing wrote the file long again";
      int differ = 0;
      for (int n = 1; n <= 100; ++n) differ += BalanceAt(changed, n * kRecord + kAccount) != n * 100 ? 1 : 0;
      EXPECT_EQ(differ, 100) << where;
      CliResult undo = RunCli({"undo", "-y"});
      EXPECT_EQ(undo.end.exit_status, 0) << where << undo.err;
      EXPECT_EQ(ReadFile(path), original) << where;
    }
  }
}

// Another program cuts the user file short while the run flushes it, after
// every store: the records past the new end are gone, so the run did not
// complete. It says "cut short" (exit 1), its journal names the file's
// real end, and the undo puts back what the file still holds.
TEST(Sharing, AUserFileCutShortDuringTheLastFlushIsNotComplete) {
  for (bool positioned : {false, true}) {
    const std::string where = positioned ? "positioned" : "mapped";
    TempFolder dir;
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    ScopedEnv way(kPositionedWritesVariable, positioned ? std::optional<std::string>("1") : std::nullopt);
    const std::string path = dir.File("ALLUSERS.DAT");
    const int64_t cut = 121 * kRecord;  // records 1 to 120 whole
    std::vector<uint8_t> original = ReadFile(path);
    original.resize(static_cast<std::size_t>(cut));
    InjectFault({HostCall::Sync, 1, 0, -1, 0, "ALLUSERS.DAT", false, false,
                 [&] { ASSERT_EQ(truncate(path.c_str(), cut), 0); }});
    CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, 1) << where << run.err;
    EXPECT_NE(run.err.find("ALLUSERS.DAT was cut short by another program during the pass"), std::string::npos)
        << where << run.err;
    const std::string journal = testing::ReadText(dir.File("TALLYMAN.UND"));
    EXPECT_NE(journal.find("=cut%20short%20at%20120\n"), std::string::npos) << where << journal;
    EXPECT_EQ(journal.find("\ncomplete"), std::string::npos) << where;
    EXPECT_EQ(ReadFile(path).size(), static_cast<std::size_t>(cut)) << where;
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, 0) << where << undo.err;
    EXPECT_EQ(ReadFile(path), original) << where;
  }
}

// What the command line says of the other processes that have the user file
// open, as the host tells it, before a dry run, a change and an undo; and
// what --refuse-if-open does with it.
TEST(Sharing, OtherProcessesThatHaveTheFileOpenAreNamedAndCanRefuseTheRun) {
  const FileOpeners two = {{{"dosbox", 4711}, {"node2", 4712}}, 0};
  const FileOpeners hidden = {{}, 3};
  const FileOpeners both = {{{"dosbox", 4711}}, 1};
  // The kernel's answer where it is not the list's own (a lease granted or
  // refused while the processes of other users cannot be checked; none to
  // be had).
  constexpr std::optional<OtherOpeners> kList = std::nullopt;
  constexpr std::optional<OtherOpeners> kNone = OtherOpeners::None, kNoLease = OtherOpeners::CannotTell;
  struct Case {
    const char* what;
    FileOpeners openers;
    bool cannot_tell;
    std::optional<OtherOpeners> kernel;
    bool refuse;
    const char* says;  // the line on standard error; "" for none
    int status;
  } cases[] = {
      {"two processes", two, false, kList, false, "tallyman: Also open in: dosbox (4711), node2 (4712)\n", 0},
      {"one, and one that cannot be checked", both, false, kList, false,
       "tallyman: Also open in: dosbox (4711), and 1 process that cannot be checked\n", 0},
      {"only one that cannot be checked has it", hidden, false, kList, false,
       "tallyman: Also open in another process, one that cannot be checked\n", 0},
      {"some that cannot be checked, nobody has it", hidden, false, kNone, false, "", 0},
      {"none", {}, false, kList, false, "", 0},
      {"a host that cannot tell", {}, true, kList, false, "", 0},
      {"two processes, refused", two, false, kList, true,
       "tallyman: --refuse-if-open: ALLUSERS.DAT is also open in dosbox (4711), node2 (4712); nothing was written\n", 1},
      {"only one that cannot be checked has it, refused", hidden, false, kList, true,
       "tallyman: --refuse-if-open: ALLUSERS.DAT is open in another process, one that cannot be checked; nothing was "
       "written\n",
       1},
      // As a sysop who is not root: the kernel's lease is the test.
      {"some that cannot be checked, nobody has it, --refuse-if-open", hidden, false, kNone, true, "", 0},
      {"some that cannot be checked, no lease to be had, refused", hidden, false, kNoLease, true,
       "tallyman: --refuse-if-open: 3 processes that cannot be checked may have ALLUSERS.DAT open; nothing was "
       "written\n",
       1},
      {"a host that cannot tell, refused", {}, true, kList, true,
       "tallyman: --refuse-if-open: this host cannot tell which processes have ALLUSERS.DAT open; nothing was "
       "written\n",
       1},
      {"none, with --refuse-if-open", {}, false, kList, true, "", 0},
  };
  for (const Case& c : cases) {
    for (const char* command : {"dry run", "change", "undo"}) {
      const std::string where = std::string(c.what) + ", " + command;
      TempFolder dir;
      fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
      ScopedEnv home("WCHOME", dir.path());
      const std::string path = dir.File("ALLUSERS.DAT");
      const bool undo = std::string(command) == "undo";
      if (undo) {
        ASSERT_EQ(RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
      }
      const std::vector<uint8_t> before = ReadFile(path);
      PretendOtherOpeners(c.openers, c.cannot_tell, c.kernel);
      std::vector<std::string> args = {"increase", "account", "1", "-l", "SYSOP"};
      if (undo) args = {"undo"};
      args.push_back(std::string(command) == "dry run" ? "-n" : "-y");
      if (c.refuse) args.push_back("--refuse-if-open");
      CliResult run = RunCli(args);
      ClearOtherOpeners();
      EXPECT_EQ(run.end.exit_status, c.status) << where << run.err;
      if (*c.says) {
        EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << where << ": " << run.err;
      } else {
        EXPECT_EQ(run.err.find("open"), std::string::npos) << where << ": " << run.err;
      }
      if (c.status == 1) {
        EXPECT_EQ(ReadFile(path), before) << where << ": nothing written";
        EXPECT_NE(testing::ReadText(dir.File("TALLYMAN.ERR")).find("--refuse-if-open"), std::string::npos) << where;
      }
    }
  }
}

// On the screens the confirmation shows who else has the file open on the
// row below the user file, cut at 78 columns.
TEST(Sharing, TheConfirmationShowsWhoElseHasTheFileOpen) {
  EXPECT_EQ(OpenElsewhereLineText("Also open in: dosbox (4711)"), "Also open in: dosbox (4711)");
  const std::string longer = "Also open in: " + std::string(70, 'x');
  EXPECT_EQ(OpenElsewhereLineText(longer), longer.substr(0, 75) + "...");
  struct Case {
    FileOpeners openers;
    int column;  // where the row begins
    std::string row;
  } cases[] = {
      {{{{"dosbox", 4711}, {"node2", 4712}}, 0}, 10, "Also open in: dosbox (4711), node2 (4712)"},
      {{{{"dosbox", 4711}, {"node2", 4712}, {"node3", 4713}, {"node4", 4714}, {"node5", 4715}}, 0}, 2,
       "Also open in: dosbox (4711), node2 (4712), node3 (4713), node4 (4714), node..."},
      {{}, 0, ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    PretendOtherOpeners(c.openers);
    testing::RunResult run = RunWhole(dir.path(), {kTagSysop, 0, "", 'n'});
    const VirtualScreen& s = run.console->screen;  // moved up one row by the end
    std::string row = s.Text(20, 2, 79);  // as far as the user file's row may reach
    if (row.back() == '\xBA') row.pop_back();  // the frame's edge, where the row stops short of it
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row.empty() ? "" : std::string(static_cast<std::size_t>(c.column - 2), ' ') + c.row);
    if (!c.row.empty()) {
      EXPECT_EQ(s.AttrAt(20, c.column), s.AttrAt(19, 10)) << "the user file row's colours";
    }
  }
}

// On Linux the list comes from /proc: a process of the test's own that
// holds the user file open is named with its number, and refuses the run
// with --refuse-if-open.
TEST(Sharing, AProcessThatHoldsTheFileOpenIsNamed) {
  TempFolder dir;
  HostsOpeners asked_of_the_host;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::string path = dir.File("ALLUSERS.DAT");
  OtherProcessHoldsOpen other(path);
  ASSERT_GT(other.child, 0);
  const std::string named = "(" + std::to_string(other.child) + ")";
  CliResult dry = RunCli({"remove", "account", "-l", "SYSOP", "-n"});
  CliResult refused = RunCli({"remove", "account", "-l", "SYSOP", "-y", "--refuse-if-open"});
  other.Let();
  EXPECT_EQ(dry.end.exit_status, 0);
  EXPECT_EQ(dry.err.rfind("tallyman: Also open in: ", 0), 0u) << dry.err;
  EXPECT_NE(dry.err.substr(0, dry.err.find('\n')).find(named), std::string::npos) << dry.err;
  EXPECT_EQ(refused.end.exit_status, 1);
  EXPECT_NE(refused.err.find(named), std::string::npos) << refused.err;
  const std::size_t scans = OpenerScans();
  CliResult alone = RunCli({"remove", "account", "-l", "SYSOP", "-y", "--refuse-if-open"});
  EXPECT_EQ(alone.end.exit_status, 0) << alone.err << ": its own descriptor does not count";
  if (TheProcesses().AnyOtherOpener(path) == OtherOpeners::None) {
    EXPECT_EQ(OpenerScans(), scans) << "the kernel said nobody has it open: no process is looked into";
  }
}

// Whether anyone else has the file open is asked of the kernel first, at
// the cost of a call or two: nobody while no descriptor of it is open, some
// while another process (even for reading) or this one has it open, and no
// answer for a file that cannot be leased.
TEST(Sharing, TheKernelIsAskedFirstWhetherAnyoneElseHasTheFileOpen) {
  TempFolder dir;
  HostsOpeners asked_of_the_host;
  const std::string path = dir.File("ALLUSERS.DAT");
  fixture::WriteFile(path, std::vector<uint8_t>(4096, 0));
  if (TheProcesses().AnyOtherOpener(path) == OtherOpeners::CannotTell) {
    GTEST_SKIP() << "this host or filesystem grants no lease on " << path;
  }
  EXPECT_EQ(TheProcesses().AnyOtherOpener(path), OtherOpeners::None) << "nobody";
  OtherProcessHoldsOpen other(path);
  ASSERT_GT(other.child, 0);
  EXPECT_EQ(TheProcesses().AnyOtherOpener(path), OtherOpeners::Some) << "another process reads it";
  other.Let();
  EXPECT_EQ(TheProcesses().AnyOtherOpener(path), OtherOpeners::None) << "the other process ended";
  int own = open(path.c_str(), O_RDWR);
  EXPECT_EQ(TheProcesses().AnyOtherOpener(path), OtherOpeners::Some) << "this process has it open";
  close(own);
  const std::string fifo = dir.File("FIFO");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(TheProcesses().AnyOtherOpener(fifo), OtherOpeners::CannotTell) << "a FIFO has no lease";
  EXPECT_EQ(TheProcesses().AnyOtherOpener(dir.File("MISSING")), OtherOpeners::CannotTell);
}

// The command line says when it waits for a record another program holds,
// once, and when the record is free.
TEST(Sharing, TheCommandLineSaysWhenItWaitsForARecord) {
  TempFolder dir;
  PretendOtherOpeners({});  // the process that holds the lock has the file open
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult run;
  {
    ForeignLock other(dir.File("ALLUSERS.DAT"), 70 * kRecord, kRecord, 300);  // record 70
    run = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"});
  }
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.err.substr(0, run.err.find("tallyman: TIME")),
            "tallyman: waiting for record 70, locked by another program\n"
            "tallyman: record 70 is free, going on\n");
}

// --when-closed through the host's leases, as the test host pretends them:
// what the run says and does for each answer the kernel may give.
TEST(Sharing, WhenClosedWaitsForTheLeaseAndHoldsItThroughThePass) {
  struct Case {
    const char* what;
    int error, refusals;  // the lease refused so many times with errno (-1: always)
    int break_seconds;    // how long the kernel lets an opener wait
    bool opened;          // another program opens the file as the first record is locked
    bool interrupted;     // a signal comes during the wait
    int status;
    const char* says;
  } cases[] = {
      {"granted", 0, 0, 45, false, false, 0, ""},
      {"refused while open, then granted", EAGAIN, 3, 45, false, false, 0,
       "tallyman: waiting until ALLUSERS.DAT is closed (open in a process that cannot be checked)"},
      {"never closed", EAGAIN, -1, 45, false, false, 1,
       "tallyman: ALLUSERS.DAT was not closed within 2 s (open in a process that cannot be checked); nothing was "
       "written"},
      {"not the owner", EACCES, -1, 45, false, false, 1,
       "cannot be held: a lease needs the file's owner, "},
      {"a file system without leases", EINVAL, -1, 45, false, false, 1, "ALLUSERS.DAT cannot be held here ("},
      {"a signal during the wait", EAGAIN, -1, 45, false, true, 128 + SIGINT, ""},
      {"opened during the pass, with time to finish", 0, 0, 45, true, false, 0,
       "tallyman: another program opened ALLUSERS.DAT during the pass; it waited "},
      {"opened during the pass, with no time to finish", 0, 0, 0, true, false, 1,
       "another program opened ALLUSERS.DAT during the pass, and the rest of it would keep that program waiting too "
       "long: the run stopped"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    PretendOtherOpeners({});
    PretendLeases(c.error, c.refusals, c.break_seconds);
    const int taken = LeasesTaken(), released = LeasesReleased();
    if (c.opened) InjectFault({HostCall::Lock, 1, 0, -1, 0, "ALLUSERS.DAT", false, false, [] { BreakLease(); }});
    if (c.interrupted) AfterMs(300, [] { RequestInterrupt(SIGINT); });
    CliResult run = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y", "--when-closed=2"});
    ClearInterrupt();
    ClearInjectedFaults();
    ClearLeases();
    ClearOtherOpeners();
    EXPECT_EQ(run.end.exit_status, c.status) << c.what << ": " << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
    const bool held = c.error == 0 || c.refusals > 0;
    EXPECT_EQ(LeasesTaken() - taken, held ? 1 : 0) << c.what;
    EXPECT_EQ(LeasesReleased() - released, held ? 1 : 0) << c.what << ": a lease taken is let go";
    if (!held) {
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << c.what << ": nothing written";
      EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND"))) << c.what << ": the history as it was";
    }
  }
}

}  // namespace
}  // namespace tallyman
