// The error and end roads on the screens: the trap's status rows 20 to 23,
// the disk and file error rows, the record-size diagnostic, the interrupted
// pass and the cancel message, the timed waits, the wait for a file another
// program has open, and the last screen left in the terminal when a run ends.
#pragma once

#include "sys/run_state.h"

namespace tallyman {

struct ProgramContext;

class ErrorScreens : public ErrorRoads, public FileWaitWatcher {
 public:
  explicit ErrorScreens(ProgramContext& ctx) : ctx_(ctx) {}
  void TrapBegins(const RunState& run) override;
  void ShowTraceback(const RunState& run) override;
  void TrapEnds(const RunState& run) override;
  void ShowDiskError(const RunState& run, const std::string& text) override;
  void ShowFileError(const RunState& run, const FileErrorReport& report) override;
  void ShowSizeDiagnostic(const RunState& run) override;
  void ShowInterrupted(const RunState& run, const std::string& outcome, const std::string& flush_failure) override;
  void ShowCancelled(const RunState& run) override;
  // The why, on row 19, above the rows that say what went wrong.
  void ShowLogNotWritten(const RunState& run, const std::string& why, const std::vector<std::string>& entry) override;
  void Finish(RunState& run) override;
  // "Waiting for ALLUSERS.DAT, in use by another program" on row 20, until
  // the wait ends.
  void FileWaitBegins(const std::string& name) override;
  void FileWaitEnds() override;

 private:
  ProgramContext& ctx_;
};

}  // namespace tallyman
