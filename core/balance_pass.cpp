// The record pass: read ahead in blocks, match, lock, re-read, change, flush.
#include "core/balance_pass.h"

#include <algorithm>

#include "bbs/user_file.h"
#include "core/balance_rules.h"
#include "platform/interrupts.h"
#include "sys/error_trap.h"

namespace tallyman {
namespace {

// A record of the current read-ahead window that matched, and the user it held.
struct PendingChange {
  int32_t record;
  std::string name, level;
};

int64_t Offset(const BbsSession& s, int32_t record) { return static_cast<int64_t>(record) * s.UserRecordLength; }

class Pass {
 public:
  Pass(BbsSession& s, const PassRequest& request, PassObserver& observer)
      : s_(s), request_(request), observer_(observer) {}
  void Run();

 private:
  void InHand(int32_t record, const std::string& name, const std::string& level) {
    s_.RecordInHand = record;
    observer_.RecordInHand(record, name, level);
  }
  void ChangeLockedRecords(std::size_t from, std::size_t to);
  LockResult WaitForRecord(const PendingChange& change);
  bool ApplyPendingChanges();
  [[noreturn]] void EndInterrupted();

  BbsSession& s_;
  const PassRequest& request_;
  PassObserver& observer_;
  std::vector<PendingChange> pending_;
};

// Changes pending[from, to), whose records are all locked: their span is
// read again fresh in one block, so that a change another program made
// meanwhile is kept, and each record that still holds its user gets the new
// balance and is written back, then unlocked.
void Pass::ChangeLockedRecords(std::size_t from, std::size_t to) {
  const int32_t length = s_.UserRecordLength;
  const int32_t first = pending_[from].record;
  std::vector<uint8_t>& fresh = s_.UserReadAhead.bytes;
  fresh.resize(static_cast<std::size_t>(pending_[to - 1].record - first + 1) * length);
  uint16_t count = static_cast<uint16_t>(fresh.size());
  InHand(first, pending_[from].name, pending_[from].level);
  TransferBlock(s_.Files, s_.UserFileHandle, 0, Offset(s_, first), fresh.data(), count);
  CheckECode(s_);
  s_.UserReadAhead.count = 0;  // the window's bytes are gone
  const int position = BalancePosition(s_.Config.BbsVersion, request_.field);
  for (std::size_t i = from; i < to; ++i) {
    const PendingChange& change = pending_[i];
    std::size_t at = static_cast<std::size_t>(change.record - first) * length;
    bool changed = false;
    if (at + length <= count) {
      std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(at), length, s_.Buffer.begin());
      ReadUserIdentity(s_);
      if (GetLong(s_.Buffer, 1) == 0 && s_.UserName == change.name && s_.UserLevel == change.level) {
        InHand(change.record, change.name, change.level);
        int32_t old_balance = GetLong(s_.Buffer, position);
        BalanceChange made{change.record, change.name, change.level, request_.field, old_balance,
                           NewBalance(request_.kind, old_balance, request_.amount)};
        observer_.ChangeStarting(made);
        PutLong(s_.Buffer, position, made.new_balance);
        WriteUserRecord(s_, change.record);
        ++s_.UpdatedCount;
        observer_.RecordChanged(made);
        changed = true;
      }
    }
    if (!changed) observer_.RecordSkipped(change.record);
    UnlockRange(s_.Files, s_.UserFileHandle, Offset(s_, change.record), length);
    CheckECode(s_);
  }
}

// Waits for a record another program holds; the observer hears when the
// wait begins and ends.
LockResult Pass::WaitForRecord(const PendingChange& change) {
  InHand(change.record, change.name, change.level);
  observer_.WaitBegins(change.record);
  LockResult lock =
      LockRange(s_.Files, s_.UserFileHandle, Offset(s_, change.record), s_.UserRecordLength, kRecordLockWaitMs);
  int16_t code = s_.Files.ECode;
  observer_.WaitEnds(change.record);
  s_.Files.ECode = code;
  return lock;
}

// Changes the pending records in file order, each under a lock on exactly
// that record. Runs of records whose locks are free at once are changed
// together; a record another program holds is waited for alone, with no
// other lock held meanwhile. False when an interruption came first; the
// records not yet begun stay as they were.
bool Pass::ApplyPendingChanges() {
  const int32_t length = s_.UserRecordLength;
  s_.PassLocking = s_.PassLocking || !pending_.empty();
  std::size_t i = 0;
  while (i < pending_.size()) {
    if (PendingInterrupt() != 0) return false;
    std::size_t j = i;
    while (j < pending_.size()) {
      LockResult lock = LockRange(s_.Files, s_.UserFileHandle, Offset(s_, pending_[j].record), length, 0);
      if (lock == LockResult::Locked) {
        ++j;
        continue;
      }
      // A signal during a refused try takes the interrupted road; the records
      // already locked are changed first, the rest not begun.
      if (lock == LockResult::Interrupted) {
        if (j > i) break;
        s_.RecordNumber = pending_[i].record;
        return false;
      }
      if (s_.Files.ECode != ecode::kLockViolation) {
        InHand(pending_[j].record, pending_[j].name, pending_[j].level);
        ReportFileError(s_);
      }
      break;
    }
    if (j == i) {
      LockResult lock = WaitForRecord(pending_[i]);
      if (lock == LockResult::Interrupted) {
        s_.RecordNumber = pending_[i].record;
        return false;
      }
      if (lock == LockResult::Failed) ReportFileError(s_);
      j = i + 1;
    }
    ChangeLockedRecords(i, j);
    i = j;
  }
  pending_.clear();
  return true;
}

void Pass::EndInterrupted() {
  int signal_number = PendingInterrupt();
  int16_t flush_code = 0;
  if (request_.mode == PassMode::Change) {
    FlushFile(s_.Files, s_.UserFileHandle);
    flush_code = s_.Files.ECode;
  }
  std::string outcome = request_.mode == PassMode::Report ? request_.report_name + " is not complete."
                                                          : RecordsUpdatedText(s_.UpdatedCount);
  std::vector<std::string> lines = {"Record pass interrupted by signal " + std::to_string(signal_number) +
                                    " at record " + std::to_string(s_.RecordNumber) + ": " + outcome};
  // The records written may not be on the disk: that must be said.
  std::string flush_failure;
  if (flush_code > 0) {
    flush_failure = std::string(kUserFileName) + " was not flushed to the disk: " + ECodeMeaning(flush_code);
    lines.push_back(" ++ ECode: " + NumberText(flush_code));
    lines.push_back(flush_failure);
  }
  s_.roads->ShowInterrupted(s_, outcome, flush_failure);
  s_.phase = RunPhase::Ending;
  try {
    AppendErrorLogEntry(s_, lines);
  } catch (const RunTimeError&) {
    // What was shown still says what happened; the log could not be written.
  }
  Terminate(s_, 128 + signal_number, signal_number);
}

void Pass::Run() {
  const bool changing = request_.mode == PassMode::Change;
  OpenUserFile(s_, !changing);
  s_.RecordNumber = 0;
  s_.RecordInHand = 0;
  s_.UpdatedCount = 0;
  s_.PassLocking = false;
  observer_.PassBegins(s_, s_.UserFileSize / s_.UserRecordLength);
  s_.phase = RunPhase::InPass;

  const int version = s_.Config.BbsVersion;
  while (true) {
    if (PendingInterrupt() != 0) EndInterrupted();
    ++s_.RecordNumber;
    // The matches of a window are changed before the next window is read.
    if (!pending_.empty() && !InReadAheadWindow(s_, s_.RecordNumber) && !ApplyPendingChanges()) EndInterrupted();
    // A record read from the disk is in hand even if the read fails.
    if (!InReadAheadWindow(s_, s_.RecordNumber)) InHand(s_.RecordNumber, {}, {});
    UserRecordState state = ReadUserRecord(s_, s_.RecordNumber);
    if (state == UserRecordState::EndOfFile) break;
    if (state == UserRecordState::Skipped) continue;
    ReadUserIdentity(s_);
    if (s_.UserName.empty()) continue;
    s_.RecordInHand = s_.RecordNumber;
    observer_.RecordRead(s_.RecordNumber, s_.UserName, s_.UserLevel);

    if (!LevelSelected(request_.levels, s_.UserLevel)) continue;
    observer_.RecordMatched({s_.RecordNumber, s_.UserName, s_.UserLevel,
                             GetLong(s_.Buffer, BalancePosition(version, BalanceField::Account)),
                             GetLong(s_.Buffer, BalancePosition(version, BalanceField::Netmail))});
    if (request_.mode == PassMode::DryRun) {
      int32_t old_balance = GetLong(s_.Buffer, BalancePosition(version, request_.field));
      observer_.ChangePlanned({s_.RecordNumber, s_.UserName, s_.UserLevel, request_.field, old_balance,
                               NewBalance(request_.kind, old_balance, request_.amount)});
    } else if (changing) {
      pending_.push_back({s_.RecordNumber, s_.UserName, s_.UserLevel});
    }
  }
  if (!ApplyPendingChanges()) EndInterrupted();
  s_.phase = RunPhase::AfterPass;
  if (!changing) return;

  FlushFile(s_.Files, s_.UserFileHandle);
  CheckECode(s_);
  // Changes to a file that another program removed or replaced meanwhile
  // reach nobody: that is a failure, never "complete".
  bool same = true;
  CheckFileAtPath(s_.Files, s_.UserFileHandle, s_.UserFilePath, same);
  CheckECode(s_);
  if (!same) {
    s_.FatalMessage = std::string(kUserFileName) + " was removed or replaced during the pass - changes lost";
    ErrorTrap(s_, 0);
  }
}

}  // namespace

void RunBalancePass(BbsSession& session, const PassRequest& request, PassObserver& observer) {
  Pass(session, request, observer).Run();
}

}  // namespace tallyman
