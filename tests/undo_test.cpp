// The undo journal and `tallyman undo`: round trips byte for byte on both
// record versions, records changed by someone else left alone, a journal of
// the screens undone from the command line, changes stopped part way (a
// signal, a journal that cannot be written) undone exactly, and the
// journals refused before anything is written.
#include <algorithm>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "bbs/record_buffer.h"
#include "core/undo_journal.h"
#include "platform/host.h"
#include "platform/interrupts.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::ByteOf;
using testing::kAccountAt;
using testing::kEveryKindRecord;
using testing::kLevelAt;
using testing::kNetmailAt;
using testing::kThreeBlocksRecord;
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
using testing::ThreeBlocksOfUsers;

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
    EXPECT_NE(ReadText(dir.File("TALLYMAN.UND")).find("\ncomplete 4\n"), std::string::npos)
        << "a record already as the change leaves it is not journaled";

    CliResult preview = RunCli({"undo", "--dry-run"});
    EXPECT_EQ(preview.end.exit_status, 0);
    EXPECT_NE(preview.out.find("4 user records would be put back."), std::string::npos) << preview.out;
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
// Runs of one process in one second (the in-process tests, an undo of runs
// as one) never share an identity: an undo finds the run it undoes by it.
TEST(Undo, RunsOfOneProcessInOneSecondHaveIdentitiesOfTheirOwn) {
  const LocalDateTime now{2026, 12, 25, 23, 59, 59};
  std::set<std::string> seen;
  for (int run = 0; run < 1000; ++run) EXPECT_TRUE(seen.insert(NewRunIdentity(now)).second) << "run " << run;
}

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
  bytes[ByteOf(6, kEveryKindRecord, kAccountAt)] = 0xBD;  // 701 cents
  const char new_level[] = "\x03NEW";
  std::copy(new_level, new_level + 4, bytes.begin() + ByteOf(7, kEveryKindRecord, kLevelAt));
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), bytes);

  // The preview reads without locks and finds the same.
  CliResult preview = RunCli({"undo", "--dry-run"});
  EXPECT_EQ(preview.end.exit_status, 3);
  EXPECT_NE(preview.out.find("3 user records would be put back."), std::string::npos) << preview.out;
  EXPECT_NE(preview.err.find("left alone: record 6, ERIN (SYSOP): account holds 7.01"), std::string::npos);
  EXPECT_NE(preview.err.find("left alone: record 7, FRANK (SYSOP), now holds FRANK (NEW)"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), bytes);

  CliResult undo = RunCli({"undo", "-y", "--format=csv"});
  EXPECT_EQ(undo.end.exit_status, 3);
  EXPECT_NE(undo.err.find("3 user records were put back."), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("tallyman: left alone: record 6, ERIN (SYSOP): account holds 7.01, not 7.00 as the journal "
                          "says"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("tallyman: left alone: record 7, FRANK (SYSOP), now holds FRANK (NEW)"), std::string::npos);
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  std::vector<uint8_t> original = fixture::AllUsersBytes(bbs);
  EXPECT_EQ(std::vector<uint8_t>(after.begin(), after.begin() + ByteOf(6, kEveryKindRecord)),
            std::vector<uint8_t>(original.begin(), original.begin() + ByteOf(6, kEveryKindRecord)));
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + ByteOf(6, kEveryKindRecord), after.begin() + ByteOf(8, kEveryKindRecord)),
            std::vector<uint8_t>(bytes.begin() + ByteOf(6, kEveryKindRecord), bytes.begin() + ByteOf(8, kEveryKindRecord)))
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

