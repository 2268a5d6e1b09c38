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

// -n/--dry-run, -y/--yes, --verbose, --refuse-if-open, --format, and
// --journal when `journal` is given.
void AddChangeOptions(CLI::App& command, bool& dry_run, bool& yes, bool& verbose, bool& refuse_if_open,
                      OutputFormat& format, std::string* journal);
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
// each record left alone on standard error as it comes, when asked to (the
// first kListedLeftAlone, or every one when verbose), and counts them. A
// record already as the run leaves it is counted, and listed only when
// verbose.
constexpr int64_t kListedLeftAlone = 20;

class ChangeObserver : public PassObserver {
 public:
  ChangeObserver(CliSession& session, OutputFormat format, DataOutput* out, bool list_left_alone = true,
                 bool verbose = false)
      : session_(session), format_(format), out_(out), list_left_alone_(list_left_alone), verbose_(verbose) {}

  void PassBegins(BbsSession&, int64_t records) override;
  // Lines said on standard error once the pass has begun, that is once the
  // pass found nothing to refuse (what an undo says of its journal).
  void SayWhenBegun(std::vector<std::string> lines) { when_begun_ = std::move(lines); }
  bool WantsRecordRead() override { return ++reads_ % 1024 == 0; }
  void RecordRead(int32_t record, const std::string&, const std::string&) override;
  void ChangePlanned(const BalanceChange& change) override { Listed(change); }
  void RecordChanged(const BalanceChange& change) override { Listed(change); }
  void RecordLeftAlone(const LeftAlone& record) override;
  void RecordAlreadyAsItWas(const BalanceChange& change) override;
  void RecordsPastTheEnd(int64_t count, int32_t last_record) override;
  void CloseWaitBegins(const std::string& openers) override;
  void OpenedDuringThePass(int64_t waited_ms) override;
  void WaitBegins(int32_t record) override;
  void WaitEnds(int32_t record, bool free) override;
  void HistoryWaitBegins(const std::string& journal) override;
  std::optional<Outcome> OutputEnded() override;
  // Says how many left-alone records were not listed, if any.
  void SayUnlisted() const;
  // The records changed (or to be), those already as the run leaves them,
  // and those left alone; the sum of the changes, in cents.
  int64_t count() const { return count_; }
  int64_t already() const { return already_; }
  int64_t left_alone() const { return left_alone_; }
  int64_t moved() const { return moved_; }

 private:
  void Listed(const BalanceChange& change);

  CliSession& session_;
  OutputFormat format_;
  DataOutput* out_;
  bool list_left_alone_;
  bool verbose_;
  std::vector<std::string> when_begun_;
  int64_t count_ = 0, already_ = 0, left_alone_ = 0, moved_ = 0;
  uint32_t reads_ = 0;
};

// Runs a pass with its listing, closes the user file and erases the
// progress line.
// `completed`, when given, receives the pass's outcome once it completed.
[[nodiscard]] StepOutcome RunListedPass(CliSession& session, const PassRequest& request, ChangeObserver& observer,
                                        Outcome* completed = nullptr);


// The words a run's counts are said in: what its records had done to them
// ("changed", "put back") and what it is ("change", "undo").
struct RunWords {
  const char* done;
  const char* run;
};
constexpr RunWords kChangeWords{"changed", "change"};
constexpr RunWords kUndoWords{"put back", "undo"};

// Asks whether to change (or put back) `count` records of the user file,
// saying `what` ("Increase the account balance by 1.00 for MEMBER"):
// Proceed, Refuse (after saying "No changes made.") or Interrupted by a
// signal.
Answer Confirmed(CliSession& session, const std::string& what, int64_t count, const RunWords& words = kChangeWords);

// The count line: "2,433 user records were changed." and, when there are
// any, "68 were already as the change leaves them."; `planned` says
// "would be" and "are".
std::string CountLines(const RunWords& words, int64_t count, int64_t already, bool planned = false);

// The nightly log's last line of a run, from its local time and run id on:
// "2026-12-25 03:00:01 run RUN: WHAT: 2,433 changed, 68 already as the
// change leaves them, +2,433.00 in all; HINT". `what` is the run in words
// ("increase account 1.00, levels GUEST"); without a run id the run kept no
// journal. Left-alone records are counted when there are any.
std::string RunSummary(const std::string& run_id, const std::string& what, const RunWords& words,
                       const ChangeObserver& observer, const std::string& hint);
// The same for a run that stopped part way: "...: stopped with 63 of 2,433
// records changed, +63.00 in all; HINT".
std::string StoppedSummary(const RunState& run, const std::string& what, const RunWords& words,
                           const std::string& hint);
// What a stopped change or finish advises: "'UNDO' puts them back", and
// "'FINISH' changes the rest" while some record of its plan is not settled.
std::string StoppedChangeHint(const RunState& run, const std::string& undo);
// What a change, an undo and a finish are in a summary.
std::string ChangeInWords(const PassRequest& request);
std::string UndoInWords(const JournalHeader& undone, bool finish);
// What puts a change's records back: "tallyman undo" or "tallyman undo FILE".
std::string UndoCommand(const PassRequest& request);

// The newest journal of the history beside the user file, as messages name
// it: TALLYMAN.UND when that folder is the current one, else its path.
std::string HistoryBesideTheBbs(const CliSession& session);
// Says, when the current folder holds a history and is not the user
// file's folder, that an older history is there (it is never moved or read
// unless named).
void SayOlderHistoryHere(const std::string& beside);
// Points `request` at the journal a run keeps: `named` (--journal) or, when
// empty, the history beside the user file, which must be one that can be
// kept there; says an older history in the current folder.
[[nodiscard]] StepOutcome KeepJournal(const CliSession& session, const std::string& named, PassRequest& request);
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

// The file --output names (nothing for none or '-') checked: the error log
// may not be it, nor may any of the BBS's own files.
[[nodiscard]] StepOutcome CheckOutputOption(CliSession& session, const std::string& output);
// Checks the file --output names and points `out` at it; a file that
// cannot be opened ends the command.
[[nodiscard]] StepOutcome OpenOutputOption(CliSession& session, DataOutput& out, const std::string& output,
                                           DataOutput::FileForm form);

}  // namespace tallyman
