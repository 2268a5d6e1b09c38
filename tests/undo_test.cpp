// The undo journal and `tallyman undo`: round trips byte for byte on both
// record versions, records changed by someone else left alone, a journal of
// the screens undone from the command line, changes stopped part way (a
// signal, a journal that cannot be written) undone exactly, and the
// journals refused before anything is written.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/interrupts.h"
#include "sys/host_io.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::Char;
using testing::CliResult;
using testing::Key;
using testing::EveryKindOfRecord;
using testing::kTagSysop;
using testing::ReadText;
using testing::RunCli;
using testing::RunWhole;
using testing::ScopedEnv;
using testing::TempFolder;

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(Undo, ChangeThenUndoThenUndoAgainRoundTripsOnBothVersions) {
  for (int version : {3, 4}) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(version), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
    ASSERT_EQ(RunCli({"decrease", "netmail", "2.50", "-l", "SYSOP", "-l", "NEW", "-y"}).end.exit_status, 0);
    const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
    ASSERT_NE(changed, original);
    EXPECT_NE(ReadText(dir.File("TALLYMAN.UND")).find("\ncomplete 6\n"), std::string::npos);

    CliResult preview = RunCli({"undo", "--dry-run"});
    EXPECT_EQ(preview.end.exit_status, 0);
    EXPECT_NE(preview.out.find("6 user records would be updated."), std::string::npos);
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "a dry run writes nothing";

    CliResult undo = RunCli({"undo", "--yes"});
    EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << "version " << version;
    CliResult redo = RunCli({"undo", "TALLYMAN.UND", "--yes"});
    EXPECT_EQ(redo.end.exit_status, 0) << redo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "undoing the undo redoes, version " << version;
  }
}

// Names with blanks, percent signs and bytes past ASCII come back out of the
// journal as they went in.
TEST(Undo, TextsOfEveryByteRoundTripThroughTheJournal) {
  TempFolder dir;
  fixture::Bbs bbs;
  bbs.levels = {"VIP \xA5", "=%"};
  bbs.users = {fixture::MakeUser("ANN O'HARA 100%", "VIP \xA5", 100), fixture::MakeUser("=%20 \x01\xFF", "=%", 200)};
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"remove", "account", "--all-levels", "-y"}).end.exit_status, 0);
  EXPECT_NE(ReadText(dir.File("TALLYMAN.UND")).find(" =ANN%20O'HARA%20100%25 =VIP%20%A5\n"), std::string::npos);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

TEST(Undo, ARecordChangedSinceIsLeftAloneAndListed) {
  TempFolder dir;
  fixture::Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  ASSERT_EQ(RunCli({"set", "account", "7", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  // Since the run: ERIN's balance changed, FRANK's record went to NEW.
  std::vector<uint8_t> bytes = ReadFile(dir.File("ALLUSERS.DAT"));
  bytes[6 * 700 + 662] = 0xBD;  // 701 cents
  const char new_level[] = "\x03NEW";
  std::copy(new_level, new_level + 4, bytes.begin() + 7 * 700 + 144);
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), bytes);

  // The preview reads without locks and finds the same.
  CliResult preview = RunCli({"undo", "--dry-run"});
  EXPECT_EQ(preview.end.exit_status, 3);
  EXPECT_NE(preview.out.find("3 user records would be updated."), std::string::npos) << preview.out;
  EXPECT_NE(preview.err.find("left alone: record 6, ERIN (SYSOP): account holds 7.01"), std::string::npos);
  EXPECT_NE(preview.err.find("left alone: record 7, FRANK (SYSOP), now holds FRANK (NEW)"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), bytes);

  CliResult undo = RunCli({"undo", "-y", "--format=csv"});
  EXPECT_EQ(undo.end.exit_status, 3);
  EXPECT_NE(undo.err.find("3 user records were updated."), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("tallyman: left alone: record 6, ERIN (SYSOP): account holds 7.01, not 7.00 as the journal "
                          "says"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("tallyman: left alone: record 7, FRANK (SYSOP), now holds FRANK (NEW)"), std::string::npos);
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  std::vector<uint8_t> original = fixture::AllUsersBytes(bbs);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + 6 * 700),
            std::vector<uint8_t>(original.begin(), original.begin() + 6 * 700));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 6 * 700, after.begin() + 8 * 700),
            std::vector<uint8_t>(bytes.begin() + 6 * 700, bytes.begin() + 8 * 700))
      << "the records changed since are as the other program left them";
}

TEST(Undo, AJournalOfTheScreensIsUndoneFromTheCommandLine) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(3), dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  RunWhole(dir.path(), {kTagSysop, 2});
  ASSERT_NE(ReadFile(dir.File("ALLUSERS.DAT")), original);
  std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  EXPECT_NE(journal.find("\noperation increase account 600\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\ntime 1996-03-17 14:05:"), std::string::npos) << "the screens' clock";
  ScopedEnv home("WCHOME", dir.path());
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

// 150 users of one level in records of 1,024 bytes: three read-ahead blocks,
// of 63, 63 and 24 records.
fixture::Bbs ThreeBlocksOfUsers() {
  fixture::Bbs bbs;
  bbs.levels = {"SYSOP", "NEW"};
  for (int n = 1; n <= 150; ++n) bbs.users.push_back(fixture::MakeUser("U" + std::to_string(n), "SYSOP", n * 100));
  return bbs;
}