// The journal's last line written but its flush failing: the run cannot
// know what the disk kept, so it says what the journal reads back
// (complete), advises nothing that would redo or undo again, and the
// history agrees. A last line that could not be written at all is a
// stopped run, whose advice then brings the file where it should be.
TEST(Undo, AFailedLastFlushIsSaidAsTheJournalReads) {
  struct Road {
    const char* what;
    bool undo;
  } roads[] = {{"a change", false}, {"an undo", true}};
  for (const Road& road : roads) {
    std::vector<int> errors = {ENOSPC, EIO};
#ifdef EDQUOT
    errors.push_back(EDQUOT);
#endif
    for (const int error : errors) {
      for (const bool from_then_on : {false, true}) {
        SCOPED_TRACE(std::string(road.what) + ", errno " + std::to_string(error) + (from_then_on ? ", from then on" : ""));
        TempFolder dir;
        fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
        ScopedEnv home("WCHOME", dir.path());
        const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
        const std::vector<std::string> change = {"increase", "account", "1", "-a", "-y"};
        if (road.undo) {
          ASSERT_EQ(RunCli(change).end.exit_status, 0);
        }
        // The journal's flushes: its plan's, then its last line's.
        InjectFault({HostCall::Sync, 2, error, -1, 0, "TALLYMAN.UND.new", from_then_on});
        CliResult run = RunCli(road.undo ? std::vector<std::string>{"undo", "-y"} : change);
        ClearInjectedFaults();
        EXPECT_EQ(run.end.exit_status, 1) << run.err;
        EXPECT_NE(run.err.find("the journal's last flush failed: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("; its last line reads complete, so the run is complete (4 records " +
                               std::string(road.undo ? "put back" : "changed") +
                               "); run 'tallyman history' after the disk is mended"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("stopped with"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("finishes this undo"), std::string::npos) << run.err;
        CliResult history = RunCli({"history", "--format=csv"});
        EXPECT_NE(history.out.find("\n0,"), std::string::npos);
        EXPECT_NE(history.out.substr(history.out.find("\n0,")).find(",complete,"), std::string::npos) << history.out;
        EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")) == original, road.undo);
      }
    }
    // The last line not written: a stopped run, and its advice is safe.
    SCOPED_TRACE(std::string(road.what) + ", its last line not written");
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
    if (road.undo) {
      ASSERT_EQ(RunCli({"increase", "account", "1", "-a", "-y"}).end.exit_status, 0);
    }
    // The journal's writes: the header, the plan, the last line.
    InjectFault({HostCall::Write, 3, ENOSPC, -1, 0, "TALLYMAN.UND.new"});
    CliResult run = RunCli(road.undo ? std::vector<std::string>{"undo", "-y"}
                                     : std::vector<std::string>{"increase", "account", "1", "-a", "-y"});
    ClearInjectedFaults();
    EXPECT_EQ(run.end.exit_status, 1) << run.err;
    EXPECT_NE(run.err.find(road.undo ? "'tallyman undo' finishes this undo" : "'tallyman undo' puts them back"),
              std::string::npos)
        << run.err;
    // Every record of its plan was stored: a finish has nothing to change.
    EXPECT_EQ(run.err.find("changes the rest"), std::string::npos) << run.err;
    CliResult advised = RunCli({"undo", "-y"});
    EXPECT_EQ(advised.end.exit_status, 0) << advised.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << advised.err;
  }
}

// Whatever stops a change part way, its journal's plan lists every record
// of the selection, no record after its stop line's record differs from the
// saved copy, and undo gives back the bytes. Before the plan is in its place
// nothing is written at all.
// Each road is one or two faults through the file seam; a fault "from then
// on" is a disk that stays full.
TEST(Undo, AChangeStoppedPartWayIsUndoneExactly) {
  struct Case {
    const char* what;
    std::vector<InjectedFault> faults;
    int changed;  // records the run changed before it stopped
    int status;
    const char* says = "";  // part of the command line's error line
  } cases[] = {
      // Lock calls on the user file: the first block's span, its unlock, the
      // second block's span.
      {"a signal", {{HostCall::Lock, 3, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"}}, 63, 128 + SIGTERM,
       "stopped with 63 of 150 records changed, -2,016.00 in all; 'tallyman undo' puts them back"},
      // Journal writes: the header, the plan, the last line.
      {"a plan that cannot be written", {{HostCall::Write, 2, ENOSPC, -1, 0, "TALLYMAN.UND.new"}}, 0, 1,
       "ERROR writing TALLYMAN.UND (run-time error 61, disk full)"},
      {"a plan cut short", {{HostCall::Write, 2, 0, 10, 0, "TALLYMAN.UND.new"}}, 0, 1},
      {"a journal that cannot be put in its place", {{HostCall::Sync, 1, EIO, -1, 0, "TALLYMAN.UND.new"}}, 0, 1},
      {"a last line that cannot be written", {{HostCall::Write, 3, ENOSPC, -1, 0, "TALLYMAN.UND.new"}}, 150, 1,
       "ERROR writing TALLYMAN.UND (run-time error 61, disk full)\ntallyman: TIME run RUN: remove account, levels "
       "SYSOP: stopped with 150 of 150 records changed"},
      // Balance writes, one a field: record 64's is the first of the second block.
      {"a record that cannot be written", {{HostCall::Write, 64, ENOSPC, -1, 0, "ALLUSERS.DAT"}}, 63, 1,
       "at record 64\ntallyman: TIME run RUN: remove account, levels SYSOP: stopped with 63 of 150 records changed, "
       "-2,016.00 in all; 'tallyman undo' puts them back, 'tallyman finish' changes the rest"},
      {"a disk that stays full", {{HostCall::Write, 64, ENOSPC, -1, 0, "ALLUSERS.DAT", true}}, 63, 1},
      // A write cut short is finished when the disk lets it.
      {"a record write cut short, then finished", {{HostCall::Write, 74, 0, 2, 0, "ALLUSERS.DAT"}}, 150, 0},
      // Inside record 74's field: its old bytes go back, or, when even that
      // fails, its entry stays marked torn. Faults count the same calls: the
      // second fires on the call after the first.
      {"a record write cut short inside a field",
       {{HostCall::Write, 74, 0, 2, 0, "ALLUSERS.DAT"}, {HostCall::Write, 74, ENOSPC, -1, 0, "ALLUSERS.DAT"}}, 73, 1},
      {"a record left torn",
       {{HostCall::Write, 74, 0, 2, 0, "ALLUSERS.DAT"}, {HostCall::Write, 74, ENOSPC, -1, 0, "ALLUSERS.DAT", true}},
       74, 1, "record 74 may hold part of its new balance"},
      {"the user file's flush failing", {{HostCall::Sync, 1, EIO, -1, 0, "ALLUSERS.DAT"}}, 150, 1,
       "input/output error, at record 150\ntallyman: TIME run RUN: remove account, levels SYSOP: stopped with 150 of "
       "150 records changed"},
  };
  for (const Case& c : cases) {
    for (bool screens : {false, true}) {
      const std::string where = std::string(c.what) + (screens ? " on the screens" : "");
      TempFolder dir;
      fixture::Bbs bbs = ThreeBlocksOfUsers();
      // Record 74's balance has bytes in both halves, so that a torn field
      // is neither balance.
      bbs.users[73].account = 0x01020304;
      fixture::WriteBbs(bbs, dir.path());
      ScopedEnv home("WCHOME", dir.path());
      const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
      for (const InjectedFault& fault : c.faults) InjectFault(fault);
      int status;
      if (screens) {
        status = RunWhole(dir.path(), {{Key(NamedKey::Down), Char(' ')}, 0}).end.exit_status;
      } else {
        CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
        status = run.end.exit_status;
        if (c.status != 0) {
          EXPECT_EQ(run.err.rfind("tallyman: ", 0), 0u) << where << run.err;
          EXPECT_NE(run.err.find(c.says), std::string::npos) << where << run.err;
        }
      }
      ClearInterrupt();
      ClearInjectedFaults();
      EXPECT_EQ(status, c.status) << where;
      if (c.status == 1) {
        EXPECT_TRUE(std::filesystem::exists(dir.File("TALLYMAN.ERR"))) << where;
      }
      EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND.new"))) << where;
      if (c.changed == 0) {
        EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND"))) << where << ": the history is as it was";
        EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << where;
        continue;
      }
      std::string journal = ReadText(dir.File("TALLYMAN.UND"));
      EXPECT_EQ(journal.find("\ncomplete") == std::string::npos, c.status != 0) << where;
      int entries = 0;
      for (std::size_t at = journal.find("\nchange "); at != std::string::npos; at = journal.find("\nchange ", at + 1)) {
        ++entries;
      }
      EXPECT_EQ(entries, 150) << where << ": the plan lists every record of the selection";
      EXPECT_EQ(journal.back(), '\n') << "no part of a line stays";
      // No record after the stop line's is changed.
      int32_t stopped_at = 150;
      if (std::size_t stop = journal.find("\nstopped 150 at "); stop != std::string::npos) {
        stopped_at = std::stoi(journal.substr(stop + 16));
      }
      std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
      int differ = 0;
      for (int n = 1; n <= 150; ++n) {
        auto field = [n](const std::vector<uint8_t>& bytes) {
          return std::vector<uint8_t>(bytes.begin() + ByteOf(n, kThreeBlocksRecord, kAccountAt), bytes.begin() + ByteOf(n, kThreeBlocksRecord, kNetmailAt));
        };
        differ += field(changed) != field(original) ? 1 : 0;
        if (n > stopped_at) {
          EXPECT_EQ(field(changed), field(original)) << where << ": record " << n;
        }
      }
      EXPECT_EQ(differ, c.changed) << where;
      CliResult undo = RunCli({"undo", "-y"});
      EXPECT_EQ(undo.end.exit_status, 0) << where << ": " << undo.err;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << where;
      if (stopped_at < 150) {
        EXPECT_NE(undo.err.find("no record after record " + std::to_string(stopped_at) +
                                " was written, and those of its plan up to it are what is put back"),
                  std::string::npos)
            << where << ": " << undo.err;
      }
    }
  }
}

// On the screens a journal that cannot be written is a text-file error, as
// for the report; the record its entry was for is not changed.
TEST(Undo, AJournalThatCannotBeWrittenIsATextFileErrorOnTheScreens) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  // The journal's temporary name: the header, then ALICE's entry.
  InjectFault({HostCall::Write, 2, ENOSPC, -1, 0, "TALLYMAN.UND.new"});
  testing::RunResult run = RunWhole(dir.path(), {kTagSysop, 0});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(19), "ERROR writing TALLYMAN.UND");
  EXPECT_EQ(run.Row(20), "++ TRACEBACK: 61");
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND"))) << "the history is as it was";
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND.new")));
  EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find(" ++ TRACEBACK: 61\r\nERROR writing TALLYMAN.UND\r\n"),
            std::string::npos);

  TempFolder read_only;
  fixture::WriteBbs(EveryKindOfRecord(4), read_only.path());
  std::filesystem::create_directory(read_only.File("TALLYMAN.UND"));  // a folder of that name
  testing::RunResult blocked = RunWhole(read_only.path(), {kTagSysop, 0});
  EXPECT_EQ(blocked.end.exit_status, 1);
  EXPECT_EQ(blocked.Row(19), "ERROR writing TALLYMAN.UND: it is not a regular file");
  EXPECT_EQ(ReadFile(read_only.File("ALLUSERS.DAT")), original);
}

TEST(Undo, JournalsThatDoNotFitAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    std::string from, to;  // the journal's text with `from` replaced by `to`
    const char* message;
    std::string also_from = {}, also_to = {};  // and this too
  } cases[] = {
      {"another user file", "user-file =", "user-file =/elsewhere", "Undo refused: it is the journal of /elsewhere"},
      {"another record length", "record-length 700", "record-length 1024", "its record length 1024 is not the user"},
      {"another version", "bbs-version 4", "bbs-version 3", "it is of BBS version 3"},
      {"a damaged entry", "change 6 account", "change 6 acount", "is damaged at line 10: the entry does not read right"},
      {"a line longer than a journal's", "=ERIN", "=" + std::string(17000, 'E'),
       "is damaged at line 10: the line is longer than a journal's line may be (16384 bytes)"},
      {"entries out of order", "change 7 ", "change 5 ", "line 11: the entries are not in record order"},
      {"a record listed twice", "change 7 ", "change 6 ", "line 11: record 6 is listed twice"},
      {"balances the operation cannot give", " 0 =ERIN", " 5 =ERIN",
       "line 10: its balances cannot come from the journal's operation and amount"},
      {"a count that is not the entries'", "\ncomplete 5\n", "\ncomplete 4\n", "it says 4 changes but lists 5"},
      {"not a journal", "TALLYMAN undo journal 4", "something else", "is not a TALLYMAN undo journal"},
      {"a later format", "TALLYMAN undo journal 4", "TALLYMAN undo journal 5", "format 5 is not known here"},
      {"a plan line after an again line", "change 8 ", "again 7 left account 0 =X =Y\nchange 8 ",
       "the plan's change lines come before every other line"},
      {"an again line of a record the plan does not list", "\ncomplete 5\n",
       "\nagain 3 left account 0 =X =Y\ncomplete 5\n", "an again line names record 3, which the plan does not list"},
      {"again lines out of order", "\ncomplete 5\n", "\nagain 7 left account 0 =X =Y\nagain 6 left account 0 =X =Y\ncomplete 5\n",
       "the again lines are not in record order"},
      {"a record decided again with balances the operation cannot give", "\ncomplete 5\n",
       "\nagain 7 account 5 5 =FRANK =SYSOP\ncomplete 5\n", "the again line does not read right"},
      {"a stopped line that does not say where", "\ncomplete 5\n", "\nstopped 5 =why\n",
       "the stopped line does not read right"},
      // What an undo says of a journal whose run did not complete is said
      // only once the journal fits: the refusal stays its one line.
      {"a run that did not complete, of another user file", "user-file =", "user-file =/elsewhere",
       "Undo refused: it is the journal of /elsewhere", "\ncomplete 5\n", "\n"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
    std::string journal = ReadText(dir.File("TALLYMAN.UND"));
    ASSERT_NE(journal.find(c.from), std::string::npos) << c.what;
    journal.replace(journal.find(c.from), c.from.size(), c.to);
    if (!c.also_from.empty()) {
      ASSERT_NE(journal.find(c.also_from), std::string::npos) << c.what;
      journal.replace(journal.find(c.also_from), c.also_from.size(), c.also_to);
    }
    WriteText(dir.File("TALLYMAN.UND"), journal);
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, 1) << c.what;
    EXPECT_NE(undo.err.find(c.message), std::string::npos) << c.what << ": " << undo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << c.what;
    EXPECT_EQ(ReadText(dir.File("TALLYMAN.UND")), journal) << c.what << ": the journal is kept";
    EXPECT_EQ(std::count(undo.err.begin(), undo.err.end(), '\n'), 1) << c.what << ": one line";
    EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find(c.message), std::string::npos) << c.what << ": logged";
  }
}

