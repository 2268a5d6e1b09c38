// The undo journal: writing it as a run goes and reading it back, as a
// stream, for an undo or the history listing. Where a journal lives in its
// history is core/journal_history.h; putting the old balances back is the
// pass's.
//
// A run writes its whole plan before it stores anything: the header, one
// change line a record it may write (in record order), then the journal is
// flushed and takes its place in the history. Only then are records
// stored. What the store step finds different from the plan follows as
// again lines, and the last line comes once the user file is flushed:
//   TALLYMAN undo journal 4
//   run 20261222-184007-4242-9f3c
//   user-file =/srv/dos/c/WC/ALLUSERS.DAT
//   record-length 1024
//   bbs-version 4
//   operation increase account 600
//   levels =SYSOP =CO%20SYSOP
//   time 2026-12-22 18:40:07
//   change 17 account 500 1100 =ALICE%20SMITH =SYSOP
//   change 40 account 0 600 =BOB =SYSOP
//   again 40 account 25 625 =BOB =SYSOP      decided again under the lock
//                                             (another program changed it
//                                             since the plan), on the disk
//                                             before its store
//   again 52 left account 0 =CAROL =NEW      left alone: what it held
//   complete 2                               N: the plan's change lines
// A run stopped part way ends with "stopped N at RECORD =WHY": no record
// after RECORD was written (or, cut short, the file no longer holds it),
// and may say "torn RECORD" before it (that record's balance may hold bytes
// of both balances). A killed run has no last line, and may end in a line
// cut short, which is no entry: every record its plan lists may hold either
// balance.
// An undo's journal says "operation undo FIELD 0" and adds, after its time,
//   undoes RUN OPERATION AMOUNT =PATH     the run it undoes and its journal
//   rule OPERATION AMOUNT forward|reverse [former-clamps]
//                                         the rule its entries follow
//   finishes RUN                          the stopped undo it finishes
// A change that finishes a stopped one (tallyman finish) is a change
// journal with "finishes RUN" after its time: its plan is the whole plan of
// the run it finishes.
// Its plan is the entries it puts back; undoing it redoes them. An undo's
// rule line says "rule unknown" where the run it undoes could not say its
// rule (a version 1 undo journal). Texts start with "=" and keep every byte
// outside "!" to "~", and "%", as %HH.
// Earlier formats are read as well: 3 lists an undo's plan as "plan" lines
// before its own entries and stops with "stopped N =WHY"; in 1 to 3 an entry
// is written just before its record, so the journal lists exactly the
// records written; 1 has no run, levels, undoes or rule lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/bbs_session.h"
#include "platform/host.h"
#include "core/operations.h"
#include "sys/run_state.h"

namespace tallyman {

constexpr char kJournalFileName[] = "TALLYMAN.UND";
constexpr int kJournalFormat = 4;

// The balance rule a journal's entries follow: a change's own operation
// forward (new from old), an undo's the reverse of the run it undoes.
struct BalanceRule {
  bool known = false;  // false for what a version 1 undo journal cannot say
  OperationKind kind = OperationKind::Remove;
  int32_t amount = 0;
  bool reverse = false;
  bool former_clamps = false;  // the clamps of format 1 (FormerNewBalance)
};

struct JournalHeader {
  int format = kJournalFormat;
  std::string run;        // the run's identity; empty in version 1
  std::string user_file;  // the host path of the user file changed
  int32_t record_length = 0;
  int16_t bbs_version = 0;
  RunOperation operation;
  BalanceField field = BalanceField::Account;
  int32_t amount = 0;
  std::vector<std::string> levels;  // the selection, as matched
  std::string time;                 // local, yyyy-mm-dd hh:mm:ss
  // For an undo: the run it undoes, that run's operation and amount, and
  // the path its journal had.
  std::string undoes_run, undoes_path;
  RunOperation undoes_operation;
  int32_t undoes_amount = 0;
  BalanceRule rule;
  // For an undo that finishes a stopped undo: that undo's run (format 3 on);
  // for a change that finishes a stopped change: that change's run (format 4).
  std::string finishes_run;
};

struct JournalEntry {
  int32_t record = 0;
  BalanceField field = BalanceField::Account;
  int32_t old_balance = 0, new_balance = 0;
  std::string name, level;
  // A record decided again (an again line): the balance its plan line
  // found, from before the run. A record that holds it holds neither the
  // other program's change nor the run's (a power cut kept neither).
  std::optional<int32_t> planned_old;
};

// Whether an entry's balances can come from the rule.
bool EntryFitsRule(const BalanceRule& rule, int32_t old_balance, int32_t new_balance);
// A run identity unique to this run: the time, the process and a part that
// no other run of this process shares (random for its first).
std::string NewRunIdentity(const LocalDateTime& now);
// Why a run a signal stopped, as its journal keeps it: "interrupted by
// signal 2" on every host, so that every reader reads it alike.
std::string StopForSignal(int signal_number);
// A journal's why as it is said: a signal in its host's words
// ("interrupted by Ctrl+C" on Windows), anything else as it is.
std::string StopWhyShown(const std::string& why);

// The journal of a run, written through the file seam under the history's
// temporary name until its whole plan is on the disk; then it takes its
// place as the history's newest. Every failure is returned as the run-time
// error that means the same (a Failed outcome with its number), after
// taking back whatever part of the failed write reached the file.
class JournalReader;

class UndoJournalWriter {
 public:
  UndoJournalWriter() = default;
  // A journal that never took its place is removed: the history stays as it was.
  ~UndoJournalWriter();
  UndoJournalWriter(const UndoJournalWriter&) = delete;
  UndoJournalWriter& operator=(const UndoJournalWriter&) = delete;

