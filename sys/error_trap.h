// The error trap, its log and the common end of every run: ErrorTrap,
// ReportDiskError, ReportFileError and Terminate, none of which returns, and
// the top of a run, where run-time errors are caught. What each road shows
// is the front end's (ErrorRoads); what it logs and where it leads is here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sys/run_state.h"
#include "sys/run_time_error.h"
#include "sys/text_format.h"

namespace tallyman {

// Exit statuses.
constexpr int kExitNormal = 0;
constexpr int kExitFailure = 1;

constexpr char kCancelledText[] = "CANCELLED BY USER - EXITING WITH NO CHANGES";

// The trap: number 0 when a step hands over without a run-time error;
// `fault` is the file service's result that said why, when one did.
[[noreturn]] void ErrorTrap(RunState& run, int16_t number, const FileResult& fault = {});
// The end of a run-time error from 70 up.
[[noreturn]] void ReportDiskError(RunState& run);
// The end of a file service's error, with its log entry (the trap, when it
// is `from_trap`, has written one already).
[[noreturn]] void ReportFileError(RunState& run, const FileResult& fault, bool from_trap = false);
[[noreturn]] void Terminate(RunState& run, int exit_status, int signal_number = 0);
// The end of a run that a signal stopped: the status a shell shows for it.
[[noreturn]] void TerminateBySignal(RunState& run, int signal_number);

// Ends the run on the road of a step or a pass that was not done (what the
// road shows is the front end's); returns for Done.
void EndOn(RunState& run, const Outcome& outcome);
// A step that went on to its end.
inline Outcome DoneStep() { return {}; }
// The step's end for a file service's result: FileError when it failed.
inline Outcome FileStep(const FileResult& result) {
  Outcome outcome;
  if (result.failed()) {
    outcome.end = Outcome::End::FileError;
    outcome.fault = result;
  }
  return outcome;
}
// A failure in words, with the file service's result behind it if any.
inline Outcome FailedStep(const std::string& message, const FileResult& fault = {}) {
  Outcome outcome;
  outcome.end = Outcome::End::Failed;
  outcome.fault = fault;
  outcome.message = message;
  return outcome;
}
// A run-time error (a text file or the journal that could not be written),
// with what the step was doing ("ERROR writing TALLYMAN.RPT").
inline Outcome RunTimeErrorStep(int16_t number, const std::string& doing = {}) {
  Outcome outcome = Outcome::Of(Outcome::End::Failed);
  outcome.run_time_error = number;
  outcome.message = doing;
  return outcome;
}
// A step stopped by a Ctrl+C or signal.
inline Outcome InterruptedStep() { return Outcome::Of(Outcome::End::Interrupted); }

// The sysop's own way out before the pass (Esc, or a signal): the cancel
// message, and the end with the given status.
[[noreturn]] void CancelByUser(RunState& run, int exit_status, int signal_number = 0);

// Acts on a pending Ctrl+C or signal outside the record pass: before it, the
// cancel message; the run ends with the signal's status.
[[noreturn]] void HandleInterrupt(RunState& run);

// Appends an entry to the error log: the empty line, the hyphens, the time
// line, the given lines, the hyphens.
// The error log is never written while it is, by identity, the file at
// `path` (`name` says which); a log that is a symbolic link is never written
// either. The entry then goes to the front end instead.
void GuardLog(RunState& run, const std::string& path, const std::string& name);
// Why the error log may not be written now ("it is ALLUSERS.DAT", "it is a
// symbolic link"); empty when it may.
std::string WhyLogNotWritten(const RunState& run);
// Gives the run-time error number of a log that could not be written; 0
// when it was, or when it may not be.
[[nodiscard]] int16_t AppendErrorLogEntry(RunState& run, const std::vector<std::string>& lines);

// Runs a whole run: installs the trap, runs `body`, sends every run-time
// error to the trap and returns the exit status that Terminate gave.
RunEnded RunGuarded(RunState& run, const std::function<void()>& body);

}  // namespace tallyman
