// The record pass: read ahead in blocks, match, lock, re-read, journal,
// change, flush; and the undo, which takes its records from a journal.
#include "core/balance_pass.h"

#include <algorithm>
#include <optional>

#include "bbs/user_file.h"
#include "core/balance_rules.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/host_io.h"

namespace tallyman {
namespace {

// A record to change once it is locked, and what it must hold then: the
// user and level it held when matched, and for an undo the balance the
// journal gave it (put back to `restore`).
struct PendingChange {
  int32_t record;
  std::string name, level;
  BalanceField field;
  bool undo = false;
  int32_t expected = 0, restore = 0;
};

int64_t Offset(const BbsSession& s, int32_t record) { return static_cast<int64_t>(record) * s.UserRecordLength; }

// As many whole records as one transfer of at most 64 KiB holds.
int32_t RecordsPerBlock(const BbsSession& s) { return std::max<int32_t>(1, 65535 / s.UserRecordLength); }

class Pass {
 public:
  Pass(BbsSession& s, const PassRequest& request, PassObserver& observer)
      : s_(s), request_(request), observer_(observer) {}
  void Run();

 private:
  bool Writing() const { return request_.mode == PassMode::Change || request_.mode == PassMode::Undo; }
  void Begin();
  void RefuseUnfitJournal();
  void WalkUserFile();
  void WalkJournal();
  void Finish();
  void InHand(int32_t record, const std::string& name, const std::string& level) {
    s_.RecordInHand = record;
    observer_.RecordInHand(record, name, level);
  }
  std::optional<int32_t> Decide(const PendingChange& change, bool same_user, int32_t now) const;
  void Journal(const BalanceChange& made);
  void ChangeLockedRecords(std::size_t from, std::size_t to);
  LockResult WaitForRecord(const PendingChange& change);
  bool ApplyPendingChanges();
  [[noreturn]] void EndInterrupted();

