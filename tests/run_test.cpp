// Whole runs on fixture BBS files of both versions with scripted keys: every
// operation's effect on every byte of the user file, the report byte for
// byte, failures in the middle of the pass, record locks held by another
// program, and interruptions.
#include <gtest/gtest.h>

#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <stdexcept>

#include "app/amount_dialog.h"
#include "core/balance_rules.h"
#include "platform/interrupts.h"
#include "tests/support/fault_host.h"
#include "ui/screen.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::Bbs;
using fixture::MakeUser;
using fixture::ReadFile;
using fixture::User;
using testing::ByteOf;
using testing::kAccountAt;
using testing::kEveryKindRecord;
using testing::kLevelAt;
using testing::kNetmailAt;
using testing::Char;
using testing::Key;
using testing::EveryKindOfRecord;
using testing::ForeignLock;
using testing::kTagSysop;
using testing::ReadText;
using testing::RunResult;
using testing::RunWhole;
using testing::SysopInput;
using testing::ScopedEnv;
using testing::TempFolder;

// The balance each user the SYSOP tag reaches holds after each menu
// operation with 6.00 (remove, set, increase, decrease the Account balance,
// then the same for Netmail), worked out by hand from the fixture: an
// increase stops at 99,999.99 and leaves a balance above it alone, a
// decrease stops at 0.00 and leaves a debt alone.
const std::map<std::string, std::array<int32_t, 8>> kSysopBalancesAfter = {
    {"ALICE", {0, 600, 1100, 0, 0, 600, 700, 0}},                   // 5.00 and 1.00
    {"ERIN", {0, 600, -100, -700, 0, 600, 599, -1}},                // -7.00 and -0.01
    {"FRANK", {0, 600, 9999999, 9999399, 0, 600, 9999999, 9999399}},  // at the limit
    {"GRACE", {0, 600, 9999999, 9998900, 0, 600, 1000, 0}},         // 99,995.00 and 4.00
    {"IVAN", {0, 600, 12345678, 12345078, 0, 600, 600, 0}},         // above the limit, and 0.00
};

void PutLe(std::vector<uint8_t>& bytes, std::size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// The 32-bit little-endian number at a byte offset of a file's contents.
int32_t LongAt(const std::vector<uint8_t>& bytes, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v * 256 + bytes[at + static_cast<std::size_t>(i)];
  return static_cast<int32_t>(v);
}

TEST(WholeRun, EveryOperationChangesExactlyTheChosenBalance) {
  for (int version : {3, 4}) {
    for (int operation = 0; operation < 8; ++operation) {
      TempFolder dir;
      Bbs bbs = EveryKindOfRecord(version);
      fixture::WriteBbs(bbs, dir.path());
      std::vector<uint8_t> expected = ReadFile(dir.File("ALLUSERS.DAT"));
      std::vector<uint8_t> makewild = ReadFile(dir.File("MAKEWILD.DAT"));
      std::vector<uint8_t> seclevel = ReadFile(dir.File("SECLEVEL.DAT"));
      fixture::Layout at = fixture::LayoutFor(version);
      int updated = 0;
      for (std::size_t i = 0; i < bbs.users.size(); ++i) {
        auto after = kSysopBalancesAfter.find(bbs.users[i].name);
        if (after == kSysopBalancesAfter.end() || bbs.users[i].status != 0) continue;
        ++updated;
        std::size_t record = (i + 1) * static_cast<std::size_t>(bbs.record_length);
        PutLe(expected, record + (operation < 4 ? at.account : at.netmail),
              after->second[static_cast<std::size_t>(operation)]);
      }
      ASSERT_EQ(updated, 5);

      RunResult run = RunWhole(dir.path(), {kTagSysop, operation});
      SCOPED_TRACE("version " + std::to_string(version) + " operation " + std::to_string(operation));
      EXPECT_EQ(run.end.exit_status, 0);
      EXPECT_EQ(run.Row(11), "Operation is complete - " + std::to_string(updated) + " user records were updated.");
      EXPECT_EQ(run.Row(7), "Operating on User Records");
      EXPECT_EQ(run.Row(5), "Harbour Light BBS");
      std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
      ASSERT_EQ(after.size(), expected.size());
      for (std::size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], expected[i]) << "byte " << i;
      EXPECT_EQ(ReadFile(dir.File("MAKEWILD.DAT")), makewild);
      EXPECT_EQ(ReadFile(dir.File("SECLEVEL.DAT")), seclevel);
      EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.RPT")));
    }
  }
}

