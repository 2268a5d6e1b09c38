// What a change and an undo share on the command line: the change options,
// each record listed in text, csv or json, the records left alone, the count
// line where the format puts it, and the progress counter.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/cli_session.h"
#include "core/balance_pass.h"

namespace tallyman {

// -n/--dry-run, -y/--yes, --refuse-if-open, --format, and --journal when
// `journal` is given.
void AddChangeOptions(CLI::App& command, bool& dry_run, bool& yes, bool& refuse_if_open, std::string& format,
                      std::string* journal);
// --when-closed[=SECONDS], for a change and an undo.
void AddWhenClosedOption(CLI::App& command, std::string& when_closed);

// Says on standard error which other processes have the user file open,
// where the host can tell; with `refuse_if_open`, any of them (or any that
// cannot be checked) is a failure before anything is written. `said` holds
// what the look before said: a look again (after the question, just before
// the pass) says its line only when the list changed.
[[nodiscard]] StepOutcome SayWhoElseHasItOpen(const CliSession& session, bool refuse_if_open, std::string& said);

std::string ChangeLine(const BalanceChange& change, OutputFormat format);
// The count line goes with the data in text, else to standard error; then
// what was listed is flushed; a failed output is a failure that says
// `done` (what the run already changed, and what puts it back) when given.
[[nodiscard]] StepOutcome EndListing(DataOutput& out, OutputFormat format, const std::string& line,
                                     const std::string& done = {});
// A record an undo left alone, and what it holds now.
std::string LeftAloneText(const LeftAlone& record);

// Lists each change (planned or made) and keeps the progress counter; lists
// each record left alone on standard error as it comes, when asked to, and
// counts them.
class ChangeObserver : public PassObserver {
 public:
  ChangeObserver(CliSession& session, OutputFormat format, DataOutput* out, bool list_left_alone = true)
      : session_(session), format_(format), out_(out), list_left_alone_(list_left_alone) {}

  void PassBegins(BbsSession&, int64_t records) override;
  // Lines said on standard error once the pass has begun, that is once the
  // pass found nothing to refuse (what an undo says of its journal).
  void SayWhenBegun(std::vector<std::string> lines) { when_begun_ = std::move(lines); }
  bool WantsRecordRead() override { return ++reads_ % 1024 == 0; }
  void RecordRead(int32_t record, const std::string&, const std::string&) override;
  void ChangePlanned(const BalanceChange& change) override { Listed(change); }
  void RecordChanged(const BalanceChange& change) override {
    ++(change.new_balance == change.old_balance ? stayed_ : written_);
    Listed(change);
  }
  void RecordLeftAlone(const LeftAlone& record) override;
  void RecordAlreadyAsItWas(const BalanceChange& change) override;
  void RecordsPastTheEnd(int64_t count, int32_t last_record) override;
  void CloseWaitBegins(const std::string& openers) override;
  void OpenedDuringThePass(int64_t waited_ms) override;
  void WaitBegins(int32_t record) override;
  void WaitEnds(int32_t record, bool free) override;
  void HistoryWaitBegins(const std::string& journal) override;
  bool OutputFailed(std::string& why) override;
  // The records listed: changed (or to be), and already as they were.
  int64_t count() const { return count_; }
  int64_t already_as_it_was() const { return already_; }
  int64_t left_alone() const { return left_alone_; }
  // Of the records changed: those written, and those matched whose balance
  // stayed as it was (a clamp, Remove of 0.00), which are not written.
  int64_t written() const { return written_; }
  int64_t stayed() const { return stayed_; }

 private:
  void Listed(const BalanceChange& change);

  CliSession& session_;
  OutputFormat format_;
  DataOutput* out_;
  bool list_left_alone_;
  std::vector<std::string> when_begun_;
  int64_t count_ = 0, already_ = 0, left_alone_ = 0, written_ = 0, stayed_ = 0;
  uint32_t reads_ = 0;
};

// Runs a pass with its listing, closes the user file and erases the
// progress line.
// `completed`, when given, receives the pass's outcome once it completed.
[[nodiscard]] StepOutcome RunListedPass(CliSession& session, const PassRequest& request, ChangeObserver& observer,
                                        PassOutcome* completed = nullptr);

// Asks whether to change `count` records of the user file, saying `what`
// ("Increase the account balance by 1.00 for MEMBER"): Proceed, Refuse
// (after saying "No changes made.") or Interrupted by a signal.
Answer Confirmed(CliSession& session, const std::string& what, int64_t count);

// The nightly log's line after a change: "increase account 5.00, levels
// GUEST, VIP: 12 records written, 3 left as they were; journal TALLYMAN.UND;
// 'tallyman undo' puts them back".
std::string ChangeSummary(const PassRequest& request, const ChangeObserver& observer);
// The same after an undo of the run `undone`: "undid run RUN (increase
// account 5.00): 12 records put back, 2 left alone, 1 already as it was;
// journal TALLYMAN.UND; 'tallyman undo' redoes it".
std::string FinishSummary(const JournalHeader& finished, const PassRequest& request, const ChangeObserver& observer);
std::string UndoSummary(const JournalHeader& undone, const PassRequest& request, const ChangeObserver& observer);
// After a finish: "finished run RUN (OPERATION): N records changed, M
// already done, K left alone; journal FILE; 'tallyman undo' puts back the
// whole run".
std::string FinishSummary(const JournalHeader& finished, const PassRequest& request, const ChangeObserver& observer);
// An operation as the history writes it: "increase account 5.00".
std::string OperationInWords(RunOperation operation, BalanceField field, int32_t amount);

// The levels of a selection in words: "MEMBER, GUEST" or "every level".
std::string LevelsInWords(const std::vector<std::string>& levels, bool all_levels);

// The report's or the error log's name (TALLYMAN.RPT, TALLYMAN.ERR) when a
// journal's history would use it in the current folder, in any letter
// case, whether the file exists or not; empty when it would not.
std::string TextFileNamedBy(const std::string& journal);

// A usage error when one of `files` is one of the BBS's own files (or,
// unless `report_allowed`, the report): `what` names the option in the
// message.
[[nodiscard]] StepOutcome RefuseBbsFiles(const CliSession& session, const std::vector<std::string>& files,
                                         const std::string& what, bool report_allowed = false);

// Points `out` at the file --output names (nothing for none or '-'): the
// error log may not be it, nor may any of the BBS's own files; a file that
// cannot be opened ends the command.
[[nodiscard]] StepOutcome OpenOutputOption(CliSession& session, DataOutput& out, const std::string& output,
                                           DataOutput::FileForm form);

}  // namespace tallyman
