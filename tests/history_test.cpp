// The journal history: eleven journals kept in turn, an older run undone
// while later ones stay, `history` in its three formats, one run at a time
// under the history's lock, an undo cut short and then finished, records
// already as they were, outputs that fail, and journal paths that are not
// what they seem (a FIFO, a device, the BBS's own files).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bbs/record_buffer.h"
#include "cli/change_listing.h"
#include "cli/cli_output.h"
#include "core/balance_pass.h"
#include "platform/interrupts.h"
#include "sys/error_trap.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::ByteOf;
using testing::kAccountAt;
using testing::kEveryKindRecord;
using testing::kNetmailAt;
using testing::kThreeBlocksRecord;
using testing::CliResult;
using testing::EveryKindOfRecord;
using testing::ForeignLock;
using testing::kTagSysop;
using testing::ReadText;
using testing::RunCli;
using testing::RunWhole;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::ThreeBlocksOfUsers;

namespace fs = std::filesystem;

int Entries(const std::string& journal) {
  int entries = 0;
  for (std::size_t at = journal.find("\nchange "); at != std::string::npos; at = journal.find("\nchange ", at + 1)) {
    ++entries;
  }
  return entries;
}

// A BBS of EveryKindOfRecord in a fresh folder that WCHOME names.
struct BbsFolder {
  BbsFolder() : home("WCHOME", dir.path()) {
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    original = ReadFile(dir.File("ALLUSERS.DAT"));
  }
  std::vector<uint8_t> Users() const { return ReadFile(dir.File("ALLUSERS.DAT")); }
  TempFolder dir;
  ScopedEnv home;
  std::vector<uint8_t> original;
};

TEST(History, ThirtyTwoRunsKeepTheNewestAndTheThirtyBeforeIt) {
  BbsFolder bbs;
  const int runs = kKeptJournals + 2;
  for (int run = 1; run <= runs; ++run) {
    ASSERT_EQ(RunCli({"increase", "account", std::to_string(run), "-l", "NEW", "-y"}).end.exit_status, 0) << run;
  }
  EXPECT_TRUE(fs::exists(bbs.dir.File("TALLYMAN.UND")));
  for (int n = 1; n <= kKeptJournals; ++n) {
    EXPECT_TRUE(fs::exists(bbs.dir.File("TALLYMAN.UND." + std::to_string(n)))) << n;
  }
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND." + std::to_string(kKeptJournals + 1))));
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND.new")));
  // Newest first: journal N is run `runs` - N, whose amount was that many dollars.
  for (int n = 0; n <= kKeptJournals; ++n) {
    std::string journal = ReadText(bbs.dir.File(n == 0 ? "TALLYMAN.UND" : "TALLYMAN.UND." + std::to_string(n)));
    EXPECT_NE(journal.find("\noperation increase account " + std::to_string((runs - n) * 100) + "\n"), std::string::npos)
        << n;
  }
}

// The operation lines of the journals a history holds, and of the one a
// shift has set aside to drop: each run of the test below has an amount of
// its own. (Its run identities may repeat: its runs share one process and
// one second.)
std::set<std::string> RunsHeld(const TempFolder& dir) {
  std::set<std::string> runs;
  std::vector<std::string> names = {"TALLYMAN.UND", "TALLYMAN.UND.old"};
  for (int n = 1; n <= kKeptJournals; ++n) names.push_back("TALLYMAN.UND." + std::to_string(n));
  for (const std::string& name : names) {
    if (!fs::exists(dir.File(name))) continue;
    const std::string journal = ReadText(dir.File(name));
    const std::size_t at = journal.find("\noperation ") + 11;
    runs.insert(journal.substr(at, journal.find('\n', at) - at));
  }
  return runs;
}

// A run killed at any step of the shift of a full history (the oldest set
// aside, each of thirty renames, its own journal put in place, the oldest
// removed) loses no journal but the one the shift drops: every other
// journal is still there, and the next run's shift fills the gap. A rename
// that fails moves back every rename made before it.
TEST(History, AKillOrAFailureInTheShiftLosesNoJournalButTheDroppedOne) {
  struct Step {
    HostCall call;
    int nth;
  };
  std::vector<Step> steps;
  for (int n = 1; n <= kKeptJournals + 2; ++n) steps.push_back({HostCall::Rename, n});
  steps.push_back({HostCall::Remove, 2});  // the first is of a stale TALLYMAN.UND.new
  // A full history, made once and copied for each step.
  BbsFolder full;
  for (int run = 1; run <= kKeptJournals + 1; ++run) {
    ASSERT_EQ(RunCli({"increase", "account", std::to_string(run), "-l", "NEW", "-y"}).end.exit_status, 0);
  }
  for (const Step& step : steps) {
    for (bool kill : {true, false}) {
      const std::string where = std::string(kill ? "killed at " : "failed at ") +
                                (step.call == HostCall::Rename ? "rename " : "remove ") + std::to_string(step.nth);
      if (!kill && step.call == HostCall::Remove) continue;  // a removal that fails leaves only the set-aside name
      BbsFolder bbs;
      fs::copy(full.dir.path(), bbs.dir.path(), fs::copy_options::overwrite_existing | fs::copy_options::recursive);
      const std::set<std::string> before = RunsHeld(bbs.dir);
      ASSERT_EQ(before.size(), static_cast<std::size_t>(kKeptJournals + 1));
      pid_t child = fork();
      if (child == 0) {
        InjectFault({step.call, step.nth, kill ? 0 : EIO, -1, 0, "", false, kill});
        _exit(RunCli({"increase", "account", std::to_string(kKeptJournals + 2), "-l", "NEW", "-y"}).end.exit_status);
      }
      int status = 0;
      waitpid(child, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << where;
      EXPECT_EQ(WEXITSTATUS(status), kill ? kKilledStatus : 1) << where;
      const std::set<std::string> after = RunsHeld(bbs.dir);
      for (const std::string& run : before) {
        EXPECT_TRUE(after.count(run) || (kill && step.call == HostCall::Remove)) << where << ": run " << run << " lost";
      }
      if (!kill) {
        EXPECT_EQ(after, before) << where << ": every rename moved back";
        for (int n = 1; n <= kKeptJournals; ++n) {
          EXPECT_TRUE(fs::exists(bbs.dir.File("TALLYMAN.UND." + std::to_string(n)))) << where;
        }
      }
      // The next run fills the gap, and loses nothing more.
      ASSERT_EQ(RunCli({"increase", "account", std::to_string(kKeptJournals + 3), "-l", "NEW", "-y"}).end.exit_status, 0)
          << where;
      const std::set<std::string> next = RunsHeld(bbs.dir);
      std::size_t kept = 0;
      for (const std::string& run : before) kept += next.count(run);
      // A kill before the last removal leaves the dropped journal aside and
      // a gap the next shift fills without dropping one; once the shift is
      // done, the next one drops its own.
      const bool shift_done = kill && step.call == HostCall::Remove;
      const std::size_t kept_journals = kKeptJournals;
      EXPECT_GE(kept, shift_done ? kept_journals - 1 : kept_journals) << where;
      EXPECT_GE(next.size(), kept_journals + 1) << where;
    }
  }
}

// A kill between the shift's renames can leave the newest name empty:
// plain undo then names what the history holds, and history lists it.
TEST(History, AMissingNewestJournalIsNamedNotMistakenForNone) {
  BbsFolder bbs;
  for (int run = 1; run <= 3; ++run) {
    ASSERT_EQ(RunCli({"increase", "account", "1", "-l", "NEW", "-y"}).end.exit_status, 0);
  }
  fs::rename(bbs.dir.File("TALLYMAN.UND.2"), bbs.dir.File("TALLYMAN.UND.3"));
  fs::rename(bbs.dir.File("TALLYMAN.UND.1"), bbs.dir.File("TALLYMAN.UND.2"));
  fs::rename(bbs.dir.File("TALLYMAN.UND"), bbs.dir.File("TALLYMAN.UND.1"));
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 1);
  EXPECT_NE(undo.err.find("TALLYMAN.UND is missing (a run was stopped while it moved its history); the history it "
                          "holds 1, 2, 3: 'tallyman undo --run=1' undoes the newest of them"),
            std::string::npos)
      << undo.err;
  CliResult history = RunCli({"history", "--format=csv"});
  EXPECT_EQ(history.end.exit_status, 0) << history.err;
  EXPECT_EQ(std::count(history.out.begin(), history.out.end(), '\n'), 4) << history.out;
  CliResult word = RunCli({"undo", "--run=x", "-y"});
  EXPECT_EQ(word.end.exit_status, 2);
  EXPECT_EQ(word.err, "tallyman: --run=x is not a journal number of the history of TALLYMAN.UND: it holds 1, 2, 3 "
                      "('tallyman history' lists them)\n");
  EXPECT_EQ(RunCli({"undo", "--run=1", "-y"}).end.exit_status, 0);
}