TEST(WholeRun, TheCountReadsWasForOneAndWereForNone) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  // NEW has one user; VIP none.
  RunResult one = RunWhole(dir.path(), {{Key(NamedKey::Down), Char(' ')}, 1});
  EXPECT_EQ(one.Row(11), "Operation is complete - 1 user record was updated.");
  RunResult none = RunWhole(dir.path(), {{Key(NamedKey::End), Char(' ')}, 1});
  EXPECT_EQ(none.Row(11), "Operation is complete - 0 user records were updated.");
}

TEST(Confirmation, ShowsTheAmountAsReadAndTheUserFile) {
  struct Case {
    int operation;
    const char* typed;
    const char* amount_row;  // row 15 from column 10
  } cases[] = {
      {2, "12.5", "Amount: $1.25"},   {1, "5", "Amount: $0.05"}, {6, "$1,234.56", "Amount: $1,234.56"},
      {0, "", ""},                    {8, "", ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(4);
    fixture::WriteBbs(bbs, dir.path());
    std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    RunResult run = RunWhole(dir.path(), {kTagSysop, c.operation, c.typed, 'n'});
    const VirtualScreen& s = run.console->screen;  // moved up one row by Terminate
    std::string amount = s.Text(14, 10, 78);
    EXPECT_EQ(amount.substr(0, amount.find_last_not_of(" ") + 1), c.amount_row) << c.operation;
    if (*c.amount_row) {
      EXPECT_EQ(s.AttrAt(14, 10), MakeAttribute(11, 1)) << "11 on 0 in colour";
    }
    std::string file = s.Text(19, 10, 78);
    EXPECT_EQ(file.substr(0, file.find_last_not_of(' ') + 1), "User file: " + dir.File("ALLUSERS.DAT"));
    EXPECT_EQ(s.AttrAt(19, 10), MakeAttribute(11, 1));
    EXPECT_EQ(s.Text(16, 26, 47), "OK to proceed [Y/n]: N");
    EXPECT_EQ(s.AttrAt(16, 26), MakeAttribute(14, 1)) << "the question keeps its colours";
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before);
  }
}

TEST(Confirmation, ALongUserFilePathIsCutAtItsLeftEnd) {
  const std::string fits = "/" + std::string(58, 'a');
  EXPECT_EQ(UserFileLineText(fits), "User file: " + fits);
  const std::string longer = "/srv/" + std::string(60, 'b') + "/ALLUSERS.DAT";
  std::string line = UserFileLineText(longer);
  EXPECT_EQ(line.size(), 70u) << "from column 10 it ends at column 79";
  EXPECT_EQ(line, "User file: ..." + longer.substr(longer.size() - 56));
}

TEST(Escape, LeavesTheTagScreenAndTheMenuWithNoChanges) {
  for (bool at_menu : {false, true}) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(3);
    fixture::WriteBbs(bbs, dir.path());
    std::vector<uint8_t> files[3] = {ReadFile(dir.File("MAKEWILD.DAT")), ReadFile(dir.File("SECLEVEL.DAT")),
                                     ReadFile(dir.File("ALLUSERS.DAT"))};
    ScopedEnv wchome("WCHOME", dir.path());
    HeadlessConsole console;
    if (at_menu) console.AddText("S\r", 2);
    console.AddKey(Char(27), 3);
    RunEnded end = RunProgram(console);
    EXPECT_EQ(end.exit_status, 0);
    EXPECT_EQ(console.screen.Text(11, 2, 78).find("CANCELLED BY USER - EXITING WITH NO CHANGES"), 17u);
    EXPECT_EQ(console.screen.AttrAt(11, 20), MakeAttribute(14, 1)) << "15 on 0 in colour";
    EXPECT_EQ(ReadFile(dir.File("MAKEWILD.DAT")), files[0]);
    EXPECT_EQ(ReadFile(dir.File("SECLEVEL.DAT")), files[1]);
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), files[2]);
    EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.RPT")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.ERR")));
  }
}

