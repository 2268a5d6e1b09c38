// tallyman report SELECTION [--format=text|csv|json|html] [--output=FILE] [--no-users]
//                 [--encoding=cp437|utf-8]
// text writes TALLYMAN.RPT (or FILE) byte for byte as the screens do; csv
// and json write the matching users to standard output (or FILE) and leave
// TALLYMAN.RPT alone; html writes the page of totals, charts and users.
#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/balance_page.h"
#include "core/balance_pass.h"
#include "core/balance_report.h"
#include "core/balance_rules.h"
#include "core/balance_totals.h"
#include "core/journal_history.h"
#include "core/largest_balances.h"
#include "core/undo_journal.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_file.h"
#include "sys/text_format.h"

namespace tallyman {
namespace {

class ReportObserver : public PassObserver {
 public:
  ReportObserver(CliSession& session, OutputFormat format, const std::string& file_name, DataOutput& out,
                 std::optional<TextFile::Encoding> encoding)
      : session_(session), format_(format), file_name_(file_name), out_(out), encoding_(encoding) {}

  void PassBegins(BbsSession&, int64_t records) override {
    session_.progress.Begin(records - 1);  // the header is no user record
    if (format_ == OutputFormat::Text) {
      report_.Open(file_name_, session_.bbs.Config.BbsName, TheClock().LocalNow(), encoding_);
    } else if (format_ == OutputFormat::Csv) {
      out_.Write(CsvLine({"record", "name", "level", "account", "netmail"}));
    }
  }
  bool WantsRecordRead() override { return ++reads_ % 1024 == 0; }
  void RecordRead(int32_t record, const std::string&, const std::string&) override { session_.progress.Update(record); }
  void RecordMatched(const MatchedUser& user) override {
    ++count_;
    switch (format_) {
      case OutputFormat::Text: report_.Write(user.name, user.level, user.account, user.netmail); break;
      case OutputFormat::Csv:
        out_.Write(CsvLine({std::to_string(user.record), Cp437ToUtf8(user.name), Cp437ToUtf8(user.level),
                            PlainDecimal(user.account), PlainDecimal(user.netmail)}));
        break;
      case OutputFormat::Html: break;  // not a format this command writes here
      case OutputFormat::Json:
        out_.Write(nlohmann::ordered_json{{"record", user.record},
                                  {"name", Cp437ToUtf8(user.name)},
                                  {"level", Cp437ToUtf8(user.level)},
                                  {"account", user.account},
                                  {"netmail", user.netmail}}
                       .dump() +
                   "\n");
        break;
    }
  }
  std::optional<Outcome> OutputEnded() override {
    if (!report_.Ended().done()) return report_.Ended();
    if (out_.failed()) return FailedStep(HostTextAsCp437(out_.FailureText()));
    return std::nullopt;
  }
  // The report's last lines, and how it ended.
  Outcome Close() { return report_.Close(); }
  int64_t count() const { return count_; }

 private:
  CliSession& session_;
  OutputFormat format_;
  std::string file_name_;
  DataOutput& out_;
  std::optional<TextFile::Encoding> encoding_;
  ReportWriter report_;
  int64_t count_ = 0;
  uint32_t reads_ = 0;
};

// The page's list of users, one row a user as the pass reads them, and the
// largest debts and balances of each balance as they come.
class PageObserver : public PassObserver {
 public:
  PageObserver(CliSession& session, BalancePage* page, DataOutput& out, std::size_t debts)
      : session_(session), page_(page), out_(out), account_debts_(LargestBalances::Side::Debts, debts),
        netmail_debts_(LargestBalances::Side::Debts, debts) {}
  void PassBegins(BbsSession&, int64_t records) override { session_.progress.Begin(records - 1); }
  bool WantsRecordRead() override { return ++reads_ % 1024 == 0; }
  void RecordRead(int32_t record, const std::string&, const std::string&) override { session_.progress.Update(record); }
  void RecordMatched(const MatchedUser& user) override {
    if (page_) {
      page_->User(user.record, user.name, user.level, user.account, user.netmail);
      return;
    }
    account_debts_.Offer(user.record, user.name, user.level, user.account);
    account_balances_.Offer(user.record, user.name, user.level, user.account);
    netmail_debts_.Offer(user.record, user.name, user.level, user.netmail);
    netmail_balances_.Offer(user.record, user.name, user.level, user.netmail);
  }
  std::optional<Outcome> OutputEnded() override {
    if (out_.failed()) return FailedStep(HostTextAsCp437(out_.FailureText()));
    return std::nullopt;
  }
  void Into(PageSummary& summary) const {
    summary.account_debts = account_debts_.Sorted();
    summary.account_balances = account_balances_.Sorted();
    summary.netmail_debts = netmail_debts_.Sorted();
    summary.netmail_balances = netmail_balances_.Sorted();
  }

