// The record pass: read ahead in blocks and match; for a change or an undo,
// the whole plan journaled and on the disk first, then each record locked,
// read again, compared with its plan and stored; flushed; and the undo,
// which takes its records from a journal.
#include "core/balance_pass.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "bbs/user_file.h"
#include "core/balance_rules.h"
#include "core/open_elsewhere.h"
#include "platform/cp437.h"
#include "platform/interrupts.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_format.h"
#include "platform/host.h"

namespace tallyman {
namespace {

// A record of the plan to store once it is locked, and what it must hold
// then: the user and level it held when planned, and the balance `from`,
// which becomes `to`.
struct PendingChange {
  int32_t record;
  std::string name, level;
  BalanceField field;
  int32_t from = 0, to = 0;
  // The journal undone marked the record torn: its field may hold bytes of both.
  bool torn = false;
  // For an undo of a record its run decided again: the balance from before
  // that run, which leaves it as it was too.
  std::optional<int32_t> before_run;
};

// What a record read again holds, against what its pending change expects.
struct RecordNow {
  bool in_use = false;
  bool same_user = false;  // the user and level it held when matched
  int32_t balance = 0;     // of the pending change's field
  std::string_view name, level;
  const uint8_t* field = nullptr;  // the field's bytes, in the block read
};

RecordNow Examine(const PendingChange& change, const uint8_t* record, int bbs_version) {
  if (!record) return {};
  UserRecordView view{record, bbs_version};
  RecordNow found{view.in_use(), false, view.balance(change.field), view.name(), view.level(),
              record + BalancePosition(bbs_version, change.field) - 1};
  found.same_user = found.in_use && found.name == change.name && found.level == change.level;
  return found;
}

// For a torn record: whether each byte of its field is the old or the new
// balance's.
bool BytesOfEither(const PendingChange& change, const uint8_t* field) {
  uint8_t from[kBalanceBytes], to[kBalanceBytes];
  SetLongAt(from, 1, change.from);
  SetLongAt(to, 1, change.to);
  for (int i = 0; i < kBalanceBytes; ++i) {
    if (field[i] != from[i] && field[i] != to[i]) return false;
  }
  return true;
}

// How each record of a plan is decided once it is read again, fixed before
// the store step begins: a change decides a record whose balance another
// program changed since the plan again, by its own operation; an undo
// leaves it alone, unless it is the record the journal undone marked torn
// and holds bytes of either balance.
struct StoreRule {
  bool decide_again = false;
  // A record found already as the run leaves it is journaled as left as it
  // is (an again left line), so that the journal lists only what was
  // written. A run that finishes a stopped one plans such records all the
  // same, since its plan stands for the whole chain: its reader takes a
  // left line that holds the plan's new balance as the chain's record,
  // which its undo puts back and its history row does not count.
  bool plan_already = false;
  OperationKind kind = OperationKind::Remove;
  int32_t amount = 0;
  int32_t torn_record = 0;
};

// What becomes of a record read again under its lock: stored as planned,
// decided again (another program changed its balance since the plan),
// already as the run leaves it (it holds the balance it would get), or
// left alone.
enum class Verdict { Change, Again, AlreadyAsItWas, LeaveAlone };

LeftAlone LeftAloneAs(const PendingChange& change, const RecordNow& found) {
  return {change.record, change.name, change.level, change.field, change.from, found.in_use,
          found.in_use ? std::string(found.name) : std::string{}, found.in_use ? std::string(found.level) : std::string{},
          found.balance};
}

// A change decided under the lock, before it is written.
struct PlannedChange {
  std::size_t at;  // of the record in the block read under the lock
  int position;    // of its balance field
  BalanceChange change;
};

// How often a read refused by another program's mandatory lock is tried again.
constexpr int kReadRetryMs = 10;
// How often a lease is tried again while another program has the file open.
constexpr int kCloseRetryMs = 100;

class Pass {
 public:
  Pass(RunState& run, BbsSession& s, const PassRequest& request, PassObserver& observer)
      : run_(run), s_(s), request_(request), observer_(observer), files_(run.Files.files), locks_(run.Files.locks),
        clock_(run.Files.clock) {}
  Outcome Run();

 private:
  bool Writing() const { return request_.use == PlanUse::Store; }
  bool FromJournal() const { return request_.undo != nullptr; }
  // Each step gives Done to go on; any other outcome ends the pass as it is,
  // and Run returns it.
  [[nodiscard]] Outcome Steps();
  [[nodiscard]] Outcome Begin();
  [[nodiscard]] Outcome RefuseUnfitJournal();
  [[nodiscard]] Outcome WalkUserFile();
  [[nodiscard]] Outcome WalkUndoneJournal();
  [[nodiscard]] Outcome PlaceJournal();
  [[nodiscard]] Outcome ApplyPlan();
  [[nodiscard]] Outcome Finish();
  void InHand(int32_t record, const std::string& name, const std::string& level) {
    run_.Pass.in_hand = record;
    observer_.RecordInHand(record, name, level);
  }
  static Verdict Decide(const StoreRule& rule, const PendingChange& change, const RecordNow& found, int32_t& next);
  bool BeyondTheEnd(int32_t record);
  std::optional<int32_t> BeforeRun(int32_t record) const {
    auto at = std::lower_bound(before_run_.begin(), before_run_.end(), std::pair<int32_t, int32_t>{record, INT32_MIN});
    if (at == before_run_.end() || at->first != record) return std::nullopt;
    return at->second;
  }
  [[nodiscard]] Outcome OpenJournal();
  JournalHeader NewJournalHeader();
  // The steps taken at each record give nothing while the pass goes on,
  // so that going on costs no outcome.
  [[nodiscard]] std::optional<Outcome> AddPlan(int32_t record, BalanceField field, int32_t from, int32_t to,
                                               const std::string& name, const std::string& level);
  std::size_t WriteFields(const std::vector<PlannedChange>& planned, int64_t block_offset, int64_t span_end);
  std::size_t StopAt(const std::vector<PlannedChange>& planned, std::size_t i, bool part, int64_t field);
  [[nodiscard]] Outcome EndFieldWriteFailed(const PlannedChange& failed, const FileResult& fault);
  [[nodiscard]] Outcome EndCutShort(int32_t missing);
  [[nodiscard]] std::optional<Outcome> CheckOutput();
  [[nodiscard]] Outcome EndOutputFailed(const Outcome& failed);
  // The ends of a pass: a file service's error, a failure in words.
  [[nodiscard]] Outcome FileFailed(const FileResult& fault) {
    fault_ = fault;
    Outcome failed = Outcome::Of(Outcome::End::FileError);
    failed.fault = fault;
    return failed;
  }
  // The message in words and host paths (UTF-8), kept as messages are, in
  // code page 437.
  [[nodiscard]] Outcome Fail(const std::string& message) {
    message_ = message;
    Outcome failed = Outcome::Of(Outcome::End::Failed);
    failed.message = HostTextAsCp437(message);
    return failed;
  }
  [[nodiscard]] Outcome CheckFile(const FileResult& result) { return result.failed() ? FileFailed(result) : Outcome{}; }
  // The journal's own failure, a run-time error: its message says which journal.
  [[nodiscard]] Outcome Journaled(Outcome written) {
    if (written.done()) return written;
    message_ = "ERROR writing " + request_.journal;
    written.message = message_;
    return written;
  }
  [[nodiscard]] std::optional<Outcome> Journaled(std::optional<Outcome> written) {
    if (written) return Journaled(*written);
    return written;
  }
  std::string StopReason(int signal_number) const;
  int32_t StopRecord() const { return cut_at_ >= 0 ? std::min(begun_, cut_at_) : begun_; }
  [[nodiscard]] Outcome ChangeLockedRecords(std::size_t from, std::size_t to);
  [[nodiscard]] Outcome ReadLockedSpan(std::size_t from, std::size_t to, std::size_t span, std::size_t& count,
                                       const uint8_t*& records);
  LockResult WaitForRecord(const PendingChange& change, FileResult& fault);
  [[nodiscard]] std::optional<Outcome> ReadAheadAt(int32_t record, const uint8_t*& bytes);
  [[nodiscard]] Outcome ApplyPendingChanges();
  [[nodiscard]] Outcome EndInterrupted();
  [[nodiscard]] Outcome HoldUntilClosed();
  // `held_now` gives nothing while the file is not held yet, Done once it
  // is, or the end of the pass.
  [[nodiscard]] Outcome WaitUntilClosed(const std::function<std::optional<Outcome>()>& held_now);
  [[nodiscard]] Outcome EndCancelled();
  [[nodiscard]] Outcome CompletionFailed(const Outcome& failed);
  [[nodiscard]] std::optional<Outcome> CheckHeld(int64_t done);
  void LetGo();
  int64_t WindowOf(int32_t record, BalanceField field) const {
    return (RecordPosition(s_.User, record) + BalancePosition(s_.Config.BbsVersion, field) - 1) / kMappedWindowBytes;
  }

