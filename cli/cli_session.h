// A command-line run over the BBS files: the session with error roads that
// end in one "tallyman: " line on standard error (and the same TALLYMAN.ERR
// entries as the screens), loading the BBS, and resolving the levels a
// command line names.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bbs/bbs_session.h"
#include "cli/cli_output.h"
#include "sys/run_time_error.h"

namespace tallyman {

// Exit statuses of the command line beyond 0 and 1.
constexpr int kExitUsage = 2;
constexpr int kExitSomeLeftAlone = 3;

class CliRoads : public ErrorRoads {
 public:
  explicit CliRoads(ProgressLine& progress) : progress_(progress) {}
  LocalDateTime Now() override;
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

 private:
  ProgressLine& progress_;
  std::string message_;
  std::string detail_;
  bool count_said_ = false;  // the line already says how many records were updated
};

// The command line's own state (its error roads and progress line) beside
// the session it drives (the BBS as loaded and the run state).
struct CliSession {
  CliSession() : cli_roads(progress) {
    bbs.roads = &cli_roads;
    bbs.ErrorLogName = kErrorLogName;
  }
  CliSession(const CliSession&) = delete;
  CliSession& operator=(const CliSession&) = delete;
  BbsSession bbs;
  ProgressLine progress;
  CliRoads cli_roads;
};

// The selection a command line gives: -l NAME (repeatable) or -a.
struct Selection {
  std::vector<std::string> levels;
  bool all_levels = false;
};

// Finds the BBS and reads its configuration and security levels, and checks
// that the user file is there, as the screens do before the tag screen.
void LoadBbs(CliSession& session);

// The start of every command that works on the BBS: a session, the BBS
// loaded, then `body`, all under the error trap; how the process ends.
RunEnded RunOnBbs(const std::function<void(CliSession&)>& body);

// The level names a selection gives, as the pass matches them. An unknown
// name ends the run as a usage error that names it and suggests a level
// that differs only in case or blanks.
std::vector<std::string> ResolveSelection(CliSession& session, const Selection& selection);

// Ends a run with a usage error found once the BBS files are read.
[[noreturn]] void EndWithUsageError(CliSession& session, const std::string& message);

// Says on standard error which BBS and which user file the run works on:
// "BBS: NAME" and "User file: HOST PATH".
void SayWhichBbs(const CliSession& session);

// Flushes what the command wrote; a failed output ends the run naming it,
// and then says `done` too (what the run had already changed) when given.
void FinishOutput(CliSession& session, DataOutput& out, const std::string& done = {});

// Ends the run on a signal that came before anything was written.
void CheckInterrupt(CliSession& session);

}  // namespace tallyman
