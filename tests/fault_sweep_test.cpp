// Every host call of a change and of an undo failed in turn: the n-th call
// fails once, or from then on, or the process is killed at it. After each,
// the user file is what the run said (changed when it succeeded), or as it
// was, or put back exactly by the next undo; and no run that changed
// records ends without a journal that undoes them. (A journal whose flush
// failed after its complete line once got a stopped line after it, and no
// undo would read it.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// A run to sweep: it gives its exit status.
using SweptRun = std::function<int()>;
// The command line's change, and the screens' (every level but VIP tagged,
// Increase Account Balance by 1.00): both change the same six records.
const SweptRun kChange = [] { return RunCli({"increase", "account", "1", "-a", "-y"}).end.exit_status; };
const SweptRun kScreensChange = [] {
  return testing::RunWhole(".", {{Char('S')}, 2, "1.00"}).end.exit_status;
};
const SweptRun kUndoRun = [] { return RunCli(kUndo).end.exit_status; };

enum class Way { Once, FromThenOn, Killed };
// The exit of a child process whose kill never came.
constexpr int kNotFired = 98;

struct Outcome {
  bool fired = false;  // the n-th call came
  int exit_status = 0;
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
    const int exit_status = run();
    ClearInjectedFaults();
    return {FaultsFired() > fired_before, exit_status};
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
  return {code == kKilledStatus, code};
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
  void Sweep(const SweptRun& run, const std::function<void()>& prepare, const std::vector<uint8_t>& done,
             const std::vector<uint8_t>& original) {
    const int calls = CallsOf(run, prepare);
    ASSERT_GT(calls, 20);
    for (int n = 1; n <= calls; ++n) {
      prepare();
      const Outcome ran = RunWithFault(run, n, GetParam());
      ASSERT_TRUE(ran.fired) << "call " << n;
      const std::vector<uint8_t> after = ReadFile(dir.File("ALLUSERS.DAT"));
      if (ran.exit_status == 0) {
        EXPECT_EQ(after, done) << "call " << n << ": a run that says it succeeded made every change";
        EXPECT_NE(testing::ReadText(dir.File("TALLYMAN.UND")).find("\ncomplete 4\n"), std::string::npos) << "call " << n;
        continue;
      }
      if (after == original) continue;
      CliResult undo = UndoAsAdvised();
      EXPECT_EQ(undo.end.exit_status, 0) << "call " << n << ": " << undo.err;
      EXPECT_EQ(ReadFile(dir.File("ALLUSERS.DAT")), original) << "call " << n << ": the undo puts back every byte";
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
    ASSERT_EQ(change(), 0);
    Sweep(change, prepare, ReadFile(dir.File("ALLUSERS.DAT")), original);
  }
}

TEST_P(FaultSweep, AnUndoFailedAtAnyCallIsFinishedByTheNext) {
  auto prepare = [&] {
    EmptyFolder(dir.path());
    fixture::WriteBbs(EveryKindOfRecord(4), dir.path());
    ASSERT_EQ(kChange(), 0);
  };
  prepare();
  const std::vector<uint8_t> changed = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_EQ(RunCli(kUndo).end.exit_status, 0);
  const std::vector<uint8_t> original = ReadFile(dir.File("ALLUSERS.DAT"));
  ASSERT_NE(changed, original);
  Sweep(kUndoRun, prepare, original, original);
}

INSTANTIATE_TEST_SUITE_P(EachWay, FaultSweep, ::testing::Values(Way::Once, Way::FromThenOn, Way::Killed),
                         [](const ::testing::TestParamInfo<Way>& info) {
                           return info.param == Way::Once ? "Once" : info.param == Way::FromThenOn ? "FromThenOn" : "Killed";
                         });

}  // namespace
}  // namespace tallyman