// Started in a window of its own (from Explorer, on Windows), the screens
// wait for a key after their last words, so that the window does not close
// before they can be read; in a shell's window they end at once.
TEST(Escape, AWindowThatClosesWithTheProgramWaitsForAKey) {
  for (bool own_window : {false, true}) {
    TempFolder dir;
    ScopedEnv wchome("WCHOME", dir.path() + "/nowhere");
    HeadlessConsole console;
    console.closes_with_the_program = own_window;
    if (own_window) console.AddKey(Char('x'), 30);
    RunEnded end = RunProgram(console);
    EXPECT_EQ(end.exit_status, 1) << own_window;
    const std::string last = console.screen.RowText(console.screen.rows());
    EXPECT_EQ(last.find("Press any key to close this window."), own_window ? 0u : std::string::npos) << last;
    EXPECT_GE(console.elapsed(), own_window ? 30.0 : 0.0) << "waited for the key";
  }
}

// A Ctrl+C ends the run, and the window of its own still waits for a key;
// a window being closed does not.
TEST(Escape, AWindowOfItsOwnWaitsForAKeyAfterACtrlCButNotWhenClosed) {
  for (const int signal_number : {SIGINT, kSignalOfClosedWindow}) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv wchome("WCHOME", dir.path());
    testing::ScopedLocalTime time;
    HeadlessConsole console;
    console.closes_with_the_program = true;
    // Struck at the tag screen's first wait.
    bool struck = false;
    console.on_wait_point = [&](const VirtualScreen&) {
      if (!std::exchange(struck, true)) RequestInterrupt(signal_number);
    };
    console.AddKey(Char('x'), 30);
    RunEnded end = RunProgram(console);
    EXPECT_EQ(end.signal_number, signal_number);
    const std::string last = console.screen.RowText(console.screen.rows());
    const bool waits = signal_number == SIGINT;
    EXPECT_EQ(last.find("Press any key to close this window."), waits ? 0u : std::string::npos) << last;
    EXPECT_EQ(console.elapsed() >= 30.0, waits) << signal_number << ": " << console.elapsed();
  }
}

// The BBS in the current folder is found however long the folder's path, and
// whatever drive C: is mapped to.
TEST(FindingTheBbs, TheCurrentFolderKeepsItsHostPath) {
  struct Case {
    std::string sub;
    bool drive_c_elsewhere;
  } cases[] = {
      {std::string(40, 'x') + "/" + std::string(40, 'y'), false},
      {"bbs", true},
      {std::string(70, 'z'), true},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    TempFolder elsewhere;
    std::string home = dir.MakeFolder(c.sub);
    Bbs bbs = EveryKindOfRecord(4);
    fixture::WriteBbs(bbs, home);
    ASSERT_EQ(chdir(home.c_str()), 0);
    ScopedEnv no_home("WCHOME", std::nullopt);
    ScopedEnv drive_c("TALLYMAN_DRIVE_C", c.drive_c_elsewhere ? std::optional(elsewhere.path()) : std::nullopt);
    HeadlessConsole console;
    console.AddKey(Char(27), 2);
    RunEnded end = RunProgram(console);
    EXPECT_EQ(end.exit_status, 0) << c.sub;
    EXPECT_NE(console.screen.Text(11, 2, 78).find("CANCELLED BY USER"), std::string::npos) << c.sub;
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
  }
}

TEST(RecordPass, ProgressFieldsShowEveryUserPaddedAndUnpadded) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"A", "B"};
  bbs.users = {MakeUser("A NAME OF TWENTY-FIVE CHS", "LONGLEVEL9"), MakeUser("BO", "A")};
  bbs.users.push_back(MakeUser("CY", "A"));
  bbs.record_length = 32767;  // two records to a read-ahead block
  fixture::WriteBbs(bbs, dir.path());
  // Tag B, which no user has; the read of record 3 fails, so the screen
  // shows the record that failed, whose name was never read.
  InjectFault({HostCall::Read, 7, EIO});  // MAKEWILD, SECLEVEL to its end, header, records 1-2, then 3
  RunResult run = RunWhole(dir.path(), {{Key(NamedKey::Down), Char(' ')}, 2});
  EXPECT_EQ(run.end.exit_status, 1);
  const VirtualScreen& s = run.console->screen;  // moved up one row by Terminate
  EXPECT_EQ(s.Text(11, 24, 41), " Record Number: 3 ");
  EXPECT_EQ(s.Text(13, 24, 70), "   User's Name: " + std::string(31, ' '));
  EXPECT_EQ(s.Text(15, 24, 50), "Security Level: " + std::string(11, ' '));
  EXPECT_EQ(s.AttrAt(13, 24), 0x1B) << "labels in light cyan on blue";
  EXPECT_EQ(s.AttrAt(13, 40), 0x1E) << "values keep the cells' yellow on blue";
  EXPECT_EQ(run.Row(21), "ECode error: 339, Element: 0");
  EXPECT_EQ(run.Row(20), "") << "no record was locked yet: no count";
  EXPECT_EQ(run.Row(22), "");
  // Every error is written down, this one before any record was locked too.
  const std::string log = testing::ReadText(dir.File("TALLYMAN.ERR"));
  EXPECT_NE(log.find(" ++ ECode:  339\r\nALLUSERS.DAT: input/output error\r\n"), std::string::npos) << log;
}

