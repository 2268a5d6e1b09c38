// Summary line, amount entry and confirmation.
#include "app/amount_dialog.h"

#include "core/balance_rules.h"
#include "core/open_elsewhere.h"
#include "core/operations.h"
#include "platform/path_map.h"
#include "sys/error_trap.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace tallyman {
namespace {

// The confirmation's rows for the user file and who else has it open, the
// column they begin in, and the last they may reach, as the user file's
// line does; a line too long for that begins in the second column.
constexpr int kUserFileRow = 20, kOpenElsewhereRow = 21, kDetailColumn = 10, kWideColumn = 2, kLastColumn = 79;
constexpr std::size_t kWidestAtDetailColumn = kLastColumn - kDetailColumn + 1;


}  // namespace

void ShowOperationSummary(ProgramContext& ctx) {
  ClearStatusArea(ctx.out, rows::kStatusTop, rows::kStatusBottom);
  GotoRowColumn(ctx.out, 10, 10);
  WriteText(ctx.out, "TALLYMAN will ");
  const ChosenOperation& operation = ctx.Operation;
  if (operation.report) {
    WriteLine(ctx.out, "report current balances in TALLYMAN.RPT");
    return;
  }
  WriteText(ctx.out, OperationOf(operation.kind).summary);
  WriteLine(ctx.out, operation.field == BalanceField::Account ? "Account balance." : "Netmail balance.");
}

bool AmountFromTypedLine(const std::string& line, int32_t& cents) {
  std::string digits;
  for (char c : line) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() > 7) return false;
  cents = 0;
  for (char c : digits) cents = cents * 10 + (c - '0');
  return true;
}

StepResult AskAmount(ProgramContext& ctx) {
  Keys keys(*ctx.out.console);
  while (true) {
    ClearStatusArea(ctx.out, 12, 14);
    GotoRowColumn(ctx.out, 12, 10);
    SetColours(ctx.out, palette::kText);
    WriteText(ctx.out, "Enter amount in dollars & cents: [DD,DDD.CC]: ");
    std::optional<std::string> line = keys.ReadLine();
    if (!line) return StepResult::Interrupted;
    int32_t cents = 0;
    if (!AmountFromTypedLine(*line, cents)) {
      GotoRowColumn(ctx.out, 14, 22);
      SetColours(ctx.out, palette::kText);
      WriteText(ctx.out, "Number cannot exceed $99,999.99");
      if (!keys.WaitSecondsOrKey(3)) return StepResult::Interrupted;
      continue;
    }
    if (cents == 0) {
      ShowMessageOnRow(ctx.out, 14, "NO AMOUNT CHOSEN - EXITING WITH NO CHANGES");
      return StepResult::EndedWithNoChanges;
    }
    ctx.Amount = cents;
    return StepResult::Continue;
  }
}

std::string UserFileLineText(const std::string& host_path) {
  constexpr std::size_t kWidest = 59;  // so that the line ends by column 79
  if (host_path.size() <= kWidest) return "User file: " + host_path;
  return "User file: ..." + host_path.substr(host_path.size() - (kWidest - 3));
}

std::string OpenElsewhereLineText(const std::string& text) {
  constexpr std::size_t kWidest = kLastColumn - kWideColumn + 1;
  if (text.size() <= kWidest) return text;
  return text.substr(0, kWidest - 3) + "...";
}

StepResult ConfirmProceed(ProgramContext& ctx) {
  // What will be changed, said once more where the sysop decides: the amount
  // as read (digits are cents) and the user file as it will be opened.
  VirtualScreen& s = ctx.out.console->screen;
  const uint8_t attribute = s.attribute();
  const int16_t foreground = ctx.out.state.foreground, background = ctx.out.state.background;
  SetColours(ctx.out, palette::kDone);
  if (ctx.Operation.TakesAmount()) {
    GotoRowColumn(ctx.out, 15, 10);
    WriteText(ctx.out, "Amount: $" + MoneyText(ctx.Amount));
  }
  const std::string host_path = MapDosPath(ctx.session.User.path).path;
  GotoRowColumn(ctx.out, kUserFileRow, kDetailColumn);
  WriteText(ctx.out, UserFileLineText(host_path));
  // Who else has the file open, below it: under the "User file:" line
  // where it fits.
  const std::string also = OpenElsewhereLineText(OpenElsewhereText(FindOpenElsewhere(host_path)));
  if (!also.empty()) {
    GotoRowColumn(ctx.out, kOpenElsewhereRow, also.size() <= kWidestAtDetailColumn ? kDetailColumn : kWideColumn);
    WriteText(ctx.out, also);
  }
  s.SetAttribute(attribute);
  ctx.out.state.foreground = foreground;
  ctx.out.state.background = background;

  GotoRowColumn(ctx.out, 17, 26);
  WriteText(ctx.out, "OK to proceed [Y/n]: ");
  std::optional<uint8_t> key = Keys(*ctx.out.console).Choice("YN\r");
  if (!key) return StepResult::Interrupted;
  // Esc backs out as N does: it must never start the bulk change.
  if (*key == 'N' || *key == 27) {
    ShowMessageOnRow(ctx.out, 14, kCancelledText);
    return StepResult::EndedWithNoChanges;
  }
  // Another program may have opened the file while the question waited:
  // its line is shown again when the list changed.
  const std::string now = OpenElsewhereLineText(OpenElsewhereText(FindOpenElsewhere(host_path)));
  if (now != also) {
    ClearStatusArea(ctx.out, kOpenElsewhereRow, kOpenElsewhereRow);
    if (!now.empty()) {
      SetColours(ctx.out, palette::kDone);
      GotoRowColumn(ctx.out, kOpenElsewhereRow, now.size() <= kWidestAtDetailColumn ? kDetailColumn : kWideColumn);
      WriteText(ctx.out, now);
      s.SetAttribute(attribute);
      ctx.out.state.foreground = foreground;
      ctx.out.state.background = background;
    }
  }
  return StepResult::Continue;
}

}  // namespace tallyman
