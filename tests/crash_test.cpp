// A power cut at any moment of a change, an undo, an undo that finishes a
// stopped one and a finish of a stopped change, on both write paths: every state the disk may then hold
// (the power-cut model) is undone back to the user file as it was before
// the change, byte for byte, or, where the journal never reached the disk,
// the user file was never touched. A build that leaves out the flush of the
// journal's folder fails it.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/interrupts.h"
#include "sys/field_writes.h"
#include "tests/support/crash_model.h"
#include "tests/support/fault_host.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using testing::CliResult;
using testing::CrashModel;
using fixture::ReadFile;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempFolder;

// 300 users of 1,024 bytes, five blocks; every seventh is of a level the
// change leaves out, so that the plan has gaps.
fixture::Bbs ThreeHundredUsers() {
  fixture::Bbs bbs;
  bbs.levels = {"SYSOP", "NEW"};
  for (int n = 1; n <= 300; ++n) {
    bbs.users.push_back(fixture::MakeUser("U" + std::to_string(n), n % 7 == 0 ? "NEW" : "SYSOP", n * 100));
  }
  return bbs;
}

const std::vector<std::string> kChange = {"increase", "account", "1", "-l", "SYSOP", "-y"};

enum class Cut { Change, Undo, FinishingUndo, Finish };

struct Road {
  Cut cut;
  bool positioned;
};

std::string NameOf(const ::testing::TestParamInfo<Road>& info) {
  const char* cut[] = {"Change", "Undo", "FinishingUndo", "Finish"};
  return std::string(cut[static_cast<int>(info.param.cut)]) + (info.param.positioned ? "Positioned" : "Mapped");
}

// How many states with pages mixed are tried after a call: at every call
// that is not a store into the user file, and at every tenth store.
constexpr int kMixes = 20;
constexpr std::size_t kEveryStore = 10;

// The run a cut falls in, from a folder that holds the BBS (and, for an
// undo, the change already made): the calls it makes are watched.
struct Recorded {
  std::vector<uint8_t> before_change;
  std::unique_ptr<CrashModel> model;
};

