// The error and end roads drawn on the virtual screen.
#include "ui/error_screens.h"

#include "platform/interrupts.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/program_context.h"
#include "ui/progress_fields.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

// The last line in a window that closes with the program.
constexpr char kCloseWindowText[] = "Press any key to close this window.";

}  // namespace

void ErrorScreens::TrapBegins(const RunState& run) {
  PaintRecordInHand(ctx_);
  ClearStatusArea(ctx_.out, 20, 23);
  GotoRowColumn(ctx_.out, 20, 1);
  Beep(ctx_.out, 660);
  Beep(ctx_.out, 550);
  if (!run.FatalMessage.empty()) ShowMessage(ctx_.out, run.FatalMessage);
}

void ErrorScreens::ShowTraceback(const RunState& run) {
  ShowMessageOnRow(ctx_.out, 21, " ++ TRACEBACK:" + NumberText(run.ErrorNumber));
}

void ErrorScreens::TrapEnds(const RunState&) {
  ClearStatusArea(ctx_.out, 22, 23);
  ShowMessageOnRow(ctx_.out, 22, ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<");
  ShowMessageOnRow(ctx_.out, 23, " Program will terminate in 5 seconds - or strike any key ");
  if (!Keys(*ctx_.out.console).WaitSecondsOrKey(5)) HandleInterrupt(ctx_.run);
}

void ErrorScreens::ShowDiskError(const RunState& run, const std::string& text) {
  PaintRecordInHand(ctx_);
  ClearStatusArea(ctx_.out, 22, 23);
  ShowMessageOnRow(ctx_.out, 22, text);
  if (run.ErrorNumber >= 70 && run.ErrorNumber <= 72) {
    ctx_.out.console->screen.SetColours(7, 0);
    ShowMessageOnRow(ctx_.out, 23, "Program will terminate in 15 seconds - or strike any key");
    if (!Keys(*ctx_.out.console).WaitSecondsOrKey(15)) HandleInterrupt(ctx_.run);
  }
}

void ErrorScreens::ShowFileError(const RunState&, const FileErrorReport& report) {
  PaintRecordInHand(ctx_);
  // Words longer than a row go on two, at a blank, and the lines above
  // them move up one.
  constexpr std::size_t kRowText = 76;
  std::string first = report.words, second;
  if (report.in_pass && first.size() > kRowText) {
    std::size_t blank = first.rfind(' ', kRowText);
    if (blank == std::string::npos) blank = kRowText;
    second = first.substr(blank + 1);
    first.resize(blank);
  }
  const int up = second.empty() ? 0 : 1;
  ClearStatusArea(ctx_.out, 21 - up, 23);
  ShowMessageOnRow(ctx_.out, 22 - up, "ECode error:" + NumberText(report.code) + ", Element:" + NumberText(0));
  if (report.in_pass) {
    ShowMessageOnRow(ctx_.out, 21 - up, report.count);
    ShowMessageOnRow(ctx_.out, 23 - up, first);
    if (!second.empty()) ShowMessageOnRow(ctx_.out, 23, second);
  }
}

void ErrorScreens::ShowSizeDiagnostic(const RunState&) {
  ClearStatusArea(ctx_.out, 6, 23);
  ShowMessage(ctx_.out, "Error has occurred - please see file TALLYMAN.ERR");
}

void ErrorScreens::ShowInterrupted(const RunState&, const std::string& outcome, const std::string& flush_failure) {
  ForgetRecordInHand(ctx_);
  ClearStatusArea(ctx_.out, 12, 23);
  GotoRowColumn(ctx_.out, 12, 1);
  SetColours(ctx_.out, palette::kText);
  ShowMessage(ctx_.out, "Operation interrupted - " + outcome);
  if (!flush_failure.empty()) ShowMessageOnRow(ctx_.out, 14, flush_failure);
}

void ErrorScreens::ShowCancelled(const RunState&) {
  SetColours(ctx_.out, palette::kText);
  ClearStatusArea(ctx_.out, rows::kStatusTop, rows::kStatusBottom);
  ShowMessageOnRow(ctx_.out, 12, kCancelledText);
}

void ErrorScreens::ShowLogNotWritten(const RunState&, const std::string& why, const std::vector<std::string>&) {
  ShowMessageOnRow(ctx_.out, 19, why);
}

void ErrorScreens::FileWaitBegins(const std::string& name) {
  if (ctx_.out.state.rows == 0) ProbeVideo(ctx_.out);
  ShowMessageOnRow(ctx_.out, 20, "Waiting for " + name + ", in use by another program");
  ctx_.out.console->Present(true);
}

void ErrorScreens::FileWaitEnds() { ClearStatusArea(ctx_.out, 20, 20); }

void ErrorScreens::Finish(RunState&) {
  VirtualScreen& s = ctx_.out.console->screen;
  if (ctx_.out.state.rows == 0) ProbeVideo(ctx_.out);
  s.ResetRegion();
  s.GotoRowColumn(ctx_.out.state.rows, 79);
  s.SetColours(7, 0);
  s.WriteLine();
  s.SetCursorVisible(true);
  // The window closes as the program ends: its last screen stays until a
  // key is struck, after a Ctrl+C too (the run has taken it: the next one
  // ends the wait), but not once the window is being closed.
  if (ctx_.out.console->ClosesWithTheProgram() && PendingInterrupt() != kSignalOfClosedWindow) {
    ClearInterrupt();
    s.Write(kCloseWindowText);
    ctx_.out.console->Present(true);
    Keys(*ctx_.out.console).Wait();
  }
  ctx_.out.console->Shutdown();
}

}  // namespace tallyman
