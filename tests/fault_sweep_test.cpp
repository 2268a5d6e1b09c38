// Every host call of a change, an undo, a finish and an undo of runs as
// one failed in turn: the n-th call fails once, or from then on, or the
// process is killed at it. After each, the user file is what the run said
// (changed when it succeeded, or when it says its journal reads complete),
// or as it was, or put back exactly by the undo it advised; what it says
// of its journal is what the history reads; and no run that changed
// records ends without a journal that undoes them. (A journal whose flush
// failed after its complete line once got a stopped line after it, and no
// undo would read it; later the run said it stopped while its journal read
// complete, and the advised undo redid it.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::ReadFile;
using testing::Char;
using testing::CliResult;
using testing::EveryKindOfRecord;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempFolder;

const std::vector<std::string> kUndo = {"undo", "-y"};

// A run to sweep: it gives its exit status and what it said on standard
// error (nothing, for the screens).
struct Ran {
  int exit_status = 0;
  std::string err;
};
using SweptRun = std::function<Ran()>;
Ran Said(const CliResult& run) { return {run.end.exit_status, run.err}; }
const std::vector<std::string> kChangeArgs = {"increase", "account", "1", "-a", "-y"};
// The command line's change, and the screens' (every level but VIP tagged,
// Increase Account Balance by 1.00): both change the same six records.
const SweptRun kChange = [] { return Said(RunCli(kChangeArgs)); };
const SweptRun kScreensChange = [] {
  return Ran{testing::RunWhole(".", {{Char('S')}, 2, "1.00"}).end.exit_status, {}};
};
const SweptRun kUndoRun = [] { return Said(RunCli(kUndo)); };
const SweptRun kFinish = [] { return Said(RunCli({"finish", "-y"})); };
const SweptRun kUndoWithNewer = [] { return Said(RunCli({"undo", "--run=1", "--with-newer", "-y"})); };

enum class Way { Once, FromThenOn, Killed };
// The exit of a child process whose kill never came.
constexpr int kNotFired = 98;

struct Outcome {
  bool fired = false;  // the n-th call came
  Ran ran;
};

// Runs `run` with the n-th host call failed the given way; a kill runs in
// a child process, which the fault ends.
Outcome RunWithFault(const SweptRun& run, int nth, Way way) {
  InjectedFault fault{HostCall::Any, nth, EIO};
  fault.from_then_on = way == Way::FromThenOn;
  fault.end_process = way == Way::Killed;
  const std::size_t fired_before = FaultsFired();
  if (way != Way::Killed) {
    InjectFault(fault);
    const Ran ran = run();
    ClearInjectedFaults();
    return {FaultsFired() > fired_before, ran};
  }
  pid_t child = fork();
  if (child == 0) {
    InjectFault(fault);
    run();
    _exit(kNotFired);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code == kKilledStatus, {code, {}}};
}

// The number of host calls a clean run makes, each a call a fault may be
// aimed at (the sweep then checks that the n-th fault of each comes).
int CallsOf(const SweptRun& run, const std::function<void()>& prepare) {
  prepare();
  int calls = 0;
  WatchCalls([&](HostCall, const std::string&) { ++calls; });
  run();
  WatchCalls({});
  return calls;
}

// `tallyman undo -y`, and when that names the undo to run instead (a run
// killed while it moved its history leaves the newest name empty), that one.
CliResult UndoAsAdvised() {
  CliResult undo = RunCli(kUndo);
  const std::string advice = "'tallyman undo --run=";
  const std::size_t at = undo.err.find(advice);
  if (undo.end.exit_status == 0 || at == std::string::npos) return undo;
  const std::string run = undo.err.substr(at + advice.size(), undo.err.find('\'', at + 1) - at - advice.size());
  return RunCli({"undo", "--run=" + run, "-y"});
}

// Removes what the folder holds (the tests run in it, so it stays).
void EmptyFolder(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove_all(entry.path());
}