void Prepare(const TempFolder& dir, Cut cut, Recorded& recorded) {
  fixture::WriteBbs(ThreeHundredUsers(), dir.path());
  recorded.before_change = ReadFile(dir.File("ALLUSERS.DAT"));
  if (cut == Cut::Finish) {
    // The change stopped by a signal at its second block's lock.
    InjectFault({HostCall::Lock, 3, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
    ASSERT_EQ(RunCli(kChange).end.exit_status, 128 + SIGTERM);
    ClearInterrupt();
    ClearInjectedFaults();
  } else if (cut != Cut::Change) {
    ASSERT_EQ(RunCli(kChange).end.exit_status, 0);
  }
  if (cut == Cut::FinishingUndo) {
    // The undo stopped by a signal at its second block's lock.
    InjectFault({HostCall::Lock, 3, EAGAIN, -1, SIGTERM, "ALLUSERS.DAT"});
    ASSERT_EQ(RunCli({"undo", "-y"}).end.exit_status, 128 + SIGTERM);
    ClearInterrupt();
    ClearInjectedFaults();
  }
  recorded.model = std::make_unique<CrashModel>(dir.path());
  CliResult run = RunCli(cut == Cut::Change   ? kChange
                         : cut == Cut::Finish ? std::vector<std::string>{"finish", "-y"}
                                              : std::vector<std::string>{"undo", "-y"});
  ASSERT_EQ(run.end.exit_status, 0) << run.err;
  recorded.model->Stop();
}

// Whether a state lets `undo` give back the user file as it was before the
// change; empty when it does, else what went wrong.
std::string Recover(const TempFolder& dir, Cut cut, const CrashModel::State& state,
                    const std::vector<uint8_t>& before_change) {
  CrashModel::Write(state, dir.path());
  if (cut == Cut::Change && !state.count("TALLYMAN.UND")) {
    // The journal never took its place: nothing may have been stored.
    return ReadFile(dir.File("ALLUSERS.DAT")) == before_change ? "" : "changed with no journal in its place";
  }
  // An undo that completed is on the disk whole: undoing it would redo.
  const std::string& newest = state.count("TALLYMAN.UND") ? state.at("TALLYMAN.UND") : std::string();
  const std::size_t last_line = newest.rfind('\n', newest.size() >= 2 ? newest.size() - 2 : 0);
  if (cut != Cut::Change && newest.find("\noperation undo ") != std::string::npos && last_line != std::string::npos &&
      newest.compare(last_line, 10, "\ncomplete ") == 0 && newest.back() == '\n') {
    return ReadFile(dir.File("ALLUSERS.DAT")) == before_change ? "" : "the undo is complete, the file not as it was";
  }
  CliResult undo = RunCli({"undo", "-y"});
  ClearInterrupt();
  // A cut inside the shift of the history leaves its newest name empty, as
  // a kill there does (nothing is stored before the shift is on the disk):
  // the undo names the journal to undo instead, and the sysop gives it.
  const std::string advice = "'tallyman undo --run=";
  if (undo.end.exit_status == 1 && undo.err.find(advice) != std::string::npos) {
    const std::string run = undo.err.substr(undo.err.find(advice) + advice.size(), 1);
    undo = RunCli({"undo", "--run=" + run, "-y"});
    ClearInterrupt();
  }
  if (undo.end.exit_status != 0) return "undo ended " + std::to_string(undo.end.exit_status) + ": " + undo.err;
  return ReadFile(dir.File("ALLUSERS.DAT")) == before_change ? "" : "not as it was: " + undo.err;
}

// The first state after any call that undo does not give back, in words;
// empty when there is none.
std::string FirstStateNotUndone(const TempFolder& dir, Cut cut, const Recorded& recorded) {
  const CrashModel& model = *recorded.model;
  for (std::size_t n = 0; n <= model.calls(); ++n) {
    const bool mixed = !model.IsStoreIntoUserFile(n) || n % kEveryStore == 0;
    const std::vector<CrashModel::State> states = model.StatesAfter(n, static_cast<uint32_t>(n), mixed ? kMixes : 0);
    for (std::size_t s = 0; s < states.size(); ++s) {
      const std::string wrong = Recover(dir, cut, states[s], recorded.before_change);
      if (!wrong.empty()) return "after call " + std::to_string(n) + ", state " + std::to_string(s) + ": " + wrong;
    }
  }
  return {};
}

class PowerCut : public ::testing::TestWithParam<Road> {};

TEST_P(PowerCut, EveryStateTheDiskMayHoldIsUndoneExactly) {
  ScopedEnv way(kPositionedWritesVariable, GetParam().positioned ? std::optional<std::string>("1") : std::nullopt);
  TempFolder dir;
  ScopedEnv home("WCHOME", dir.path());
  Recorded recorded;
  Prepare(dir, GetParam().cut, recorded);
  ASSERT_GT(recorded.model->calls(), 190u) << "every store is seen";
  EXPECT_EQ(FirstStateNotUndone(dir, GetParam().cut, recorded), "");
}

INSTANTIATE_TEST_SUITE_P(EachRun, PowerCut,
                         ::testing::Values(Road{Cut::Change, false}, Road{Cut::Change, true}, Road{Cut::Undo, false},
                                           Road{Cut::Undo, true}, Road{Cut::FinishingUndo, false},
                                           Road{Cut::FinishingUndo, true}, Road{Cut::Finish, false},
                                           Road{Cut::Finish, true}),
                         NameOf);

// The model catches a build whose journal may lose its place in a power cut:
// without the folder's flush, a state holds stored records and no journal.
TEST(PowerCut, ABuildWithoutTheFolderFlushFails) {
  TempFolder dir;
  ScopedEnv home("WCHOME", dir.path());
  SkipFolderFlushes(true);
  Recorded recorded;
  Prepare(dir, Cut::Change, recorded);
  SkipFolderFlushes(false);
  EXPECT_NE(FirstStateNotUndone(dir, Cut::Change, recorded), "");
}

}  // namespace
}  // namespace tallyman