// Another program writes the user file between the plan and the store step
// (as the first record lock is taken): ALICE's Account becomes 7.77 and
// ERIN's record takes another level. ALICE is decided again from what she
// holds, her again line on the disk before her store; ERIN is left alone,
// with what she holds. The undo gives back what the other program wrote.
TEST(Undo, ARecordAnotherProgramChangesAfterThePlanIsDecidedAgain) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::string path = dir.File("ALLUSERS.DAT");
  auto patch = [&](std::size_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  std::vector<uint8_t> meanwhile;
  // The calls from the first lock of the user file on: the journal's flush
  // must come before the first store.
  std::vector<std::pair<HostCall, std::string>> calls;
  bool locked = false;
  InjectFault({HostCall::Lock, 1, 0, -1, 0, "ALLUSERS.DAT", false, false, [&] {
                 patch(ByteOf(1, kEveryKindRecord, kAccountAt), std::string("\x09\x03\0\0", 4));  // 777
                 const std::vector<uint8_t> users = ReadFile(path);
                 const auto level = std::search(users.begin() + ByteOf(6, kEveryKindRecord, kLevelAt),
                                                users.begin() + ByteOf(7, kEveryKindRecord), std::begin("SYSOP"),
                                                std::begin("SYSOP") + 5);
                 patch(static_cast<std::size_t>(level - users.begin()) + 4, "Q");
                 meanwhile = ReadFile(path);
               }});
  WatchCalls([&](HostCall call, const std::string& file) {
    locked |= call == HostCall::Lock && file.find("ALLUSERS.DAT") != std::string::npos;
    if (locked) calls.emplace_back(call, file);
  });
  CliResult run = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"});
  WatchCalls({});
  ClearInjectedFaults();
  auto first = [&](HostCall call, const char* file) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const auto& c) { return c.first == call && c.second.find(file) != std::string::npos; });
  };
  EXPECT_LT(first(HostCall::Sync, "TALLYMAN.UND"), first(HostCall::Write, "ALLUSERS.DAT"))
      << "the again line is on the disk before the store";
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_NE(run.err.find("left alone: record 6, ERIN (SYSOP), now holds ERIN (SYSOQ)"), std::string::npos) << run.err;
  const std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  EXPECT_NE(journal.find("\nchange 1 account 500 600 =ALICE =SYSOP\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\nagain 1 account 777 877 =ALICE =SYSOP\nagain 6 left account -700 =ERIN =SYSOQ\n"),
            std::string::npos)
      << journal;
  const std::vector<uint8_t> changed = ReadFile(path);
  EXPECT_EQ(LongAt(changed.data() + ByteOf(1, kEveryKindRecord, kAccountAt), 1), 877);
  EXPECT_EQ(LongAt(changed.data() + ByteOf(6, kEveryKindRecord, kAccountAt), 1), -700) << "ERIN is left alone";
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(ReadFile(path), meanwhile) << "back to what the other program wrote";
}

