// tallyman totals [SELECTION] [--format=text|csv|json] [--output=FILE|-]
// For each selected level (every level, and then each one no selection
// reaches, when none is given) and for their total: the users in use and,
// for the Account and the Netmail balance, the sum, least, greatest and
// mean, and how many are in debt, at 0.00 and at the cap.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "bbs/user_file.h"
#include "cli/change_listing.h"
#include "cli/commands.h"
#include "core/balance_rules.h"
#include "core/balance_totals.h"
#include "platform/cp437.h"

namespace tallyman {
namespace {

// What a row is, in csv and json.
const char* RowWord(LevelTotals::Kind kind) {
  switch (kind) {
    case LevelTotals::Kind::Level: return "level";
    case LevelTotals::Kind::NotSelectable: return "not selectable";
    case LevelTotals::Kind::Total: return "total";
  }
  return "level";
}

// The fourteen figure cells of a row, the Account's seven then the
// Netmail's: amounts by `money`, counts as numbers, and `missing` for each
// when the row has no users.
template <typename Money>
std::vector<std::string> FigureCells(const LevelTotals& row, Money money, const std::string& missing) {
  std::vector<std::string> cells;
  for (const BalanceFigures* f : {&row.account, &row.netmail}) {
    if (row.users == 0) {
      cells.insert(cells.end(), 7, missing);
      continue;
    }
    for (int64_t cents : {f->sum, static_cast<int64_t>(f->least), static_cast<int64_t>(f->greatest),
                          MeanCents(f->sum, row.users)}) {
      cells.push_back(money(cents));
    }
    for (int64_t count : {f->debts, f->zero, f->at_cap}) cells.push_back(std::to_string(count));
  }
  return cells;
}

// The json of one balance: amounts in cents, as the report's json has them;
// null throughout for a level without users.
nlohmann::ordered_json JsonOf(const BalanceFigures& f, int64_t users) {
  if (users == 0) {
    return {{"sum", nullptr}, {"min", nullptr},   {"max", nullptr}, {"mean", nullptr},
            {"debts", nullptr}, {"zero", nullptr}, {"cap", nullptr}};
  }
  return {{"sum", f.sum},     {"min", f.least}, {"max", f.greatest}, {"mean", MeanCents(f.sum, users)},
          {"debts", f.debts}, {"zero", f.zero}, {"cap", f.at_cap}};
}

const std::array<const char*, 7> kFigureKeys = {"sum", "min", "max", "mean", "debts", "zero", "cap"};
const std::array<const char*, 7> kFigureHeadings = {"SUM", "MIN", "MAX", "MEAN", "DEBTS", "AT 0", "AT CAP"};

// The row's cells as text shows them: the name as `levels` gives it (a
// level no selection reaches in quotes), the users, then the figures or
// "-" for each.
std::vector<std::string> TextCells(const LevelTotals& row) {
  std::string name = row.kind == LevelTotals::Kind::Total           ? "(total)"
                     : row.kind == LevelTotals::Kind::NotSelectable ? "'" + Cp437ToUtf8(row.name) + "'"
                                                                    : Cp437ToUtf8(row.name);
  std::vector<std::string> cells = {name, std::to_string(row.users)};
  for (std::string& cell : FigureCells(row, GroupedMoney, "-")) cells.push_back(std::move(cell));
  return cells;
}

// How many columns a UTF-8 text takes: one a character.
std::size_t Utf8Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The widest a text line may be: a terminal of 100 columns shows every row
// on one line.
constexpr std::size_t kTextWidth = 100;

// Lines of cells, each column but the first right-aligned to its widest cell.
std::vector<std::string> Aligned(const std::vector<std::vector<std::string>>& lines) {
  std::vector<std::size_t> widths(lines.front().size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], Utf8Width(line[i]));
  }
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::string pad(widths[i] - Utf8Width(line[i]), ' ');
      text += i == 0 ? line[i] + pad : "  " + pad + line[i];
    }
    texts.push_back(text);
  }
  return texts;
}