class FaultSweep : public ::testing::TestWithParam<Way> {
 protected:
  // Fails each host call of `args` in turn, on a folder `prepare` sets up
  // again each time: a run that succeeds leaves `done` and a complete
  // journal; after one that fails the user file is `original` or the next
  // undo makes it so.
  // A run that left the file as `prepare` made it, and said no stop, is
  // checked by `untouched` where the next undo would not do its work.
  void Sweep(const SweptRun& run, const std::function<void()>& prepare, const std::vector<uint8_t>& done,
             const std::vector<uint8_t>& original, const std::function<void(int)>& untouched = {}) {
    const int calls = CallsOf(run, prepare);
    ASSERT_GT(calls, 20);
    for (int n = 1; n <= calls; ++n) {
      prepare();
      const std::vector<uint8_t> before = ReadFile(dir.File("ALLUSERS.DAT"));
      const Outcome ran = RunWithFault(run, n, GetParam());
      ASSERT_TRUE(ran.fired) << "call " << n;
      const std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
      const std::string& err = ran.ran.err;
      // What the run says of its journal, against what the history reads.
      const bool said_complete = err.find("so the run is complete") != std::string::npos ||
                                 err.find(" was made: ") != std::string::npos ||
                                 err.find("the run was finished: ") != std::string::npos;
      const bool said_stopped = err.find("stopped with") != std::string::npos;
      // A run that cannot read its journal back cannot say; the history,
      // once the disk is mended, does.
      const bool said_unknown = err.find("whether the run completed is not known") != std::string::npos;
      if (said_complete || said_stopped) {
        const std::string history = RunCli({"history", "--format=csv"}).out;
        const std::size_t newest = history.find("\n0,");
        ASSERT_NE(newest, std::string::npos) << "call " << n << ": " << err;
        const std::string row = history.substr(newest + 1, history.find('\n', newest + 1) - newest - 1);
        EXPECT_EQ(row.find(",complete,") != std::string::npos, said_complete)
            << "call " << n << ": the run said\n" << err << "the history reads " << row;
      }
      bool complete = said_complete;
      if (said_unknown) {
        EXPECT_EQ(err.find("'tallyman undo"), std::string::npos) << "call " << n << ": no advice but the history\n" << err;
        complete = RunCli({"history", "--format=csv"}).out.find(",complete,") != std::string::npos;
        if (!complete) continue;
      }
      if (ran.ran.exit_status == 0 || complete) {
        EXPECT_EQ(after, done) << "call " << n << ": a run that says it completed made every change\n" << err;
        EXPECT_NE(testing::ReadText(dir.File("TALLYMAN.UND")).find("\ncomplete "), std::string::npos) << "call " << n;
        continue;
      }
      // A run that advises an undo is followed, whatever the file holds now.
      if (after == original && !said_stopped) continue;
      if (untouched && after == before && !said_stopped) {
        untouched(n);
        continue;
      }
      CliResult undo = UndoAsAdvised();
      EXPECT_EQ(undo.end.exit_status, 0) << "call " << n << ": " << undo.err;
      EXPECT_TRUE(ReadFile(dir.File("ALLUSERS.DAT")) == original)
          << "call " << n << ": the undo puts back every byte; the run said\n" << err << "the undo said\n" << undo.err;
    }
  }

  TempFolder dir;
  ScopedEnv home{"WCHOME", dir.path()};
};

TEST_P(FaultSweep, AChangeFailedAtAnyCallIsUndoneExactly) {
  for (const SweptRun& change : {kChange, kScreensChange}) {
    auto prepare = [&] {
      EmptyFolder(dir.path());
      fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    };
    prepare();
    const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
    ASSERT_EQ(change().exit_status, 0);
    Sweep(change, prepare, ReadFile(dir.File("ALLUSERS.DAT")), original);
  }
}

TEST_P(FaultSweep, AnUndoFailedAtAnyCallIsFinishedByTheNext) {
  auto prepare = [&] {
    EmptyFolder(dir.path());
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ASSERT_EQ(kChange().exit_status, 0);
  };
  prepare();
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli(kUndo).end.exit_status, 0);
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_NE(changed, original);
  Sweep(kUndoRun, prepare, original, original);
}

// A finish of a change a signal stopped after its first record: the
// undo it advises puts back the whole chain.
TEST_P(FaultSweep, AFinishFailedAtAnyCallIsUndoneWithItsChange) {
  auto stopped_change = [&] {
    EmptyFolder(dir.path());
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    // The lock calls on the user file: the span's, then each record's alone.
    InjectFault({HostCall::Lock, 1, EAGAIN, -1, 0, "ALLUSERS.DAT"});
    InjectFault({HostCall::Lock, 2, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
    const Ran ran = kChange();
    ClearInjectedFaults();
    ClearInterrupt();
    ASSERT_NE(ran.exit_status, 0);
  };
  EmptyFolder(dir.path());
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(kChange().exit_status, 0);
  const std::vector<uint8_t> done = ReadFile(dir.File("ALLUSERS.DAT"));
  stopped_change();
  ASSERT_NE(ReadFile(dir.File("ALLUSERS.DAT")), done);
  ASSERT_EQ(kFinish().exit_status, 0);
  ASSERT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), done);
  Sweep(kFinish, stopped_change, done, original);
}

// An undo of two runs as one (--with-newer): it is finished by the next undo.
TEST_P(FaultSweep, AnUndoOfRunsAsOneFailedAtAnyCallIsFinishedByTheNext) {
  auto two_changes = [&] {
    EmptyFolder(dir.path());
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ASSERT_EQ(kChange().exit_status, 0);
    ASSERT_EQ(RunCli({"decrease", "account", "0.25", "-a", "-y"}).end.exit_status, 0);
  };
  EmptyFolder(dir.path());
  fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  two_changes();
  ASSERT_EQ(kUndoWithNewer().exit_status, 0);
  ASSERT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original);
  // Where it wrote nothing, both runs are still kept (a history whose
  // shift could not be moved back may number them anew).
  auto both_kept = [&](int n) {
    const std::string history = RunCli({"history", "--format=csv"}).out;
    EXPECT_NE(history.find(",increase,account,1.00,"), std::string::npos) << "call " << n << ": " << history;
    EXPECT_NE(history.find(",decrease,account,0.25,"), std::string::npos) << "call " << n << ": " << history;
  };
  Sweep(kUndoWithNewer, two_changes, original, original, both_kept);
}

INSTANTIATE_TEST_SUITE_P(EachWay, FaultSweep, ::testing::Values(Way::Once, Way::FromThenOn, Way::Killed),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::Once ? "Once" : info.param == Way::FromThenOn ? "FromThenOn" : "Killed";
                         });

}  // namespace
}  // namespace tallyman