// Three runs on different levels; the oldest is undone and the later ones
// stay. A later run over the same records leaves them alone, listed as they
// come and then counted.
TEST(History, AnOlderRunIsUndoneWhileTheLaterOnesStay) {
  BbsFolder bbs;
  ASSERT_EQ(RunCli({"increase", "account", "1", "-l", "NEW", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"set", "netmail", "2", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"decrease", "account", "3", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  const std::vector<uint8_t> after = bbs.Users();
  CliResult undo = RunCli({"undo", "--run=2", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  std::vector<uint8_t> expected = after;
  std::copy(bbs.original.begin() + ByteOf(9, kEveryKindRecord, kAccountAt), bbs.original.begin() + ByteOf(9, kEveryKindRecord, kNetmailAt), expected.begin() + ByteOf(9, kEveryKindRecord, kAccountAt));
  EXPECT_EQ(bbs.Users(), expected) << "only HEIDI's account goes back";

  ASSERT_EQ(RunCli({"remove", "netmail", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  // The set of netmail is now journal 3; the remove changed its records.
  CliResult left = RunCli({"undo", "--run=3", "-y"});
  EXPECT_EQ(left.end.exit_status, 3) << left.err;
  // IVAN's netmail was 0.00 before the set: it is already as it was.
  EXPECT_EQ(std::count(left.err.begin(), left.err.end(), '\n'), 7)
      << "what is in the way, four records, the summary, then their total:\n" << left.err;
  EXPECT_EQ(left.err.rfind("tallyman: 5 of run 3's records were changed again by run 0 (remove netmail); undo run 0 "
                           "first, or add --with-newer (else those records are left alone)\n", 0),
            0u)
      << left.err;
  // It put nothing back: there is nothing to redo, no journal, and it says
  // no such thing.
  EXPECT_NE(left.err.find(": 0 put back, 1 already as the undo leaves them, 4 left alone; nothing was to be put back, "
                          "and no journal was kept\n"),
            std::string::npos)
      << left.err;
  EXPECT_NE(left.err.find("left alone: record 1, ALICE (SYSOP): netmail holds 0.00, not 2.00 as the journal says; "
                          "a later run or another program changed it since\n"),
            std::string::npos)
      << left.err;
  EXPECT_NE(left.err.find("tallyman: 4 records were left alone.\n"), std::string::npos) << left.err;

  CliResult missing = RunCli({"undo", "--run=9", "-y"});
  EXPECT_EQ(missing.end.exit_status, 1);
  EXPECT_EQ(missing.err,
            "tallyman: Undo refused: the history of TALLYMAN.UND holds no journal 9; it holds 0, 1, 2, 3, 4\n");
}

// Many records in the way: the undo of the older run says which newer run
// changed them, lists the first 20 it leaves alone and counts the rest;
// --verbose lists every one.
TEST(History, ManyRecordsLeftAloneAreCountedBeyondTwenty) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  ASSERT_EQ(RunCli({"set", "netmail", "5", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"increase", "netmail", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  for (bool verbose : {false, true}) {
    std::vector<std::string> args = {"undo", "--run=1", "--dry-run"};
    if (verbose) args.push_back("--verbose");
    CliResult undo = RunCli(args);
    EXPECT_EQ(undo.end.exit_status, 3) << undo.err;
    EXPECT_EQ(undo.err.rfind("tallyman: 150 of run 1's records were changed again by run 0 (increase netmail 1.00); "
                             "undo run 0 first, or add --with-newer (else those records are left alone)\n",
                             0),
              0u)
        << undo.err;
    std::size_t listed = 0;
    for (std::size_t at = 0; (at = undo.err.find("left alone: record ", at)) != std::string::npos; ++at) ++listed;
    EXPECT_EQ(listed, verbose ? 150u : 20u);
    EXPECT_EQ(undo.err.find("and 130 more left alone, not listed (--verbose lists every one)") != std::string::npos,
              !verbose)
        << undo.err;
  }
}

// --with-newer undoes an older run and every newer one, newest first, in one
// run with one journal, byte for byte; its redo brings all of them back; a
// newer run of the other balance stays.
TEST(History, WithNewerUndoesTheNewerRunsFirstAsOne) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"set", "netmail", "5", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"increase", "netmail", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"increase", "account", "2", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"decrease", "netmail", "0.50", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  std::vector<uint8_t> expected = changed;
  for (std::size_t record = 1; record <= 150; ++record) {
    const std::size_t at = ByteOf(record, kThreeBlocksRecord, kNetmailAt);
    std::copy(original.begin() + at, original.begin() + at + 4, expected.begin() + at);
  }

  {
    // The runs as one are written under the history's lock, by a dry run too.
    ForeignLock other(dir.File("TALLYMAN.UND.lock"), 0, 1, 300);
    CliResult preview = RunCli({"undo", "--run=3", "--with-newer", "--dry-run"});
    EXPECT_EQ(preview.end.exit_status, 0) << preview.err;
    EXPECT_NE(preview.err.find("tallyman: waiting for another TALLYMAN run to finish"), std::string::npos)
        << preview.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "a dry run writes nothing";
    EXPECT_FALSE(fs::exists(dir.File("TALLYMAN.UND.with")));
  }
  CliResult alone = RunCli({"undo", "--run=3", "--dry-run"});
  EXPECT_NE(alone.err.find("150 of run 3's records were changed again by run 0 (decrease netmail 0.50), 150 by run 2 "
                           "(increase netmail 1.00); undo runs 0 and 2 first, or add --with-newer"),
            std::string::npos)
      << alone.err;
  CliResult undo = RunCli({"undo", "--run=3", "--with-newer", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_NE(undo.err.find("run 1 (increase account 2.00) is of the other balance and stays as it is"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("runs 0, 2 and 3 are undone newest first, as one undo with one journal"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), expected) << "every netmail as before the set, the accounts as they are";
  EXPECT_FALSE(fs::exists(dir.File("TALLYMAN.UND.with"))) << "the runs as one are no file of the history";
  EXPECT_TRUE(fs::exists(dir.File("TALLYMAN.UND.4")));
  CliResult redo = RunCli({"undo", "-y"});
  EXPECT_EQ(redo.end.exit_status, 0) << redo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "its redo brings all three back";

  CliResult newest = RunCli({"undo", "--with-newer", "-y"});
  EXPECT_EQ(newest.end.exit_status, 2);
  EXPECT_EQ(newest.err, "tallyman: --with-newer goes with --run=N of an older run: it undoes runs 0 to N, newest first\n");
}

// The runs as one that cannot be written end the undo as a run-time error
// naming that journal, with nothing put back and no file of it left.
TEST(History, WithNewerRunsAsOneThatCannotBeWrittenPutNothingBack) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  ASSERT_EQ(RunCli({"set", "netmail", "5", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"increase", "netmail", "1", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  InjectFault({.call = HostCall::Write, .error = ENOSPC, .file = "TALLYMAN.UND.with.new"});
  CliResult undo = RunCli({"undo", "--run=1", "--with-newer", "-y"});
  ClearInjectedFaults();
  EXPECT_EQ(undo.end.exit_status, 1) << undo.err;
  EXPECT_NE(undo.err.find("tallyman: ERROR writing "), std::string::npos) << undo.err;
  EXPECT_NE(undo.err.find("TALLYMAN.UND.with (run-time error 61, disk full)"), std::string::npos) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed);
  EXPECT_FALSE(fs::exists(dir.File("TALLYMAN.UND.with")));
}

// A change whose selection holds no user keeps no journal and says none:
// the history is as it was.
TEST(History, AChangeOfNobodyKeepsNoJournalAndSaysNone) {
  BbsFolder bbs;
  CliResult run = RunCli({"increase", "account", "1", "-l", "VIP", "-y"});
  EXPECT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "tallyman: TIME: increase account 1.00, levels VIP: 0 changed, 0 already as the change leaves "
                     "them; nothing was to be changed, and no journal was kept\n");
  EXPECT_EQ(run.err.find("tallyman undo"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(bbs.dir.File("TALLYMAN.UND")));
}

// A user file not found through a DOS path says where the host looked and
// what the drive is, and which variable sets it.
TEST(History, AUserFileNotFoundSaysWhereItLooked) {
  TempFolder dir;
  fixture::Bbs bbs = EveryKindOfRecord(4);
  bbs.user_directory = "C:\\NOWHERE\\";
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  {
    ScopedEnv drive("TALLYMAN_DRIVE_C", std::nullopt);
    CliResult run = RunCli({"levels"});
    EXPECT_EQ(run.end.exit_status, 1);
    EXPECT_EQ(run.err, "tallyman: Unable to locate C:\\NOWHERE\\ALLUSERS.DAT (looked for /NOWHERE/ALLUSERS.DAT; drive C: is "
                       "/, set TALLYMAN_DRIVE_C to the folder your emulator mounts as C:)\n");
  }
  {
    ScopedEnv drive("TALLYMAN_DRIVE_C", dir.path());
    CliResult run = RunCli({"levels"});
    EXPECT_EQ(run.end.exit_status, 1);
    EXPECT_EQ(run.err, "tallyman: Unable to locate C:\\NOWHERE\\ALLUSERS.DAT (looked for " + dir.path() +
                           "/NOWHERE/ALLUSERS.DAT; drive C: is " + dir.path() + " by TALLYMAN_DRIVE_C)\n");
  }
  // A drive variable that names no folder says so.
  ScopedEnv drive("TALLYMAN_DRIVE_C", dir.File("c"));
  CliResult run = RunCli({"levels"});
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.err, "tallyman: Unable to locate C:\\NOWHERE\\ALLUSERS.DAT (looked for " + dir.path() +
                         "/c/NOWHERE/ALLUSERS.DAT; drive C: is " + dir.File("c") +
                         " by TALLYMAN_DRIVE_C, which is not a folder)\n");
}

// A change stopped by a lock it waited for too long is finished from its
// journal's plan: the user file is then as a change that never stopped
// leaves it, the finish's journal names the run it finishes, and one undo
// puts back both parts, byte for byte. What cannot be finished is refused
// with the reason, nothing written.
TEST(History, AStoppedChangeIsFinishedAndOneUndoPutsBackBothParts) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  CliResult straight = RunCli({"increase", "account", "1", "-a", "-y"});
  ASSERT_EQ(straight.end.exit_status, 0);
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  fixture::WriteFile(dir.File("ALLUSERS.DAT"), original);
  std::filesystem::remove(dir.File("TALLYMAN.UND"));
  CliResult stopped;
  {
    // Another program holds record 100 for longer than a run waits.
    testing::ForeignLock held(dir.File("ALLUSERS.DAT"), 100 * kThreeBlocksRecord, kThreeBlocksRecord, 60'000);
    stopped = RunCli({"increase", "account", "1", "-a", "-y"});
  }
  ASSERT_EQ(stopped.end.exit_status, 1) << stopped.err;
  EXPECT_NE(stopped.err.find(": stopped with 99 of 150 records changed, +99.00 in all; 'tallyman undo' puts them back, "
                             "'tallyman finish' changes the rest\n"),
            std::string::npos)
      << stopped.err;
  CliResult finish = RunCli({"finish", "-y"});
  EXPECT_EQ(finish.end.exit_status, 0) << finish.err;
  EXPECT_NE(finish.err.find(": finish run " + stopped.run_id + " (increase account 1.00): 51 changed, 99 already as the "
                            "change leaves them, +51.00 in all; 'tallyman undo' puts back the whole run\n"),
            std::string::npos)
      << finish.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), changed) << "as a change that never stopped";
  EXPECT_NE(RunCli({"history"}).out.find("; finishes run "), std::string::npos);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << "one undo puts back both parts";

  struct Refused {
    const char* what;
    std::vector<std::string> args;
    const char* says;
  } refused[] = {
      {"an undo", {"finish", "-y"}, "is an undo; 'tallyman undo' finishes an undo that did not complete"},
      {"a run that completed", {"finish", "--run=1", "-y"}, "completed; there is nothing to finish"},
  };
  for (const Refused& r : refused) {
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult run = RunCli(r.args);
    EXPECT_EQ(run.end.exit_status, 1) << r.what;
    EXPECT_NE(run.err.find(std::string("tallyman: Finish refused: ")), std::string::npos) << r.what << run.err;
    EXPECT_NE(run.err.find(r.says), std::string::npos) << r.what << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << r.what;
  }
  // The stopped run's journal, but of another user file.
  std::string foreign = ReadText(dir.File("TALLYMAN.UND.2"));
  foreign.replace(foreign.find("user-file ="), 11, "user-file =/elsewhere");
  std::ofstream(dir.File("foreign.und"), std::ios::binary) << foreign;
  CliResult other = RunCli({"finish", "foreign.und", "-y"});
  EXPECT_EQ(other.end.exit_status, 1);
  EXPECT_NE(other.err.find("tallyman: Finish refused: it is the journal of /elsewhere"), std::string::npos) << other.err;
  // A damaged journal and one cut short inside a line: refused, nothing written.
  const std::string stopped_text = ReadText(dir.File("TALLYMAN.UND.2"));
  std::ofstream(dir.File("damaged.und"), std::ios::binary) << stopped_text << "change 1 account 1 2 =X =Y\n";
  std::ofstream(dir.File("cut.und"), std::ios::binary) << stopped_text.substr(0, stopped_text.find("\nchange ", 400) + 12);
  for (const auto& [bad, says] : {std::pair{"damaged.und", "nothing may follow the stopped line"},
                                   std::pair{"cut.und", "cut.und is cut short in its last line, so its plan may not be "
                                                        "whole; 'tallyman undo' puts back what it holds"}}) {
    const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
    CliResult run = RunCli({"finish", bad, "-y"});
    EXPECT_EQ(run.end.exit_status, 1) << bad;
    EXPECT_EQ(run.err.rfind("tallyman: Finish refused: ", 0), 0u) << bad << ": " << run.err;
    EXPECT_NE(run.err.find(says), std::string::npos) << bad << ": " << run.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), before) << bad;
  }
  // A journal of an earlier release keeps no plan.
  std::string old = ReadText(dir.File("TALLYMAN.UND.1"));
  old.replace(0, old.find('\n'), "TALLYMAN undo journal 3");
  std::ofstream(dir.File("old.und"), std::ios::binary) << old;
  CliResult earlier = RunCli({"finish", "old.und", "-y"});
  EXPECT_EQ(earlier.end.exit_status, 1);
  EXPECT_NE(earlier.err.find("is of an earlier release, which kept no plan of its run: run the change again after "
                             "'tallyman undo'"),
            std::string::npos)
      << earlier.err;
}

// A finish stopped in its turn (by a lock, or by a signal at several points)
// is one chain with the change it finishes: one undo puts back every record
// either changed, byte for byte, and a finish again changes the rest; the
// history credits each run with what it changed itself.
TEST(History, AStoppedFinishIsUndoneWithTheChangeItFinishes) {
  struct Road {
    const char* what;
    int held_record;  // 0: none
    int signal_at_lock;  // 0: none; else the finish's n-th lock call on the user file
  } roads[] = {
      {"a record before the change's stop held", 50, 0},
      {"a record after the change's stop held", 120, 0},
      {"a signal at the first lock", 0, 1},
      {"a signal at the second lock", 0, 2},
      {"a signal at the third lock", 0, 3},
  };
  auto records_differing = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int64_t n = 0;
    for (std::size_t at = 0; at + kThreeBlocksRecord <= a.size(); at += kThreeBlocksRecord) {
      if (!std::equal(a.begin() + at, a.begin() + at + kThreeBlocksRecord, b.begin() + at)) ++n;
    }
    return n;
  };
  for (const Road& road : roads) {
    for (const bool finish_again : {false, true}) {
      SCOPED_TRACE(std::string(road.what) + (finish_again ? ", then finished again" : ", then undone"));
      TempFolder dir;
      fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
      ScopedEnv home("WCHOME", dir.path());
      const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
      {
        ForeignLock held(dir.File("ALLUSERS.DAT"), 100 * kThreeBlocksRecord, kThreeBlocksRecord, 60'000);
        ASSERT_EQ(RunCli({"increase", "account", "1", "-a", "-y"}).end.exit_status, 1);
      }
      const std::vector<uint8_t> after_change = ReadFile(dir.File("ALLUSERS.DAT"));
      CliResult finish;
      if (road.held_record > 0) {
        ForeignLock held(dir.File("ALLUSERS.DAT"), int64_t{road.held_record} * kThreeBlocksRecord, kThreeBlocksRecord,
                         60'000);
        finish = RunCli({"finish", "-y"});
      } else {
        InjectFault({HostCall::Lock, road.signal_at_lock, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
        finish = RunCli({"finish", "-y"});
        ClearInjectedFaults();
        ClearInterrupt();
      }
      ASSERT_NE(finish.end.exit_status, 0) << finish.err;
      const std::vector<uint8_t> after_finish = ReadFile(dir.File("ALLUSERS.DAT"));
      // The finish's row counts only the records it wrote itself.
      CliResult history = RunCli({"history", "--format=json"});
      ASSERT_EQ(history.end.exit_status, 0) << history.err;
      const nlohmann::json newest = nlohmann::json::parse(history.out.substr(0, history.out.find('\n')));
      EXPECT_EQ(newest["records"].get<int64_t>(), records_differing(after_change, after_finish)) << history.out;
      EXPECT_EQ(newest["moved"].get<int64_t>(), 100 * records_differing(after_change, after_finish)) << history.out;
      if (finish_again) {
        CliResult rest = RunCli({"finish", "-y"});
        EXPECT_EQ(rest.end.exit_status, 0) << rest.err;
        EXPECT_EQ(records_differing(original, ReadFile(dir.File("ALLUSERS.DAT"))), 150) << "every user changed once";
      }
      CliResult undo = RunCli({"undo", "-y"});
      EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << "one undo puts back the whole chain\n" << undo.err;
    }
  }
}

TEST(History, ListsEachJournalInThreeFormats) {
  BbsFolder bbs;
  ASSERT_EQ(RunCli({"increase", "account", "1.50", "-l", "NEW", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  // ALICE's netmail is written, the run of ERIN to GRACE is not.
  InjectFault({HostCall::Write, 2, ENOSPC, -1, 0, "ALLUSERS.DAT"});
  ASSERT_EQ(RunCli({"remove", "netmail", "-l", "SYSOP", "-y"}).end.exit_status, 1);
  ClearInjectedFaults();
  ASSERT_EQ(RunCli({"set", "account", "5", "-l", "NEW", "-y"}).end.exit_status, 0);
  // Journal 1 is the stopped one; journal 4 is damaged.
  fs::copy_file(bbs.dir.File("TALLYMAN.UND"), bbs.dir.File("TALLYMAN.UND.4"));
  std::ofstream(bbs.dir.File("TALLYMAN.UND.4"), std::ios::app) << "change 1 account 1 2 =X =Y\n";

  CliResult csv = RunCli({"history", "--format=csv"});
  ASSERT_EQ(csv.end.exit_status, 0) << csv.err;
  std::istringstream lines(csv.out);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 6u) << csv.out;
  EXPECT_EQ(rows[0], "number,time,operation,field,amount,levels,records,state,undoes,run,moved");
  // The stopped one may have changed the records up to 6; the increase
  // left two SYSOP balances at a clamp, which it did not journal.
  EXPECT_NE(rows[1].find(",set,account,5.00,NEW,1,complete,,"), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(",remove,netmail,,SYSOP,2,stopped at record 6: ALLUSERS.DAT: disk full,,"),
            std::string::npos)
      << rows[2];
  EXPECT_NE(rows[3].find(",undo,account,,\"NEW, SYSOP\",4,complete,"), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find(",increase,account,1.50,\"NEW, SYSOP\",4,complete,,"), std::string::npos) << rows[4];
  EXPECT_EQ(rows[4].substr(rows[4].rfind(',')), ",6.00") << "four records by 1.50";
  EXPECT_EQ(rows[3].substr(rows[3].rfind(',')), ",-6.00");
  EXPECT_EQ(rows[5].rfind("4,", 0), 0u);
  EXPECT_NE(rows[5].find("damaged: the journal"), std::string::npos) << rows[5];

  CliResult json = RunCli({"history", "--format=json"});
  ASSERT_EQ(json.end.exit_status, 0);
  std::istringstream objects(json.out);
  std::vector<nlohmann::json> parsed;
  for (std::string line; std::getline(objects, line);) parsed.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(parsed.size(), 5u);
  EXPECT_EQ(parsed[2]["operation"], "undo");
  EXPECT_FALSE(parsed[2]["undoes"].get<std::string>().empty());
  EXPECT_EQ(parsed[3]["undoes"], "");
  EXPECT_EQ(parsed[3]["levels"], nlohmann::json::array({"NEW", "SYSOP"}));
  EXPECT_EQ(parsed[3]["records"], 4);
  EXPECT_EQ(parsed[3]["moved"], 600);
  EXPECT_EQ(parsed[3]["run"], parsed[2]["undoes"]);
  EXPECT_EQ(parsed[0]["number"], 0);
  EXPECT_EQ(parsed[4]["number"], 4);

  CliResult text = RunCli({"history"});
  ASSERT_EQ(text.end.exit_status, 0);
  EXPECT_NE(text.out.find(" 2  "), std::string::npos);
  EXPECT_NE(text.out.find("undoes run "), std::string::npos);
  EXPECT_NE(text.out.find("(number 3)"), std::string::npos) << "the undo names the run it undid:\n" << text.out;

  TempFolder empty;
  CliResult none = RunCli({"history", "TALLYMAN.UND"});
  EXPECT_EQ(none.end.exit_status, 0);
  EXPECT_EQ(none.err, "tallyman: the history of TALLYMAN.UND holds no journal\n");
}

// The history lives beside the user file: history, undo and finish find it
// from any folder, an older history in the current folder is named (never
// read or moved), and a folder it cannot be kept in refuses the change
// before anything is written.
TEST(History, TheHistoryLivesBesideTheUserFile) {
  TempFolder drive;
  fs::create_directory(drive.File("WC"));
  fixture::Bbs layout = EveryKindOfRecord(4);
  layout.user_directory = "C:\\WC\\";
  fixture::WriteBbs(layout, drive.File("WC"));
  ScopedEnv c("TALLYMAN_DRIVE_C", drive.path());
  ScopedEnv home("WCHOME", drive.File("WC"));
  const std::string bbs_folder = drive.File("WC");
  const std::vector<uint8_t> original = ReadFile(drive.File("WC/ALLUSERS.DAT"));

  TempFolder elsewhere;
  CliResult change = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"});
  ASSERT_EQ(change.end.exit_status, 0) << change.err;
  EXPECT_TRUE(fs::exists(bbs_folder + "/TALLYMAN.UND"));
  EXPECT_FALSE(fs::exists(elsewhere.File("TALLYMAN.UND")));
  CliResult history = RunCli({"history"});
  EXPECT_EQ(history.end.exit_status, 0) << history.err;
  EXPECT_NE(history.out.find("run " + change.run_id + "  increase account 1.00"), std::string::npos) << history.out;

  // A history an earlier release left here is named on each run.
  fs::copy_file(bbs_folder + "/TALLYMAN.UND", elsewhere.File("TALLYMAN.UND"));
  const std::string older = "tallyman: an older history is in the current folder: tallyman history ./TALLYMAN.UND\n";
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(undo.err.rfind(older, 0), 0u) << undo.err;
  EXPECT_EQ(ReadFile(drive.File("WC/ALLUSERS.DAT")), original);
  EXPECT_TRUE(fs::exists(bbs_folder + "/TALLYMAN.UND.1")) << "the undo's journal is beside the user file too";
  EXPECT_FALSE(fs::exists(elsewhere.File("TALLYMAN.UND.1"))) << "the older history is never moved";

  // A folder the history cannot be kept in: refused, nothing written.
  InjectFault({HostCall::Open, 1, EACCES, -1, 0, "TALLYMAN.UND.lock", true});
  CliResult refused = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y"});
  ClearInjectedFaults();
  EXPECT_EQ(refused.end.exit_status, 1);
  EXPECT_EQ(refused.err, older + "tallyman: cannot keep the undo journal beside the user file: " + bbs_folder +
                             ": access denied; use --journal=FILE\n");
  EXPECT_EQ(ReadFile(drive.File("WC/ALLUSERS.DAT")), original);
  // --journal names another, which is kept where it says.
  CliResult named = RunCli({"increase", "account", "1", "-l", "SYSOP", "-y", "--journal=mine.und"});
  EXPECT_EQ(named.end.exit_status, 0) << named.err;
  EXPECT_TRUE(fs::exists(elsewhere.File("mine.und")));
  EXPECT_NE(named.err.find("'tallyman undo mine.und' puts them back"), std::string::npos) << named.err;
}

// Another run holds the history: a run waits, saying so, and goes on once
// it is free; one that waits in vain changes nothing and is logged.
TEST(History, OneRunAtATime) {
  BbsFolder bbs;
  {
    ForeignLock other(bbs.dir.File("TALLYMAN.UND.lock"), 0, 1, 300);
    CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
    EXPECT_EQ(run.end.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("tallyman: waiting for another TALLYMAN run to finish"), std::string::npos) << run.err;
  }
  const std::vector<uint8_t> before = bbs.Users();
  ForeignLock other(bbs.dir.File("TALLYMAN.UND.lock"), 0, 1, 5000);
  CliSession session;
  RunEnded end = RunGuarded(session.run, [&] {
    GoOnOrEnd(session, LoadBbs(session));
    PassRequest request;
    request.levels = {"NEW"};
    request.kind = OperationKind::Increase;
    request.amount = 100;
    request.journal = kJournalFileName;
    request.waits.history_ms = 100;
    ChangeObserver observer(session, OutputFormat::Text, nullptr);
    GoOnOrEnd(session, RunListedPass(session, request, observer));
  });
  EXPECT_EQ(end.exit_status, 1);
  EXPECT_EQ(bbs.Users(), before);
  EXPECT_EQ(Entries(ReadText(bbs.dir.File("TALLYMAN.UND"))), 5) << "the journal before is as it was";
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND.1")));
  EXPECT_NE(ReadText(bbs.dir.File("TALLYMAN.ERR")).find("another TALLYMAN run is using this history"),
            std::string::npos);
}

// A signal while a run waits for another run's history ends it there, as
// the sysop's own way out: nothing is locked or written yet.
TEST(History, ASignalWhileWaitingForTheHistoryChangesNothing) {
  BbsFolder bbs;
  const std::vector<uint8_t> before = bbs.Users();
  ForeignLock other(bbs.dir.File("TALLYMAN.UND.lock"), 0, 1, 5000);
  AfterMs(300, [] { RequestInterrupt(SIGTERM); });
  CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
  ClearInterrupt();
  EXPECT_EQ(run.end.exit_status, 128 + SIGTERM) << run.err;
  EXPECT_NE(run.err.find("interrupted - no changes made."), std::string::npos) << run.err;
  EXPECT_EQ(bbs.Users(), before);
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND.new")));
}

// On the screens a history held too long is the text-file error road for
// the journal, with the words that say why; nothing is written.
TEST(History, TheScreensRefuseAHistoryInUse) {
  BbsFolder bbs;
  ForeignLock other(bbs.dir.File("TALLYMAN.UND.lock"), 0, 1, 5000);
  testing::SysopInput typed{kTagSysop, 0};
  typed.waits.history_ms = 100;
  testing::RunResult run = RunWhole(bbs.dir.path(), typed);
  EXPECT_EQ(run.end.exit_status, 1);
  EXPECT_EQ(run.Row(19), "ERROR writing TALLYMAN.UND: another TALLYMAN run is using this history");
  EXPECT_EQ(bbs.Users(), bbs.original);
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND")));
  EXPECT_NE(ReadText(bbs.dir.File("TALLYMAN.ERR")).find("another TALLYMAN run is using this history"),
            std::string::npos);
}

// ThreeBlocksOfUsers in a fresh folder that WCHOME names, as it was and
// after every Account balance was removed (with the status of that run).
struct RemovedAccounts {
  RemovedAccounts() : home("WCHOME", dir.path()) {
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    original = ReadFile(dir.File("ALLUSERS.DAT"));
    status = RunCli({"remove", "account", "-a", "-y"}).end.exit_status;
    removed = ReadFile(dir.File("ALLUSERS.DAT"));
  }
  TempFolder dir;
  ScopedEnv home;
  std::vector<uint8_t> original, removed;
  int status = -1;
};

// An undo that a signal stops at the n-th lock call on the user file (each
// block's lock, then its unlock, count).
CliResult UndoStoppedAtLock(int lock) {
  InjectFault({HostCall::Lock, lock, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
  CliResult stopped = RunCli({"undo", "-y"});
  ClearInterrupt();
  ClearInjectedFaults();
  return stopped;
}

// An undo stopped part way keeps its journal; the next undo finishes it by
// undoing its run again. The finishing undo's plan holds the records the
// stopped undo put back as well as its own, so that the two are one undo:
// undoing it redoes the whole change.
TEST(History, AnUndoCutShortIsFinished) {
  RemovedAccounts bbs;
  ASSERT_EQ(bbs.status, 0);
  const TempFolder& dir = bbs.dir;
  const std::vector<uint8_t>& original = bbs.original;
  const std::vector<uint8_t>& removed = bbs.removed;
  CliResult stopped = UndoStoppedAtLock(3);
  ASSERT_EQ(stopped.end.exit_status, 128 + SIGTERM);
  EXPECT_NE(stopped.err.find("'tallyman undo' finishes this undo"), std::string::npos) << stopped.err;
  const std::string stopped_journal = ReadText(dir.File("TALLYMAN.UND"));
  EXPECT_EQ(Entries(stopped_journal), 150) << "its plan";
  EXPECT_NE(stopped_journal.find("\nstopped 150 at 63 "), std::string::npos) << stopped_journal;


  CliResult finish = RunCli({"undo", "-y"});
  EXPECT_EQ(finish.end.exit_status, 0) << finish.err;
  EXPECT_NE(finish.err.find("is an undo that did not complete; it is finished by undoing run"), std::string::npos);
  EXPECT_NE(finish.out.find("87 user records were put back.\n63 were already as the undo leaves them.\n"),
            std::string::npos)
      << "the records it wrote";
  EXPECT_NE(finish.err.find(": 87 put back, 63 already as the undo leaves them,"), std::string::npos) << finish.err;
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  const std::string finished = ReadText(dir.File("TALLYMAN.UND"));
  EXPECT_EQ(Entries(finished), 150) << "the 63 the stopped undo put back, and the 87 it wrote";
  EXPECT_NE(finished.find("\nfinishes " + ReadText(dir.File("TALLYMAN.UND.1")).substr(
                                              ReadText(dir.File("TALLYMAN.UND.1")).find("\nrun ") + 5, 20)),
            std::string::npos)
      << finished;
  CliResult history = RunCli({"history"});
  EXPECT_NE(history.out.find("; finishes the undo of run "), std::string::npos) << history.out;
  EXPECT_NE(history.out.find(" (number 1)\n"), std::string::npos) << history.out;

  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  std::vector<uint8_t> redone = ReadFile(dir.File("ALLUSERS.DAT"));
  for (int n = 1; n <= 150; ++n) {
    auto field = [n](const std::vector<uint8_t>& bytes) {
      return std::vector<uint8_t>(bytes.begin() + ByteOf(n, kThreeBlocksRecord, kAccountAt), bytes.begin() + ByteOf(n, kThreeBlocksRecord, kNetmailAt));
    };
    EXPECT_EQ(field(redone), field(removed)) << n << ": the whole change is redone";
  }
}

// However often an undo and the undos that finish it are stopped, the one
// that at last completes holds every record of the change, so that undoing
// it redoes the whole change. The first undo stops after two blocks, the one
// that finishes it after one (short of where the first got), and the third
// finishes both.
TEST(History, AChainOfStoppedUndosIsFinishedWhole) {
  RemovedAccounts bbs;
  ASSERT_EQ(bbs.status, 0);
  for (int lock : {5, 3}) {
    CliResult stopped = UndoStoppedAtLock(lock);
    ASSERT_EQ(stopped.end.exit_status, 128 + SIGTERM) << stopped.err;
  }
  CliResult finish = RunCli({"undo", "-y"});
  EXPECT_EQ(finish.end.exit_status, 0) << finish.err;
  EXPECT_EQ(ReadFile(bbs.dir.File("ALLUSERS.DAT")), bbs.original);
  EXPECT_EQ(Entries(ReadText(bbs.dir.File("TALLYMAN.UND"))), 150) << "every record of the change";
  CliResult redo = RunCli({"undo", "-y"});
  EXPECT_EQ(redo.end.exit_status, 0) << redo.err;
  EXPECT_EQ(ReadFile(bbs.dir.File("ALLUSERS.DAT")), bbs.removed) << "the whole change is redone";
}

// A kill that cuts a journal write: cut in its plan, the journal never took
// its place and nothing was stored; cut in its last line, every record was
// stored and the journal undoes them all.
TEST(History, AKillThatCutsAJournalWriteLeavesAJournalThatUndoes) {
  struct Case {
    const char* what;
    int write;  // of the journal: the header, the plan, the last line
    bool placed;
  } cases[] = {{"the plan", 2, false}, {"the last line", 3, true}};
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
    pid_t child = fork();
    if (child == 0) {
      InjectFault({HostCall::Write, c.write, 0, 5, 0, "TALLYMAN.UND.new", false, true});
      _exit(RunCli({"increase", "account", "1", "-a", "-y"}).end.exit_status);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), kKilledStatus) << c.what;
    if (!c.placed) {
      EXPECT_FALSE(std::filesystem::exists(dir.File("TALLYMAN.UND"))) << c.what;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << c.what << ": nothing was stored";
      continue;
    }
    const std::string journal = ReadText(dir.File("TALLYMAN.UND"));
    ASSERT_NE(journal.back(), '\n') << "the journal ends inside a line";
    CliResult history = RunCli({"history"});
    EXPECT_NE(history.out.find("cut after 150 entries"), std::string::npos) << history.out;
    CliResult undo = RunCli({"undo", "-y"});
    EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
    EXPECT_NE(undo.err.find("was cut in its last line, as a kill leaves it"), std::string::npos) << undo.err;
    EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  }
}

// The undo of the oldest run of a full history drops that run's journal
// when it takes its place; stopped part way, it is still finished, from the
// plan its own journal carries, and undoing that redoes the whole change.
TEST(History, AStoppedUndoOfTheOldestRunIsFinishedFromItsOwnJournal) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli({"remove", "account", "-a", "-y"}).end.exit_status, 0);
  for (int run = 1; run <= 10; ++run) ASSERT_EQ(RunCli({"increase", "netmail", "1", "-a", "-y"}).end.exit_status, 0);
  auto accounts = [](const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> fields;
    for (int n = 1; n <= 150; ++n) fields.insert(fields.end(), bytes.begin() + ByteOf(n, kThreeBlocksRecord, kAccountAt), bytes.begin() + ByteOf(n, kThreeBlocksRecord, kNetmailAt));
    return fields;
  };
  const std::vector<uint8_t> removed = ReadFile(dir.File("ALLUSERS.DAT"));
  InjectFault({HostCall::Lock, 3, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
  CliResult stopped = RunCli({"undo", "--run=10", "-y"});
  ClearInterrupt();
  ClearInjectedFaults();
  ASSERT_EQ(stopped.end.exit_status, 128 + SIGTERM) << stopped.err;
  EXPECT_EQ(ReadText(dir.File("TALLYMAN.UND.10")).find("\noperation remove account"), std::string::npos)
      << "the removal's journal has left the history";
  CliResult finish = RunCli({"undo", "-y"});
  EXPECT_EQ(finish.end.exit_status, 0) << finish.err;
  EXPECT_EQ(accounts(ReadFile(dir.File("ALLUSERS.DAT"))), accounts(original)) << "every account is back";
  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  EXPECT_EQ(accounts(ReadFile(dir.File("ALLUSERS.DAT"))), accounts(removed)) << "the whole removal is redone";
}

// A record that already holds the balance the journal gives back (its store
// never came, or another program put it back) is already as it was: not
// written, not counted as put back, not left alone, and no part of the
// undo's journal: its redo brings back what the undo put back, and leaves
// that record as it is.
TEST(History, ARecordAlreadyAsItWasIsNeitherWrittenNorLeftAlone) {
  BbsFolder bbs;
  ASSERT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y"}).end.exit_status, 0);
  std::vector<uint8_t> users = bbs.Users();
  std::copy(bbs.original.begin() + ByteOf(6, kEveryKindRecord, kAccountAt), bbs.original.begin() + ByteOf(6, kEveryKindRecord, kNetmailAt), users.begin() + ByteOf(6, kEveryKindRecord, kAccountAt));
  fixture::WriteFile(bbs.dir.File("ALLUSERS.DAT"), users);
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 0) << undo.err;
  EXPECT_EQ(undo.err.find("left alone:"), std::string::npos);
  EXPECT_EQ(undo.out, "4 user records were put back.\n1 was already as the undo leaves it.\n");
  EXPECT_NE(undo.err.find(": 4 put back, 1 already as the undo leaves them, +323,456.77 in all;"), std::string::npos)
      << undo.err;
  EXPECT_EQ(bbs.Users(), bbs.original);
  // The undo read ahead only to its first record to write: ERIN's is in its
  // plan, and its store step journaled it as left as it was.
  const std::string journal = ReadText(bbs.dir.File("TALLYMAN.UND"));
  EXPECT_EQ(Entries(journal), 5);
  EXPECT_NE(journal.find("\nagain 6 left account -700 "), std::string::npos) << journal;
  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  const std::vector<uint8_t> redone = bbs.Users();
  EXPECT_EQ(LongAt(redone.data() + ByteOf(6, kEveryKindRecord, kAccountAt), 1), -700)
      << "the redo leaves ERIN's balance, which the undo did not write";
  EXPECT_EQ(LongAt(redone.data() + ByteOf(1, kEveryKindRecord, kAccountAt), 1), 0) << "and removes ALICE's again";
}

// Standard output or --output failing stops the run with the output named,
// logged; no record after the journal's stop line's record was written.
TEST(History, AFailingOutputIsNamedAndNeverBlamesTheJournal) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);  // nobody reads: a broken pipe
  CliResult piped = RunCli({"increase", "account", "1", "-a", "--format=csv", "-y"}, ends[1]);
  close(ends[1]);
  EXPECT_EQ(piped.end.exit_status, 1) << piped.err;
  EXPECT_NE(piped.err.find("tallyman: standard output: broken pipe"), std::string::npos) << piped.err;
  EXPECT_EQ(piped.err.find("TALLYMAN.UND ("), std::string::npos) << piped.err;
  EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find("standard output: broken pipe"), std::string::npos);
  std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
  int differ = 0;
  for (int n = 1; n <= 150; ++n) {
    differ += !std::equal(after.begin() + ByteOf(n, kThreeBlocksRecord, kAccountAt), after.begin() + ByteOf(n, kThreeBlocksRecord, kNetmailAt), original.begin() + ByteOf(n, kThreeBlocksRecord, kAccountAt));
  }
  EXPECT_GT(differ, 0);
  EXPECT_LT(differ, 150) << "the run stopped part way";
  const std::string journal = ReadText(dir.File("TALLYMAN.UND"));
  EXPECT_NE(journal.find("\nstopped 150 at " + std::to_string(differ) + " =standard%20output"), std::string::npos)
      << journal;
  ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 0);
  EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);

  CliResult full = RunCli({"report", "-a", "--format=csv", "--output=/dev/full"});
  EXPECT_EQ(full.end.exit_status, 1);
  EXPECT_EQ(full.err, "tallyman: /dev/full: disk full\n");
}

// A report to a standard output nobody reads says so in the same words
// whatever its format, and logs them.
TEST(History, AReportToABrokenPipeSaysSoInEveryFormat) {
  for (const char* format : {"text", "csv", "json"}) {
    TempFolder dir;
    fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
    ScopedEnv home("WCHOME", dir.path());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    CliResult piped = RunCli({"report", "-a", std::string("--format=") + format, "--output=-"}, ends[1]);
    close(ends[1]);
    EXPECT_EQ(piped.end.exit_status, 1) << format << piped.err;
    EXPECT_NE(piped.err.find("tallyman: standard output: broken pipe"), std::string::npos) << format << piped.err;
    EXPECT_EQ(piped.err.find("run-time error"), std::string::npos) << format << piped.err;
    EXPECT_NE(ReadText(dir.File("TALLYMAN.ERR")).find("standard output: broken pipe"), std::string::npos) << format;
  }
}

// Bad input is a clear error, never a success: WCHOME set but empty, a
// user file too short for its header, standard output that fails only at
// its last flush, after every record was written, and a text report to "-"
// whose pipe is closed.
TEST(History, BadInputIsAnErrorThatSaysWhat) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> prepare;
    std::vector<std::string> args;
    const char* output;  // standard output: empty for the test's own, else a path
    int status;
    const char* says;
  } cases[] = {
      {"WCHOME set but empty", [](const TempFolder&) { setenv("WCHOME", "", 1); }, {"increase", "account", "1", "-a", "-y"},
       "", 1, "tallyman: WCHOME is set but empty; unset it or name the BBS folder\n"},
      {"an empty user file", [](const TempFolder& d) { fixture::WriteFile(d.File("ALLUSERS.DAT"), {}); },
       {"increase", "account", "1", "-a", "-y"}, "", 1,
       "tallyman: ALLUSERS.DAT: too short for a user file (0 bytes)\n"},
      {"a user file shorter than its header",
       [](const TempFolder& d) { fixture::WriteFile(d.File("ALLUSERS.DAT"), std::vector<uint8_t>(10, 0)); },
       {"report", "-a"}, "", 1, "tallyman: ALLUSERS.DAT: too short for a user file (10 bytes)\n"},
      {"standard output full at its last flush", [](const TempFolder&) {}, {"increase", "account", "1", "-a", "-y"},
       "/dev/full", 1,
       "tallyman: standard output: disk full; the change was made: 4 records changed; run 'tallyman undo' to put them "
       "back\n"},
  };
  for (const Case& c : cases) {
    BbsFolder bbs;
    c.prepare(bbs.dir);
    int out = *c.output ? open(c.output, O_WRONLY) : -1;
    CliResult run = RunCli(c.args, out);
    if (out >= 0) close(out);
    EXPECT_EQ(run.end.exit_status, c.status) << c.what;
    EXPECT_EQ(run.err, c.says) << c.what;
  }
  // A quota reached says so; the log keeps the code of a full disk.
  {
    BbsFolder quota;
    InjectFault({HostCall::Write, 1, EDQUOT, -1, 0, "ALLUSERS.DAT"});
    CliResult run = RunCli({"increase", "account", "1", "-a", "-y"});
    EXPECT_EQ(run.end.exit_status, 1);
    EXPECT_EQ(run.err.rfind("tallyman: ALLUSERS.DAT: disk quota exceeded, at record 1\n", 0), 0u) << run.err;
    EXPECT_NE(ReadText(quota.dir.File("TALLYMAN.ERR")).find(" ++ ECode:  295\r\n"), std::string::npos);
  }
  BbsFolder bbs;
  // The screens say the same of a user file too short for its header.
  fixture::WriteFile(bbs.dir.File("ALLUSERS.DAT"), {});
  testing::RunResult screens = RunWhole(bbs.dir.path(), {kTagSysop, 0});
  EXPECT_EQ(screens.end.exit_status, 1);
  std::string shown;
  for (int row = 18; row <= 23; ++row) shown += screens.Row(row) + "\n";
  EXPECT_NE(shown.find("ALLUSERS.DAT: too short for a user file (0 bytes)"), std::string::npos) << shown;
}

// What is not a regular file is refused before any record is locked.
TEST(History, AJournalThatIsNotARegularFileIsRefused) {
  BbsFolder bbs;
  ASSERT_EQ(mkfifo(bbs.dir.File("TALLYMAN.UND").c_str(), 0600), 0);
  CliResult change = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
  EXPECT_EQ(change.end.exit_status, 1);
  EXPECT_EQ(change.err, "tallyman: ERROR writing TALLYMAN.UND: it is not a regular file\n");
  CliResult undo = RunCli({"undo", "-y"});
  EXPECT_EQ(undo.end.exit_status, 1);
  EXPECT_EQ(undo.err, "tallyman: Undo refused: the journal TALLYMAN.UND is not a regular file\n");
  fs::create_symlink("/dev/zero", bbs.dir.File("zero.und"));
  CliResult zero = RunCli({"undo", "zero.und", "-y"});
  EXPECT_EQ(zero.end.exit_status, 1);
  EXPECT_EQ(zero.err, "tallyman: Undo refused: the journal zero.und is not a regular file\n");
  EXPECT_EQ(bbs.Users(), bbs.original);
}

// A name of the journal's history that is a symbolic link is never renamed
// or written through: the run is refused before anything is written, and
// the link and what it leads to stay as they were. The folders of a
// journal's path may be links.
TEST(History, ALinkInTheHistoryIsNeverMovedOrWrittenThrough) {
  struct Case {
    const char* what;
    const char* link;  // made in the BBS folder, to a file of its own
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"a journal named by --journal", "mine.und", {"--journal=mine.und"},
       "tallyman: ERROR writing mine.und: mine.und is a symbolic link\n"},
      {"a member of the default history", "TALLYMAN.UND.3", {},
       "tallyman: ERROR writing TALLYMAN.UND: TALLYMAN.UND.3 is a symbolic link\n"},
      {"the system's standard output", nullptr, {"--journal=/dev/stdout"},
       "tallyman: ERROR writing /dev/stdout: /dev/stdout is a symbolic link\n"},
  };
  for (const Case& c : cases) {
    BbsFolder bbs;
    if (c.link) {
      fixture::WriteFile(bbs.dir.File("victim.txt"), {'v'});
      fs::create_symlink(bbs.dir.File("victim.txt"), bbs.dir.File(c.link));
    }
    std::vector<std::string> args = {"remove", "account", "-l", "SYSOP", "-y"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CliResult run = RunCli(args);
    EXPECT_EQ(run.end.exit_status, 1) << c.what;
    EXPECT_EQ(run.err, c.says) << c.what;
    EXPECT_EQ(bbs.Users(), bbs.original) << c.what;
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(bbs.dir.File(c.link))) << c.what;
      EXPECT_EQ(ReadFile(bbs.dir.File("victim.txt")), std::vector<uint8_t>{'v'}) << c.what;
    }
  }
  EXPECT_TRUE(fs::is_symlink("/dev/stdout")) << "the system's link is where it was";
  // A folder of the path may be a link: the journal goes where it leads.
  BbsFolder bbs;
  fs::create_directory(bbs.dir.File("real"));
  fs::create_directory_symlink(bbs.dir.File("real"), bbs.dir.File("linked"));
  EXPECT_EQ(RunCli({"remove", "account", "-l", "SYSOP", "-y", "--journal=linked/J.UND"}).end.exit_status, 0);
  EXPECT_TRUE(fs::exists(bbs.dir.File("real/J.UND")));
}

// The error log is never written through a link, nor when it is one of the
// files a run reads or writes: the entry goes to standard error (the
// screens say why), and the file stays as it was. --journal naming the
// report or the log here is a usage error, whether they exist or not.
TEST(History, TheErrorLogIsNeverAnotherFile) {
  struct Case {
    const char* what;
    bool hard;  // a hard link, the same file by identity, instead of a symbolic one
    const char* file;  // the BBS file it is
    const char* says;
  } cases[] = {
      {"a symbolic link to the user file", false, "ALLUSERS.DAT",
       "tallyman: TALLYMAN.ERR not written: it is a symbolic link;"},
      {"the user file itself", true, "ALLUSERS.DAT", "tallyman: TALLYMAN.ERR not written: it is ALLUSERS.DAT;"},
      // MAKEWILD.DAT in use by another program: the first file error of a
      // run, met before anything else is read.
      {"MAKEWILD.DAT itself", true, "MAKEWILD.DAT", "tallyman: TALLYMAN.ERR not written: it is MAKEWILD.DAT;"},
  };
  for (const Case& c : cases) {
    for (bool screens : {false, true}) {
      const std::string where = std::string(c.what) + (screens ? " on the screens" : "");
      BbsFolder bbs;
      const std::vector<uint8_t> file_before = ReadFile(bbs.dir.File(c.file));
      if (c.hard) {
        fs::create_hard_link(bbs.dir.File(c.file), bbs.dir.File("TALLYMAN.ERR"));
      } else {
        fs::create_symlink(bbs.dir.File(c.file), bbs.dir.File("TALLYMAN.ERR"));
      }
      const bool held = std::string(c.file) == "MAKEWILD.DAT";
      if (held) {
        InjectedFault in_use{HostCall::Open, 1, EBUSY, -1, 0, "MAKEWILD.DAT"};
        in_use.from_then_on = true;
        InjectFault(in_use);
      }
      // A run that fails and logs it: its journal is a folder.
      fs::create_directory(bbs.dir.File("TALLYMAN.UND"));
      if (screens) {
        testing::RunResult run = RunWhole(bbs.dir.path(), {kTagSysop, 0});
        EXPECT_EQ(run.end.exit_status, 1) << where;
        EXPECT_EQ(run.Row(18), std::string(c.says).substr(10, std::string(c.says).size() - 11)) << where;
      } else {
        CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y"});
        EXPECT_EQ(run.end.exit_status, 1) << where;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << where << ": " << run.err;
        EXPECT_NE(run.err.find(held ? "tallyman: MAKEWILD.DAT: in use by another program"
                                    : "ERROR writing TALLYMAN.UND: it is not a regular file"),
                  std::string::npos)
            << where;
      }
      ClearInjectedFaults();
      EXPECT_EQ(bbs.Users(), bbs.original) << where;
      EXPECT_EQ(ReadFile(bbs.dir.File(c.file)), file_before) << where;
    }
  }
  BbsFolder bbs;
  for (const char* name : {"TALLYMAN.RPT", "tallyman.err", "./Tallyman.Rpt"}) {
    CliResult run = RunCli({"remove", "account", "-l", "SYSOP", "-y", std::string("--journal=") + name});
    EXPECT_EQ(run.end.exit_status, 2) << name;
    EXPECT_NE(run.err.find("would write over TALLYMAN."), std::string::npos) << name << ": " << run.err;
  }
  EXPECT_EQ(bbs.Users(), bbs.original);
}

// A journal, or a file of its history, or a report that is one of the BBS's
// own files by identity is a usage error before anything is written.
TEST(History, ANameThatIsABbsFileIsAUsageError) {
  BbsFolder bbs;
  fs::create_symlink(bbs.dir.File("SECLEVEL.DAT"), bbs.dir.File("levels.und"));
  fs::create_symlink(bbs.dir.File("ALLUSERS.DAT"), bbs.dir.File("mine.und.3"));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"remove", "account", "-l", "SYSOP", "-y", "--journal=ALLUSERS.DAT"}, "the user file"},
      {{"remove", "account", "-l", "SYSOP", "-y", "--journal=MAKEWILD.DAT"}, "MAKEWILD.DAT"},
      {{"remove", "account", "-l", "SYSOP", "-y", "--journal=levels.und"}, "SECLEVEL.DAT"},
      {{"remove", "account", "-l", "SYSOP", "-y", "--journal=mine.und"}, "the user file"},
      {{"report", "-a", "--output=ALLUSERS.DAT"}, "the user file"},
      {{"report", "-a", "--format=csv", "--output=MAKEWILD.DAT"}, "MAKEWILD.DAT"},
      {{"report", "-a", "--format=html", "--output=levels.und"}, "SECLEVEL.DAT"},
      {{"totals", "--output=ALLUSERS.DAT"}, "the user file"},
      {{"totals", "--format=csv", "--output=mine.und.3"}, "the user file"},
  };
  for (const Case& c : cases) {
    CliResult run = RunCli(c.args);
    EXPECT_EQ(run.end.exit_status, 2) << c.args.back() << run.err;
    EXPECT_NE(run.err.find(std::string("would write over ") + c.says), std::string::npos) << run.err;
  }
  EXPECT_EQ(bbs.Users(), bbs.original);
  EXPECT_TRUE(fs::is_regular_file(bbs.dir.File("MAKEWILD.DAT")));
  EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.UND")));
}

