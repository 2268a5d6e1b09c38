// The main sequence of a run.
#include "app/main_sequence.h"

#include "app/amount_dialog.h"
#include "app/record_pass.h"
#include "bbs/bbs_config.h"
#include "bbs/bbs_loading.h"
#include "bbs/security_levels.h"
#include "bbs/user_file.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/operation_menu.h"
#include "ui/screen.h"
#include "ui/tag_screen.h"

namespace tallyman {

// Drives a full-screen run from banner to exit: load the BBS files, tag levels, choose an
// operation, confirm it, then run the record pass. Each step leaves its choices in the shared
// context for later ones and returns how it ended, which is turned here into going on or ending
// the run. The order matters, since nothing is changed until the choices are complete and
// confirmed.
const char kBannerLine1[] = " TALLYMAN version 2.01, for Wildcat 4.x, 3.x BBS user files ";

namespace {

// A Ctrl+C or signal that came while a step worked ends the run between steps.
void CheckInterrupt(ProgramContext& ctx) {
  if (PendingInterrupt() != 0) HandleInterrupt(ctx.run);
}

void ShowStepDone(ProgramContext& ctx, int row, const char* text) {
  SetColours(ctx.out, palette::kDone);
  ShowMessageOnRow(ctx.out, row, text);
}

// Shows why the run ends with nothing to do, and ends it.
[[noreturn]] void EndWithNothingChosen(ProgramContext& ctx, const char* text) {
  ShowMessageOnRow(ctx.out, rows::kOutcome, text);
  Terminate(ctx.run, kExitNormal);
}

}  // namespace

void EndOnStepResult(ProgramContext& ctx, StepResult result) {
  // Only Continue returns. The other cases need no break because their calls end the run.
  switch (result) {
    case StepResult::Continue: return;
    case StepResult::Cancelled: CancelByUser(ctx.run, kExitNormal);
    case StepResult::EndedWithNoChanges: Terminate(ctx.run, kExitNormal);
    case StepResult::Interrupted: HandleInterrupt(ctx.run);
  }
}

void RunMainSequence(ProgramContext& ctx) {
  ctx.run.ErrorLogName = kErrorLogName;
  ctx.session.VersionText = kVersionText;

  ctx.BannerLines[0] = kBannerLine1;
  ctx.BannerLines[1] = " Free sysop utility, shared among Wildcat BBS operators ";
  ctx.BannerLines[2] = " Kept up by the TALLYMAN maintainers";
  PaintBanner(ctx);
  ctx.out.console->Present(true);

  // The configuration, the security levels and the user file, each step
  // shown as it is done.
  ShowMessageOnRow(ctx.out, rows::kHeading, "Reading MAKEWILD.DAT");
  // FallBack lets a WCHOME that leads to no configuration give way to the current directory and
  // the DOS path. The callback runs between the two reads, when BbsName is already known.
  EndOn(ctx.run, LoadBbsFiles(ctx.run, ctx.session, BbsSearch::FallBack, [&] {
    ShowStepDone(ctx, 8, "Reading MAKEWILD.DAT");
    SetColours(ctx.out, palette::kText);
    ShowMessageOnRow(ctx.out, rows::kBbsName, ctx.session.Config.BbsName);
    ShowMessageOnRow(ctx.out, 10, "Reading SECLEVEL.DAT");
    return DoneStep();
  }));
  // Keeps error log entries out of the report file, as is done for MAKEWILD.DAT.
  GuardLog(ctx.run, WorkingFilePath(kReportFileName), kReportFileName);
  ShowStepDone(ctx, 10, "Reading SECLEVEL.DAT");
  if (!Keys(*ctx.out.console).WaitSecondsOrKey(1)) HandleInterrupt(ctx.run);
  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);

  EndOnStepResult(ctx, TagSecurityLevels(ctx));
  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);
  if (ctx.session.Levels.TaggedCount() == 0) {
    SetColours(ctx.out, palette::kText);
    EndWithNothingChosen(ctx, "NO SECURITY LEVELS CHOSEN - EXITING WITH NO CHANGES");
  }

  EndOnStepResult(ctx, ChooseOperation(ctx));
  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);
  if (!ctx.OperationMarked) EndWithNothingChosen(ctx, "NO ACTION CHOSEN - EXITING WITH NO CHANGES");

  // What will be done, the amount, and the sysop's word.
  ShowOperationSummary(ctx);
  if (ctx.Operation.TakesAmount()) EndOnStepResult(ctx, AskAmount(ctx));
  EndOnStepResult(ctx, ConfirmProceed(ctx));
  // Last chance to stop for a signal before the pass starts on the records.
  CheckInterrupt(ctx);

  EndOn(ctx.run, RunRecordPass(ctx));
  // RunRecordPass ignores the result of its closing wait, so a Ctrl+C pressed there is acted on
  // here.
  CheckInterrupt(ctx);

  if (ctx.session.User.handle != 0) {
    const FileResult closed = CloseFile(ctx.run.Files, ctx.session.User.handle);
    // Cleared before a failed close is reported, so the error road does not find a handle that was
    // already given up.
    ctx.session.User.handle = 0;
    if (closed.failed()) ReportFileError(ctx.run, closed);
  }
  Terminate(ctx.run, kExitNormal);
}

RunEnded RunProgram(Console& console, const LockWaits& waits) {
  ProgramContext ctx;
  ctx.out.console = &console;
  ctx.Waits = waits;
  // The context outlives the guarded call, so the trap can still use its run state when a step
  // ends the run from deep inside.
  return RunGuarded(ctx.run, [&] { RunMainSequence(ctx); });
}

}  // namespace tallyman
