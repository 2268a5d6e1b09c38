// Listing the records of a change or an undo.
#include "cli/change_listing.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/commands.h"
#include "core/balance_rules.h"
#include "core/journal_history.h"
#include "core/open_elsewhere.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/file_services.h"
#include "sys/text_file.h"
#include "sys/text_format.h"

namespace tallyman {

// Name and level are padded or cut while still CP437, where one byte is one column. Once converted
// to UTF-8 a character may take several bytes, and the columns would no longer line up. Only the
// text form cuts; CSV and JSON carry the whole name and level.
std::string ChangeLine(const BalanceChange& change, OutputFormat format) {
  switch (format) {
    case OutputFormat::Text: {
      char record[16];
      std::snprintf(record, sizeof record, "%7d", change.record);
      return std::string(record) + "  " + Cp437ToUtf8(PadOrCut(change.name, 25)) + "  " +
             Cp437ToUtf8(PadOrCut(change.level, 10)) + "  " + FieldWord(change.field) + "  " +
             MoneyText(change.old_balance) + " -> " + MoneyText(change.new_balance) + "\n";
    }
    case OutputFormat::Csv:
      return CsvLine({std::to_string(change.record), Cp437ToUtf8(change.name), Cp437ToUtf8(change.level),
                      FieldWord(change.field), PlainDecimal(change.old_balance), PlainDecimal(change.new_balance)});
    case OutputFormat::Html: break;  // not a format this command writes here
    case OutputFormat::Json:
      // ordered_json keeps the keys in the order written here. The strings must be converted
      // first, since dump throws on bytes that are not valid UTF-8. The balances go out as the
      // plain stored integers, while the CSV form passes them through PlainDecimal.
      return nlohmann::ordered_json{{"record", change.record},         {"name", Cp437ToUtf8(change.name)},
                            {"level", Cp437ToUtf8(change.level)}, {"field", FieldWord(change.field)},
                            {"old", change.old_balance},         {"new", change.new_balance}}
                 .dump() +
             "\n";
  }
  return {};
}


// Runs the pass and then closes the user file; an engaged result means the command must end with
// it, nullopt means go on. When the pass itself ends the run, the function returns before the
// close and before completed is set.
StepOutcome RunListedPass(CliSession& session, const PassRequest& request, ChangeObserver& observer,
                          Outcome* completed) {
  Outcome outcome = RunBalancePass(session.run, session.bbs, request, observer);
  if (StepOutcome ended = EndOf(outcome)) return ended;
  // Handed over before the close, so the caller has the outcome of the pass even when closing the
  // user file then fails.
  if (completed) *completed = outcome;
  if (StepOutcome ended = EndOf(CloseUserFile(session.run.Files, session.bbs.User))) return ended;
  session.progress.Erase();
  return std::nullopt;
}

// Asks once, with the count that an earlier listing pass found. Only a refusal is answered with a
// message here; an interrupted answer goes back silently, and RunChangeCommand ends the command
// for it.
Answer Confirmed(CliSession& session, const std::string& what, int64_t count, const RunWords& words) {
  // Nothing is written yet: a signal now is a cancel.
  session.run.phase = RunPhase::BeforePass;
  std::string records = GroupedCount(count) + " user record" + (count == 1 ? "" : "s");
  Answer answer = AskToProceed(what + ": " + records + " of " + MapDosPath(session.bbs.User.path).path + " will be " +
                               words.done + ". OK to proceed [Y/n]: ");
  if (answer == Answer::Refuse) Say("No changes made.");
  return answer;
}

// With all_levels set the list is not looked at. Otherwise the names are joined with a comma and a
// space, and an empty list gives an empty string.
std::string LevelsInWords(const std::vector<std::string>& levels, bool all_levels) {
  if (all_levels) return "every level";
  std::string words;
  for (const std::string& level : levels) words += (words.empty() ? "" : ", ") + Cp437ToUtf8(level);
  return words;
}

// In text form the count line belongs to the listing and goes to the same output. In the other
// forms it goes through Say, so that a program reading the CSV or JSON meets only data. The done
// text is for an output that fails at the finish, when the change may already have been made.
StepOutcome EndListing(DataOutput& out, OutputFormat format, const std::string& line, const std::string& done) {
  if (format == OutputFormat::Text) {
    out.Write(line + "\n");
  } else {
    Say(line);
  }
  return FinishOutput(out, done);
}

// The tests run from the strongest reason to the weakest: record not in use, record held by
// someone else, balance different. The text is returned unconverted, and RecordLeftAlone converts
// the whole line to UTF-8 once; converting a name here would convert it twice.
std::string LeftAloneText(const LeftAlone& record) {
  const std::string since = "; a later run or another program changed it since";
  std::string text = "left alone: record " + std::to_string(record.record) + ", " + record.name + " (" + record.level + ")";
  if (!record.in_use) return text + ", is no longer in use" + since;
  // A different name or level alone is enough to land here, and the balance is then not mentioned,
  // because it is no longer compared for the same holder.
  if (record.name_now != record.name || record.level_now != record.level) {
    return text + ", now holds " + record.name_now + " (" + record.level_now + ")" + since;
  }
  return text + ": " + FieldWord(record.field) + " holds " + MoneyText(record.balance_now) + ", not " +
         MoneyText(record.expected_balance) + " as the journal says" + since;
}

// The options are bound to the caller's variables by reference, so those must outlive the parsing.
// A null journal leaves --journal out of the command altogether.
void AddChangeOptions(CLI::App& command, bool& dry_run, bool& yes, bool& verbose, bool& refuse_if_open,
                      OutputFormat& format, std::string* journal) {
  command.add_flag("-n,--dry-run", dry_run, "list the records that would change; write nothing");
  command.add_flag("-y,--yes", yes, "apply without asking");
  command.add_flag("--verbose", verbose,
                   "list the records already as the run leaves them, and every record left alone");
  command.add_flag("--refuse-if-open", refuse_if_open,
                   "refuse to run while another process has the user file open, or may have");
  AddFormatOption(command, format);
  if (!journal) return;
  command.add_option("--journal", *journal, "keep the journal history as FILE, FILE.1, ... (default TALLYMAN.UND beside the user file)")
      ->check(NotAnOption(command))
      ->type_name("FILE");
}

void AddWhenClosedOption(CLI::App& command, std::string& when_closed) {
  // The value in braces is what CLI11 stores when the flag is given bare; --when-closed=30 stores
  // "30", and without the flag the string stays as it was. Range and number are not checked here:
  // RunChangeCommand passes the text to WhenClosedSeconds. The help spells out its default, so a
  // change to kCloseWaitS has to be repeated there.
  command.add_flag("--when-closed{" + std::to_string(kCloseWaitS) + "}", when_closed,
                   "wait until no other program has the user file open (up to SECONDS, 1 to 86400, default 600), then "
                   "hold it until the run is on the disk")
      ->type_name("SECONDS");
}

// KeepJournal fills this in, so it has to run first. RunChangeCommand does not call it for a dry
// run.
std::string UndoCommand(const PassRequest& request) { return request.undo_command; }

std::string HistoryBesideTheBbs(const CliSession& session) {
  return HistoryBesideUserFile(MapDosPath(session.bbs.User.path).path);
}

void SayOlderHistoryHere(const std::string& beside) {
  // When the journal already belongs in the current folder, a history found there is the one in
  // use, not an older one.
  if (SameFolder(HistoryFolder(beside), ".")) return;
  const std::string here = WorkingFilePath(kJournalFileName);
  if (KeptJournals(here).empty()) return;
  const std::string named = std::string(".") + (TheEnvironment().Family() == HostFamily::Windows ? "\\" : "/") + here;
  Say("tallyman: an older history is in the current folder: tallyman history " + named);
}

// Sets the journal and the undo command together, so that the command shown to the user names the
// same history the run writes. A journal named by the user is taken as given; only the default
// place is tested here.
StepOutcome KeepJournal(const CliSession& session, const std::string& named, PassRequest& request) {
  if (!named.empty()) {
    request.journal = named;
    request.undo_command = "tallyman undo " + named;
    return std::nullopt;
  }
  request.journal = HistoryBesideTheBbs(session);
  request.journal_beside_user_file = true;
  request.undo_command = "tallyman undo";
  SayOlderHistoryHere(request.journal);
  // Tested before the confirmation and the storing pass, so a folder that cannot take the history
  // ends the run while the balances are still untouched.
  if (const int error = HistoryCanBeKept(WorkingFilePath(request.journal)); error != 0) {
    return FailedEnd(CannotKeepBesideText(request.journal, error) + "; use --journal=FILE");
  }
  return std::nullopt;
}

std::string OperationInWords(RunOperation operation, BalanceField field, int32_t amount) {
  std::string words = std::string(WordOf(operation)) + " " + FieldWord(field);
  if (operation.TakesAmount()) words += " " + PlainDecimal(amount);
  return words;
}

// The verb follows planned and then the number. With planned set, a count of 3 and 1 already
// right, the first line begins "3 user records would be" and the second begins "1 is already as
// the" and ends "leaves it." With already at 0 there is no second line. No newline is added at the
// end; EndListing adds it in text form.
std::string CountLines(const RunWords& words, int64_t count, int64_t already, bool planned) {
  std::string lines = GroupedCount(count) + (count == 1 ? " user record " : " user records ") +
                      (planned ? "would be" : count == 1 ? "was" : "were") + " " + words.done + ".";
  if (already == 0) return lines;
  return lines + "\n" + GroupedCount(already) + " " + (planned ? (already == 1 ? "is" : "are") : (already == 1 ? "was" : "were")) +
         " already as the " + words.run + " leaves " + (already == 1 ? "it." : "them.");
}

namespace {

// The line's start: the local time, and the run id when there is one.
std::string WhenAndWhich(const std::string& run_id) {
  return FormatTimestamp(TheClock().LocalNow()) + (run_id.empty() ? std::string() : " run " + run_id);
}

}  // namespace

std::string RunSummary(const std::string& run_id, const std::string& what, const RunWords& words,
                       const ChangeObserver& observer, const std::string& hint) {
  std::string line = WhenAndWhich(run_id) + ": " + what + ": " + GroupedCount(observer.count()) + " " + words.done +
                     ", " + GroupedCount(observer.already()) + " already as the " + words.run + " leaves them";
  if (observer.left_alone() > 0) line += ", " + GroupedCount(observer.left_alone()) + " left alone";
  // An empty run id stands for a run that kept no journal, so the sum and the undo hint are left
  // out: there is nothing to put back.
  if (run_id.empty()) return line + "; nothing was to be " + words.done + ", and no journal was kept";
  return line + ", " + SignedMoney(observer.moved()) + " in all" + (hint.empty() ? "" : "; " + hint);
}

// Takes its figures from the run state and not from a ChangeObserver, because it may be called
// after the observer's frame is gone. The planned number picks the noun: "1 of 1 record", but "1
// of 5 records".
std::string StoppedSummary(const RunState& run, const std::string& what, const RunWords& words,
                           const std::string& hint) {
  return WhenAndWhich(run.Pass.run_id) + ": " + what + ": stopped with " + GroupedCount(run.Pass.updated) + " of " +
         GroupedCount(run.Pass.planned) + (run.Pass.planned == 1 ? " record " : " records ") + words.done + ", " +
         SignedMoney(run.Pass.moved) + " in all; " + hint;
}

std::string StoppedChangeHint(const RunState& run, const std::string& undo) {
  std::string hint = "'" + undo + "' puts them back";
  if (run.Pass.settled < run.Pass.planned) hint += ", '" + FinishCommandFor(undo) + "' changes the rest";
  return hint;
}

// Passes false for all levels, so the levels are listed by name even where the confirmation said
// "every level".
std::string ChangeInWords(const PassRequest& request) {
  return OperationInWords({false, request.kind}, request.field, request.amount) + ", levels " +
         LevelsInWords(request.levels, false);
}

std::string UndoInWords(const JournalHeader& undone, bool finish) {
  return std::string(finish ? "finish run " : "undo run ") + (undone.run.empty() ? std::string("-") : undone.run) +
         " (" + OperationInWords(undone.operation, undone.field, undone.amount) + ")";
}

// Returns the program's own file that the journal or one of its numbered history files would hit,
// or an empty string when there is none. Only a journal in the current folder is compared.
std::string TextFileNamedBy(const std::string& journal) {
  const std::size_t cut = journal.find_last_of("/\\");
  // The separator stays in the folder, so "/X" gives "/" and not an empty name. For "logs/X" the
  // cut is 4 and the folder is "logs/".
  const std::string folder = cut == std::string::npos ? "." : journal.substr(0, cut + 1);
  if (!SameFolder(".", folder)) return {};
  auto same = [](const std::string& a, const std::string& b) {
    // Sizes are compared first because std::equal with three iterators would read past the end of
    // a shorter b. Case is ignored on every host. The cast matters because toupper is undefined
    // for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
  };
  for (const std::string& file : HistoryFiles(journal)) {
    // The cut was found in the journal's own path, so this relies on HistoryFiles keeping the
    // folder part unchanged at the front.
    const std::string name = cut == std::string::npos ? file : file.substr(cut + 1);
    for (const char* own : {kReportFileName, kErrorLogName}) {
      if (same(name, own)) return own;
    }
  }
  return {};
}

// The caller keeps said between calls. RunChangeCommand calls this before the pass and again after
// the question, and the second call speaks only if the answer has changed.
StepOutcome SayWhoElseHasItOpen(const CliSession& session, bool refuse_if_open, std::string& said) {
  const OpenElsewhere found = FindOpenElsewhere(MapDosPath(session.bbs.User.path).path);
  if (refuse_if_open) {
    const std::string why = RefusedAsOpenText(found);
    if (!why.empty()) return FailedEnd("--refuse-if-open: " + why + "; nothing was written");
  }
  const std::string text = OpenElsewhereText(found);
  if (!text.empty() && text != said) Say("tallyman: " + text);
  // Stored even when empty, so a program that closes the file and later opens it again is
  // announced again.
  said = text;
  return std::nullopt;
}

StepOutcome RefuseBbsFiles(const CliSession& session, const std::vector<std::string>& files, const std::string& what,
                           bool report_allowed) {
  // This list and kNames below go by the same index; a file added to one needs its name at the
  // same place in the other. No separator is put between BbsHome and SECLEVEL.DAT, so BbsHome has
  // to end in one.
  std::vector<std::string> guarded = {MapDosPath(session.bbs.User.path).path,
                                            MapDosPath(session.bbs.Config.ConfigPath).path,
                                            MapDosPath(session.bbs.Config.BbsHome + "SECLEVEL.DAT").path,
                                            WorkingFilePath(kReportFileName), WorkingFilePath(kErrorLogName)};
  static const char* const kNames[] = {"the user file", "MAKEWILD.DAT", "SECLEVEL.DAT", "the report TALLYMAN.RPT",
                                       "the error log TALLYMAN.ERR"};
  // Emptied and not erased, so the entry after it keeps its index and its name.
  if (report_allowed) guarded[3].clear();
  int clash = SameFileAs(files, guarded);
  if (clash < 0) return std::nullopt;
  return UsageEnd(what + " would write over " + kNames[clash] + " (" + guarded[static_cast<std::size_t>(clash)] +
                  "): name another file");
}

void ChangeObserver::PassBegins(BbsSession&, int64_t records) {
  // Notes held back until the pass starts are said once; clearing them keeps a second pass with
  // the same observer from repeating them.
  for (const std::string& line : when_begun_) Say(line);
  when_begun_.clear();
  session_.progress.Begin(records - 1);  // the header is no user record
  // The heading is written before any record is looked at, so a CSV listing has it even when no
  // record changes.
  if (out_ && format_ == OutputFormat::Csv) out_->Write(CsvLine({"record", "name", "level", "field", "old", "new"}));
}

void ChangeObserver::RecordRead(int32_t record, const std::string&, const std::string&) {
  session_.progress.Update(record);
}

void ChangeObserver::Listed(const BalanceChange& change) {
  ++count_;
  // Widened before subtracting, since the difference of two 32-bit balances may not fit in 32
  // bits: 2,000,000,000 less -2,000,000,000 is 4,000,000,000.
  moved_ += int64_t{change.new_balance} - change.old_balance;
  // Without an output the observer only counts, which is how RunChangeCommand gets the number for
  // its question.
  if (out_) out_->Write(ChangeLine(change, format_));
}

void ChangeObserver::RecordLeftAlone(const LeftAlone& record) {
  ++left_alone_;
  // The count goes up before this test, so the totals include records that are not listed. Without
  // verbose only the first kListedLeftAlone are said, and SayUnlisted accounts for the rest.
  if (!list_left_alone_ || (!verbose_ && left_alone_ > kListedLeftAlone)) return;
  session_.progress.Erase();
  Say("tallyman: " + Cp437ToUtf8(LeftAloneText(record)));
}

void ChangeObserver::SayUnlisted() const {
  if (!list_left_alone_ || verbose_ || left_alone_ <= kListedLeftAlone) return;
  Say("tallyman: and " + GroupedCount(left_alone_ - kListedLeftAlone) + " more left alone, not listed (--verbose "
      "lists every one)");
}

// These records add nothing to moved_, and they are listed only when verbose is set.
void ChangeObserver::RecordAlreadyAsItWas(const BalanceChange& change) {
  ++already_;
  if (verbose_ && out_) out_->Write(ChangeLine(change, format_));
}

void ChangeObserver::RecordsPastTheEnd(int64_t count, int32_t last_record) {
  session_.progress.Erase();
  Say("tallyman: " + std::string(kUserFileName) + " is now shorter than the journal (it ends at record " +
      std::to_string(last_record) + "): the journal's " + std::to_string(count) + (count == 1 ? " record" : " records") +
      " after that " + (count == 1 ? "was" : "were") + " passed over");
}

void ChangeObserver::CloseWaitBegins(const std::string& openers) {
  session_.progress.Erase();
  Say("tallyman: waiting until " + std::string(kUserFileName) + " is closed (open in " + openers + ")");
}

void ChangeObserver::OpenedDuringThePass(int64_t waited_ms) {
  session_.progress.Erase();
  Say("tallyman: another program opened " + std::string(kUserFileName) + " during the pass; it waited " +
      std::to_string(waited_ms) + " ms");
}

void ChangeObserver::WaitBegins(int32_t record) {
  session_.progress.Erase();
  Say("tallyman: waiting for record " + std::to_string(record) + ", locked by another program");
}

void ChangeObserver::WaitEnds(int32_t record, bool free) {
  // A wait that timed out or was cut short ends on the error road instead.
  if (free) Say("tallyman: record " + std::to_string(record) + " is free, going on");
}

void ChangeObserver::HistoryWaitBegins(const std::string& journal) {
  session_.progress.Erase();
  Say("tallyman: waiting for another TALLYMAN run to finish (it holds the journal history of " + journal + ")");
}

// The writes above do not look at their result, so a failed output is reported from here.
std::optional<Outcome> ChangeObserver::OutputEnded() {
  if (out_ && out_->failed()) return FailedStep(HostTextAsCp437(out_->FailureText()));
  return std::nullopt;
}

namespace {

// Whether the folder a file would be made in is there.
bool FolderOfExists(const std::string& path) {
  const std::string folder = FolderOf(path);
  FileKind kind = FileKind::Missing;
  // An empty folder means the current one and counts as present. A folder that cannot be looked up
  // counts as absent.
  return folder.empty() || (TheFiles().KindAt(folder, kind) == 0 && kind == FileKind::Folder);
}

}  // namespace

StepOutcome CheckOutputOption(CliSession& session, const std::string& output) {
  if (output.empty() || output == kStandardOutputName) return std::nullopt;
  GuardLog(session.run, WorkingFilePath(output), output);
  // The last argument lets --output name the report itself; the error log and the BBS's files stay
  // refused.
  return RefuseBbsFiles(session, {WorkingFilePath(output)}, "--output=" + output, true);
}

StepOutcome OpenOutputOption(CliSession& session, DataOutput& out, const std::string& output,
                             DataOutput::FileForm form) {
  // The check comes before the open, so that a refused file is never opened for writing.
  if (StepOutcome refused = CheckOutputOption(session, output)) return refused;
  if (output.empty() || output == kStandardOutputName) return std::nullopt;
  if (!out.OpenFile(output, form)) {
    // Copied at once, because the folder lookup below may change errno.
    int error = errno;
    // A folder on the way that is not there is "path not found" on every
    // host, as Windows and DOS say it.
    if (error == ENOENT && !FolderOfExists(output)) error = ENOTDIR;
    return FailedEnd(output + ": " + HostErrorWords(error));
  }
  return std::nullopt;
}

}  // namespace tallyman
