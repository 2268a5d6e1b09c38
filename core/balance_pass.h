// The record pass without screens: walks the user file, matches each user in
// use against the selected levels, and changes the chosen balance of every
// match under a record lock (or only lists what it would change, or hands
// each match to a report). It reports what it does to an observer; the
// front ends decide how that looks. Reading the BBS files and the level
// count are elsewhere (bbs/, core/level_count.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bbs/bbs_session.h"
#include "core/balance_report.h"
#include "core/journal_history.h"
#include "core/undo_journal.h"

namespace tallyman {

// How long the pass waits for a record that another program has locked.
constexpr int kRecordLockWaitMs = kOtherProgramWaitMs;

// How long a run waits for a record, and for another run's journal history:
// 10 seconds each; tests wait milliseconds.
struct LockWaits {
  int record_ms = kRecordLockWaitMs;
  int history_ms = kHistoryLockWaitMs;
};

// The pass has two axes. What it walks to make its plan: the user file,
// matching the selected levels, or (with `undo` set) the journal of a run it
// undoes or finishes. And what becomes of the plan: stored, each record
// under its lock, after the whole plan is journaled on the disk; only listed
// to the observer (a dry run); or each match handed to a report. Only a
// stored plan writes anything.
enum class PlanUse { Store, List, Report };

struct PassRequest {
  PlanUse use = PlanUse::Store;
  // The selection: level names as the pass matches them (trailing blanks removed).
  std::vector<std::string> levels;
  // A report of every record in use, whatever its level (the totals, which
  // also count the levels no selection reaches): `levels` is then unused.
  bool every_level = false;
  OperationKind kind = OperationKind::Remove;
  BalanceField field = BalanceField::Account;
  int32_t amount = 0;
  // What an interrupted report says is not complete.
  std::string report_name = kReportFileName;
  // The newest journal of the history a change or an undo writes; empty
  // for none. The run holds the history's lock from before it locks any
  // record, waiting for another run as long as `waits` says.
  std::string journal;
  // The journal is the history beside the user file (not one the user
  // named): a folder it cannot be kept in is said so.
  bool journal_beside_user_file = false;
  // What puts the run's records back, as a stopped run says it.
  std::string undo_command = "tallyman undo";
  LockWaits waits;
  // What an undo puts back: a journal already read to its end once without
  // damage (its summary says what it holds), read again entry by entry. It
  // is refused, before anything is written, unless it is of this user file
  // (by host path), of its record length and version; its records that the
  // user file no longer holds are passed over.
  JournalReader* undo = nullptr;
  // For an undo that finishes one a kill or an error stopped: that undo's
  // journal (read to its end once, without damage), which this one names.
  // Its plan is the whole of the run undone again, the records the stopped
  // undos put back among them, so that however far they got the whole is
  // one undo: undoing this one brings the whole change back.
  JournalReader* finishes = nullptr;
  // For a change or an undo: how long to wait, in seconds, until no other
  // process has the user file open (0: no wait); the file is then held (a
  // write lease, where the host has them) from before the first read for
  // the change until it is flushed, so that another program's open waits.
  int when_closed_s = 0;
  // With `undo`: finish the run it journals instead (a change
  // stopped or killed part way): each record of its whole plan that still
  // holds its old balance gets the new one, one that holds the new is
  // already done. Its journal is a change journal that names the run it
  // finishes, whose plan is all of that run's, so that one undo puts back
  // both parts.
  bool finish = false;
  // The journal history's lock when the caller holds it already (an undo
  // takes it before it reads the journal it undoes): the pass takes no
  // other.
  HistoryLock* history_held = nullptr;
};

struct BalanceChange {
  int32_t record = 0;
  std::string name, level;
  BalanceField field = BalanceField::Account;
  int32_t old_balance = 0, new_balance = 0;
};

// A record left as it is: it no longer holds the user and level it held
// when it was matched (or that a journal names), or, for an undo, its field
// no longer holds the balance the journal gave it.
struct LeftAlone {
  int32_t record = 0;
  std::string name, level;  // as expected
  BalanceField field = BalanceField::Account;
  int32_t expected_balance = 0;  // for an undo: the journal's new balance
  bool in_use = false;           // what the record holds now
  std::string name_now, level_now;
  int32_t balance_now = 0;
};

struct MatchedUser {
  int32_t record;
  const std::string& name;
  const std::string& level;
  int32_t account, netmail;
};

// All the pass knows of its caller; each call does nothing by default. An
// observer draws or writes its own output and never calls the file
// services, so the pass's file error stands across its calls.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // The user file is open and holds `records` whole records, header included.
  virtual void PassBegins(BbsSession&, int64_t /*records*/) {}
  // Whether the observer wants the record just read (RecordRead): the pass
  // makes its texts only then. Asked for every record in use with a name.
  virtual bool WantsRecordRead() { return true; }
  // A record in use with a name, as it is read.
  virtual void RecordRead(int32_t /*record*/, const std::string& /*name*/, const std::string& /*level*/) {}
  // A record of a selected level, with both balances as read.
  virtual void RecordMatched(const MatchedUser&) {}
  // The record the pass now has in hand: being changed, waited for or failing.
  virtual void RecordInHand(int32_t /*record*/, const std::string& /*name*/, const std::string& /*level*/) {}
  // A wait for a record that another program holds begins, and ends:
  // `free` when the pass now has it, false when the wait timed out or a
  // signal cut it short.
  virtual void WaitBegins(int32_t /*record*/) {}
  virtual void WaitEnds(int32_t /*record*/, bool /*free*/) {}
  // A dry run's change, as it would be made.
  virtual void ChangePlanned(const BalanceChange&) {}
  // A change under its lock, before the record is written and after.
  virtual void ChangeStarting(const BalanceChange&) {}
  virtual void RecordChanged(const BalanceChange&) {}
  // A record the pass leaves alone once it has it locked and read again.
  virtual void RecordLeftAlone(const LeftAlone&) {}
  // An undo's record that already holds the balance the journal gives it
  // back: not written, and not counted as put back.
  virtual void RecordAlreadyAsItWas(const BalanceChange&) {}
  // An undo's records that the user file no longer holds (it ends at
  // `last_record`): passed over, said once the pass is done.
  virtual void RecordsPastTheEnd(int64_t /*count*/, int32_t /*last_record*/) {}
  // A wait until no other process has the user file open begins
  // (`openers`: whom it is open in), for a run held until it is closed.
  virtual void CloseWaitBegins(const std::string& /*openers*/) {}
  // Another program opened the held user file during the pass; the pass
  // went on, and that open waited `waited_ms` for it.
  virtual void OpenedDuringThePass(int64_t /*waited_ms*/) {}
  // A wait for another run that holds the journal history begins, and ends.
  virtual void HistoryWaitBegins(const std::string& /*journal*/) {}
  virtual void HistoryWaitEnds() {}
  // Nothing while what the observer writes has not failed; else how it
  // failed (a failure in words, "standard output: broken pipe", or a
  // report's run-time error), with which the pass stops at the next record
  // it has not begun. Asked at every record of a report or a dry run.
  virtual std::optional<Outcome> OutputEnded() { return std::nullopt; }
};

// Runs the pass; Done once the changes (and the journal) are flushed to the
// disk. A change or an undo journals its whole plan, and has it on the disk
// in its place in the history, before it stores anything; whatever stops
// it, its journal lists every record whose new balance may have reached the
// user file, and ends with why it stopped and after which record nothing
// was written.
[[nodiscard]] Outcome RunBalancePass(RunState& run, BbsSession& session, const PassRequest& request, PassObserver& observer);

}  // namespace tallyman