TEST(WholeRun, AUserMatchingTwoTaggedEntriesIsChangedOnce) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"SYSOP", "SYSOP"};
  bbs.users = {MakeUser("ALICE", "SYSOP", 100, 0)};
  fixture::WriteBbs(bbs, dir.path());
  RunResult run = RunWhole(dir.path(), {{Char('S')}, 2, "1.00"});
  EXPECT_EQ(run.Row(11), "Operation is complete - 1 user record was updated.");
  EXPECT_EQ(LongAt(ReadFile(dir.File("ALLUSERS.DAT")), 1024 + 662), 200);
}

std::string Rule(int n) { return std::string(static_cast<std::size_t>(n), '\xCD'); }

TEST(BalanceReport, ByteForByte) {
  for (int version : {3, 4}) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(version);
    bbs.users.push_back(MakeUser("A NAME OF TWENTY-FIVE CHS", "SYSOP", 10'000'000, -123456));
    fixture::WriteBbs(bbs, dir.path());
    std::vector<uint8_t> users = ReadFile(dir.File("ALLUSERS.DAT"));
    fixture::WriteFile(dir.File("tallyman.rpt"), std::vector<uint8_t>(10, 'x'));  // replaced, in any case
    RunResult run = RunWhole(dir.path(), {kTagSysop, 8});
    ASSERT_EQ(run.end.exit_status, 0);
    EXPECT_EQ(run.Row(11), "Operation is complete, please read TALLYMAN.RPT.");
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), users) << "a report changes nothing";
    std::string report = ReadText(dir.File("tallyman.rpt"));
    std::string expected =
        "                           TALLYMAN BALANCE REPORT\r\n" + std::string(27, ' ') + Rule(23) + "\r\n\r\n" +
        std::string(32, ' ') + "Harbour Light BBS\r\n\r\n" + "                     Report as of TIME on 03-17-1996\r\n\r\n" +
        "     USER NAME                     SECURITY     ACCOUNT    NETMAIL\r\n" +
        "                                    LEVEL       BALANCE    BALANCE\r\n" + Rule(79) + "\r\n\r\n" +
        "  ALICE                           SYSOP            5.00       1.00\r\n"
        "  ERIN                            SYSOP           -7.00      -0.01\r\n"
        "  FRANK                           SYSOP       99,999.99  99,999.99\r\n"
        "  GRACE                           SYSOP       99,995.00       4.00\r\n"
        "  IVAN                            SYSOP       123456.78       0.00\r\n"
        "  A NAME OF TWENTY-FIVE CHS       SYSOP       100000.00  -1,234.56\r\n"
        "\r\n<EOF>\r\n";
    std::string time_free = std::regex_replace(report, std::regex("as of [0-9]{2}:[0-9]{2}:[0-9]{2} on"), "as of TIME on");
    EXPECT_EQ(time_free, expected) << "version " << version;
  }
}

TEST(BalanceReport, TaggedLevelsWithoutUsersGiveTheHeaderAndTheEnd) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  bbs.name = "";
  fixture::WriteBbs(bbs, dir.path());
  RunResult run = RunWhole(dir.path(), {{Key(NamedKey::End), Char(' ')}, 8});
  std::string report = ReadText(dir.File("TALLYMAN.RPT"));
  EXPECT_NE(report.find("\r\n" + std::string(40, ' ') + "\r\n"), std::string::npos) << "an empty name: 40 blanks";
  EXPECT_EQ(report.substr(report.size() - 13), Rule(0) + "\r\n\r\n\r\n<EOF>\r\n");
}