  RunState& run_;
  BbsSession& s_;
  const PassRequest& request_;
  PassObserver& observer_;
  // The host's seams the pass goes through: those its file services were given.
  HostFiles& files_;
  HostLocks& locks_;
  HostClock& clock_;
  std::vector<PendingChange> pending_;
  StoreRule rule_;
  // An undo's records that the run it undoes decided again, in record
  // order, with their balance from before that run.
  std::vector<std::pair<int32_t, int32_t>> before_run_;
  // Declared first, so that the journal goes (and an unplaced one is
  // removed) while the history is still held.
  HistoryLock history_;
  UndoJournalWriter journal_;
  std::string journal_path_;
  std::string run_id_;  // of the journal begun
  // Kept from block to block so that their memory is reused.
  std::vector<PlannedChange> planned_;
  int64_t writeback_from_ = 0;
  // The highest record the store step has decided: none after it was
  // written. Where another program cut the file short, the last record it
  // still holds whole (-1 while it is whole).
  int32_t begun_ = 0;
  int32_t cut_at_ = -1;
  // Where the furthest field the run wrote ends: a file shorter than that
  // once it is flushed was cut short by another program.
  int64_t written_end_ = 0;
  // WriteFields found the file cut short while it wrote: the first record
  // it no longer holds whole (-1 for none).
  int32_t cut_in_block_ = -1;
  // An undo's records that lie past the user file's end, passed over.
  int64_t past_end_ = 0;
  // The user file held until it is flushed (its descriptor, -1 when not):
  // when the pass began, and when another program's open came (-1 for
  // none). Work is counted in records walked and records of the plan.
  int lease_fd_ = -1;
  int64_t held_since_ms_ = 0, opened_at_ms_ = -1, work_ = 0;
  // Why the pass stopped, for its journal's last line: its failure in words,
  // or the file service's error.
  std::string message_;
  FileResult fault_;
  // The field write that failed, from WriteFields to its caller.
  FileResult write_fault_;
};

// What becomes of a record that is locked and read again, with its new
// balance in `next`. A change's record whose balance is not the plan's is
// decided again from the balance it holds; an undo's record that holds the
// balance it would get already is as it was.
Verdict Pass::Decide(const StoreRule& rule, const PendingChange& change, const RecordNow& found, int32_t& next) {
  if (!found.same_user) return Verdict::LeaveAlone;
  next = change.to;
  if (found.balance == change.from && change.from != change.to) return Verdict::Change;
  if (rule.decide_again) {
    next = NewBalance(rule.kind, found.balance, rule.amount);
    return next == found.balance ? Verdict::AlreadyAsItWas : Verdict::Again;
  }
  if (found.balance == change.to || (change.before_run && found.balance == *change.before_run)) {
    return Verdict::AlreadyAsItWas;
  }
  if (change.torn && BytesOfEither(change, found.field)) return Verdict::Change;
  return Verdict::LeaveAlone;
}

// An undo's record that the user file no longer holds (another program cut
// it short since the journal's run) is passed over and counted; the pass
// says how many once it ends.
bool Pass::BeyondTheEnd(int32_t record) {
  if (RecordPosition(s_.User, record) + s_.User.record_length <= s_.User.size) return false;
  ++past_end_;
  return true;
}

JournalHeader Pass::NewJournalHeader() {
  JournalHeader header;
  LocalDateTime t = clock_.LocalNow();
  header.run = NewRunIdentity(t);
  run_id_ = header.run;
  header.user_file = MapDosPath(s_.User.path).path;
  header.record_length = s_.User.record_length;
  header.bbs_version = s_.Config.BbsVersion;
  header.field = request_.field;
  header.levels = request_.levels;
  header.time = FormatTimestamp(t);
  if (request_.finish) {
    // The run it finishes, again, under a run identity of its own.
    const JournalHeader& of = request_.undo->summary().header;
    header.operation = of.operation;
    header.field = of.field;
    header.amount = of.amount;
    header.levels = of.levels;
    header.finishes_run = of.run;
    return header;
  }
  if (!FromJournal()) {
    header.operation = {false, request_.kind};
    header.amount = request_.amount;
    return header;
  }
  // An undo's entries follow the reverse of the rule of the run it undoes.
  const JournalHeader& of = request_.undo->summary().header;
  header.operation = kUndoRun;
  header.field = of.field;
  header.amount = 0;
  header.levels = of.levels;
  header.undoes_run = of.run;
  header.undoes_operation = of.operation;
  header.undoes_amount = of.amount;
  // As it is from anywhere: the journal is read later from any folder.
  header.undoes_path = files_.AbsolutePath(request_.undo->path());
  header.rule = of.rule;
  header.rule.reverse = !of.rule.reverse;
  if (request_.finishes) header.finishes_run = request_.finishes->summary().header.run;
  return header;
}

// Before anything is read: the history is taken (one run at a time), and
// the journal created under its temporary name as a regular file of its
// own. Nothing of the history changes until the whole plan is on the disk.
Outcome Pass::OpenJournal() {
  const std::string newest = WorkingFilePath(request_.journal);
  // The history's names are renamed and written: a link among them would
  // move or write whatever it leads to. Its folders may be links.
  for (const std::string& name : HistoryFiles(newest)) {
    if (files_.IsLink(name)) return Fail("ERROR writing " + request_.journal + ": " + name + " is a symbolic link");
  }
  GuardLog(run_, newest, request_.journal);
  FileKind kind = FileKind::Missing;
  if (files_.KindAt(newest, kind) == 0 && kind != FileKind::Missing && kind != FileKind::Regular) {
    return Fail("ERROR writing " + request_.journal + ": it is not a regular file");
  }
  Outcome held;
  if (!request_.history_held || !request_.history_held->held()) {
    held = history_.Take(newest, request_.waits.history_ms, [&] { observer_.HistoryWaitBegins(request_.journal); });
    observer_.HistoryWaitEnds();
  }
  switch (held.end) {
    case Outcome::End::Done: break;
    case Outcome::End::Cancelled: return EndCancelled();  // nothing is locked yet
    case Outcome::End::FileError:
      return Fail("ERROR writing " + request_.journal + ": another TALLYMAN run is using this history");
    default:
      if (request_.journal_beside_user_file) {
        const int error = HistoryCanBeKept(newest);
        if (error != 0) return Fail(CannotKeepBesideText(newest, error));
      }
      return Fail("ERROR writing " + request_.journal + ": " + held.message);
  }
  journal_path_ = newest;
  // The runs as one that a killed undo left beside the history go now that
  // it is held, unless they are what this run undoes.
  const std::string merged = HistoryMergedPath(newest);
  if (!request_.undo || request_.undo->path() != merged) {
    FileKind left = FileKind::Missing;
    if (files_.KindAt(merged, left) == 0 && left == FileKind::Regular && !files_.IsLink(merged)) files_.Remove(merged);
  }
  return Journaled(journal_.Begin(newest, NewJournalHeader()));
}

std::optional<Outcome> Pass::AddPlan(int32_t record, BalanceField field, int32_t from, int32_t to,
                                     const std::string& name, const std::string& level) {
  return Journaled(journal_.AddPlan(record, field, from, to, name, level));
}

// The whole plan on the disk, then the journal in its place in the history:
// from then on the end of a stopped run says what puts the records back. A
// plan with no record leaves the history as it was.
Outcome Pass::PlaceJournal() {
  if (journal_.entries() == 0) return {};
  if (Outcome placed = Journaled(journal_.Place()); !placed.done()) return placed;
  run_.Pass.planned = journal_.entries();
  run_.Pass.run_id = run_id_;
  run_.Pass.undo_command = request_.undo_command;
  run_.Pass.undoing = FromJournal() && !request_.finish;
  return {};
}

// Writes the balance field of each planned change that changes it, in
// record order: the four bytes of the field alone. A write cut short is
// finished; when the rest fails, the record it tore gets its old bytes
// back, and when even that fails its entry stays, marked torn, so that an
// undo can mend it. Through a mapping, a store the file no longer reaches
// (another program cut it short) fails as a write does, and the file's end
// is checked once the block is written; so it is for positioned writes,
// which would lengthen a file cut short again. Returns how many of
// `planned` reached the file; on a failure write_fault_ says why.
std::size_t Pass::WriteFields(const std::vector<PlannedChange>& planned, int64_t block_offset, int64_t span_end) {
  FieldWriter& writer = s_.User.fields;
  auto field_at = [&](const PlannedChange& p) {
    return block_offset + static_cast<int64_t>(p.at) + p.position - 1;
  };
  // A balance that stays the same is counted, never written.
  auto changes = [](const PlannedChange& p) { return p.change.new_balance != p.change.old_balance; };
  std::size_t fields = 0;
  int64_t first = -1, last = -1;
  for (const PlannedChange& p : planned) {
    if (!changes(p)) continue;
    ++fields;
    if (first < 0) first = field_at(p);
    last = field_at(p);
  }
  if (fields == 0) return planned.size();
  PlanFieldWrites(writer, first, last, fields);
  std::size_t failed = planned.size();
  bool part = false;  // of the failed field's new bytes reached the file
  write_fault_ = {};
  uint8_t bytes[kBalanceBytes];
  for (std::size_t i = 0; i < planned.size() && failed == planned.size(); ++i) {
    const PlannedChange& p = planned[i];
    if (!changes(p)) continue;
    // A positioned write past the file's end would make a file another
    // program cut short long again, with zeros: its size is had right
    // before each such write, and a field it no longer holds whole is not
    // written. (A store through the mapping past the end reaches no file.)
    if (!writer.storing()) {
      int64_t size = 0;
      if (GetFileSize(run_.Files, s_.User.handle, size).ok() && field_at(p) + kBalanceBytes > size) {
        failed = i;
        write_fault_ = FaultOfErrno(ENXIO, kUserFileName);
        break;
      }
    }
    SetLongAt(bytes, 1, p.change.new_balance);
    uint16_t written = kBalanceBytes;
    const FileResult first_fault = WriteField(run_.Files, writer, field_at(p), bytes, written);
    if (first_fault.ok()) {
      written_end_ = std::max(written_end_, field_at(p) + kBalanceBytes);
      continue;
    }
    // A refused write keeps the count asked, a short one gives the bytes it moved.
    uint16_t done = written == kBalanceBytes ? 0 : written;
    if (done > 0) {
      uint16_t rest = static_cast<uint16_t>(kBalanceBytes - done);
      if (WriteField(run_.Files, writer, field_at(p) + done, bytes + done, rest).ok()) continue;
      if (rest != kBalanceBytes - done) done = static_cast<uint16_t>(done + rest);
    }
    failed = i;
    part = done > 0;
    write_fault_ = first_fault;
  }
  // The file's end once the block is written says whether another program
  // cut it meanwhile. A store into the last page beyond the file's end
  // raises no fault; a positioned write there lengthens the file again,
  // with zeros between its new end and the field. Where the size cannot be
  // had, the writes were made; only the check was not.
  int64_t size = 0;
  if (GetFileSize(run_.Files, s_.User.handle, size).failed()) size = INT64_MAX;
  for (std::size_t i = 0; i < failed && writer.storing(); ++i) {
    const PlannedChange& p = planned[i];
    if (!changes(p) || field_at(p) + kBalanceBytes <= size) continue;
    failed = i;
    part = field_at(p) < size;
    write_fault_ = FaultOfErrno(ENXIO, kUserFileName);
    break;
  }
  if (failed == planned.size() && size < span_end) {
    // Cut short while the block was written: what the file still holds of
    // it was written, and the pass stops here.
    for (const PlannedChange& p : planned) {
      if (!writer.storing() && changes(p) && field_at(p) + kBalanceBytes == size) {
        run_.Pass.file_error_words = std::string(kUserFileName) +
                                     " was cut short by another program and lengthened again by this run's write at "
                                     "record " + std::to_string(p.change.record);
      }
    }
    cut_in_block_ = static_cast<int32_t>(size / s_.User.record_length);
  }
  if (failed == planned.size()) return failed;
  return StopAt(planned, failed, part, field_at(planned[failed]));
}

// The failure of planned[i]'s write at `field`: when part of its new
// balance reached the file (`part`), its old bytes go back, or it is marked
// torn; no record after it was written.
std::size_t Pass::StopAt(const std::vector<PlannedChange>& planned, std::size_t i, bool part, int64_t field) {
  bool torn = false;
  if (part) {
    uint8_t old_bytes[kBalanceBytes];
    SetLongAt(old_bytes, 1, planned[i].change.old_balance);
    uint16_t four = kBalanceBytes;
    torn = WriteField(run_.Files, s_.User.fields, field, old_bytes, four).failed();
  }
  begun_ = planned[i].change.record;
  const BalanceChange& failing = planned[i].change;
  if (torn) {
    journal_.MarkTorn(failing.record);
    run_.Pass.note = "record " + std::to_string(failing.record) + " may hold part of its new balance";
  }
  InHand(failing.record, failing.name, failing.level);
  return i;
}

// Reads the span of pending[from, to) again, fresh, into the read-ahead
// block (whose bytes are then gone); `count` becomes the bytes read.
Outcome Pass::ReadLockedSpan(std::size_t from, std::size_t to, std::size_t span, std::size_t& count,
                             const uint8_t*& records) {
  const int32_t length = s_.User.record_length;
  const int32_t first = pending_[from].record;
  std::vector<uint8_t>& fresh = s_.User.read_ahead.bytes;
  fresh.resize(span);
  s_.User.read_ahead.count = 0;
  uint16_t read = static_cast<uint16_t>(span);
  FileResult result = ReadBlock(run_.Files, s_.User.handle, RecordPosition(s_.User, first), fresh.data(), read);
  if (result.is(ecode::kLockViolation)) {
    // Where locks are mandatory (Windows), another program's lock on a
    // record between ours refuses the span's read: each of ours is read alone.
    read = static_cast<uint16_t>(span);
    for (std::size_t i = from; i < to; ++i) {
      const std::size_t at = static_cast<std::size_t>(pending_[i].record - first) * length;
      uint16_t one = static_cast<uint16_t>(length);
      const FileResult alone =
          ReadBlock(run_.Files, s_.User.handle, RecordPosition(s_.User, pending_[i].record), fresh.data() + at, one);
      if (alone.failed()) return FileFailed(alone);
      if (one < length) read = static_cast<uint16_t>(std::min<std::size_t>(read, at + one));
    }
    result = {};
  }
  if (result.failed()) return FileFailed(result);
  count = read;
  records = fresh.data();
  return {};
}

// Stores pending[from, to), whose records are all locked (the caller lets
// them go): their span is read again fresh in one block, and each record is
// compared with its plan. One that still holds its user, level and planned
// balance is stored as planned; one whose balance another program changed
// since is decided again, its again line on the disk before its store; one
// that holds another user is left alone, with its line. In the usual block
// nothing is written to the journal and no call of the host comes between
// the read and the stores. A record the file no longer holds (another
// program cut it short) stops the pass once the records before it are
// stored.
Outcome Pass::ChangeLockedRecords(std::size_t from, std::size_t to) {
  const int32_t length = s_.User.record_length;
  const int version = s_.Config.BbsVersion;
  const int32_t first = pending_[from].record;
  const std::size_t span = static_cast<std::size_t>(pending_[to - 1].record - first + 1) * length;
  InHand(first, pending_[from].name, pending_[from].level);
  std::size_t count = 0;
  const uint8_t* records = nullptr;
  if (Outcome read = ReadLockedSpan(from, to, span, count, records); !read.done()) return read;

  std::vector<PlannedChange>& planned = planned_;
  planned.clear();
  bool again = false;  // a line was added to the journal
  int32_t missing = -1;
  for (std::size_t i = from; i < to; ++i) {
    PendingChange& change = pending_[i];
    const int position = BalancePosition(version, change.field);
    std::size_t at = static_cast<std::size_t>(change.record - first) * length;
    if (at + length > count) {
      // The first record the file no longer holds whole, where it really
      // ends (a sparse plan may not list it).
      missing = first + static_cast<int32_t>(count / static_cast<std::size_t>(length));
      break;
    }
    begun_ = change.record;
    RecordNow found = Examine(change, records + at, version);
    int32_t next = 0;
    switch (Decide(rule_, change, found, next)) {
      case Verdict::Again:
        journal_.Again(change.record, change.field, found.balance, next, change.name, change.level);
        again = true;
        [[fallthrough]];
      case Verdict::Change:
        InHand(change.record, change.name, change.level);
        // Each pending record is decided once: its texts move on.
        planned.push_back({at, position,
                           {change.record, std::move(change.name), std::move(change.level), change.field,
                            // A torn field's bytes are no balance: its entry
                            // says the balance the journal gave it.
                            change.torn ? change.from : found.balance, next}});
        break;
      case Verdict::AlreadyAsItWas:
        ++run_.Pass.already;
        ++run_.Pass.settled;
        observer_.RecordAlreadyAsItWas({change.record, change.name, change.level, change.field, found.balance, next});
        journal_.Left(change.record, change.field, found.balance, found.name, found.level);
        again = true;
        break;
      case Verdict::LeaveAlone:
        ++run_.Pass.settled;
        observer_.RecordLeftAlone(LeftAloneAs(change, found));
        journal_.Left(change.record, change.field, found.balance, found.name, found.level);
        again = true;
        break;
    }
  }
  if (again) {
    if (Outcome written = Journaled(journal_.WriteAgain()); !written.done()) return written;
  }
  if (!planned.empty()) {
    for (const PlannedChange& p : planned) observer_.ChangeStarting(p.change);
    cut_in_block_ = -1;
    const std::size_t reached = WriteFields(planned, RecordPosition(s_.User, first), RecordPosition(s_.User, first) + static_cast<int64_t>(std::min(span, count)));
    run_.Pass.settled += static_cast<int64_t>(reached);
    for (std::size_t i = 0; i < reached; ++i) {
      ++run_.Pass.updated;
      run_.Pass.moved += int64_t{planned[i].change.new_balance} - planned[i].change.old_balance;
      observer_.RecordChanged(planned[i].change);
    }
    if (reached < planned.size()) return EndFieldWriteFailed(planned[reached], write_fault_);
    if (cut_in_block_ >= 0) return EndCutShort(cut_in_block_);
  }
  if (missing >= 0) return EndCutShort(missing);
  // The disk may start on what is written while the pass goes on, a
  // megabyte at a time, so that the flush at the end finds less to do.
  // It stops short of the page the next block may still change, and of the
  // window still mapped.
  const int64_t end = std::min((RecordPosition(s_.User, pending_[to - 1].record) + length) / 4096 * 4096,
                               UnmappedBelow(s_.User.fields));
  if (end - writeback_from_ >= kWritebackStep || end < writeback_from_) {
    StartWriteback(run_.Files, s_.User.handle, writeback_from_, end - writeback_from_);
    writeback_from_ = end;
  }
  return {};
}

// Ends the pass on a field write that failed, on the file-error road; when
// the user file is now shorter than the field, another program cut it.
Outcome Pass::EndFieldWriteFailed(const PlannedChange& failed, const FileResult& fault) {
  int64_t size = 0;
  const int64_t end = RecordPosition(s_.User, failed.change.record) + failed.position - 1 + kBalanceBytes;
  if (GetFileSize(run_.Files, s_.User.handle, size).ok() && size < end) {
    cut_at_ = static_cast<int32_t>(size / s_.User.record_length) - 1;
    run_.Pass.file_error_words = std::string(kUserFileName) + " was cut short by another program during the pass";
  }
  return FileFailed(fault);
}

// Ends the pass where another program cut the user file short: `missing`
// is the first record it no longer holds whole. Nothing after the record
// before it is there to put back, and the journal says so.
Outcome Pass::EndCutShort(int32_t missing) {
  cut_at_ = missing - 1;
  if (run_.Pass.file_error_words.empty()) {
    run_.Pass.file_error_words = std::string(kUserFileName) + " was cut short by another program during the pass";
  }
  InHand(missing, {}, {});
  return FileFailed(FaultOfErrno(ENXIO, kUserFileName));
}

// Record n through the read-ahead window. Where locks are mandatory
// (Windows) a read of a block another program has locked is refused: the
// pass waits for it as for a record lock, or takes the lock time-out road;
// it is never a damaged file.
std::optional<Outcome> Pass::ReadAheadAt(int32_t record, const uint8_t*& bytes) {
  FileResult read;
  bytes = UserRecordAt(run_.Files, s_.User, record, read);
  if (read.ok()) return std::nullopt;
  if (!read.is(ecode::kLockViolation)) return FileFailed(read);
  observer_.WaitBegins(record);
  const int64_t deadline = clock_.MonotonicMs() + request_.waits.record_ms;
  while (read.is(ecode::kLockViolation) && clock_.MonotonicMs() < deadline) {
    if (PendingInterrupt() != 0) {
      observer_.WaitEnds(record, false);
      return EndInterrupted();
    }
    clock_.Pause(kReadRetryMs);
    bytes = UserRecordAt(run_.Files, s_.User, record, read);
  }
  observer_.WaitEnds(record, read.ok());
  if (read.failed()) return FileFailed(read);
  return std::nullopt;
}

// Waits for a record another program holds; the observer hears when the
// wait begins and ends.
LockResult Pass::WaitForRecord(const PendingChange& change, FileResult& fault) {
  InHand(change.record, change.name, change.level);
  observer_.WaitBegins(change.record);
  LockResult lock = LockRange(run_.Files, s_.User.handle, RecordPosition(s_.User, change.record),
                              s_.User.record_length, request_.waits.record_ms, fault);
  observer_.WaitEnds(change.record, lock == LockResult::Locked);
  return lock;
}

// Changes the pending records of one read-ahead block. When the span from
// the first to the last of them is free at once, one lock covers it all;
// otherwise each record is locked alone: runs of records whose locks are
// free at once are changed together, and a record another program holds is
// waited for alone, with no other lock held meanwhile. An interruption
// ends the pass there; the records not yet begun stay as they were.
Outcome Pass::ApplyPendingChanges() {
  if (pending_.empty()) return {};
  const int32_t length = s_.User.record_length;
  run_.Pass.began_locking = true;
  if (PendingInterrupt() != 0) return EndInterrupted();
  // The window the stores go through is mapped before any lock is taken.
  const int position = BalancePosition(s_.Config.BbsVersion, pending_.front().field) - 1;
  std::size_t fields = 0;
  int64_t first_field = -1, last_field = -1;
  for (const PendingChange& change : pending_) {
    if (change.from == change.to) continue;
    ++fields;
    last_field = RecordPosition(s_.User, change.record) + position;
    if (first_field < 0) first_field = last_field;
  }
  if (fields > 0) PrepareFieldWrites(run_.Files, s_.User.fields, first_field, last_field, fields);
  const int64_t span_start = RecordPosition(s_.User, pending_.front().record);
  const int64_t span_length = RecordPosition(s_.User, pending_.back().record) + length - span_start;
  FileResult fault;
  LockResult span = LockRange(run_.Files, s_.User.handle, span_start, span_length, 0, fault);
  if (span == LockResult::Locked) {
    if (Outcome changed = ChangeLockedRecords(0, pending_.size()); !changed.done()) return changed;
    if (Outcome unlocked = CheckFile(UnlockRange(run_.Files, s_.User.handle, span_start, span_length));
        !unlocked.done()) {
      return unlocked;
    }
    pending_.clear();
    return {};
  }
  if (span == LockResult::Interrupted) {
    run_.Pass.at_record = pending_.front().record;
    return EndInterrupted();
  }
  if (!fault.is(ecode::kLockViolation)) {
    InHand(pending_.front().record, pending_.front().name, pending_.front().level);
    return FileFailed(fault);
  }

  std::size_t i = 0;
  while (i < pending_.size()) {
    if (PendingInterrupt() != 0) return EndInterrupted();
    std::size_t j = i;
    while (j < pending_.size()) {
      LockResult lock =
          LockRange(run_.Files, s_.User.handle, RecordPosition(s_.User, pending_[j].record), length, 0, fault);
      if (lock == LockResult::Locked) {
        ++j;
        continue;
      }
      // A signal during a refused try takes the interrupted road; the records
      // already locked are changed first, the rest not begun.
      if (lock == LockResult::Interrupted) {
        if (j > i) break;
        run_.Pass.at_record = pending_[i].record;
        return EndInterrupted();
      }
      if (!fault.is(ecode::kLockViolation)) {
        InHand(pending_[j].record, pending_[j].name, pending_[j].level);
        return FileFailed(fault);
      }
      break;
    }
    if (j == i) {
      LockResult lock = WaitForRecord(pending_[i], fault);
      if (lock == LockResult::Interrupted) {
        run_.Pass.at_record = pending_[i].record;
        return EndInterrupted();
      }
      if (lock == LockResult::Failed) return FileFailed(fault);
      j = i + 1;
    }
    if (Outcome changed = ChangeLockedRecords(i, j); !changed.done()) return changed;
    for (std::size_t k = i; k < j; ++k) {
      const FileResult unlocked =
          UnlockRange(run_.Files, s_.User.handle, RecordPosition(s_.User, pending_[k].record), length);
      if (unlocked.failed()) return FileFailed(unlocked);
    }
    i = j;
  }
  pending_.clear();
  return {};
}

Outcome Pass::EndInterrupted() {
  int signal_number = PendingInterrupt();
  std::string flush_failure;
  std::vector<std::string> more;
  if (Writing()) {
    // The records written may not be on the disk: that must be said.
    if (FileResult flushed = FlushFile(run_.Files, s_.User.handle); flushed.failed()) {
      flush_failure = std::string(kUserFileName) + " was not flushed to the disk: " + FaultWords(flushed);
      more = {" ++ ECode: " + NumberText(flushed.code), flush_failure};
    }
    if (!journal_.Flush()) {
      std::string journal = request_.journal + " was not flushed to the disk";
      flush_failure = flush_failure.empty() ? journal : flush_failure + "; " + journal;
      more.push_back(journal);
    }
  }
  const bool reading_only = request_.use == PlanUse::Report;
  Outcome interrupted = Outcome::Of(Outcome::End::PassInterrupted);
  interrupted.signal_number = signal_number;
  interrupted.outcome_line = reading_only ? request_.report_name + " is not complete." : RecordsUpdatedText(run_.Pass.updated);
  interrupted.flush_failure = flush_failure;
  interrupted.log = {"Record pass interrupted by " + InterruptCause(signal_number) + " at record " +
                     std::to_string(run_.Pass.at_record) + ": " + interrupted.outcome_line};
  interrupted.log.insert(interrupted.log.end(), more.begin(), more.end());
  return interrupted;
}

// A journal of another file, record length or version ends the run before
// anything is written.
Outcome Pass::RefuseUnfitJournal() {
  const JournalSummary& summary = request_.undo->summary();
  const JournalHeader& header = summary.header;
  std::string reason;
  const std::string here = MapDosPath(s_.User.path).path;
  FileIdentity named, journaled;
  bool same_file = header.user_file == here ||
                   (files_.IdentityAt(here, named) == 0 && files_.IdentityAt(header.user_file, journaled) == 0 &&
                    named == journaled);
  if (!same_file) {
    reason = "it is the journal of " + header.user_file + ", not of " + here;
  } else if (header.record_length != s_.User.record_length) {
    reason = "its record length " + std::to_string(header.record_length) + " is not the user file's " +
             std::to_string(s_.User.record_length);
  } else if (header.bbs_version != s_.Config.BbsVersion) {
    reason = "it is of BBS version " + std::to_string(header.bbs_version) + ", the user file of version " +
             std::to_string(s_.Config.BbsVersion);
  }
  if (!reason.empty()) return Fail((request_.finish ? "Finish refused: " : "Undo refused: ") + reason);
  return {};
}

// A signal before anything was begun (while waiting for the history, for
// another program to let go of the user file, or for it to be closed).
Outcome Pass::EndCancelled() {
  Outcome cancelled = Outcome::Of(Outcome::End::Cancelled);
  cancelled.signal_number = PendingInterrupt();
  return cancelled;
}

// Tries `held_now` (which ends the run itself where the file can never be
// held) every 100 ms until it holds the user file, saying once whom the
// file is open in; a signal ends the wait with nothing begun, and so does
// --when-closed's time running out.
Outcome Pass::WaitUntilClosed(const std::function<std::optional<Outcome>()>& held_now) {
  const int64_t deadline = clock_.MonotonicMs() + int64_t{request_.when_closed_s} * 1000;
  std::string openers;
  while (true) {
    if (std::optional<Outcome> held = held_now()) return *held;
    if (openers.empty()) {
      openers = OpenerNames(FindOpenElsewhere(MapDosPath(s_.User.path).path));
      observer_.CloseWaitBegins(openers);
    }
    if (PendingInterrupt() != 0) return EndCancelled();
    if (clock_.MonotonicMs() >= deadline) {
      return Fail(std::string(kUserFileName) + " was not closed within " + std::to_string(request_.when_closed_s) +
                  " s (open in " + openers + "); nothing was written");
    }
    clock_.Pause(kCloseRetryMs);
  }
}

// Holds the open user file: a write lease on the pass's own descriptor,
// which every read and write of the pass goes through, so that another
// program's open waits until the pass lets go. Where no lease can be had
// the run is refused: holding the file is a promise, never a best effort.
Outcome Pass::HoldUntilClosed() {
  const int fd = run_.Files.handles.at(s_.User.handle).host_handle;
  Outcome held = WaitUntilClosed([&]() -> std::optional<Outcome> {
    if (locks_.TakeLease(fd) == 0) return Outcome{};
    const int error = errno;
    if (error == EACCES || error == EPERM) {
      const std::string owner = TheProcesses().OwnerOf(MapDosPath(s_.User.path).path);
      return Fail("--when-closed: " + std::string(kUserFileName) + " cannot be held: a lease needs the file's owner" +
                  (owner.empty() ? std::string() : ", " + owner + ",") + " or CAP_LEASE; nothing was written");
    }
    if (error != EAGAIN) {
      const std::string why = error == ENOSYS ? "this host has no leases" : HostErrorWords(error);
      return Fail("--when-closed: " + std::string(kUserFileName) + " cannot be held here (" + why +
                  "); nothing was written");
    }
    return std::nullopt;
  });
  if (!held.done()) return held;
  lease_fd_ = fd;
  held_since_ms_ = clock_.MonotonicMs();
  return {};
}

// Where another program opened the held file, the pass goes on while what
// is left of it fits in half the time the kernel lets that open wait, at
// its rate so far; else it stops here, as a stopped run, so that the other
// program is not kept waiting past the kernel's patience.
std::optional<Outcome> Pass::CheckHeld(int64_t done) {
  if (lease_fd_ < 0 || !locks_.LeaseBroken()) return std::nullopt;
  const int64_t now = clock_.MonotonicMs();
  if (opened_at_ms_ >= 0) return std::nullopt;
  opened_at_ms_ = now;
  const int64_t total = s_.User.size / s_.User.record_length + journal_.entries();
  const int64_t elapsed = std::max<int64_t>(1, now - held_since_ms_);
  const int64_t left_ms = done > 0 ? elapsed * std::max<int64_t>(0, total - done) / done : INT64_MAX;
  if (left_ms < int64_t{locks_.LeaseBreakSeconds()} * 1000 / 2) return std::nullopt;
  return Fail("another program opened " + std::string(kUserFileName) +
              " during the pass, and the rest of it would keep that program waiting too long: the run stopped");
}

// Lets the held file go: once it is flushed, or however the pass ended.
void Pass::LetGo() {
  if (lease_fd_ < 0) return;
  locks_.ReleaseLease(lease_fd_);
  lease_fd_ = -1;
  if (opened_at_ms_ >= 0) observer_.OpenedDuringThePass(clock_.MonotonicMs() - opened_at_ms_);
}

Outcome Pass::Begin() {
  // How the store step decides, fixed here: it asks nothing of the mode.
  rule_.decide_again = !FromJournal();
  rule_.plan_already = request_.finish || request_.finishes;
  rule_.kind = request_.kind;
  rule_.amount = request_.amount;
  if (request_.undo) rule_.torn_record = request_.undo->summary().torn_record;
  // Where the host holds a file by opening it alone (Windows), a run held
  // until the file is closed opens it so, and waits for that open.
  const bool alone = Writing() && request_.when_closed_s > 0 && TheEnvironment().Family() == HostFamily::Windows;
  const FileAccess access = !Writing() ? FileAccess::ReadOnly : alone ? FileAccess::ReadWriteAlone : FileAccess::ReadWrite;
  auto open = [&]() -> std::optional<Outcome> {
    const Outcome opened = OpenUserFile(run_.Files, s_.User, s_.Config.BbsVersion, access, alone ? 0 : request_.waits.record_ms);
    if (opened.done()) return opened;
    if (opened.end == Outcome::End::Failed) return Fail(opened.message);
    // A signal while waiting for another program to let go: nothing begun.
    if (PendingInterrupt() != 0) return EndCancelled();
    // Opened alone, another program's handle for writing keeps it out.
    if (alone && opened.fault.is(ecode::kSharingViolation)) return std::nullopt;
    return FileFailed(opened.fault);
  };
  if (Outcome opened = alone ? WaitUntilClosed(open) : *open(); !opened.done()) return opened;
  if (FromJournal()) {
    if (Outcome fit = RefuseUnfitJournal(); !fit.done()) return fit;
  }
  if (Writing()) {
    if (Outcome begun = OpenJournal(); !begun.done()) return begun;
    BeginFieldWrites(run_.Files, s_.User.handle, s_.User.fields);
  }
  if (Writing() && request_.when_closed_s > 0 && !alone) {
    if (Outcome held = HoldUntilClosed(); !held.done()) return held;
  }
  run_.Pass.at_record = 0;
  run_.Pass.in_hand = 0;
  run_.Pass.updated = 0;
  run_.Pass.file_error_words.clear();
  run_.Pass.began_locking = false;
  observer_.PassBegins(s_, s_.User.size / s_.User.record_length);
  run_.phase = RunPhase::InPass;
  return {};
}

// Stops the run when what the observer writes failed: the records already
// written stay written and journaled, none other is begun.
std::optional<Outcome> Pass::CheckOutput() {
  if (std::optional<Outcome> failed = observer_.OutputEnded()) return EndOutputFailed(*failed);
  return std::nullopt;
}

Outcome Pass::EndOutputFailed(const Outcome& failed) {
  if (Writing()) {
    // The run fails on the output whatever the flush does; its own
    // failure would only hide why.
    (void)FlushFile(run_.Files, s_.User.handle);
    journal_.Flush();
  }
  message_ = failed.message;
  return failed;
}

// The user file walked in blocks without a lock: each record in use with
// a name is seen, each of a selected level matched; a change plans it
// (journals the balance it holds and the one it is to get), a dry run lists
// that, a report takes it.
Outcome Pass::WalkUserFile() {
  const int version = s_.Config.BbsVersion;
  while (true) {
    if (PendingInterrupt() != 0) return EndInterrupted();
    ++run_.Pass.at_record;
    if (!InReadAheadWindow(s_.User, run_.Pass.at_record)) {
      if (std::optional<Outcome> ended = CheckOutput()) return *ended;
      if (std::optional<Outcome> ended = CheckHeld(run_.Pass.at_record)) return *ended;
      // A record read from the disk is in hand even if the read fails.
      InHand(run_.Pass.at_record, {}, {});
    }
    const uint8_t* bytes = nullptr;
    if (std::optional<Outcome> ended = ReadAheadAt(run_.Pass.at_record, bytes)) return *ended;
    if (!bytes) break;
    // The fields are compared where they lie; texts are made only for a
    // record that matches or that the observer wants.
    UserRecordView user{bytes, version};
    if (!user.in_use()) continue;
    std::string_view name = user.name();
    if (name.empty()) continue;
    std::string_view level = user.level();
    run_.Pass.in_hand = run_.Pass.at_record;
    if (observer_.WantsRecordRead()) observer_.RecordRead(run_.Pass.at_record, std::string(name), std::string(level));
    if (!(request_.every_level && request_.use == PlanUse::Report) && !LevelSelected(request_.levels, level)) continue;

    std::string name_text(name), level_text(level);
    observer_.RecordMatched({run_.Pass.at_record, name_text, level_text, user.balance(BalanceField::Account),
                             user.balance(BalanceField::Netmail)});
    const int32_t old_balance = user.balance(request_.field);
    const int32_t new_balance = NewBalance(request_.kind, old_balance, request_.amount);
    if (new_balance == old_balance && request_.use != PlanUse::Report) {
      // Already as the change leaves it: not planned, not written.
      ++run_.Pass.already;
      observer_.RecordAlreadyAsItWas({run_.Pass.at_record, name_text, level_text, request_.field, old_balance, new_balance});
    } else if (request_.use == PlanUse::List) {
      observer_.ChangePlanned({run_.Pass.at_record, name_text, level_text, request_.field, old_balance, new_balance});
    } else if (request_.use == PlanUse::Store) {
      if (std::optional<Outcome> ended =
              AddPlan(run_.Pass.at_record, request_.field, old_balance, new_balance, name_text, level_text)) {
        return *ended;
      }
    }
    if (request_.use != PlanUse::Store) {
      if (std::optional<Outcome> ended = CheckOutput()) return *ended;
    }
  }
  if (std::optional<Outcome> ended = CheckOutput()) return *ended;
  return {};
}

// The journal undone, streamed in record order as its plan and again lines
// leave it (it was read to its end once, without damage, before the run
// began). An undo plans each record (to get back the balance the journal
// gave it before); a dry run reads each record without a lock and lists
// what the undo would do. An undo reads its records without a lock only
// until it finds the first it would write: so an undo that has nothing to
// put back keeps no journal, and what it would leave as it is before that
// record is not planned. From there on it plans every record unread, and
// the store step, which reads each under its lock anyway, journals what it
// leaves as it is: the user file is read once, as for a change.
Outcome Pass::WalkUndoneJournal() {
  JournalReader& journal = *request_.undo;
  if (request_.finish) journal.TakeWholePlan();
  journal.Rewind();
  JournalEntry entry;
  std::string problem;
  bool read_before_planning = true;
  while (true) {
    if (PendingInterrupt() != 0) return EndInterrupted();
    JournalReader::Step step = journal.Next(entry, problem);
    if (step == JournalReader::Step::End) break;
    // The journal changed since it was read: nothing is begun.
    if (step == JournalReader::Step::Damaged) {
      return Fail((request_.finish ? "Finish refused: " : "Undo refused: ") + problem);
    }
    run_.Pass.at_record = entry.record;
    if (BeyondTheEnd(entry.record)) continue;
    // An undo takes each record from its new balance to its old; a finish
    // from its old to its new.
    const int32_t from = request_.finish ? entry.old_balance : entry.new_balance;
    const int32_t to = request_.finish ? entry.new_balance : entry.old_balance;
    if (from == to) {
      // An entry its run did not change (an earlier release journaled
      // those): there is nothing to put back or to finish.
      ++run_.Pass.already;
      observer_.RecordAlreadyAsItWas({entry.record, entry.name, entry.level, entry.field, from, to});
      continue;
    }
    // What else leaves an undo's record as it was, for its store step,
    // which reads its plan back from its own journal.
    if (Writing() && !request_.finish && entry.planned_old) before_run_.emplace_back(entry.record, *entry.planned_old);
    if (Writing() && !read_before_planning) {
      if (std::optional<Outcome> ended = AddPlan(entry.record, entry.field, from, to, entry.name, entry.level)) {
        return *ended;
      }
      continue;
    }
    PendingChange change{entry.record, std::move(entry.name), std::move(entry.level), entry.field, from, to,
                         entry.record == rule_.torn_record, request_.finish ? std::nullopt : entry.planned_old};
    InHand(change.record, change.name, change.level);
    const uint8_t* record = nullptr;
    if (std::optional<Outcome> ended = ReadAheadAt(change.record, record)) return *ended;
    RecordNow found = Examine(change, record, s_.Config.BbsVersion);
    int32_t next = 0;
    const Verdict verdict = Decide(rule_, change, found, next);
    if (Writing()) {
      // What the undo would leave alone is not planned, nor what is already
      // as it leaves it, unless the run finishes another (its journal then
      // stands for the whole); every other record is, and is decided again
      // under its lock.
      if (verdict == Verdict::LeaveAlone) {
        observer_.RecordLeftAlone(LeftAloneAs(change, found));
      } else if (verdict == Verdict::AlreadyAsItWas && !rule_.plan_already) {
        ++run_.Pass.already;
        observer_.RecordAlreadyAsItWas({change.record, change.name, change.level, change.field, found.balance, next});
      } else {
        if (std::optional<Outcome> ended = AddPlan(change.record, change.field, from, to, change.name, change.level)) {
          return *ended;
        }
        read_before_planning = false;
      }
      continue;
    }
    switch (verdict) {
      case Verdict::Change:
      case Verdict::Again:
        observer_.ChangePlanned({change.record, change.name, change.level, change.field, found.balance, next});
        break;
      case Verdict::AlreadyAsItWas:
        observer_.RecordAlreadyAsItWas({change.record, change.name, change.level, change.field, found.balance, next});
        break;
      case Verdict::LeaveAlone: observer_.RecordLeftAlone(LeftAloneAs(change, found)); break;
    }
    if (std::optional<Outcome> ended = CheckOutput()) return *ended;
  }
  if (std::optional<Outcome> ended = CheckOutput()) return *ended;
  return {};
}

// The store step: the run's own plan read back from its journal, in record
// order, a block at a time (never across a mapped window's end), each block
// locked, read again and stored. Memory stays the same whatever the plan's
// length.
Outcome Pass::ApplyPlan() {
  if (!journal_.placed()) return {};
  JournalReader plan;
  std::string problem;
  if (!plan.OpenOwnPlan(journal_path_, journal_.plan_end(), problem)) {
    return Fail("ERROR reading " + request_.journal + ": " + problem);
  }
  const int32_t block = RecordsPerBlock(s_.User);
  int64_t applied = 0;
  JournalEntry entry;
  while (true) {
    if (PendingInterrupt() != 0) return EndInterrupted();
    JournalReader::Step step = plan.Next(entry, problem);
    if (step == JournalReader::Step::End) break;
    if (step == JournalReader::Step::Damaged) {
      if (Outcome applied_so_far = ApplyPendingChanges(); !applied_so_far.done()) return applied_so_far;
      return Fail("ERROR reading " + request_.journal + ": " + problem);
    }
    if (!pending_.empty() &&
        (entry.record - pending_.front().record >= block ||
         WindowOf(entry.record, entry.field) != WindowOf(pending_.front().record, entry.field))) {
      if (Outcome stored = ApplyPendingChanges(); !stored.done()) return stored;
      if (std::optional<Outcome> ended = CheckOutput()) return *ended;
    }
    run_.Pass.at_record = entry.record;
    if (++applied % RecordsPerBlock(s_.User) == 0) {
      if (std::optional<Outcome> ended = CheckHeld(s_.User.size / s_.User.record_length + applied)) return *ended;
    }
    pending_.push_back({entry.record, std::move(entry.name), std::move(entry.level), entry.field, entry.old_balance,
                        entry.new_balance, entry.record == rule_.torn_record, BeforeRun(entry.record)});
  }
  if (Outcome stored = ApplyPendingChanges(); !stored.done()) return stored;
  if (std::optional<Outcome> ended = CheckOutput()) return *ended;
  return {};
}

// The changes to the disk, then the journal's last line. Until the user
// file is flushed the run is still in its pass: a failed flush says how
// many records were written and what puts them back.
Outcome Pass::Finish() {
  if (!Writing()) {
    run_.phase = RunPhase::AfterPass;
    return {};
  }
  run_.Pass.began_locking = true;
  if (Outcome flushed = CheckFile(FlushFile(run_.Files, s_.User.handle)); !flushed.done()) return flushed;
  // Another program may have cut the file short while it was flushed:
  // then the records past its new end are gone, and the run did not
  // complete.
  if (int64_t size = 0; written_end_ > 0 && GetFileSize(run_.Files, s_.User.handle, size).ok() && size < written_end_) {
    return EndCutShort(static_cast<int32_t>(size / s_.User.record_length));
  }
  LetGo();
  // Changes to a file that another program removed or replaced meanwhile
  // reach nobody: that is a failure, never "complete".
  bool same = true;
  if (Outcome checked = CheckFile(CheckFileAtPath(run_.Files, s_.User.handle, s_.User.path, same)); !checked.done()) {
    return checked;
  }
  if (!same) return Fail(std::string(kUserFileName) + " was removed or replaced during the pass - changes lost");
  if (journal_.placed()) {
    if (Outcome completed = Journaled(journal_.Complete()); !completed.done()) return CompletionFailed(completed);
  }
  run_.phase = RunPhase::AfterPass;
  run_.Pass.undo_command.clear();
  return {};
}

// The journal's last line or its flush failed: what the disk kept is not
// known, so the journal is read back, and what it reads is what the run
// says. One that reads complete is a complete run whose flush failed (its
// undo then undoes it, never a stopped run's finish); any other reading is
// a stopped run, whose stop line follows.
Outcome Pass::CompletionFailed(const Outcome& failed) {
  if (!journal_.completed()) return failed;
  JournalReader back;
  std::string problem;
  const bool read = back.Open(journal_.path(), problem) && back.ReadToEnd(problem);
  if (read && !back.summary().complete) return failed;
  run_.phase = RunPhase::AfterPass;
  run_.Pass.undo_command.clear();
  const std::string flush = "ERROR writing " + request_.journal + ": the journal's last flush failed: " +
                            HostErrorWords(journal_.completion_errno());
  const std::string then = "; run 'tallyman history' after the disk is mended";
  // Neither an undo nor a finish is safe to advise while the journal's
  // last line is not known: either could redo what was done.
  if (!read) return Fail(flush + ", and it cannot be read back (" + problem + "): whether the run completed is not known" + then);
  return Fail(flush + "; its last line reads complete, so the run is complete (" + GroupedCount(run_.Pass.updated) +
              (run_.Pass.updated == 1 ? " record " : " records ") +
              (FromJournal() && !request_.finish ? "put back" : "changed") + ")" + then);
}

// Why a run stopped, for its journal's last line.
std::string Pass::StopReason(int signal_number) const {
  if (signal_number != 0) return StopForSignal(signal_number);
  if (cut_at_ >= 0) return "cut short at " + std::to_string(cut_at_);
  if (!message_.empty()) return message_;
  if (!run_.Pass.file_error_words.empty()) return run_.Pass.file_error_words;
  if (fault_.failed()) return std::string(kUserFileName) + ": " + FaultWords(fault_);
  return "stopped";
}

// The pass's steps in turn, each going on only from one that was done.
Outcome Pass::Steps() {
  if (Outcome begun = Begin(); !begun.done()) return begun;
  if (Outcome walked = FromJournal() ? WalkUndoneJournal() : WalkUserFile(); !walked.done()) return walked;
  if (Writing()) {
    if (Outcome placed = PlaceJournal(); !placed.done()) return placed;
    if (Outcome stored = ApplyPlan(); !stored.done()) return stored;
  }
  if (Outcome finished = Finish(); !finished.done()) return finished;
  if (past_end_ > 0) observer_.RecordsPastTheEnd(past_end_, static_cast<int32_t>(s_.User.size / s_.User.record_length) - 1);
  return {};
}

Outcome Pass::Run() {
  // However the pass ends, its mapped window goes with it; every road that
  // ends a writing pass has flushed the file first.
  struct WindowGoes {
    FieldWriter& fields;
    ~WindowGoes() { EndFieldWrites(fields); }
  } window_goes{s_.User.fields};
  // However it ends, a held user file is let go.
  struct HeldGoes {
    Pass& pass;
    ~HeldGoes() { pass.LetGo(); }
  } held_goes{*this};
  Outcome ended = Steps();
  // A stopped run's journal says why, and after which record nothing was written.
  if (!ended.done() && !run_.Pass.undo_command.empty()) {
    journal_.NoteStop(StopRecord(), StopReason(ended.signal_number));
  }
  return ended;
}

}  // namespace

Outcome RunBalancePass(RunState& run, BbsSession& session, const PassRequest& request, PassObserver& observer) {
  // Each pass counts from nothing (a change counts in a dry run first).
  run.Pass = PassProgress{};
  Outcome outcome = Pass(run, session, request, observer).Run();
  outcome.updated = run.Pass.updated;
  outcome.already = run.Pass.already;
  return outcome;
}


}  // namespace tallyman
