// Writing TALLYMAN.RPT.
#include "core/balance_report.h"

#include "sys/error_trap.h"
#include "sys/file_services.h"

#include <algorithm>

#include "core/balance_rules.h"
#include "sys/text_format.h"

namespace tallyman {
std::string ReportBalanceColumn(int32_t cents) {
  std::string money = MoneyText(cents);
  // A value wider than the column keeps its sign and digits without commas,
  // and is marked with asterisks when even that does not fit.
  if (money.size() > 9) std::erase(money, ',');
  if (money.size() > 9) money = std::string(9, '*');
  return std::string(9 - money.size(), ' ') + money;
}

std::unique_ptr<TextFile> WriteReportHeader(const std::string& file_name, const std::string& name,
                                            const LocalDateTime& now, TextFile::Encoding encoding) {
  // The report of its own name is never written through a link; a file the
  // sysop names is written as named.
  auto report = std::make_unique<TextFile>(
      file_name, file_name == kStandardOutputName ? TextFile::Mode::StandardOutput : TextFile::Mode::Replace,
      file_name == kReportFileName ? LastPart::NoLink : LastPart::Follow, encoding);
  report->WriteLine("                           TALLYMAN BALANCE REPORT");
  report->WriteLine(std::string(27, ' ') + std::string(23, '\xCD'));
  report->WriteLine("");
  report->WriteLine(std::string(40 - name.size() / 2, ' ') + name);
  report->WriteLine("");
  report->WriteLine("                     Report as of " + FormatTime(now) + " on " + FormatDate(now));
  report->WriteLine("");
  report->WriteLine("     USER NAME                     SECURITY     ACCOUNT    NETMAIL");
  report->WriteLine("                                    LEVEL       BALANCE    BALANCE");
  report->WriteLine(std::string(79, '\xCD'));
  report->WriteLine("");
  return report;
}

namespace {

// A text for one line of fixed columns: CR, LF and Ctrl+Z, which would end
// the line or the file for a reader, and TAB and NUL, which would move or
// hide its columns, become blanks.
std::string OnOneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\x1A' || c == '\t' || c == '\0') c = ' ';
  }
  return text;
}

}  // namespace

void WriteReportLine(TextFile& report, const std::string& name, const std::string& level, int32_t account,
                     int32_t netmail) {
  report.WriteLine("  " + PadOrCut(OnOneLine(name), 30) + "  " + PadOrCut(OnOneLine(level), 10) + "  " +
                   ReportBalanceColumn(account) + "  " + ReportBalanceColumn(netmail));
}

int16_t CloseReport(TextFile& report) {
  report.WriteLine("");
  report.WriteLine("<EOF>");
  return report.Close();
}

void ReportWriter::Keep(int16_t failure) {
  if (failure == 0 || !ended_.done()) return;
  if (standard_output_ && file_ && file_->write_error() != 0) {
    // Standard output that cannot be written is said as the other outputs say theirs.
    ended_ = FailedStep("standard output: " + HostErrorWords(file_->write_error()));
    return;
  }
  ended_ = RunTimeErrorStep(failure, context_);
}

void ReportWriter::Open(const std::string& file_name, const std::string& bbs_name, const LocalDateTime& now,
                        std::optional<TextFile::Encoding> encoding) {
  standard_output_ = file_name == kStandardOutputName;
  context_ = "ERROR writing " + (standard_output_ ? std::string("standard output") : file_name);
  const TextFile::Encoding as = encoding.value_or(standard_output_ ? TextFile::Encoding::Utf8 : TextFile::Encoding::Cp437);
  file_ = WriteReportHeader(file_name, bbs_name, now, as);
  Keep(file_->failure());
}

void ReportWriter::Write(const std::string& name, const std::string& level, int32_t account, int32_t netmail) {
  if (!file_ || !ended_.done()) return;
  WriteReportLine(*file_, name, level, account, netmail);
  Keep(file_->failure());
}

Outcome ReportWriter::Close() {
  if (!file_) return ended_;
  if (ended_.done()) Keep(CloseReport(*file_));
  file_.reset();
  return ended_;
}

}  // namespace tallyman