  // Creates the journal, with its header, under the temporary name beside
  // `newest`; anything of that name (left by a killed run) is replaced.
  [[nodiscard]] Outcome Begin(const std::string& newest, const JournalHeader& header);
  // Adds a record of the plan (a change line), in record order; written a
  // chunk at a time, never flushed alone.
  // Nothing when it is done (it is asked for each record), else the failure.
  [[nodiscard]] std::optional<Outcome> AddPlan(int32_t record, BalanceField field, int32_t old_balance,
                                               int32_t new_balance, std::string_view name, std::string_view level);
  // The plan to the disk, then the journal in its place in the history and
  // the history's folder to the disk: from then on every record the run
  // may store is listed on the disk.
  [[nodiscard]] Outcome Place();
  // A record decided again under its lock, for WriteAgain.
  void Again(int32_t record, BalanceField field, int32_t old_balance, int32_t new_balance, std::string_view name,
             std::string_view level);
  // A record of the plan left alone, with what it held, for WriteAgain.
  void Left(int32_t record, BalanceField field, int32_t balance_now, std::string_view name_now,
            std::string_view level_now);
  // Writes the again lines added; when one is of a record decided again,
  // flushes them, before that record is stored (a record left alone is not
  // stored: its line alone is not flushed).
  [[nodiscard]] Outcome WriteAgain();
  // Says that the record's balance may hold bytes of both balances.
  void MarkTorn(int32_t record);
  // Says why the run stopped and that no record after `at_record` was
  // written; a journal that cannot take it stays as it is.
  void NoteStop(int32_t at_record, const std::string& why);
  // The last line, then the journal to the disk. Where the line was
  // written but its flush or the close failed, `completion_errno()` says
  // why: what the disk kept is then not known, and the journal as it reads
  // back is what the run says.
  [[nodiscard]] Outcome Complete();
  bool completed() const { return completed_; }
  int completion_errno() const { return completion_errno_; }
  const std::string& path() const { return newest_; }
  // Flushes what is written to the disk; false when that failed.
  bool Flush();
  bool is_open() const { return fd_ >= 0; }
  bool placed() const { return placed_; }
  // The records of the plan, and where its lines end in the file.
  int64_t entries() const { return plan_entries_; }
  int64_t plan_end() const { return plan_end_; }

 private:
  Outcome WriteText(std::string_view text);
  Outcome WritePending();
  // Puts one line, begun by `keyword`, after those pending.
  void Put(std::string_view keyword, int32_t record, std::string_view field, int32_t old_balance,
           int32_t new_balance, bool both, std::string_view name, std::string_view level);
  HostFiles& files_ = TheFiles();  // the host's files, when the writer was made
  int fd_ = -1;
  bool placed_ = false;
  bool completed_ = false;  // the complete line is written
  int completion_errno_ = 0;
  std::string newest_, temp_;
  int64_t size_ = 0;
  int64_t plan_entries_ = 0;
  int64_t plan_end_ = 0;
  bool again_to_flush_ = false;
  // The lines put, not yet written: the first pending_length_ bytes.
  std::vector<char> pending_;
  std::size_t pending_length_ = 0;
};

// What a journal says once it is read to its end.
struct JournalSummary {
  JournalHeader header;
  int64_t entries = 0;
  bool complete = false;
  bool stopped = false;  // a stopped line says why
  std::string stopped_why;
  int32_t torn_record = 0;  // 0 for none
  int32_t last_record = 0;  // the highest record an entry names (past a stop line's record, none)
  // Format 4: the stop line's record (no record after it was written), -1
  // for none; the records of the plan decided again and left alone.
  int32_t stopped_at = -1;
  int64_t again = 0, left = 0;
  // The journal ends in a line without its line end, as a kill leaves it
  // while the journal is written: the entries before it are whole.
  bool cut = false;
  // An undo's plan lines: the entries of the run it undoes (format 3; in
  // format 4 its own change lines are its plan).
  int64_t plan_entries = 0;
  // The sum of the entries' changes (new less old, in cents), as listed.
  int64_t listed_moved = 0;
};

// What a journal's run changed: its records written and the sum of their
// balances' changes, in cents.
struct JournalChanges {
  int64_t records = 0;
  int64_t moved = 0;
};

// A journal read as a stream, entry by entry, with its header checked and
// every entry checked against it: in record order, each record once, its
// balances from the header's rule. Lines are of bounded length, and only a
// regular file is read.
class JournalReader {
 public:
  JournalReader() = default;
  ~JournalReader();
  JournalReader(const JournalReader&) = delete;
  JournalReader& operator=(const JournalReader&) = delete;

