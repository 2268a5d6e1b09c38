// Writing TALLYMAN.RPT in the working directory.
#include "app/balance_report.h"

#include <algorithm>

#include "app/amount_dialog.h"
#include "bbs/user_file.h"
#include "sys/error_trap.h"

namespace tallyman {
// Lays out a balance report as fixed-width text, from heading to closing marker. WriteReportHeader
// must come first: it opens the file and hands the caller ownership. WriteReportLine then adds a
// row per call, taking both balances from the record in ctx.Buffer, and CloseReport ends the file.
std::string ReportBalanceColumn(int32_t cents) {
  std::string money = FormatMoney(cents);
  money.erase(0, money.find_first_not_of(' '));
  // A value wider than the column keeps its sign and digits without commas,
  // and is marked with asterisks when even that does not fit.
  if (money.size() > 9) std::erase(money, ',');
  // With commas gone, -12,345.67 fits exactly in nine characters, but 1,234,567.89 still needs ten
  // and becomes asterisks. This also keeps the subtraction below from going under zero.
  if (money.size() > 9) money = std::string(9, '*');
  return std::string(9 - money.size(), ' ') + money;
}

std::unique_ptr<TextFile> WriteReportHeader(ProgramContext& ctx) {
  auto report = std::make_unique<TextFile>("TALLYMAN.RPT", TextFile::Mode::Replace);
  const std::string rule(1, '\xCD');
  const std::string& name = ctx.Config.BbsName;
  LocalDateTime now = ctx.console->Now();
  report->WriteLine("                           TALLYMAN BALANCE REPORT");
  report->WriteLine(std::string(27, ' ') + std::string(23, '\xCD'));
  report->WriteLine("");
  // Centres the name on column 40: 20 characters get 30 spaces before them.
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

void WriteReportLine(ProgramContext& ctx, TextFile& report, const std::string& name, const std::string& level) {
  int version = ctx.Config.BbsVersion;
  // The buffer must already hold the record of the user named by the arguments; the BBS version
  // decides where its balances lie.
  std::string account = ReportBalanceColumn(GetLong(ctx.Buffer, BalancePosition(version, BalanceField::Account)));
  std::string netmail = ReportBalanceColumn(GetLong(ctx.Buffer, BalancePosition(version, BalanceField::Netmail)));
  report.WriteLine("  " + PadOrCut(name, 30) + "  " + PadOrCut(level, 10) + "  " + account + "  " + netmail);
}

void CloseReport(TextFile& report) {
  report.WriteLine("");
  report.WriteLine("<EOF>");
  report.Close();
}

}  // namespace tallyman
