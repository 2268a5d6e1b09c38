// The user-record pass.
#include "app/record_pass.h"

#include <memory>

#include "app/amount_dialog.h"
#include "app/balance_report.h"
#include "bbs/user_file.h"
#include "platform/interrupts.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

std::string Fit(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

std::string RecordsUpdatedText(int32_t count) {
  return std::to_string(count) + " user record" + (count == 1 ? " was" : "s were") + " updated.";
}

void CheckECode(ProgramContext& ctx) {
  if (ctx.Files.ECode > 0) ReportFileError(ctx);
}

// Whether a tagged entry's stripped name equals the user's level, byte for byte.
bool LevelIsTagged(const ProgramContext& ctx, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ctx.Levels.tags[i] && names[i] == ctx.UserLevel) return true;
  }
  return false;
}

enum class ChangeResult { Written, Vanished, Interrupted };

// Locks the record, reads it again so that a change another program made
// meanwhile is kept, and writes the new balance back before unlocking.
ChangeResult ChangeRecord(ProgramContext& ctx) {
  const std::string name = ctx.UserName;
  const std::string level = ctx.UserLevel;
  int64_t offset = static_cast<int64_t>(ctx.RecordNumber) * ctx.UserRecordLength;
  LockResult lock = LockRange(ctx.Files, ctx.UserFileHandle, offset, ctx.UserRecordLength, kRecordLockWaitMs);
  if (lock == LockResult::Interrupted) return ChangeResult::Interrupted;
  if (lock == LockResult::Failed) ReportFileError(ctx);

  ChangeResult result = ChangeResult::Vanished;
  if (ReadUserRecord(ctx, ctx.RecordNumber) == UserRecordState::InUse) {
    ReadUserIdentity(ctx);
    if (ctx.UserName == name && ctx.UserLevel == level) {
      int position = BalancePosition(ctx.Config.BbsVersion, ctx.Field);
      PutLong(ctx.Buffer, position, NewBalance(ctx.Kind, GetLong(ctx.Buffer, position), ctx.Amount));
      WriteUserRecord(ctx, ctx.RecordNumber);
      result = ChangeResult::Written;
    }
  }
  UnlockRange(ctx.Files, ctx.UserFileHandle, offset, ctx.UserRecordLength);
  CheckECode(ctx);
  return result;
}

[[noreturn]] void EndInterruptedPass(ProgramContext& ctx, bool report) {
  int signal_number = PendingInterrupt();
  FlushFile(ctx.Files, ctx.UserFileHandle);
  std::string outcome = report ? "TALLYMAN.RPT is not complete." : RecordsUpdatedText(ctx.UpdatedCount);
  ClearStatusArea(ctx, 12, 23);
  GotoRowColumn(ctx, 12, 1);
  SetColours(ctx, 15, 0);
  ShowMessage(ctx, "Operation interrupted - " + outcome);
  ctx.phase = RunPhase::Ending;
  try {
    AppendErrorLogEntry(ctx, {"Record pass interrupted by signal " + std::to_string(signal_number) + " at record " +
                              std::to_string(ctx.RecordNumber) + ": " + outcome});
  } catch (const RunTimeError&) {
    // The screen still says what happened; the log could not be written.
  }
  Terminate(ctx, 128 + signal_number, signal_number);
}

}  // namespace

int32_t NewBalance(OperationKind kind, int32_t old_balance, int32_t amount) {
  switch (kind) {
    case OperationKind::Remove: return 0;
    case OperationKind::Specify: return amount;
    case OperationKind::Increase: {
      int64_t sum = static_cast<int64_t>(old_balance) + amount;
      return sum > kLargestBalance ? kLargestBalance : static_cast<int32_t>(sum);
    }
    case OperationKind::Decrease: {
      int64_t difference = static_cast<int64_t>(old_balance) - amount;
      return difference < 0 ? 0 : static_cast<int32_t>(difference);
    }
  }
  return old_balance;
}

void RunRecordPass(ProgramContext& ctx) {
  const bool report_run = ctx.BalanceOperation == 8;
  ClearStatusArea(ctx, 7, 23);
  std::vector<std::string> names;
  for (const std::string& entry : ctx.Levels.entries) {
    std::string name = entry.size() > 4 ? entry.substr(4) : std::string{};
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  ctx.Levels.entries = names;

  GotoRowColumn(ctx, 8, 1);
  SetColours(ctx, 15, 0);
  ShowMessage(ctx, "Operating on User Records");
  SetColours(ctx, 11, 0);
  GotoRowColumn(ctx, 12, 24);
  WriteText(ctx, " Record Number: ");
  GotoRowColumn(ctx, 14, 24);
  WriteText(ctx, "   User's Name: ");
  GotoRowColumn(ctx, 16, 24);
  WriteText(ctx, "Security Level: ");
  SetColours(ctx, 15, 0);

  OpenUserFile(ctx, report_run);
  std::unique_ptr<TextFile> report;
  if (report_run) report = WriteReportHeader(ctx);
  ctx.RecordNumber = 0;
  ctx.UpdatedCount = 0;
  ctx.phase = RunPhase::InPass;

  while (true) {
    if (PendingInterrupt() != 0) EndInterruptedPass(ctx, report_run);
    ++ctx.RecordNumber;
    UserRecordState state = ReadUserRecord(ctx, ctx.RecordNumber);
    if (state == UserRecordState::EndOfFile) break;
    if (state == UserRecordState::Skipped) continue;
    ReadUserIdentity(ctx);
    if (ctx.UserName.empty()) continue;

    PutText(ctx, std::to_string(ctx.RecordNumber), 0, 12, 40);
    PutText(ctx, Fit(ctx.UserName, 30), 0, 14, 40);
    PutText(ctx, Fit(ctx.UserLevel, 10), 0, 16, 40);
    ctx.console->Present(false);

    // A user matching two tagged entries of one name is taken once.
    if (!LevelIsTagged(ctx, names)) continue;
    if (report_run) {
      WriteReportLine(ctx, *report, ctx.UserName, ctx.UserLevel);
      continue;
    }
    ChangeResult change = ChangeRecord(ctx);
    if (change == ChangeResult::Interrupted) EndInterruptedPass(ctx, false);
    if (change == ChangeResult::Written) ++ctx.UpdatedCount;
  }
  ctx.phase = RunPhase::AfterPass;

  if (report_run) {
    CloseReport(*report);
  } else {
    FlushFile(ctx.Files, ctx.UserFileHandle);
    CheckECode(ctx);
  }
  ClearStatusArea(ctx, 12, 23);
  GotoRowColumn(ctx, 8, 1);
  SetColours(ctx, 11, 0);
  ShowMessage(ctx, "Operating on User Records");
  GotoRowColumn(ctx, 12, 1);
  SetColours(ctx, 15, 0);
  ShowMessage(ctx, report_run ? "Operation is complete, please read TALLYMAN.RPT."
                              : "Operation is complete - " + RecordsUpdatedText(ctx.UpdatedCount));
  WaitSecondsOrKey(ctx, 1);
}

}  // namespace tallyman