 private:
  CliSession& session_;
  BalancePage* page_;  // the page the users are listed on; none while the largest are found
  DataOutput& out_;
  LargestBalances account_debts_, netmail_debts_;
  LargestBalances account_balances_{LargestBalances::Side::Balances, kSummaryListed};
  LargestBalances netmail_balances_{LargestBalances::Side::Balances, kSummaryListed};
  uint32_t reads_ = 0;
};

// The newest run of the history beside the user file, for the page; none
// when the history holds no run, and none with a line on standard error
// when its newest journal is damaged or of another user file.
std::optional<LastRun> LastRunBeside(const CliSession& session) {
  const std::string user_file = MapDosPath(session.bbs.User.path).path;
  const std::string newest = HistoryBesideUserFile(user_file);
  const std::vector<int> kept = KeptJournals(newest);
  if (kept.empty()) return std::nullopt;
  JournalReader journal;
  JournalChanges changes;
  std::string problem;
  const std::string path = HistoryMember(newest, kept.front());
  if (!journal.Open(path, problem) || !journal.ReadToEnd(problem) || !journal.ReadChanges(changes, problem)) {
    Say("tallyman: the page says no run in the history: " + problem);
    return std::nullopt;
  }
  const JournalHeader& h = journal.summary().header;
  if (h.user_file != user_file) {
    Say("tallyman: the page says no run in the history: " + path + " is of another user file (" + h.user_file + ")");
    return std::nullopt;
  }
  return LastRun{OperationInWords(h.operation, h.field, h.amount), h.time, LevelsInWords(h.levels, false),
                 h.run.empty() ? std::string("-") : h.run, changes.records, changes.moved};
}

// The html page: the totals and their charts from one pass, the largest
// debts and balances from a second, then the users from a third when the
// page lists them (every user up to kListedUsersAtMost, or with
// --all-users); a user file that changed between them is said on the page.
void WritePage(CliSession& session, const ReportOptions& options, const std::vector<std::string>& levels) {
  DataOutput out;
  GoOnOrEnd(session, OpenOutputOption(session, out, options.output, FileFormOf(OutputFormat::Html)));
  const std::string user_file = MapDosPath(session.bbs.User.path).path;
  FileStamp before, after;
  const bool stamped = TheFiles().StampAt(user_file, before) == 0;
  std::vector<LevelTotals> rows;
  // Every level: the levels no selection reaches get their rows too.
  GoOnOrEnd(session, EndOf(CountTotals(session.run, session.bbs,
                                         options.selection.all_levels ? std::vector<std::string>{} : levels, rows)));
  GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
  const int64_t users = rows.back().users;
  PageListing listing;
  listing.names = !options.no_names;
  listing.users = !options.no_users && !options.no_names && (users <= kListedUsersAtMost || options.all_users);
  listing.blocks = listing.users && users > kListedUsersAtMost;
  if (!options.no_users && !options.no_names && !listing.users) listing.unlisted = users;
  PassRequest request;
  request.use = PlanUse::Report;
  request.levels = levels;
  request.report_name = "The page";
  PageSummary summary;
  {
    PageObserver largest(session, nullptr, out, listing.users ? kSummaryListed : kDebtsListedAlone);
    GoOnOrEnd(session, EndOf(RunBalancePass(session.run, session.bbs, request, largest)));
    GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
    largest.Into(summary);
  }
  summary.last_run = LastRunBeside(session);
  BalancePage page([&out](std::string_view text) { out.Write(text); });
  page.Begin({session.bbs.Config.BbsName, listing.names ? user_file : std::string(),
              FormatTimestamp(TheClock().LocalNow()), LevelsInWords(levels, options.selection.all_levels)},
             rows, summary, listing);
  if (listing.users) {
    PageObserver observer(session, &page, out, 0);
    GoOnOrEnd(session, EndOf(RunBalancePass(session.run, session.bbs, request, observer)));
    GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
  }
  const bool changed = !stamped || TheFiles().StampAt(user_file, after) != 0 || !(after == before);
  page.End(changed);
  session.progress.Erase();
  GoOnOrEnd(session, FinishOutput(out));
  Say(GroupedCount(users) + " user record" + (users == 1 ? "" : "s") + " reported" +
      (listing.unlisted > 0 ? ", " + GroupedCount(listing.unlisted) + " not listed (--all-users lists them)" : "") +
      (changed ? "; the user file changed between the totals and the list of users." : "."));
}

}  // namespace

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options) {
  CLI::App* command = app.add_subcommand("report", "report the Account and Netmail balances of the selected levels");
  AddSelectionOptions(*command, options.selection);
  AddFormatOption(*command, options.format, ReportFormats());
  AddOutputOption(*command, options.output, "the report");
  command->add_flag("--no-users", options.no_users, "html: the totals and charts without the list of users");
  command->add_flag("--all-users", options.all_users,
                    "html: list every user, however many (by default only up to 2,000 are listed)");
  command->add_flag("--no-names", options.no_names,
                    "html: leave out names, record numbers and the host path (a page to publish)");
  command
      ->add_option("--encoding", options.encoding,
                   "text: cp437 (with CR LF, the default for a file) or utf-8 (with LF, the default for standard "
                   "output)")
      ->type_name("ENCODING");
  return command;
}