// A report that cannot be created is a disk error (no log); one that fills
// the disk is run-time error 61, logged. Both name the report.
TEST(BalanceReport, AReportThatFailsNamesItself) {
  struct Case {
    InjectedFault fault;
    int row;
    const char* text;
    const char* log;  // nullptr: none
  } cases[] = {
      // MAKEWILD, SECLEVEL, ALLUSERS, then the report.
      {{HostCall::Open, 4, EACCES}, 21, "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY", nullptr},
      {{HostCall::Write, 1, ENOSPC}, 20, "++ TRACEBACK: 61", " ++ TRACEBACK: 61\r\nERROR writing TALLYMAN.RPT\r\n"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    InjectFault(c.fault);
    RunResult run = RunWhole(dir.path(), {kTagSysop, 8});
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, 1) << c.text;
    EXPECT_EQ(run.Row(c.row), c.text);
    EXPECT_EQ(run.Row(19), "ERROR writing TALLYMAN.RPT");
    if (c.log) {
      EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find(c.log), std::string::npos);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.ERR")));
    }
  }
}

// Each balance field is written alone, in record order: ALICE (1), ERIN,
// FRANK and GRACE (6 to 8), then IVAN (10). GRACE's is refused, and the disk
// stays full for the rest.
TEST(RecordPass, AFailingWriteStopsThePassWithTheRecordsBeforeItWritten) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  InjectFault({HostCall::Write, 4, ENOSPC, -1, 0, "ALLUSERS.DAT", true});
  RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(21), "ECode error: 295, Element: 0");
  EXPECT_EQ(run.Row(20), "3 user records were updated before this error.");
  EXPECT_EQ(run.Row(22), "ALLUSERS.DAT: disk full");
  EXPECT_EQ(run.console->screen.Text(11, 40, 41), "8 ") << "the failing record is shown";
  EXPECT_EQ(run.console->screen.Text(13, 40, 45), "GRACE ");
  EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR"))
                .find(" ++ ECode:  295\r\nRecord number: 8\r\nALLUSERS.DAT: disk full\r\n"
                      "3 user records were updated before this error.\r\n"),
            std::string::npos);
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  std::vector<uint8_t> expected = before;
  for (int record : {1, 6, 7}) PutLe(expected, ByteOf(record, kEveryKindRecord, kAccountAt), 0);
  EXPECT_EQ(after, expected) << "GRACE's write failed; no other byte changed";
}

// Only balance fields reach the user file, each in a write of its own, and
// none for a record that is not changed or whose balance stays.
TEST(RecordPass, WritesOnlyTheBalanceFieldsThatChange) {
  for (int version : {3, 4}) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(version);
    fixture::WriteBbs(bbs, dir.path());
    std::vector<std::pair<int64_t, std::size_t>> writes;
    WatchWrites([&](const std::string& path, int64_t offset, std::size_t count) {
      if (path.size() >= 12 && path.compare(path.size() - 12, 12, "ALLUSERS.DAT") == 0) writes.push_back({offset, count});
    });
    RunResult run = RunWhole(dir.path(), {kTagSysop, 6});  // Increase Netmail
    WatchWrites({});
    EXPECT_EQ(run.end.exit_status, 0);
    const int64_t length = bbs.record_length;
    const int64_t field = fixture::LayoutFor(version).netmail;
    // SYSOP's users are records 1, 6 to 8, and 10; FRANK's (7) netmail is
    // at the limit already, so it is not written.
    std::vector<std::pair<int64_t, std::size_t>> expected = {
        {1 * length + field, 4}, {6 * length + field, 4}, {8 * length + field, 4}, {10 * length + field, 4}};
    EXPECT_EQ(writes, expected) << "version " << version;
  }
}

// Holds a classic record lock on one record of the user file from another
// process for `hold_ms`.
// A lock another program holds on a record the pass does not change, inside
// the span of a block's matches, refuses the span's lock: each record is then
// locked alone, and the pass waits for nobody.
TEST(RecordPass, ALockInsideTheSpanOnAnotherRecordCostsNoWait) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  ForeignLock lock(dir.File("ALLUSERS.DAT"), ByteOf(9, kEveryKindRecord), kEveryKindRecord, 5000);  // HEIDI, between GRACE and IVAN
  const int64_t paused = PausedMs();
  RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(PausedMs(), paused) << "nobody was waited for";
  EXPECT_EQ(run.Row(11), "Operation is complete - 5 user records were updated.");
}

