// The error trap with its screen rows and log entry, the disk and file error
// screens, and Terminate.
#include "sys/error_trap.h"

#include <new>

#include "platform/interrupts.h"
#include "sys/text_file.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

const char kHyphens[] = "-----------------------";

}  // namespace

void AppendErrorLogEntry(ProgramContext& ctx, const std::vector<std::string>& lines) {
  LocalDateTime now = ctx.console->Now();
  TextFile log(ctx.ErrorLogName, TextFile::Mode::Append);
  log.WriteLine("");
  log.WriteLine(kHyphens);
  log.WriteLine("Error occurred at: " + FormatTime(now) + " on " + FormatDate(now));
  for (const std::string& line : lines) log.WriteLine(line);
  log.WriteLine(kHyphens);
  log.Close();
}

void ErrorTrap(ProgramContext& ctx, int16_t number) {
  ctx.phase = RunPhase::Ending;
  ctx.trap_unhandled = number != 0;
  ClearStatusArea(ctx, 20, 23);
  GotoRowColumn(ctx, 20, 1);
  Beep(ctx, 660);
  Beep(ctx, 550);
  ctx.ErrorNumber = number;
  if (ctx.FatalMessage.empty()) ctx.FatalMessage = ctx.ErrorContext;
  if (!ctx.FatalMessage.empty()) ShowMessage(ctx, ctx.FatalMessage);
  if (ctx.ErrorNumber > 69) {
    ctx.trap_unhandled = false;
    ReportDiskError(ctx);
  }
  if (ctx.ErrorNumber != 0) ShowMessageOnRow(ctx, 21, " ++ TRACEBACK:" + NumberText(ctx.ErrorNumber));
  ctx.trap_unhandled = false;

  std::vector<std::string> lines;
  if (ctx.ErrorNumber > 0) lines.push_back(" ++ TRACEBACK:" + NumberText(ctx.ErrorNumber));
  if (ctx.Files.ECode > 0) lines.push_back(" ++ ECode: " + NumberText(ctx.Files.ECode));
  if (!ctx.FatalMessage.empty()) lines.push_back(ctx.FatalMessage);
  ctx.trap_writing_log = true;
  AppendErrorLogEntry(ctx, lines);
  ctx.trap_writing_log = false;

  if (ctx.Files.ECode != 0) ReportFileError(ctx);
  ClearStatusArea(ctx, 22, 23);
  ShowMessageOnRow(ctx, 22, ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<");
  ShowMessageOnRow(ctx, 23, " Program will terminate in 5 seconds - or strike any key ");
  WaitSecondsOrKey(ctx, 5);
  Terminate(ctx, kExitFailure);
}

void ReportDiskError(ProgramContext& ctx) {
  ctx.phase = RunPhase::Ending;
  const char* text = "";
  switch (ctx.ErrorNumber) {
    case 70: text = "DOS REFUSES ACCESS TO TARGET FILE - CHECK DIRECTORY"; break;
    case 71: text = "FLOPPY DISK DOOR IS OPEN - CLOSE IT, THEN START OVER"; break;
    case 72: text = "FAULTY FLOPPY DISK - PLEASE USE ANOTHER"; break;
    default: break;
  }
  ClearStatusArea(ctx, 22, 23);
  ShowMessageOnRow(ctx, 22, text);
  if (ctx.ErrorNumber >= 70 && ctx.ErrorNumber <= 72) {
    ctx.console->screen.SetColours(7, 0);
    ShowMessageOnRow(ctx, 23, "Program will terminate in 15 seconds - or strike any key");
    WaitSecondsOrKey(ctx, 15);
  }
  Terminate(ctx, kExitFailure);
}

void ReportFileError(ProgramContext& ctx) {
  // Once the pass has begun to lock records, the sysop learns how far it got.
  const bool in_pass = ctx.phase == RunPhase::InPass && ctx.PassLocking;
  ctx.phase = RunPhase::Ending;
  ClearStatusArea(ctx, 21, 23);
  const int16_t code = ctx.Files.ECode;
  ShowMessageOnRow(ctx, 22, "ECode error:" + NumberText(code) + ", Element:" + NumberText(0));
  if (in_pass) {
    std::string count = RecordsUpdatedText(ctx.UpdatedCount);
    count.insert(count.size() - 1, " before this error");
    std::string words = std::string(kUserFileName) + ": " + ECodeMeaning(code);
    ShowMessageOnRow(ctx, 21, count);
    ShowMessageOnRow(ctx, 23, words);
    try {
      AppendErrorLogEntry(ctx, {" ++ ECode: " + NumberText(code), "Record number: " + std::to_string(ctx.RecordInHand),
                                words, count});
    } catch (const RunTimeError&) {
      // The screen says it all; a log that cannot be written changes nothing.
    }
  }
  Terminate(ctx, kExitFailure);
}

void Terminate(ProgramContext& ctx, int exit_status, int signal_number) {
  ctx.trap_installed = false;
  ctx.phase = RunPhase::Ending;
  // Nothing here may fail back into the trap: the console work below cannot
  // raise, and the text files close through their owners as the run unwinds.
  VirtualScreen& s = ctx.console->screen;
  ProbeVideo(ctx);
  if (ctx.Screen.rows < 2) ctx.Screen.rows = 24;
  s.ResetRegion();
  s.GotoRowColumn(ctx.Screen.rows, 79);
  s.SetColours(7, 0);
  s.WriteLine();
  s.SetCursorVisible(true);
  ctx.console->Shutdown();
  throw RunEnded{exit_status, signal_number};
}

void CheckECode(ProgramContext& ctx) {
  if (ctx.Files.ECode > 0) ReportFileError(ctx);
}

void CancelByUser(ProgramContext& ctx, int exit_status, int signal_number) {
  SetColours(ctx, 15, 0);
  ClearStatusArea(ctx, 7, 23);
  ShowMessageOnRow(ctx, 12, kCancelledText);
  Terminate(ctx, exit_status, signal_number);
}

void HandleInterrupt(ProgramContext& ctx) {
  int signal_number = PendingInterrupt();
  if (ctx.phase == RunPhase::BeforePass) CancelByUser(ctx, 128 + signal_number, signal_number);
  Terminate(ctx, 128 + signal_number, signal_number);
}

namespace {

// Runs `step` and gives the number of the run-time error that ended it, or
// 0. Failures of the language's run-time services count as run-time errors:
// memory as 7, every other as 5.
int16_t RunTimeErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const RunTimeError& error) {
    return error.number;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception&) {
    return kIllegalFunctionCall;
  }
  return 0;
}

}  // namespace

RunEnded RunGuarded(ProgramContext& ctx, const std::function<void()>& body) {
  ctx.trap_installed = true;
  try {
    int16_t number = RunTimeErrorOf([&] {
      body();
      Terminate(ctx, kExitNormal);
    });
    bool log_failed = false;
    while (true) {
      // A failure while the log is written enters the trap again with its
      // own number; one that recurs there, or one before the last error was
      // handled, would loop for ever, so the run ends instead.
      if (!ctx.trap_installed || ctx.trap_unhandled) Terminate(ctx, kExitFailure);
      if (ctx.trap_writing_log) {
        if (log_failed) Terminate(ctx, kExitFailure);
        log_failed = true;
        ctx.trap_writing_log = false;
      }
      number = RunTimeErrorOf([&] { ErrorTrap(ctx, number); });
    }
  } catch (const RunEnded& end) {
    return end;
  }
}

}  // namespace tallyman