// The text tables: a block for the Account balance, then one for the
// Netmail balance, each a title line, a heading line and one line a row
// (the level and its users, then that balance's figures). Where a block
// would be wider than a terminal of 100 columns, its figures go in two.
void WriteText(DataOutput& out, const std::vector<LevelTotals>& rows) {
  std::vector<std::vector<std::string>> cells;
  for (const LevelTotals& row : rows) cells.push_back(TextCells(row));
  const std::size_t figures = kFigureHeadings.size();
  auto block = [&](std::size_t balance, std::size_t from, std::size_t to) {
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> heading = {"LEVEL", "USERS"};
    for (std::size_t f = from; f < to; ++f) heading.push_back(kFigureHeadings[f]);
    lines.push_back(heading);
    for (const auto& row : cells) {
      std::vector<std::string> line = {row[0], row[1]};
      for (std::size_t f = from; f < to; ++f) line.push_back(row[2 + balance * figures + f]);
      lines.push_back(line);
    }
    return Aligned(lines);
  };
  bool first = true;
  for (std::size_t balance = 0; balance < 2; ++balance) {
    std::vector<std::vector<std::string>> parts = {block(balance, 0, figures)};
    if (Utf8Width(parts[0].front()) > kTextWidth) parts = {block(balance, 0, 4), block(balance, 4, figures)};
    for (const auto& part : parts) {
      out.Write(std::string(first ? "" : "\n") + (balance == 0 ? "Account balance" : "Netmail balance") + "\n");
      first = false;
      for (const std::string& line : part) out.Write(line + "\n");
    }
  }
}

void WriteCsv(DataOutput& out, const std::vector<LevelTotals>& rows) {
  std::vector<std::string> heading = {"name", "row", "users"};
  for (const char* balance : {"account_", "netmail_"}) {
    for (const char* key : kFigureKeys) heading.push_back(std::string(balance) + key);
  }
  out.Write(CsvLine(heading));
  for (const LevelTotals& row : rows) {
    std::vector<std::string> cells = {Cp437ToUtf8(row.name), RowWord(row.kind), std::to_string(row.users)};
    for (std::string& cell : FigureCells(row, PlainDecimal, "")) cells.push_back(std::move(cell));
    out.Write(CsvLine(cells));
  }
}

void WriteJson(DataOutput& out, const std::vector<LevelTotals>& rows) {
  for (const LevelTotals& row : rows) {
    nlohmann::ordered_json line = {{"name", row.kind == LevelTotals::Kind::Total ? nlohmann::ordered_json(nullptr)
                                                                                 : nlohmann::ordered_json(Cp437ToUtf8(row.name))},
                                   {"row", RowWord(row.kind)},
                                   {"users", row.users},
                                   {"account", JsonOf(row.account, row.users)},
                                   {"netmail", JsonOf(row.netmail, row.users)}};
    out.Write(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
  }
}

}  // namespace

CLI::App* AddTotalsCommand(CLI::App& app, TotalsOptions& options) {
  CLI::App* command =
      app.add_subcommand("totals", "the users and the balances' sum, spread, debts and caps of each level");
  AddSelectionOptions(*command, options.selection);
  AddFormatOption(*command, options.format);
  AddOutputOption(*command, options.output, "the totals");
  return command;
}

RunEnded RunTotalsCommand(const TotalsOptions& options) {
  if (auto usage = BothSelections(options.selection)) return *usage;
  const OutputFormat format = options.format;
  return RunOnBbs([&](CliSession& session) {
    std::vector<std::string> selection;
    const bool selected = options.selection.all_levels || !options.selection.levels.empty();
    if (selected) GoOnOrEnd(session, ResolveSelection(session, options.selection, selection));
    DataOutput out;
    GoOnOrEnd(session, OpenOutputOption(session, out, options.output,
                                        FileFormOf(format)));
    // -a names every level, as no selection does, but lists none beyond them.
    std::vector<LevelTotals> rows;
    GoOnOrEnd(session, EndOf(CountTotals(session.run, session.bbs, selection, rows)));
    GoOnOrEnd(session, EndOf(CloseUserFile(session.run.Files, session.bbs.User)));
    session.progress.Erase();
    switch (format) {
      case OutputFormat::Text: WriteText(out, rows); break;
      case OutputFormat::Csv: WriteCsv(out, rows); break;
      case OutputFormat::Html: break;  // not a format this command writes here
      case OutputFormat::Json: WriteJson(out, rows); break;
    }
    GoOnOrEnd(session, FinishOutput(out));
  });
}

}  // namespace tallyman
