// tallyman report SELECTION [--format=text|csv|json] [--output=FILE]
// text writes TALLYMAN.RPT (or FILE) byte for byte as the screens do; csv
// and json write the matching users to standard output (or FILE) and leave
// TALLYMAN.RPT alone.
#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/balance_pass.h"
#include "core/balance_report.h"
#include "core/balance_rules.h"
#include "platform/cp437.h"
#include "platform/host.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "sys/text_file.h"

namespace tallyman {
namespace {

class ReportObserver : public PassObserver {
 public:
  ReportObserver(CliSession& session, OutputFormat format, const std::string& file_name, DataOutput& out)
      : session_(session), format_(format), file_name_(file_name), out_(out) {}

  void PassBegins(BbsSession&, int64_t records) override {
    session_.progress.Begin(records - 1);  // the header is no user record
    if (format_ == OutputFormat::Text) {
      report_.Open(file_name_, session_.bbs.Config.BbsName, TheHost().LocalNow());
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
  bool OutputFailed(std::string& why) override {
    if (!out_.failed()) return false;
    why = out_.FailureText();
    return true;
  }
  void Close() { report_.Close(); }
  int64_t count() const { return count_; }

 private:
  CliSession& session_;
  OutputFormat format_;
  std::string file_name_;
  DataOutput& out_;
  ReportWriter report_;
  int64_t count_ = 0;
  uint32_t reads_ = 0;
};

}  // namespace

CLI::App* AddReportCommand(CLI::App& app, ReportOptions& options) {
  CLI::App* command = app.add_subcommand("report", "report the Account and Netmail balances of the selected levels");
  AddSelectionOptions(*command, options.selection);
  AddFormatOption(*command, options.format);
  AddOutputOption(*command, options.output, "the report");
  return command;
}

RunEnded RunReportCommand(const ReportOptions& options) {
  if (auto usage = BothSelections(options.selection)) return *usage;
  if (auto usage = NoSelection(options.selection, "report needs a selection")) return *usage;
  OutputFormat format = FormatNamed(options.format);
  return RunOnBbs([&](CliSession& session) {
    SayWhichBbs(session);
    PassRequest request;
    request.mode = PassMode::Report;
    GoOnOrEnd(session, ResolveSelection(session, options.selection, request.levels));
    DataOutput out;
    const bool to_report_file = format == OutputFormat::Text;
    const bool to_standard_output = options.output == kStandardOutputName;
    std::string file_name = to_report_file && !options.output.empty() ? options.output : kReportFileName;
    // The report may not go over the BBS's own files.
    if (!to_standard_output && !options.output.empty()) GuardLog(session.run, WorkingFilePath(options.output), options.output);
    if (!to_standard_output) {
      GoOnOrEnd(session, RefuseBbsFiles(session, {WorkingFilePath(options.output.empty() ? file_name : options.output)},
                                        options.output.empty() ? "the report " + file_name : "--output=" + options.output,
                                        true));
    }
    // A csv file is for a spreadsheet; standard output stays as it is.
    const DataOutput::FileForm form =
        format == OutputFormat::Csv ? DataOutput::FileForm::Spreadsheet : DataOutput::FileForm::AsWritten;
    if (!to_report_file && !options.output.empty() && !to_standard_output && !out.OpenFile(options.output, form)) {
      EndCommand(session, FailedEnd(options.output + ": " + HostErrorWords(errno)));
    }
    request.report_name = to_report_file && !to_standard_output ? file_name : "The report";
    ReportObserver observer(session, format, file_name, out);
    GoOnOrEnd(session, PassEnd(RunBalancePass(session.run, session.bbs, request, observer)));
    observer.Close();
    GoOnOrEnd(session, StepEndOf(CloseUserFile(session.run.Files, session.bbs.User)));
    session.progress.Erase();
    std::string count = std::to_string(observer.count()) + " user record" + (observer.count() == 1 ? "" : "s");
    // The text report's line goes with the data, through the same output.
    if (to_report_file && !to_standard_output) out.Write(file_name + " written: " + count + ".\n");
    GoOnOrEnd(session, FinishOutput(out));
    if (!to_report_file || to_standard_output) Say(count + " reported.");
  });
}

}  // namespace tallyman
