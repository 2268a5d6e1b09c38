// The error trap with its log entry, the disk and file error roads, and
// Terminate.
#include "sys/error_trap.h"

#include <new>

#include "platform/host.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/text_file.h"

namespace tallyman {

// The trap's hold on its own flags in the run state.
struct TrapFlagsOf {
  static bool& LogFailed(RunState& run) { return run.trap.log_failed; }
  static bool& Unhandled(RunState& run) { return run.trap.unhandled; }
  static bool& Installed(RunState& run) { return run.trap.installed; }
};
namespace {

const char kHyphens[] = "-----------------------";

}  // namespace

void GuardLog(RunState& run, const std::string& path, const std::string& name) {
  run.not_the_log.push_back({path, name});
}

std::string WhyLogNotWritten(const RunState& run) {
  const std::string path = WorkingFilePath(run.ErrorLogName);
  if (TheFiles().IsLink(path)) return "it is a symbolic link";
  FileIdentity log;
  if (TheFiles().IdentityAt(path, log) != 0) return {};
  for (const RunState::LogGuard& guard : run.not_the_log) {
    FileIdentity other;
    if (TheFiles().IdentityAt(guard.path, other) == 0 && other == log) return "it is " + guard.name;
  }
  return {};
}

int16_t AppendErrorLogEntry(RunState& run, const std::vector<std::string>& lines) {
  LocalDateTime now = TheClock().LocalNow();
  std::vector<std::string> entry = {"", kHyphens, "Error occurred at: " + FormatTime(now) + " on " + FormatDate(now)};
  entry.insert(entry.end(), lines.begin(), lines.end());
  entry.push_back(kHyphens);
  if (const std::string why = WhyLogNotWritten(run); !why.empty()) {
    run.front_end->ShowLogNotWritten(run, run.ErrorLogName + " not written: " + why, entry);
    return 0;
  }
  TextFile log(run.ErrorLogName, TextFile::Mode::Append, LastPart::NoLink);
  for (const std::string& line : entry) log.WriteLine(line);
  return log.Close();
}

void ErrorTrap(RunState& run, int16_t number, const FileResult& fault) {
  // A failure once the pass has begun to change records says how far it got.
  const bool in_pass = run.phase == RunPhase::InPass && run.Pass.began_locking;
  run.phase = RunPhase::Ending;
  TrapFlagsOf::Unhandled(run) = number != 0;
  run.ErrorNumber = number;
  run.front_end->TrapBegins(run);
  if (run.ErrorNumber > 69) {
    TrapFlagsOf::Unhandled(run) = false;
    ReportDiskError(run);
  }
  if (run.ErrorNumber != 0) run.front_end->ShowTraceback(run);
  TrapFlagsOf::Unhandled(run) = false;

  std::vector<std::string> lines;
  if (run.ErrorNumber > 0) lines.push_back(" ++ TRACEBACK:" + NumberText(run.ErrorNumber));
  if (fault.failed()) lines.push_back(" ++ ECode: " + NumberText(fault.code));
  if (!run.FatalMessage.empty()) lines.push_back(run.FatalMessage);
  if (in_pass && fault.ok()) lines.push_back(UpdatedBeforeErrorText(run.Pass.updated));
  // A log that cannot be written enters the trap again with its own number,
  // once: failing again there, the run ends.
  if (const int16_t log_failed = AppendErrorLogEntry(run, lines); log_failed != 0) {
    if (TrapFlagsOf::LogFailed(run)) Terminate(run, kExitFailure);
    TrapFlagsOf::LogFailed(run) = true;
    ErrorTrap(run, log_failed);
  }

  if (fault.failed()) ReportFileError(run, fault, true);
  run.front_end->TrapEnds(run);
  Terminate(run, kExitFailure);
}

void ReportDiskError(RunState& run) {
  run.phase = RunPhase::Ending;
  const char* text = "";
  switch (run.ErrorNumber) {
    case 70: text = "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"; break;
    case 71: text = "FLOPPY DISK DOOR IS OPEN - CLOSE IT, THEN START OVER"; break;
    case 72: text = "FAULTY FLOPPY DISK - PLEASE USE ANOTHER"; break;
    default: break;
  }
  run.front_end->ShowDiskError(run, text);
  Terminate(run, kExitFailure);
}

void ReportFileError(RunState& run, const FileResult& fault, bool from_trap) {
  // Once the pass has begun to lock records, the sysop learns how far it got.
  FileErrorReport report;
  report.code = fault.code;
  report.in_pass = run.phase == RunPhase::InPass && run.Pass.began_locking;
  run.phase = RunPhase::Ending;
  report.words = FaultText(fault);
  if (report.in_pass) {
    report.record = run.Pass.in_hand;
    report.count = UpdatedBeforeErrorText(run.Pass.updated);
    report.words = run.Pass.file_error_words.empty() ? std::string(kUserFileName) + ": " + FaultWords(fault)
                                                     : run.Pass.file_error_words;
  }
  run.front_end->ShowFileError(run, report);
  // Every error is written down; what was shown says it all, so a log that
  // cannot be written changes nothing.
  if (report.in_pass) {
    (void)AppendErrorLogEntry(run, {" ++ ECode: " + NumberText(report.code),
                                    "Record number: " + std::to_string(report.record), report.words, report.count});
  } else if (!from_trap) {
    (void)AppendErrorLogEntry(run, {" ++ ECode: " + NumberText(report.code), report.words});
  }
  Terminate(run, kExitFailure);
}

void Terminate(RunState& run, int exit_status, int signal_number) {
  TrapFlagsOf::Installed(run) = false;
  run.phase = RunPhase::Ending;
  // Nothing here may fail back into the trap: the front end's last step
  // cannot raise, and the text files close through their owners as the run
  // unwinds.
  run.front_end->Finish(run);
  throw RunEnded{exit_status, signal_number};
}

void TerminateBySignal(RunState& run, int signal_number) {
  Terminate(run, ExitStatusOfSignal(signal_number), signal_number);
}

void EndOn(RunState& run, const Outcome& outcome) {
  switch (outcome.end) {
    case Outcome::End::Done: return;
    case Outcome::End::FileError: ReportFileError(run, outcome.fault);
    case Outcome::End::Failed:
      run.FatalMessage = outcome.message;
      ErrorTrap(run, outcome.run_time_error, outcome.fault);
    case Outcome::End::SizeDiagnostic:
      run.front_end->ShowSizeDiagnostic(run);
      Terminate(run, kExitFailure);
    case Outcome::End::Interrupted: HandleInterrupt(run);
    case Outcome::End::Cancelled:
      CancelByUser(run, ExitStatusOfSignal(outcome.signal_number), outcome.signal_number);
    case Outcome::End::PassInterrupted:
      run.front_end->ShowInterrupted(run, outcome.outcome_line, outcome.flush_failure);
      run.phase = RunPhase::Ending;
      // What was shown still says what happened where the log cannot be written.
      (void)AppendErrorLogEntry(run, outcome.log);
      TerminateBySignal(run, outcome.signal_number);
  }
}

void CancelByUser(RunState& run, int exit_status, int signal_number) {
  run.front_end->ShowCancelled(run);
  Terminate(run, exit_status, signal_number);
}

void HandleInterrupt(RunState& run) {
  int signal_number = PendingInterrupt();
  if (run.phase == RunPhase::BeforePass) CancelByUser(run, ExitStatusOfSignal(signal_number), signal_number);
  TerminateBySignal(run, signal_number);
}

namespace {

// Runs `step` and gives the number of the run-time error that ended it, or
// 0. Failures of the language's run-time services count as run-time errors:
// memory as 7, every other as 5.
int16_t RunTimeErrorOf(RunState& run, const std::function<void()>& step) {
  try {
    step();
  } catch (const RunTimeError& error) {
    if (run.FatalMessage.empty()) run.FatalMessage = error.context;
    return error.number;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception&) {
    return kIllegalFunctionCall;
  }
  return 0;
}

}  // namespace

RunEnded RunGuarded(RunState& run, const std::function<void()>& body) {
  TrapFlagsOf::Installed(run) = true;
  try {
    int16_t number = RunTimeErrorOf(run, [&] {
      body();
      Terminate(run, kExitNormal);
    });
    while (true) {
      // A run-time error before the last one was handled would loop for
      // ever, so the run ends instead.
      if (!TrapFlagsOf::Installed(run) || TrapFlagsOf::Unhandled(run)) Terminate(run, kExitFailure);
      number = RunTimeErrorOf(run, [&] { ErrorTrap(run, number); });
    }
  } catch (const RunEnded& end) {
    return end;
  }
}

}  // namespace tallyman