TEST(History, UndoTakesNoJournalOption) {
  BbsFolder bbs;
  CliResult run = RunCli({"undo", "--journal=first.und", "-y"});
  EXPECT_EQ(run.end.exit_status, 2);
  EXPECT_NE(run.err.find("undo takes no --journal: the journal to undo is its operand"), std::string::npos);
}

// The locks a change takes on the user file, watched through the seam while
// another program holds one record: never the whole file, never more than
// 64 KiB, and no wait for a record while another record lock is held.
TEST(RecordPass, LocksAtMost64KiBAndNeverWaitsHoldingALock) {
  TempFolder dir;
  fixture::WriteBbs(ThreeBlocksOfUsers(), dir.path());
  ScopedEnv home("WCHOME", dir.path());
  struct Held {
    int64_t offset, length;
  };
  std::vector<Held> held;
  int refusals_in_a_row = 0, waits = 0, calls = 0;
  std::string broken;
  WatchLocks([&](const std::string& path, LockKind kind, int64_t offset, int64_t length, bool granted) {
    if (path.size() < 12 || path.compare(path.size() - 12, 12, "ALLUSERS.DAT") != 0) return;
    ++calls;
    if (kind == LockKind::Unlock) {
      held.erase(std::remove_if(held.begin(), held.end(),
                                [&](const Held& h) { return h.offset == offset && h.length == length; }),
                 held.end());
      return;
    }
    if (length <= 0) broken += "a lock of the whole file; ";
    if (length > 65536) broken += "a lock of " + std::to_string(length) + " bytes; ";
    if (granted) {
      held.push_back({offset, length});
      refusals_in_a_row = 0;
      return;
    }
    // A second refusal of one record in a row is a wait.
    if (++refusals_in_a_row == 2) {
      ++waits;
      if (!held.empty()) broken += "a wait while " + std::to_string(held.size()) + " locks are held; ";
    }
  });
  {
    ForeignLock other(dir.File("ALLUSERS.DAT"), 70 * 1024, 1024, 300);  // record 70, in the second block
    CliResult run = RunCli({"increase", "account", "1", "-a", "-y"});
    EXPECT_EQ(run.end.exit_status, 0) << run.err;
  }
  WatchLocks({});
  EXPECT_EQ(broken, "");
  EXPECT_GE(waits, 1) << "the pass waited for record 70";
  EXPECT_GT(calls, 3);
  EXPECT_TRUE(held.empty()) << "every lock was let go";
}

