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

// Whether a tagged entry's stripped name equals the user's level, byte for byte.
bool LevelIsTagged(const ProgramContext& ctx, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ctx.Levels.tags[i] && names[i] == ctx.UserLevel) return true;
  }
  return false;
}

// A record of the current read-ahead window that matched, and the user it held.
struct PendingChange {
  int32_t record;
  std::string name, level;
};

int64_t Offset(const ProgramContext& ctx, int32_t record) {
  return static_cast<int64_t>(record) * ctx.UserRecordLength;
}

// The progress fields show the record the pass has in hand: the one read, or
// the one being changed, waited for or failing.
void ShowRecordInHand(ProgramContext& ctx, int32_t record, const std::string& name, const std::string& level) {
  ctx.RecordInHand = record;
  PutText(ctx, PadOrCut(std::to_string(record), 11), 0, 12, 40);
  PutText(ctx, PadOrCut(name, 30), 0, 14, 40);
  PutText(ctx, PadOrCut(level, 10), 0, 16, 40);
}

// Changes pending[from, to), whose records are all locked: their span is
// read again fresh in one block, so that a change another program made
// meanwhile is kept, and each record that still holds its user gets the new
// balance and is written back, then unlocked.
void ChangeLockedRecords(ProgramContext& ctx, const std::vector<PendingChange>& pending, std::size_t from,
                         std::size_t to) {
  const int32_t length = ctx.UserRecordLength;
  const int32_t first = pending[from].record;
  std::vector<uint8_t>& fresh = ctx.UserReadAhead.bytes;
  fresh.resize(static_cast<std::size_t>(pending[to - 1].record - first + 1) * length);
  uint16_t count = static_cast<uint16_t>(fresh.size());
  ShowRecordInHand(ctx, first, pending[from].name, pending[from].level);
  TransferBlock(ctx.Files, ctx.UserFileHandle, 0, Offset(ctx, first), fresh.data(), count);
  CheckECode(ctx);
  ctx.UserReadAhead.count = 0;  // the window's bytes are gone
  const int position = BalancePosition(ctx.Config.BbsVersion, ctx.Field);
  for (std::size_t i = from; i < to; ++i) {
    const PendingChange& change = pending[i];
    std::size_t at = static_cast<std::size_t>(change.record - first) * length;
    if (at + length <= count) {
      std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(at), length, ctx.Buffer.begin());
      ReadUserIdentity(ctx);
      if (GetLong(ctx.Buffer, 1) == 0 && ctx.UserName == change.name && ctx.UserLevel == change.level) {
        ShowRecordInHand(ctx, change.record, change.name, change.level);
        PutLong(ctx.Buffer, position, NewBalance(ctx.Kind, GetLong(ctx.Buffer, position), ctx.Amount));
        WriteUserRecord(ctx, change.record);
        ++ctx.UpdatedCount;
      }
    }
    UnlockRange(ctx.Files, ctx.UserFileHandle, Offset(ctx, change.record), length);
    CheckECode(ctx);
  }
}

// Waits for a record another program holds, with the waiting line on row 20
// drawn at once; it goes when the wait ends.
LockResult WaitForRecord(ProgramContext& ctx, const PendingChange& change) {
  ShowRecordInHand(ctx, change.record, change.name, change.level);
  ShowMessageOnRow(ctx, 20, "Waiting for record " + std::to_string(change.record) + ", locked by another program");
  ctx.console->Present(true);
  LockResult lock = LockRange(ctx.Files, ctx.UserFileHandle, Offset(ctx, change.record), ctx.UserRecordLength,
                              kRecordLockWaitMs);
  int16_t code = ctx.Files.ECode;
  ClearStatusArea(ctx, 20, 20);
  ctx.Files.ECode = code;
  return lock;
}

// Changes the pending records in file order, each under a lock on exactly
// that record. Runs of records whose locks are free at once are changed
// together; a record another program holds is waited for alone, with no
// other lock held meanwhile. False when an interruption came first; the
// records not yet begun stay as they were.
bool ApplyPendingChanges(ProgramContext& ctx, std::vector<PendingChange>& pending) {
  const int32_t length = ctx.UserRecordLength;
  ctx.PassLocking = ctx.PassLocking || !pending.empty();
  std::size_t i = 0;
  while (i < pending.size()) {
    if (PendingInterrupt() != 0) return false;
    std::size_t j = i;
    while (j < pending.size()) {
      LockResult lock = LockRange(ctx.Files, ctx.UserFileHandle, Offset(ctx, pending[j].record), length, 0);
      if (lock == LockResult::Locked) {
        ++j;
        continue;
      }
      // A signal during a refused try takes the interrupted road; the records
      // already locked are changed first, the rest not begun.
      if (lock == LockResult::Interrupted) {
        if (j > i) break;
        ctx.RecordNumber = pending[i].record;
        return false;
      }
      if (ctx.Files.ECode != ecode::kLockViolation) {
        ShowRecordInHand(ctx, pending[j].record, pending[j].name, pending[j].level);
        ReportFileError(ctx);
      }
      break;
    }
    if (j == i) {
      LockResult lock = WaitForRecord(ctx, pending[i]);
      if (lock == LockResult::Interrupted) {
        ctx.RecordNumber = pending[i].record;
        return false;
      }
      if (lock == LockResult::Failed) ReportFileError(ctx);
      j = i + 1;
    }
    ChangeLockedRecords(ctx, pending, i, j);
    i = j;
  }
  pending.clear();
  return true;
}