RunEnded RunReportCommand(const ReportOptions& options) {
  if (auto usage = BothSelections(options.selection)) return *usage;
  if (auto usage = NoSelection(options.selection, "report needs a selection")) return *usage;
  const bool html = options.format == OutputFormat::Html;
  if (options.no_users && !html) return UsageError("--no-users goes with --format=html");
  if (options.all_users && !html) return UsageError("--all-users goes with --format=html");
  if (options.no_names && !html) return UsageError("--no-names goes with --format=html");
  if (options.all_users && (options.no_users || options.no_names)) {
    return UsageError(std::string("--all-users lists every user; ") + (options.no_users ? "--no-users" : "--no-names") +
                      " lists none");
  }
  OutputFormat format = options.format;
  // The text report's encoding as named; by default by where it goes.
  std::optional<TextFile::Encoding> encoding;
  if (!options.encoding.empty()) {
    if (format != OutputFormat::Text || html) {
      return UsageError("--encoding goes with the text report (csv, json and html are UTF-8)");
    }
    if (options.encoding == "cp437") {
      encoding = TextFile::Encoding::Cp437;
    } else if (options.encoding == "utf-8" || options.encoding == "utf8") {
      encoding = TextFile::Encoding::Utf8;
    } else {
      return UsageError("--encoding=" + options.encoding + " is not an encoding of the report: cp437 or utf-8");
    }
  }
  return RunOnBbs([&](CliSession& session) {
    SayWhichBbs(session);
    PassRequest request;
    request.use = PlanUse::Report;
    GoOnOrEnd(session, ResolveSelection(session, options.selection, request.levels));
    if (html) {
      WritePage(session, options, request.levels);
      return;
    }
    DataOutput out;
    const bool to_report_file = format == OutputFormat::Text;
    const bool to_standard_output = options.output == kStandardOutputName;
    std::string file_name = to_report_file && !options.output.empty() ? options.output : kReportFileName;
    // The report may not go over the BBS's own files. The text report's
    // file is written by the report's own writer, in its encoding.
    if (to_report_file && options.output.empty()) {
      GoOnOrEnd(session, RefuseBbsFiles(session, {WorkingFilePath(file_name)}, "the report " + file_name, true));
    } else if (to_report_file) {
      GoOnOrEnd(session, CheckOutputOption(session, options.output));
    } else {
      // A csv file is for a spreadsheet; standard output stays as it is.
      GoOnOrEnd(session, OpenOutputOption(session, out, options.output,
                                          FileFormOf(format)));
    }
    request.report_name = to_report_file && !to_standard_output ? file_name : "The report";
    ReportObserver observer(session, format, file_name, out, encoding);
    GoOnOrEnd(session, EndOf(RunBalancePass(session.run, session.bbs, request, observer)));
    GoOnOrEnd(session, EndOf(observer.Close()));
    GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
    session.progress.Erase();
    std::string count = std::to_string(observer.count()) + " user record" + (observer.count() == 1 ? "" : "s");
    // The text report's line goes with the data, through the same output.
    if (to_report_file && !to_standard_output) out.Write(file_name + " written: " + count + ".\n");
    GoOnOrEnd(session, FinishOutput(out));
    if (!to_report_file || to_standard_output) Say(count + " reported.");
  });
}

}  // namespace tallyman
