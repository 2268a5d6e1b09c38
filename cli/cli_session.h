// A command-line run over the BBS files: the session with error roads that
// end in one "tallyman: " line on standard error (and the same TALLYMAN.ERR
// entries as the screens), loading the BBS, and resolving the levels a
// command line names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bbs/bbs_session.h"
#include "cli/cli_output.h"
#include "sys/run_time_error.h"

namespace tallyman {

// Exit statuses of the command line beyond 0 and 1.
constexpr int kExitUsage = 2;
constexpr int kExitSomeLeftAlone = 3;

class CliRoads : public ErrorRoads, public FileWaitWatcher {
 public:
  explicit CliRoads(ProgressLine& progress) : progress_(progress) {}
  // One line when an open begins to wait for a file another program has
  // open; the outcome follows.
  void FileWaitBegins(const std::string& name) override;
  void FileWaitEnds() override {}
  void TrapBegins(const RunState& run) override;
  void ShowTraceback(const RunState& run) override;
  void TrapEnds(const RunState&) override {}
  void ShowDiskError(const RunState& run, const std::string& text) override;
  void ShowFileError(const RunState& run, const FileErrorReport& report) override;
  void ShowSizeDiagnostic(const RunState& run) override;
  void ShowInterrupted(const RunState& run, const std::string& outcome, const std::string& flush_failure) override;
  void ShowCancelled(const RunState& run) override;
  void ShowLogNotWritten(const RunState& run, const std::string& why, const std::vector<std::string>& entry) override;
  void Finish(RunState& run) override;
  // The line said last when a run stops once its journal is in place: how
  // far it got and what comes next.
  void SayAtStop(std::function<std::string(const RunState&)> summary) { at_stop_ = std::move(summary); }

 private:
  ProgressLine& progress_;
  std::string message_;
  std::string detail_;
  std::string count_;  // how many records were updated before a file error
  std::function<std::string(const RunState&)> at_stop_;
};

// What finishes the stopped change that `undo_command` ("tallyman undo" or
// "tallyman undo FILE") puts back: "tallyman finish" or "tallyman finish FILE".
std::string FinishCommandFor(const std::string& undo_command);

// The command line's own state (its error roads and progress line) beside
// the session it drives (the BBS as loaded and the run state).
struct CliSession {
  CliSession() : cli_roads(progress) {
    run.front_end = &cli_roads;
    run.Files.wait_watcher = &cli_roads;
    run.ErrorLogName = kErrorLogName;
  }
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;
  RunState run;
  BbsSession bbs;
  ProgressLine progress;
  CliRoads cli_roads;
};

// The selection a command line gives: -l NAME (repeatable) or -a.
struct Selection {
  std::vector<std::string> levels;
  bool all_levels = false;
};

// How a command ended when it cannot go on, as a value the step returns
// and only the command's worker acts on (EndCommand): a usage error found
// once the BBS files are read, an end with a status of its own after what
// was said, or the end of a step (a failure in words, a pass or a BBS step
// that did not complete, a Ctrl+C or signal), which ends the run as it
// would the screens.
struct CommandEnd {
  enum class Kind { Usage, Step, Status };
  Kind kind = Kind::Step;
  std::string message;  // for Usage
  Outcome step;         // for Step
  int status = 0;       // for Status
};
// What a step gives: nothing when the command goes on.
using StepOutcome = std::optional<CommandEnd>;
CommandEnd UsageEnd(const std::string& message);
CommandEnd FailedEnd(const std::string& message);
CommandEnd InterruptedEnd();
CommandEnd StatusEnd(int status);
// Nothing for a pass or a BBS step that is done.
StepOutcome EndOf(const Outcome& outcome);

// The one place a command's run ends on a step's end: its line on standard
// error, the log where the road writes one, and the exit.
[[noreturn]] void EndCommand(CliSession& session, const CommandEnd& end);
// Goes on when the step did; else ends the command.
inline void GoOnOrEnd(CliSession& session, const StepOutcome& outcome) {
  if (outcome) EndCommand(session, *outcome);
}

// Finds the BBS and reads its configuration and security levels, and checks
// that the user file is there, as the screens do before the tag screen.
[[nodiscard]] StepOutcome LoadBbs(CliSession& session);

// The start of every command that works on the BBS: a session, the BBS
// loaded, then `body`, all under the error trap; how the process ends.
RunEnded RunOnBbs(const std::function<void(CliSession&)>& body);

// The level names a selection gives into `names`, as the pass matches them.
// An unknown name is a usage error that names it and suggests a level that
// differs only in case or blanks.
[[nodiscard]] StepOutcome ResolveSelection(const CliSession& session, const Selection& selection,
                                           std::vector<std::string>& names);

// Says on standard error which BBS and which user file the run works on:
// "BBS: NAME" and "User file: HOST PATH".
void SayWhichBbs(const CliSession& session);

// Flushes what the command wrote; a failed output is a failure naming it,
// which then says `done` too (what the run had already changed) when given.
[[nodiscard]] StepOutcome FinishOutput(DataOutput& out, const std::string& done = {});

}  // namespace tallyman