// The pass waits for a record another program holds, showing which and why,
// and goes on once it is free.
TEST(RecordPass, WaitsForARecordAnotherProgramHasLockedAndSaysWhy) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  ForeignLock lock(dir.File("ALLUSERS.DAT"), ByteOf(8, kEveryKindRecord), kEveryKindRecord, 400);  // GRACE
  std::vector<std::string> seen;  // rows 12, 14, 20 at the first draw that shows the wait
  const int64_t start = TheClock().MonotonicMs();
  RunResult run = RunWhole(dir.path(), {kTagSysop, 0}, [&](HeadlessConsole& console) {
    console.on_wait_point = [&](const VirtualScreen& s) {
      if (seen.empty() && s.Text(20, 2, 78).find("Waiting") != std::string::npos) {
        seen = {s.Text(12, 40, 45), s.Text(14, 40, 45), s.Text(20, 17, 63)};
      }
    };
  });
  EXPECT_GE(TheClock().MonotonicMs() - start, 400) << "the pass waited, on the test clock, as long as the lock was held";
  EXPECT_EQ(run.end.exit_status, 0);
  ASSERT_EQ(seen.size(), 3u) << "the screen was drawn when the wait began";
  EXPECT_EQ(seen[0], "8     ");
  EXPECT_EQ(seen[1], "GRACE ");
  EXPECT_EQ(seen[2], "Waiting for record 8, locked by another program");
  EXPECT_EQ(run.Row(11), "Operation is complete - 5 user records were updated.");
  EXPECT_EQ(run.Row(19), "") << "the waiting line goes once the lock is had";
}

// A user file another program has open (as Windows refuses a file shared
// with none) is waited for with a word on row 20; once it is free the run
// goes on, and when it never is, the error is said and written down.
TEST(RecordPass, ABbsFileInUseIsWaitedForAndSaidOnRow20) {
  // MAKEWILD.DAT is read before the screens are first drawn; the pass opens
  // ALLUSERS.DAT after the sysop's yes.
  for (const char* file : {"ALLUSERS.DAT", "MAKEWILD.DAT"}) {
    for (const bool let_go : {true, false}) {
      TempFolder dir;
      fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
      InjectedFault held{HostCall::Open, 1, EBUSY, -1, 0, file};
      held.from_then_on = true;
      InjectFault(held);
      std::string seen;
      RunResult run = RunWhole(dir.path(), {kTagSysop, 0}, [&](HeadlessConsole& console) {
        console.on_wait_point = [&](const VirtualScreen& s) {
          if (seen.empty() && s.Text(20, 2, 78).find("Waiting") != std::string::npos) {
            seen = s.Text(20, 2, 78);
            if (let_go) AfterMs(300, [] { ClearInjectedFaults(); });
          }
        };
      });
      ClearInjectedFaults();
      EXPECT_NE(seen.find("Waiting for " + std::string(file) + ", in use by another program"), std::string::npos)
          << file << ": " << seen;
      EXPECT_EQ(run.Row(19), "") << file << ": the waiting line goes when the wait ends";
      if (let_go) {
        EXPECT_EQ(run.end.exit_status, 0) << file;
        EXPECT_EQ(run.Row(11), "Operation is complete - 5 user records were updated.") << file;
      } else {
        EXPECT_EQ(run.end.exit_status, 1) << file;
        EXPECT_EQ(run.Row(21), "ECode error: 288, Element: 0") << file;
        EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR"))
                      .find(" ++ ECode:  288\r\n" + std::string(file) + ": in use by another program\r\n"),
                  std::string::npos)
            << file;
      }
    }
  }
}