// A user file that another program cut short since the run: the undo puts
// back every record it still holds and says in one line how many it passed
// over; with nothing left alone that is a success.
// EveryKindOfRecord(4) with the SYSOP Account balances removed: the user
// file before, and the removal's journal.
struct SysopAccountsRemoved {
  SysopAccountsRemoved() : home("WCHOME", dir.path()) {
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    original = ReadFile(dir.File("ALLUSERS.DAT"));
    status = RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status;
    journal = ReadText(dir.File("TALLYMAN.UND"));
  }
  TempFolder dir;
  ScopedEnv home;
  std::vector<uint8_t> original;
  int status = -1;
  std::string journal;
};

TEST(Undo, ARecordTheFileNoLongerHoldsIsPassedOverInOneLine) {
  SysopAccountsRemoved bbs;
  ASSERT_EQ(bbs.status, 0);
  const TempFolder& dir = bbs.dir;
  const std::vector<uint8_t>& original = bbs.original;
  const std::string& journal = bbs.journal;
  // The last SYSOP record lies past the end of the file once it is cut.
  const std::size_t last = journal.rfind("\nchange ");
  const int32_t cut_record = std::stoi(journal.substr(last + 8));
  const std::size_t new_size = static_cast<std::size_t>(cut_record) * 700;
  std::filesystem::resize_file(dir.File("ALLUSERS.DAT"), new_size);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_NE(undo.err.find("ALLUSERS.DAT is now shorter than the journal (it ends at record " +
                          std::to_string(cut_record - 1) + "): the journal's 1 record after that was passed over"),
            std::string::npos)
      << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), std::vector<uint8_t>(original.begin(), original.begin() + new_size));
}