// A change that stops part way leaves a journal without its last line that
// undoes exactly the records it changed.
TEST(Undo, AChangeStoppedPartWayIsUndoneExactly) {
  struct Case {
    const char* what;
    InjectedFault fault;
    int changed;  // records the run changed before it stopped
    int status;
  } cases[] = {
      // Lock calls: the first block's span, its unlock, the second block's span.
      {"a signal", {HostCall::Lock, 3, EAGAIN, -1, SIGTERM}, 63, 128 + SIGTERM},
      {"a journal entry that cannot be written", {HostCall::Write, 3, ENOSPC, -1, 0, "TALLYMAN.UND"}, 63, 1},
      {"a journal entry cut short", {HostCall::Write, 3, 0, 10, 0, "TALLYMAN.UND"}, 63, 1},
      {"a record that cannot be written", {HostCall::Write, 2, ENOSPC, -1, 0, "ALLUSERS.DAT"}, 63, 1},
      {"a record write cut short", {HostCall::Write, 2, 0, 10 * 1024 + 4, 0, "ALLUSERS.DAT"}, 74, 1},
  };
  for (const Case& c : cases) {
    for (bool screens : {false, true}) {
      TempFolder dir;
      fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
      ScopedEnv home("WCHOME", dir.path());
      const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
      InjectFault(c.fault);
      int status;
      if (screens) {
        status = RunWhole(dir.path(), {{Key(NamedKey::Down), Char(' ')}, 0}).end.exit_status;
      } else {
        CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
        status = run.end.exit_status;
        EXPECT_EQ(status, c.status) << run.err;
        if (c.status == 1) {
          EXPECT_EQ(run.err.rfind("tallyman: ", 0), 0u) << run.err;
        }
      }
      ClearInterrupt();
      ClearInjectedFaults();
      EXPECT_EQ(status, c.status) << c.what << (screens ? " on the screens" : "");
      std::string journal = ReadText(dir.File("TALLYMAN.UND"));
      EXPECT_EQ(journal.find("complete"), std::string::npos) << c.what;
      int entries = 0;
      for (std::size_t at = journal.find("\nchange "); at != std::string::npos; at = journal.find("\nchange ", at + 1)) {
        ++entries;
      }
      EXPECT_EQ(entries, c.changed) << c.what << (screens ? " on the screens" : "");
      EXPECT_EQ(journal.back(), '\n') << "no part of an entry stays";
      std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
      int differ = 0;
      for (int n = 1; n <= 150; ++n) {
        auto field = [n](const std::vector<uint8_t>& bytes) {
          return std::vector<uint8_t>(bytes.begin() + n * 1024 + 662, bytes.begin() + n * 1024 + 666);
        };
        differ += field(changed) != field(original) ? 1 : 0;
      }
      EXPECT_EQ(differ, c.changed) << c.what << ": the journal lists exactly the records changed";
      CliResult undo = RunCli({"undo", "-y"});
      EXPECT_EQ(undo.end.exit_status, 0) << c.what << ": " << undo.err;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << c.what << (screens ? " on the screens" : "");
    }
  }
}

// On the screens a journal that cannot be written is a text-file error, as
// for the report; the record its entry was for is not changed.
TEST(Undo, AJournalThatCannotBeWrittenIsATextFileErrorOnTheScreens) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  InjectFault({HostCall::Write, 2, ENOSPC, -1, 0, "TALLYMAN.UND"});  // the header, then ALICE's entry
  testing::RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(19), "ERROR writing TALLYMAN.UND");
  EXPECT_EQ(run.Row(20), "++ TRACEBACK: 61");
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find(" ++ TRACEBACK: 61\r\nERROR writing TALLYMAN.UND\r\n"),
            std::string::npos);

  TempFolder read_only;
  fixture::WriteBbs(EveryKindOfRecord(4), read_only.path());
  std::filesystem::create_directory(read_only.File("TALLYMAN.UND"));  // a folder of that name
  testing::RunResult blocked = RunWhole(read_only.path(), {kTagSysop, 0});
  EXPECT_EQ(blocked.end.exit_status, 1);
  EXPECT_EQ(blocked.Row(19), "ERROR writing TALLYMAN.UND");
  EXPECT_EQ(ReadFile(read_only.File("ALLUSERS.DAT")), original);
}

TEST(Undo, JournalsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string from, to;  // the journal's text with `from` replaced by `to`
    const char* message;
  } cases[] = {
      {"another user file", "user-file =", "user-file =/elsewhere", "Undo refused: it is the journal of /elsewhere"},
      {"another record length", "record-length 700", "record-length 1024", "its record length 1024 is not the user"},
      {"another version", "bbs-version 4", "bbs-version 3", "it is of BBS version 3"},
      {"a damaged entry", "change 6 account", "change 6 acount", "is damaged at line 8: the entry does not read right"},
      {"a cut line", "\ncomplete 5\n", "\ncomplete", "is damaged at line 12: the line is cut short"},
      {"a record the file no longer has", "change 10 ", "change 99 ", "shorter than its record 99"},
      {"not a journal", "TALLYMAN undo journal 1", "something else", "is not a TALLYMAN undo journal"},
      {"a later format", "TALLYMAN undo journal 1", "TALLYMAN undo journal 2", "format 2 is not known here"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
    std::string journal = ReadText(dir.File("TALLYMAN.UND"));
    ASSERT_NE(journal.find(c.from), std::string::npos) << c.what;
    journal.replace(journal.find(c.from), c.from.size(), c.to);
    WriteText(dir.File("TALLYMAN.UND"), journal);
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, 1) << c.what;
    EXPECT_NE(undo.err.find(c.message), std::string::npos) << c.what << ": " << undo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << c.what;
    EXPECT_EQ(ReadText(dir.File("TALLYMAN.UND")), journal) << c.what << ": the journal is kept";
  }
}

TEST(Undo, AJournalWithoutItsLastLineIsNotDamaged) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  journal.erase(journal.find("complete"));
  WriteText(dir.File("TALLYMAN.UND"), journal);
  EXPECT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

}  // namespace
}  // namespace tallyman