// Names with commas and quotes leave as one csv field each; a name's CR and
// LF bytes are code page 437 glyphs (U+266A, U+25D9), so that no record is
// split across lines.
TEST(CommandLine, CsvFieldsHoldCommasQuotesAndLineBreaks) {
  TempFolder dir;
  fixture::Bbs users;
  users.levels = {"SYSOP"};
  users.users = {fixture::MakeUser("LEE, ANN", "SYSOP", 100), fixture::MakeUser("BOB \"THE\" B", "SYSOP", 200),
                 fixture::MakeUser("CY\r\nD", "SYSOP", 300)};
  fixture::WriteBbs(users, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult run = RunCli({"report", "-a", "--format=csv"});
  ASSERT_EQ(run.end.exit_status, 0) << run.err;
  EXPECT_EQ(run.out,
            "record,name,level,account,netmail\n1,\"LEE, ANN\",SYSOP,1.00,0.00\n2,\"BOB \"\"THE\"\" B\",SYSOP,2.00,0.00\n"
            "3,CY\u266A\u25D9D,SYSOP,3.00,0.00\n");
  // Any field that would break a csv line is quoted, whatever reaches it.
  struct Field {
    const char* text;
    const char* written;
  } fields[] = {{"plain", "plain"},           {"", ""},
                {"a,b", "\"a,b\""},          {"say \"hi\"", "\"say \"\"hi\"\"\""},
                {"line\nbreak", "\"line\nbreak\""}, {"carriage\rreturn", "\"carriage\rreturn\""},
                {"both\r\n", "\"both\r\n\""}};
  for (const Field& f : fields) EXPECT_EQ(CsvField(f.text), f.written) << f.text;
  EXPECT_EQ(CsvLine({"a,b", "c"}), "\"a,b\",c\n");
}

// The pass returns how it ended as a value, and ends nothing itself: the
// front end decides what is shown and how the run ends.
TEST(RecordPass, ReturnsHowItEnded) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> prepare;
    Outcome::End end;
  } cases[] = {
      {"complete", [](const TempFolder&) {}, Outcome::End::Done},
      {"a record write refused",
       [](const TempFolder&) { InjectFault({HostCall::Write, 1, ENOSPC, -1, 0, "ALLUSERS.DAT"}); },
       Outcome::End::FileError},
      {"a journal that is a folder", [](const TempFolder& dir) { fs::create_directory(dir.File("TALLYMAN.UND")); },
       Outcome::End::Failed},
      {"a journal write refused",
       [](const TempFolder&) { InjectFault({HostCall::Write, 2, ENOSPC, -1, 0, "TALLYMAN.UND.new"}); },
       Outcome::End::Failed},
      {"a signal", [](const TempFolder&) { InjectFault({HostCall::Lock, 1, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"}); },
       Outcome::End::PassInterrupted},
  };
  for (const Case& c : cases) {
    BbsFolder bbs;
    CliSession session;
    Outcome outcome;
    RunEnded end = RunGuarded(session.run, [&] {
      ASSERT_FALSE(LoadBbs(session));
      c.prepare(bbs.dir);
      PassRequest request;
      request.levels = {"SYSOP"};
      request.journal = kJournalFileName;
      ChangeObserver observer(session, OutputFormat::Text, nullptr);
      outcome = RunBalancePass(session.run, session.bbs, request, observer);
    });
    ClearInjectedFaults();
    ClearInterrupt();
    EXPECT_EQ(outcome.end, c.end) << c.what;
    EXPECT_EQ(end.exit_status, 0) << c.what << ": the pass ended nothing itself";
    EXPECT_FALSE(fs::exists(bbs.dir.File("TALLYMAN.ERR"))) << c.what << ": nothing logged yet";
  }
}

// Where locks are mandatory (Windows), another program's lock refuses even
// a read: the read-ahead waits for it as for a record lock, a lock between
// two of the pass's own records costs only single reads, and a lock held
// too long is the lock time-out road, never a damaged file.
TEST(RecordPass, MandatoryLocksAreWaitedForNeverDamage) {
  struct Case {
    const char* what;
    int64_t offset, length;
    int hold_ms;
    bool from_first_lock;
    int status;
    const char* says;
  } cases[] = {
      {"a block of the read-ahead, let go in time", ByteOf(8, kEveryKindRecord), kEveryKindRecord, 300, false, 0, "5 user records were updated"},
      // HEIDI (9) between GRACE (8) and IVAN (10), locked once the block is read.
      {"a record between two of the pass's", ByteOf(9, kEveryKindRecord), kEveryKindRecord, 5000, true, 0, "5 user records were updated"},
      {"a block held too long", ByteOf(8, kEveryKindRecord), kEveryKindRecord, 5000, false, 1, "ECode error: 289"},  // the lock time-out
  };
  for (const Case& c : cases) {
    BbsFolder bbs;
    HoldMandatoryLock("ALLUSERS.DAT", c.offset, c.length, c.hold_ms, c.from_first_lock);
    testing::SysopInput typed{kTagSysop, 0};
    typed.waits.record_ms = 1000;
    testing::RunResult run = RunWhole(bbs.dir.path(), typed);
    ReleaseMandatoryLocks();
    EXPECT_EQ(run.end.exit_status, c.status) << c.what;
    std::string shown;
    for (int row = 1; row <= 25; ++row) shown += run.Row(row) + "\n";
    EXPECT_NE(shown.find(c.says), std::string::npos) << c.what;
    if (c.status == 0) {
      std::vector<uint8_t> after = bbs.Users();
      for (int record : {1, 6, 7, 8, 10}) {
        EXPECT_EQ(after[ByteOf(static_cast<std::size_t>(record), kEveryKindRecord, kAccountAt)], 0) << c.what << " " << record;
      }
    }
  }
}

// A signal while the read-ahead waits for another program's mandatory lock
// ends the wait at once, as the run's interruption, never the lock's
// time-out.
TEST(RecordPass, ASignalEndsTheWaitForAMandatoryLock) {
  BbsFolder bbs;
  HoldMandatoryLock("ALLUSERS.DAT", ByteOf(8, kEveryKindRecord), kEveryKindRecord, 60'000);
  AfterMs(300, [] { RequestInterrupt(SIGTERM); });
  testing::SysopInput typed{kTagSysop, 0};
  typed.waits.record_ms = 5'000;
  const int64_t paused = PausedMs();
  testing::RunResult run = RunWhole(bbs.dir.path(), typed);
  ReleaseMandatoryLocks();
  ClearInterrupt();
  EXPECT_EQ(run.end.exit_status, 128 + SIGTERM);
  EXPECT_LT(PausedMs() - paused, 5'000) << "the wait went on after the signal";
  EXPECT_EQ(bbs.Users(), bbs.original) << "nothing was written";
}

}  // namespace
}  // namespace tallyman