// A text with each line feed made a carriage return and line feed.
std::string WithCrlf(const std::string& text) {
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return crlf;
}

// How a journal may end: without its last line (a run that never got to
// write it), cut inside a line (the kernel stops a journal write at a page
// boundary when a kill arrives), or with an editor's end-of-file mark or
// line ends (CRLF). A
// cut line is no entry, and the whole entries before it are put back; a cut
// inside the header is damage.
TEST(Undo, AJournalCutInItsLastLineIsUndoneWhole) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    int status;
    const char* says;   // part of the command line's first line
    const char* state;  // what history says of it
    int restored;       // of the five records
  } cases[] = {
      {"without its last line", [](std::string& j) { j.erase(j.find("complete")); }, 0,
       "has no completion line (its run did not complete); it holds 5 entries", "not complete: its run was stopped",
       5},
      {"cut inside an entry", [](std::string& j) { j.erase(j.find("change 8 ") + 12); }, 0,
       "was cut in its last line, as a kill leaves it: its run did not complete; it holds 3 entries",
       "cut after 3 entries", 3},
      {"cut at an entry's line end", [](std::string& j) { j.erase(j.find("\nchange 8 ")); }, 0,
       "was cut in its last line, as a kill leaves it: its run did not complete; it holds 2 entries",
       "cut after 2 entries", 2},
      {"with an editor's end-of-file mark", [](std::string& j) { j += "\x1A"; }, 0, "", "complete", 5},
      // Saved by Notepad, or sent over FTP in text mode: CRLF line ends.
      {"with CRLF line ends", [](std::string& j) { j = WithCrlf(j); }, 0, "", "complete", 5},
      {"with CRLF line ends and an end-of-file mark", [](std::string& j) { j = WithCrlf(j) + "\x1A"; }, 0, "",
       "complete", 5},
      {"with CRLF line ends, cut inside an entry",
       [](std::string& j) { j = WithCrlf(j.erase(j.find("change 8 ") + 12)); }, 0,
       "was cut in its last line, as a kill leaves it: its run did not complete; it holds 3 entries",
       "cut after 3 entries", 3},
      {"cut inside its header", [](std::string& j) { j.erase(j.find("levels") + 3); }, 1,
       "is damaged at line 7: the header is not complete", "damaged", 0},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
    ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
    const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
    std::string journal = ReadText(dir.File("TALLYMAN.UND"));
    c.edit(journal);
    WriteText(dir.File("TALLYMAN.UND"), journal);
    CliResult history = RunCli({"history"});
    EXPECT_NE(history.out.find(c.state), std::string::npos) << c.what << ": " << history.out;
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, c.status) << c.what << ": " << undo.err;
    EXPECT_NE(undo.err.find(c.says), std::string::npos) << c.what << ": " << undo.err;
    const std::vector<uint8_t> now = ReadFile(dir.File("ALLUSERS.DAT"));
    int restored = 0;
    for (int record : {1, 6, 7, 8, 10}) {
      const std::size_t at = ByteOf(static_cast<std::size_t>(record), kEveryKindRecord, kAccountAt);
      restored += std::equal(now.begin() + at, now.begin() + at + 4, original.begin() + at) ? 1 : 0;
      if (restored == 0) {
        EXPECT_TRUE(std::equal(now.begin() + at, now.begin() + at + 4, changed.begin() + at)) << c.what;
      }
    }
    EXPECT_EQ(restored, c.restored) << c.what;
  }
}