// The wait is 10 seconds in a run; here it is 200 milliseconds.
TEST(RecordPass, ALockNotHadInTimeSaysHowFarThePassGot) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  testing::OtherProcessLock lock(dir.File("ALLUSERS.DAT"), ByteOf(8, kEveryKindRecord), kEveryKindRecord);  // GRACE
  testing::SysopInput typed{kTagSysop, 0};
  typed.waits.record_ms = 200;
  RunResult run = RunWhole(dir.path(), typed);
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(20), "3 user records were updated before this error.");
  EXPECT_EQ(run.Row(21), "ECode error: 289, Element: 0");
  EXPECT_EQ(run.Row(22), "ALLUSERS.DAT: locked by another program");
  EXPECT_EQ(run.console->screen.Text(11, 40, 41), "8 ");
  EXPECT_EQ(run.console->screen.Text(13, 40, 45), "GRACE ");
  std::string log = ReadText(dir.File("TALLYMAN.ERR"));
  EXPECT_EQ(log.substr(log.find("\r\n", 30) + 2),
            " ++ ECode:  289\r\nRecord number: 8\r\nALLUSERS.DAT: locked by another program\r\n"
            "3 user records were updated before this error.\r\n-----------------------\r\n");
  // The journal of the stopped run undoes exactly the three records changed.
  ScopedEnv home("WCHOME", dir.path());
  EXPECT_EQ(testing::RunCli({"undo", "-y"}).end.exit_status, 0);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

TEST(RecordPass, ASignalDuringALockTryTakesTheInterruptedRoad) {
  struct Case {
    int nth;            // the try of one record's lock the signal comes in; 0: the span's
    int16_t sync_error;  // the flush on the way out fails with this errno
    const char* outcome;
  } cases[] = {
      {0, 0, "Operation interrupted - 0 user records were updated."},
      {4, 0, "Operation interrupted - 3 user records were updated."},
      {4, EIO, "Operation interrupted - 3 user records were updated."},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(4);
    fixture::WriteBbs(bbs, dir.path());
    // The span lock is refused, so each record is locked alone.
    if (c.nth == 0) {
      InjectFault({HostCall::Lock, 1, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
    } else {
      InjectFault({HostCall::Lock, 1, EAGAIN, -1, 0, "ALLUSERS.DAT"});
      InjectFault({HostCall::Lock, c.nth, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
    }
    if (c.sync_error) InjectFault({HostCall::Sync, 1, c.sync_error, -1, 0, "ALLUSERS.DAT"});
    RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
    ClearInterrupt();
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, 128 + SIGTERM) << c.nth;
    EXPECT_EQ(run.Row(11), c.outcome) << c.nth;
    std::string log = ReadText(dir.File("TALLYMAN.ERR"));
    const std::string flush = "ALLUSERS.DAT was not flushed to the disk: input/output error";
    EXPECT_EQ(run.Row(13), c.sync_error ? flush : "") << c.nth;
    EXPECT_EQ(log.find(flush) != std::string::npos, c.sync_error != 0) << c.nth;
    EXPECT_EQ(log.find("ECode error"), std::string::npos);
  }
}

TEST(RecordPass, AUserFileRemovedOrReplacedDuringThePassIsNeverComplete) {
  for (bool replace : {false, true}) {
    TempFolder dir;
    Bbs bbs = EveryKindOfRecord(4);
    fixture::WriteBbs(bbs, dir.path());
    const std::string path = dir.File("ALLUSERS.DAT");
    ForeignLock lock(path, ByteOf(8, kEveryKindRecord), kEveryKindRecord, 500);  // GRACE: the pass waits while the file goes
    AfterMs(150, [&] {
      if (replace) {
        std::filesystem::copy_file(path, path + ".new");
        std::filesystem::rename(path + ".new", path);
      } else {
        std::filesystem::remove(path);
      }
    });
    RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
    EXPECT_EQ(run.end.exit_status, 1) << replace;
    EXPECT_EQ(run.Row(19), "ALLUSERS.DAT was removed or replaced during the pass - changes lost") << replace;
    EXPECT_EQ(run.Row(11).find("complete"), std::string::npos);
    EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find("removed or replaced during the pass"), std::string::npos);
  }
}

TEST(RecordPass, AChangeMadeUnderAnotherProgramsLockIsKept) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  // While it holds GRACE's record, the other program changes her Netmail
  // balance and a byte the pass never looks at.
  std::vector<uint8_t> change = {0x39, 0x30, 0, 0, 0xAB};  // 12345 cents, then byte 671
  {
    ForeignLock lock(dir.File("ALLUSERS.DAT"), ByteOf(8, kEveryKindRecord), kEveryKindRecord, 300, change, ByteOf(8, kEveryKindRecord, kNetmailAt));
    RunResult run = RunWhole(dir.path(), {kTagSysop, 2});
    EXPECT_EQ(run.Row(11), "Operation is complete - 5 user records were updated.");
  }
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  EXPECT_EQ(LongAt(after, ByteOf(8, kEveryKindRecord, kAccountAt)), 9999999) << "the pass's own change: 9,999,500 + 600, clamped";
  EXPECT_EQ(LongAt(after, ByteOf(8, kEveryKindRecord, kNetmailAt)), 12345) << "the other program's change survives";
  EXPECT_EQ(after[ByteOf(8, kEveryKindRecord, kNetmailAt + 4)], 0xAB);
}

TEST(RecordPass, ARecordThatChangedUserUnderTheLockIsLeftAlone) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  std::vector<uint8_t> new_level = {3, 'N', 'E', 'W'};  // GRACE moves to NEW
  {
    ForeignLock lock(dir.File("ALLUSERS.DAT"), ByteOf(8, kEveryKindRecord), kEveryKindRecord, 300, new_level, ByteOf(8, kEveryKindRecord, kLevelAt));
    RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
    EXPECT_EQ(run.Row(11), "Operation is complete - 4 user records were updated.");
  }
  EXPECT_EQ(LongAt(ReadFile(dir.File("ALLUSERS.DAT")), ByteOf(8, kEveryKindRecord, kAccountAt)), 9999500) << "GRACE's balance is untouched";
}