  BbsSession& s_;
  const PassRequest& request_;
  PassObserver& observer_;
  std::vector<PendingChange> pending_;
  UndoJournalWriter journal_;
  std::string saved_context_;
};

// The new balance for a record that is locked and read again, or nothing
// when it is to be left alone.
std::optional<int32_t> Pass::Decide(const PendingChange& change, bool same_user, int32_t now) const {
  if (!same_user) return std::nullopt;
  if (!change.undo) return NewBalance(request_.kind, now, request_.amount);
  if (now != change.expected) return std::nullopt;
  return change.restore;
}

// The journal is created with the first change, so that a run that changes
// nothing leaves the journal of the run before it.
void Pass::Journal(const BalanceChange& made) {
  if (request_.journal.empty()) return;
  if (!journal_.is_open()) {
    saved_context_ = s_.ErrorContext;
    s_.ErrorContext = "ERROR writing " + request_.journal;
    JournalHeader header;
    header.user_file = MapDosPath(s_.UserFilePath).path;
    header.record_length = s_.UserRecordLength;
    header.bbs_version = s_.Config.BbsVersion;
    header.operation = request_.mode == PassMode::Undo ? "undo" : OperationWord(request_.kind);
    header.field = made.field;
    header.amount = request_.mode == PassMode::Undo ? 0 : request_.amount;
    LocalDateTime t = s_.roads->Now();
    char time[32];
    std::snprintf(time, sizeof time, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    header.time = time;
    journal_.Create(request_.journal, header);
  }
  journal_.Append({{made.record, made.field, made.old_balance, made.new_balance, made.name, made.level}});
}

// Changes pending[from, to), whose records are all locked: their span is
// read again fresh in one block, so that a change another program made
// meanwhile is kept, and each record that still holds what it held is
// journaled, given its new balance and written back, then unlocked.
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
  for (std::size_t i = from; i < to; ++i) {
    const PendingChange& change = pending_[i];
    const int position = BalancePosition(s_.Config.BbsVersion, change.field);
    std::size_t at = static_cast<std::size_t>(change.record - first) * length;
    bool whole = at + length <= count;
    if (whole) std::copy_n(fresh.begin() + static_cast<std::ptrdiff_t>(at), length, s_.Buffer.begin());
    if (whole) ReadUserIdentity(s_);
    bool in_use = whole && GetLong(s_.Buffer, 1) == 0;
    bool same_user = in_use && s_.UserName == change.name && s_.UserLevel == change.level;
    int32_t now = whole ? GetLong(s_.Buffer, position) : 0;
    std::optional<int32_t> next = Decide(change, same_user, now);
    if (next) {
      BalanceChange made{change.record, change.name, change.level, change.field, now, *next};
      InHand(change.record, change.name, change.level);
      Journal(made);
      observer_.ChangeStarting(made);
      PutLong(s_.Buffer, position, made.new_balance);
      uint16_t written = static_cast<uint16_t>(length);
      TransferBlock(s_.Files, s_.UserFileHandle, 1, Offset(s_, change.record), s_.Buffer.data(), written);
      if (s_.Files.ECode > 0) {
        // A record whose balance did not reach the file is not in the
        // journal. A refused write keeps the count asked; a short one gives
        // the bytes it moved.
        bool refused = written == static_cast<uint16_t>(length);
        if (refused || written < position + 3) journal_.TakeBack(1);
        ReportFileError(s_);
      }
      ++s_.UpdatedCount;
      observer_.RecordChanged(made);
    } else {
      observer_.RecordLeftAlone({change.record, change.name, change.level, change.field, change.expected, in_use,
                                 in_use ? s_.UserName : std::string{}, in_use ? s_.UserLevel : std::string{}, now});
    }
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
  std::string flush_failure;
  std::vector<std::string> more;
  if (Writing()) {
    FlushFile(s_.Files, s_.UserFileHandle);
    // The records written may not be on the disk: that must be said.
    if (int16_t code = s_.Files.ECode; code > 0) {
      flush_failure = std::string(kUserFileName) + " was not flushed to the disk: " + ECodeMeaning(code);
      more = {" ++ ECode: " + NumberText(code), flush_failure};
    }
    if (!journal_.Flush()) {
      std::string journal = request_.journal + " was not flushed to the disk";
      flush_failure = flush_failure.empty() ? journal : flush_failure + "; " + journal;
      more.push_back(journal);
    }
  }
  const bool reading_only = request_.mode == PassMode::Report;
  std::string outcome = reading_only ? request_.report_name + " is not complete." : RecordsUpdatedText(s_.UpdatedCount);
  std::vector<std::string> lines = {"Record pass interrupted by signal " + std::to_string(signal_number) +
                                    " at record " + std::to_string(s_.RecordNumber) + ": " + outcome};
  lines.insert(lines.end(), more.begin(), more.end());
  s_.roads->ShowInterrupted(s_, outcome, flush_failure);
  s_.phase = RunPhase::Ending;
  try {
    AppendErrorLogEntry(s_, lines);
  } catch (const RunTimeError&) {
    // What was shown still says what happened; the log could not be written.
  }
  Terminate(s_, 128 + signal_number, signal_number);
}

// A journal of another file, record length or version, or with a record the
// user file no longer has, ends the run before anything is written.
void Pass::RefuseUnfitJournal() {
  const JournalHeader& header = request_.undo_header;
  std::string reason;
  const std::string here = MapDosPath(s_.UserFilePath).path;
  FileIdentity named, journaled;
  bool same_file = header.user_file == here ||
                   (HostStatIdentity(here, named) == 0 && HostStatIdentity(header.user_file, journaled) == 0 &&
                    named == journaled);
  if (!same_file) {
    reason = "it is the journal of " + header.user_file + ", not of " + here;
  } else if (header.record_length != s_.UserRecordLength) {
    reason = "its record length " + std::to_string(header.record_length) + " is not the user file's " +
             std::to_string(s_.UserRecordLength);
  } else if (header.bbs_version != s_.Config.BbsVersion) {
    reason = "it is of BBS version " + std::to_string(header.bbs_version) + ", the user file of version " +
             std::to_string(s_.Config.BbsVersion);
  } else {
    for (const JournalEntry& entry : request_.undo_entries) {
      if (Offset(s_, entry.record) + s_.UserRecordLength > s_.UserFileSize) {
        reason = "the user file is now shorter than its record " + std::to_string(entry.record);
        break;
      }
    }
  }
  if (reason.empty()) return;
  s_.FatalMessage = "Undo refused: " + reason;
  ErrorTrap(s_, 0);
}

void Pass::Begin() {
  OpenUserFile(s_, !Writing());
  if (request_.mode == PassMode::Undo || request_.mode == PassMode::UndoDryRun) RefuseUnfitJournal();
  s_.RecordNumber = 0;
  s_.RecordInHand = 0;
  s_.UpdatedCount = 0;
  s_.PassLocking = false;
  observer_.PassBegins(s_, s_.UserFileSize / s_.UserRecordLength);
  s_.phase = RunPhase::InPass;
}

void Pass::WalkUserFile() {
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
    } else if (request_.mode == PassMode::Change) {
      pending_.push_back({s_.RecordNumber, s_.UserName, s_.UserLevel, request_.field});
    }
  }
  if (!ApplyPendingChanges()) EndInterrupted();
}

// The journal's records in file order, changed a read-ahead block at a time
// (or, in a dry run, read and checked without locks).
void Pass::WalkJournal() {
  std::vector<JournalEntry> entries = request_.undo_entries;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const JournalEntry& a, const JournalEntry& b) { return a.record < b.record; });
  const int32_t block = RecordsPerBlock(s_);
  for (const JournalEntry& entry : entries) {
    if (PendingInterrupt() != 0) EndInterrupted();
    s_.RecordNumber = entry.record;
    PendingChange change{entry.record, entry.name, entry.level, entry.field, true, entry.new_balance, entry.old_balance};
    if (request_.mode == PassMode::UndoDryRun) {
      InHand(entry.record, entry.name, entry.level);
      UserRecordState state = ReadUserRecord(s_, entry.record);
      bool in_use = state == UserRecordState::InUse;
      if (state != UserRecordState::EndOfFile) ReadUserIdentity(s_);
      int32_t now = state == UserRecordState::EndOfFile ? 0 : GetLong(s_.Buffer, BalancePosition(s_.Config.BbsVersion, entry.field));
      bool same_user = in_use && s_.UserName == entry.name && s_.UserLevel == entry.level;
      if (std::optional<int32_t> next = Decide(change, same_user, now)) {
        observer_.ChangePlanned({entry.record, entry.name, entry.level, entry.field, now, *next});
      } else {
        observer_.RecordLeftAlone({entry.record, entry.name, entry.level, entry.field, entry.new_balance, in_use,
                                   in_use ? s_.UserName : std::string{}, in_use ? s_.UserLevel : std::string{}, now});
      }
      continue;
    }
    if (!pending_.empty() && entry.record - pending_.front().record >= block && !ApplyPendingChanges()) {
      EndInterrupted();
    }
    pending_.push_back(std::move(change));
  }
  if (!ApplyPendingChanges()) EndInterrupted();
}

void Pass::Finish() {
  s_.phase = RunPhase::AfterPass;
  if (!Writing()) return;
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
  if (journal_.is_open()) {
    journal_.Complete(s_.UpdatedCount);
    s_.ErrorContext = saved_context_;
  }
}

void Pass::Run() {
  Begin();
  if (request_.mode == PassMode::Undo || request_.mode == PassMode::UndoDryRun) {
    WalkJournal();
  } else {
    WalkUserFile();
  }
  Finish();
}

}  // namespace

void RunBalancePass(BbsSession& session, const PassRequest& request, PassObserver& observer) {
  Pass(session, request, observer).Run();
}

}  // namespace tallyman