// An undo whose own journal was cut by a kill is finished by the next undo.
TEST(Undo, AnUndoCutInItsLastLineIsFinished) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  // As if the undo had been killed while it wrote its third entry: the
  // records after the second hold their changed balances again.
  std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  journal.erase(journal.find("change 7 ") + 10);
  WriteText(dir.File("TALLYMAN.UND"), journal);
  std::vector<uint8_t> users = ReadFile(dir.File("ALLUSERS.DAT"));
  for (int record : {7, 8, 10}) {
    for (int i = 0; i < 4; ++i) users[ByteOf(static_cast<std::size_t>(record), kEveryKindRecord, kAccountAt) + i] = 0;
  }
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), users);
  CliResult finish = RunCli({"undo", "-y"});
  EXPECT_EQ(finish.end.exit_status, 0) << finish.err;
  EXPECT_NE(finish.err.find("is an undo that did not complete; it is finished by undoing run "), std::string::npos)
      << finish.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

// The checks an undo's journal is read under never depend on a line it may
// leave out, or on what it says of itself against its entries.
TEST(Undo, AnUndoJournalCannotSwitchItsChecksOff) {
  struct Case {
    const char* what;
    std::string from, to;
    const char* says;
  } cases[] = {
      {"without its rule line", "\nrule remove 0 reverse\n", "\n", "the header line rule is missing"},
      {"an entry changed", "\nchange 1 account 0 500", "\nchange 1 account 7 500",
       "its balances cannot come from the journal's operation and amount"},
      {"a record left alone of the other balance", "\ncomplete 5\n", "\nagain 1 left netmail 0 =X =Y\ncomplete 5\n",
       "the again line does not read right"},
      {"naming the other balance", "operation undo account 0", "operation undo netmail 0",
       "is of the other balance"},
      {"a NUL in the user file's path", "user-file =", "user-file =%00",
       "damaged at line 3: a path in its header holds a control character"},
      {"an undone operation with no name", " remove 0 =", " reduce 0 =", "the header line undoes does not read right"},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
    ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
    std::string journal = ReadText(dir.File("TALLYMAN.UND"));
    ASSERT_NE(journal.find(c.from), std::string::npos) << c.what << journal;
    journal.replace(journal.find(c.from), c.from.size(), c.to);
    WriteText(dir.File("TALLYMAN.UND"), journal);
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult redo = RunCli({"undo", "-y"});
    EXPECT_EQ(redo.end.exit_status, 1) << c.what;
    EXPECT_NE(redo.err.find(c.says), std::string::npos) << c.what << ": " << redo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << c.what;
  }
}