TEST(RecordPass, AFailedFlushIsNotReportedAsComplete) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  InjectFault({HostCall::Sync, 1, EIO, -1, 0, "ALLUSERS.DAT"});
  RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(21), "ECode error: 339, Element: 0");
  EXPECT_EQ(run.Row(11).find("Operation is complete"), std::string::npos);
}

TEST(RecordPass, AnInterruptionWhileWaitingForALockStopsCleanly) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  ForeignLock lock(dir.File("ALLUSERS.DAT"), ByteOf(8, kEveryKindRecord), kEveryKindRecord, 5000);  // GRACE
  AfterMs(300, [] { RequestInterrupt(SIGTERM); });
  RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(run.end.exit_status, 128 + SIGTERM);
  EXPECT_EQ(run.end.signal_number, SIGTERM);
  EXPECT_EQ(run.Row(11), "Operation interrupted - 3 user records were updated.");
  std::string log = ReadText(dir.File("TALLYMAN.ERR"));
  EXPECT_NE(log.find("Record pass interrupted by signal 15 at record 8: 3 user records were updated.\r\n"),
            std::string::npos);
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + ByteOf(8, kEveryKindRecord), after.end()),
            std::vector<uint8_t>(before.begin() + ByteOf(8, kEveryKindRecord), before.end()))
      << "the locked record and those after it are untouched";
  EXPECT_NE(std::vector<uint8_t>(after.begin(), after.begin() + ByteOf(8, kEveryKindRecord)),
            std::vector<uint8_t>(before.begin(), before.begin() + ByteOf(8, kEveryKindRecord)));
}

TEST(RecordPass, AnEmptyUserFileWritesNothing) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  bbs.users.clear();
  bbs.partial_tail = 699;
  fixture::WriteBbs(bbs, dir.path());
  std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
  RunResult run = RunWhole(dir.path(), {{Char('S')}, 2});
  EXPECT_EQ(run.Row(11), "Operation is complete - 0 user records were updated.");
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before);
}

TEST(RecordPass, UserFilesBeyond32767Records) {
  TempFolder dir;
  Bbs bbs;
  bbs.levels = {"A", "B"};
  for (int i = 0; i < 40000; ++i) bbs.users.push_back(MakeUser("U" + std::to_string(i), i % 2 ? "A" : "B", 1, 1));
  fixture::WriteBbs(bbs, dir.path());
  RunResult run = RunWhole(dir.path(), {{Char(' ')}, 1, "0.07"});
  EXPECT_EQ(run.Row(11), "Operation is complete - 20000 user records were updated.");
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  EXPECT_EQ(after[ByteOf(40000u, static_cast<std::size_t>(bbs.record_length), kAccountAt)], 7) << "the last record was reached";
}

}  // namespace
}  // namespace tallyman
