// What every run shares, whichever front end drives it: the file services,
// the error texts and log name, where the run stands and how far the pass
// got; and ErrorRoads, the front end's side of the error and end roads (the
// screens draw rows and wait, the command line writes one line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "sys/file_services.h"

namespace tallyman {

constexpr char kUserFileName[] = "ALLUSERS.DAT";

// Where the run stands, for what an interruption does.
enum class RunPhase { BeforePass, InPass, AfterPass, Ending };

struct RunState;

// How a step of a run ended, as a value, for its caller to end the run
// with (EndOn) once, in one place. The steps before the pass give: done; a
// file service's error; a failure in words (with the file service's result
// when one said why); the SECLEVEL.DAT size diagnostic, already written to
// the log; or a Ctrl+C or signal seen between steps. A record pass gives
// the same, or a run-time error number with its failure, or one of its two
// ends by a signal; how far it got (the record in hand, what puts the
// records back) is the run state's PassProgress, which the roads read as
// the pass goes.
struct Outcome {
  enum class End {
    Done,             // complete (a pass: flushed to the disk)
    FileError,        // a file service's error (fault)
    Failed,           // a failure in words (message), or a run-time error
    SizeDiagnostic,   // SECLEVEL.DAT's size, said in the log
    Interrupted,      // a signal seen between steps
    PassInterrupted,  // a signal once the pass had begun; no torn record
    Cancelled,        // a signal while the pass waited: nothing begun
  };
  End end = End::Done;
  FileResult fault;            // for FileError, and for Failed when a file service said why
  std::string message;         // for Failed
  int16_t run_time_error = 0;  // for Failed: 0 for a failure in words
  int signal_number = 0;       // for PassInterrupted and Cancelled
  // For PassInterrupted: what the screen says ("3 user records were
  // updated."), the flush that failed on the way out, and the log entry's lines.
  std::string outcome_line, flush_failure;
  std::vector<std::string> log;
  // A pass's records updated, whichever way it ended, and those of its
  // selection it found already as it leaves them (not written).
  int32_t updated = 0;
  int32_t already = 0;
  bool done() const { return end == End::Done; }
  // An outcome of `end` with nothing more said.
  static Outcome Of(End end) {
    Outcome outcome;
    outcome.end = end;
    return outcome;
  }
};

// A file-service error as the end of a run shows it.
struct FileErrorReport {
  int16_t code = 0;
  bool in_pass = false;  // the pass had begun to lock records
  int32_t record = 0;    // in the pass: the record in hand
  std::string count;     // in the pass: "N user records were updated before this error."
  std::string words;     // "ALLUSERS.DAT: locked by another program"
};

class ErrorRoads {
 public:
  virtual ~ErrorRoads() = default;
  // The trap's first steps: the tones and FatalMessage (when not empty).
  virtual void TrapBegins(const RunState& run) = 0;
  // The traceback of a run-time error from 1 to 69.
  virtual void ShowTraceback(const RunState& run) = 0;
  // The end of a trap without a file-service code: the request to write the
  // error down and the wait.
  virtual void TrapEnds(const RunState& run) = 0;
  // A run-time error from 70 up; `text` is empty above 72.
  virtual void ShowDiskError(const RunState& run, const std::string& text) = 0;
  virtual void ShowFileError(const RunState& run, const FileErrorReport& report) = 0;
  // The record-size diagnostic was written to the log.
  virtual void ShowSizeDiagnostic(const RunState& run) = 0;
  // The pass stopped on a signal; `flush_failure` is empty when the flush worked.
  virtual void ShowInterrupted(const RunState& run, const std::string& outcome, const std::string& flush_failure) = 0;
  // A way out before the pass that changes nothing.
  virtual void ShowCancelled(const RunState& run) = 0;
  // The error log was not written (`why`: "TALLYMAN.ERR not written: it is
  // ALLUSERS.DAT"); `entry` is what it would have held.
  virtual void ShowLogNotWritten(const RunState& run, const std::string& why, const std::vector<std::string>& entry) = 0;
  // The last step of every run, just before it ends.
  virtual void Finish(RunState& run) = 0;
};

// How far the pass got, for what the end of a run says: the records
// updated, the record the walk is at and the one in hand, and whether it has
// begun to lock records (from then on a file error says how far it got).
// Once a journal holds records the run changed, what puts them back
// ("tallyman undo", or "tallyman undo FILE"; empty before that and once the
// run is complete), whether the run is itself an undo, and what else a
// stopped run must say (a record left torn). A file error the pass met
// through another program's doing says so in words of its own.
struct PassProgress {
  int32_t updated = 0;
  // Records of the selection found already as the run leaves them: not written.
  int32_t already = 0;
  // The run's identity once its journal is begun, the records its plan
  // holds once it is on the disk, and the sum of the balances' changes
  // written, in cents.
  std::string run_id;
  int64_t planned = 0;
  int64_t moved = 0;
  // The records of the plan the store step is done with: stored, already
  // as the run leaves them, or left alone. A stopped run with none left
  // has nothing for a finish to change.
  int64_t settled = 0;
  int32_t at_record = 0;
  int32_t in_hand = 0;
  bool began_locking = false;
  std::string undo_command;
  bool undoing = false;
  std::string note;
  std::string file_error_words;  // instead of "ALLUSERS.DAT: " and the code in words
};

struct RunState {
  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  ErrorRoads* front_end = nullptr;  // what the front end shows of the roads
  FileServices Files;

  std::string ErrorLogName;
  // The files the error log must never be, by their identity on the disk:
  // the BBS's files, the report, the journal; each with its name.
  struct LogGuard {
    std::string path, name;
  };
  std::vector<LogGuard> not_the_log;
  std::string FatalMessage;
  int16_t ErrorNumber = 0;

  RunPhase phase = RunPhase::BeforePass;
  // The error trap's own flags, which only the trap reads or sets.
  class TrapFlags {
    friend struct TrapFlagsOf;  // in sys/error_trap.cpp
    bool log_failed = false;  // the log could not be written once
    bool unhandled = false;  // the trap runs and its error is not yet handled
    bool installed = false;
  } trap;

  // How far the pass got.
  PassProgress Pass;
};

}  // namespace tallyman