// A journal of the format before the history (no run, levels or undoes
// lines) is still undone, checked by the clamps it was written under: then
// an Increase took IVAN's 123,456.78 down to 99,999.99.
TEST(Undo, AVersionOneJournalIsStillUndone) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  // IVAN, over the cap, was already as the Increase leaves him: an entry of
  // format 1 said the clamp took him down.
  const std::size_t last = journal.find("complete 3\n");
  ASSERT_NE(last, std::string::npos) << journal;
  journal.replace(last, 11, "change 10 account 12345678 9999999 =IVAN =SYSOP\ncomplete 4\n");
  std::vector<uint8_t> users = ReadFile(dir.File("ALLUSERS.DAT"));
  for (int i = 0; i < 4; ++i) users[ByteOf(10, kEveryKindRecord, kAccountAt) + i] = static_cast<uint8_t>(9999999u >> (8 * i));
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), users);
  // As format 2 the entry cannot come from its Increase: refused.
  WriteText(dir.File("TALLYMAN.UND"), journal);
  CliResult refused = RunCli({"undo", "-y"});
  EXPECT_EQ(refused.end.exit_status, 1);
  EXPECT_NE(refused.err.find("its balances cannot come from the journal's operation and amount"), std::string::npos);
  // Without format 2's own header lines it is a format 1 journal.
  journal.replace(0, journal.find('\n'), "TALLYMAN undo journal 1");
  for (const char* key : {"\nrun ", "\nlevels "}) {
    std::size_t at = journal.find(key);
    journal.erase(at, journal.find('\n', at + 1) - at);
  }
  WriteText(dir.File("TALLYMAN.UND"), journal);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

// Journals of format 3, as the release before the plan-first order wrote
// them, are still undone: a change that completed; one that stopped, whose
// entries are exactly the records it wrote; and an undo that stopped, whose
// plan lines are all that is left of the change it undid.
TEST(Undo, FormatThreeJournalsAreStillUndone) {
  for (const char* what : {"complete", "stopped change", "stopped undo"}) {
    SysopAccountsRemoved bbs;
    ASSERT_EQ(bbs.status, 0);
    const TempFolder& dir = bbs.dir;
    const std::vector<uint8_t>& original = bbs.original;
    std::string journal = bbs.journal;
    journal.replace(0, journal.find('\n'), "TALLYMAN undo journal 3");
    const std::size_t entries = journal.find("\nchange ") + 1;
    const std::string header = journal.substr(0, entries);
    std::vector<uint8_t> users = ReadFile(dir.File("ALLUSERS.DAT"));
    auto put_back = [&](int record) {
      std::copy(original.begin() + ByteOf(record, kEveryKindRecord, kAccountAt),
                original.begin() + ByteOf(record, kEveryKindRecord, kNetmailAt),
                users.begin() + ByteOf(record, kEveryKindRecord, kAccountAt));
    };
    if (std::string(what) == "stopped change") {
      // Its three entries were written (ALICE, ERIN, FRANK); GRACE and IVAN never were.
      const std::size_t third = journal.find("\nchange ", journal.find("\nchange ", entries) + 1) + 1;
      journal = journal.substr(0, journal.find("\nchange ", third) + 1) + "stopped 3 =interrupted%20by%20signal%2015\n";
      for (int record : {8, 10}) put_back(record);
    } else if (std::string(what) == "stopped undo") {
      // The undo put ALICE back, then stopped; the change's journal is gone.
      std::string plan = journal.substr(entries, journal.find("\ncomplete") + 1 - entries);
      for (std::size_t at = 0; (at = plan.find("change ", at)) != std::string::npos; at += 5) plan.replace(at, 7, "plan ");
      const std::string run = header.substr(header.find("\nrun ") + 5, header.find('\n', header.find("\nrun ") + 1) - header.find("\nrun ") - 5);
      std::string undo_header = header;
      undo_header.replace(undo_header.find("\nrun ") + 5, run.size(), run + "-undo");
      undo_header.replace(undo_header.find("operation remove account 0"), 26, "operation undo account 0");
      undo_header += "undoes " + run + " remove 0 =" + dir.File("gone.und") + "\nrule remove 0 reverse\n";
      journal = undo_header + plan + "change 1 account 0 500 =ALICE =SYSOP\n";
      put_back(1);
    }
    fixture::WriteFile(dir.File("ALLUSERS.DAT"), users);
    WriteText(dir.File("TALLYMAN.UND"), journal);
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, 0) << what << ": " << undo.err << journal;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << what;
    EXPECT_EQ(undo.err.find("left alone"), std::string::npos) << what << ": " << undo.err;
  }
}