[[noreturn]] void EndInterruptedPass(ProgramContext& ctx, bool report) {
  int signal_number = PendingInterrupt();
  FlushFile(ctx.Files, ctx.UserFileHandle);
  const int16_t flush_code = ctx.Files.ECode;
  std::string outcome = report ? "TALLYMAN.RPT is not complete." : RecordsUpdatedText(ctx.UpdatedCount);
  ClearStatusArea(ctx, 12, 23);
  GotoRowColumn(ctx, 12, 1);
  SetColours(ctx, 15, 0);
  ShowMessage(ctx, "Operation interrupted - " + outcome);
  std::vector<std::string> lines = {"Record pass interrupted by signal " + std::to_string(signal_number) +
                                    " at record " + std::to_string(ctx.RecordNumber) + ": " + outcome};
  // The records written may not be on the disk: that must be said.
  if (flush_code > 0) {
    std::string failed = std::string(kUserFileName) + " was not flushed to the disk: " + ECodeMeaning(flush_code);
    ShowMessageOnRow(ctx, 14, failed);
    lines.push_back(" ++ ECode: " + NumberText(flush_code));
    lines.push_back(failed);
  }
  ctx.phase = RunPhase::Ending;
  try {
    AppendErrorLogEntry(ctx, lines);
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
  // While the report is open, a trap names it as the file at fault.
  const std::string context = ctx.ErrorContext;
  if (report_run) {
    ctx.ErrorContext = "ERROR writing TALLYMAN.RPT";
    report = WriteReportHeader(ctx);
  }
  ctx.RecordNumber = 0;
  ctx.RecordInHand = 0;
  ctx.UpdatedCount = 0;
  ctx.PassLocking = false;
  ctx.phase = RunPhase::InPass;

  std::vector<PendingChange> pending;
  while (true) {
    if (PendingInterrupt() != 0) EndInterruptedPass(ctx, report_run);
    ++ctx.RecordNumber;
    // The matches of a window are changed before the next window is read.
    if (!pending.empty() && !InReadAheadWindow(ctx, ctx.RecordNumber) && !ApplyPendingChanges(ctx, pending)) {
      EndInterruptedPass(ctx, false);
    }
    // A record read from the disk shows its number even if the read fails.
    if (!InReadAheadWindow(ctx, ctx.RecordNumber)) ShowRecordInHand(ctx, ctx.RecordNumber, {}, {});
    UserRecordState state = ReadUserRecord(ctx, ctx.RecordNumber);
    if (state == UserRecordState::EndOfFile) break;
    if (state == UserRecordState::Skipped) continue;
    ReadUserIdentity(ctx);
    if (ctx.UserName.empty()) continue;

    ShowRecordInHand(ctx, ctx.RecordNumber, ctx.UserName, ctx.UserLevel);
    ctx.console->Present(false);

    // A user matching two tagged entries of one name is taken once.
    if (!LevelIsTagged(ctx, names)) continue;
    if (report_run) {
      WriteReportLine(ctx, *report, ctx.UserName, ctx.UserLevel);
    } else {
      pending.push_back({ctx.RecordNumber, ctx.UserName, ctx.UserLevel});
    }
  }
  if (!ApplyPendingChanges(ctx, pending)) EndInterruptedPass(ctx, false);
  ctx.phase = RunPhase::AfterPass;

  if (report_run) {
    CloseReport(*report);
    ctx.ErrorContext = context;
  } else {
    FlushFile(ctx.Files, ctx.UserFileHandle);
    CheckECode(ctx);
    // Changes to a file that another program removed or replaced meanwhile
    // reach nobody: that is a failure, never "complete".
    bool same = true;
    CheckFileAtPath(ctx.Files, ctx.UserFileHandle, ctx.UserFilePath, same);
    CheckECode(ctx);
    if (!same) {
      ctx.FatalMessage = std::string(kUserFileName) + " was removed or replaced during the pass - changes lost";
      ErrorTrap(ctx, 0);
    }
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