  enum class Step { Entry, End, Damaged };
  // Opens the journal and reads its header; false with the problem in words.
  bool Open(const std::string& path, std::string& problem);
  // Opens an undo's journal as the journal of the run it undoes: its
  // header as that run's, its plan as the entries (their balances the
  // other way round).
  bool OpenPlan(const std::string& path, std::string& problem);
  // Opens the journal a run is writing, to read its own plan back while it
  // stores: the change lines before `plan_end`, as they are.
  bool OpenOwnPlan(const std::string& path, int64_t plan_end, std::string& problem);
  // The next entry, the end, or the damage in words. Once a pass has read
  // the journal to its end, a format 4 journal's entries are those of its
  // plan as its again lines leave them: a record decided again has the
  // balances it was given then, and one left alone, or after the stop
  // line's record, is passed over.
  Step Next(JournalEntry& entry, std::string& problem);
  // Back to the first entry, for a second pass; the summary of the pass
  // before stays until this one reaches the end.
  void Rewind();
  // From now on the records after a stop line's record are entries too:
  // what a run that finishes a stopped one still has to change.
  void TakeWholePlan() { whole_plan_ = true; }
  // From now on the records up to `record` are entries too, whatever the
  // stop line says: the reach of the stopped runs a finish stands for.
  void ReachTo(int32_t record) { reach_ = std::max(reach_, record); }
  // Reads to the end; false with the problem when damaged.
  bool ReadToEnd(std::string& problem);
  // Once read to the end: what the run changed, its entries as its again
  // lines and stop line leave them (read again only when it has any).
  bool ReadChanges(JournalChanges& changes, std::string& problem);
  // The header, and what the last pass that reached the end found.
  const JournalSummary& summary() const { return summary_; }
  const std::string& path() const { return path_; }

 private:
  // A line: `cut` when it is longer than a journal's line may be, or has no
  // line end (then it is the file's last: `unended_` says so).
  bool ReadLine(std::string& line, bool& cut);
  bool NextLine(std::string_view& line, bool& cut);
  // The next entry; its texts are made only when `texts`, else only checked.
  Step Read(JournalEntry& entry, std::string& problem, bool texts);
  std::string Damaged(const std::string& why) const;

  HostFiles& files_ = TheFiles();  // the host's files, when the reader was made
  int fd_ = -1;
  std::string path_;
  std::string buffer_;
  std::string scratch_;  // a line that crosses the buffer's end
  std::size_t buffer_at_ = 0;
  int64_t file_at_ = 0;
  int64_t entries_at_ = 0;  // where the entries begin
  int header_lines_ = 0;
  int line_number_ = 0;
  bool ended_ = false;
  bool unended_ = false;        // the last line read had no line end
  bool either_balance_ = false;  // a version 1 undo's entries may be of either balance
  bool plan_view_ = false;       // OpenPlan: the plan lines are the entries
  bool own_plan_ = false;        // OpenOwnPlan: the change lines before end_at_
  bool whole_plan_ = false;      // TakeWholePlan: no record is passed over for the stop line
  int32_t reach_ = -1;           // ReachTo: no record up to it is passed over for the stop line
  bool own_changes_ = false;     // ReadChanges: a chain's records left as they were are passed over
  int64_t end_at_ = INT64_MAX;   // where reading stops
  int32_t last_plan_record_ = 0;
  int32_t last_again_record_ = 0;
  bool again_begun_ = false;  // an again, torn or last line came: the plan is over
  // A format 4 journal's again lines, in record order, found by the pass
  // that last reached the end (`overlay_known_`), and those of the pass
  // under way; `overlay_at_` is the next to meet.
  struct AgainLine {
    JournalEntry entry;
    bool left = false;
  };
  std::vector<AgainLine> overlay_, reading_again_;
  bool overlay_known_ = false;
  std::size_t overlay_at_ = 0;
  JournalSummary reading_;  // of the pass under way
  JournalSummary summary_;
};

}  // namespace tallyman