// A record decided again whose store never reached the disk (a power cut
// with another program's locked write beside the run) holds its balance
// from before the run: the undo finds it already as it was, not changed by
// someone since.
TEST(Undo, ARecordDecidedAgainThatHoldsItsBalanceFromBeforeTheRunIsAsItWas) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), original);
  // The plan's first line, decided again from 0.50 more than it planned.
  std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  const std::size_t at = journal.find("\nchange ") + 1;
  std::istringstream first(journal.substr(at, journal.find('\n', at) - at));
  std::string word, record, field, name, level;
  int32_t old_balance = 0, new_balance = 0;
  first >> word >> record >> field >> old_balance >> new_balance >> name >> level;
  const std::string again = "again " + record + " " + field + " " + std::to_string(old_balance + 50) + " " +
                            std::to_string(old_balance + 150) + " " + name + " " + level + "\n";
  journal.insert(journal.find("complete "), again);
  WriteText(dir.File("TALLYMAN.UND"), journal);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err << journal;
  EXPECT_EQ(undo.err.find("left alone"), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find(": 0 put back, "), std::string::npos) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
}

// A temporary journal left by a killed run is replaced by the next run; the
// history is as the runs that placed a journal left it.
TEST(Undo, AJournalLeftByAKilledRunIsReplaced) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  WriteText(dir.File("night.und.new"), "TALLYMAN undo journal 2\nrun cut");
  // The runs as one that a killed --with-newer undo left go with the next run.
  WriteText(dir.File("night.und.with"), "TALLYMAN undo journal 4\nrun cut");
  ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y", "--journal=night.und"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"set", "netmail", "3", "-l", "NEW", "-y", "--journal=night.und"}).end.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.File("night.und.new")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("night.und.with")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND")));
  CliResult history = RunCli({"history", "night.und", "--format=csv"});
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 3) << history.out;
  // Each undo keeps its own journal in the history it undoes from: the
  // first change is then run 2.
  ASSERT_EQ(RunCli({"undo", "night.und", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"undo", "night.und", "--run=2", "-y"}).end.exit_status, 0);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND")));
}

// The way out for a user who may write the user file but not its folder:
// a change with --journal=FILE elsewhere runs, its undo keeps its own
// journal in FILE's history (so its redo lives there too), and a journal
// whose folder cannot be written is refused before anything is written.
TEST(Undo, AJournalNamedIsAWholeWayOut) {
  TempFolder dir;
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::string night = dir.MakeFolder("night");
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  // The folder beside the user file, and the folder shut/, refuse this
  // user's new files (as a folder the user may not write does).
  InjectFault({HostCall::Open, 1, EACCES, -1, 0, "TALLYMAN.UND.lock", true});
  InjectFault({HostCall::Open, 1, EACCES, -1, 0, "SHUT.UND.w" + std::to_string(TheProcesses().ProcessId()), true});
  CliResult refused = RunCli({"increase", "account", "1", "-a", "-y"});
  EXPECT_EQ(refused.end.exit_status, 1);
  EXPECT_NE(refused.err.find("access denied; use --journal=FILE"), std::string::npos) << refused.err;
  const std::string journal = night + "/NIGHT.UND";
  CliResult change = RunCli({"increase", "account", "1", "-a", "-y", "--journal=" + journal});
  ASSERT_EQ(change.end.exit_status, 0) << change.err;
  EXPECT_NE(change.err.find("'tallyman undo " + journal + "' puts them back"), std::string::npos) << change.err;
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  CliResult undo = RunCli({"undo", journal, "-y"});
  ASSERT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_NE(undo.err.find("'tallyman undo " + journal + "' redoes it"), std::string::npos) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  CliResult redo = RunCli({"undo", journal, "-y"});
  ASSERT_EQ(redo.end.exit_status, 0) << redo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "the redo is in the same history";
  const std::string history = RunCli({"history", journal}).out;
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 3) << history;
  // A journal named in a folder whose lock file may be had, but where no
  // journal can be made.
  const std::string shut = dir.MakeFolder("shut");
  CliResult shut_out = RunCli({"increase", "account", "1", "-a", "-y", "--journal=" + shut + "/SHUT.UND"});
  ClearInjectedFaults();
  EXPECT_EQ(shut_out.end.exit_status, 1);
  EXPECT_NE(shut_out.err.find("cannot keep the undo journal " + shut + "/SHUT.UND in its folder: " + shut +
                              ": access denied"),
            std::string::npos)
      << shut_out.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed);
}

}  // namespace
}  // namespace tallyman
