// The totals per level against an oracle the test computes from each
// fixture's users: odd records, debts, the cap, empty levels and levels no
// selection reaches, as json and csv; the text table's alignment; and a
// selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/largest_balances.h"
#include "tests/support/test_support.h"

namespace tallyman {
namespace {

using fixture::Bbs;
using fixture::MakeUser;
using testing::CliResult;
using testing::EveryKindOfRecord;
using testing::RunCli;
using testing::ScopedEnv;
using testing::TempFolder;

// Expected figures are worked out from the fixture's user list, not from the program's output.
// Oracle builds a map of rows with Add. Check then runs the command line as json and as csv and
// compares each printed row with that map, using Mean and Dollars for the derived and formatted
// values. The rows' order comes from a separate run of the levels command. Two further tests stand
// apart: one reads the layout of the text tables, the other feeds LargestBalances directly.
constexpr int32_t kCap = 9'999'999;

// What a row should hold for one balance.
struct Figures {
  // Sums are 64 bits wide because a few balances near the top of the 32-bit range already overflow
  // an int32_t.
  int64_t sum = 0, least = 0, greatest = 0, debts = 0, zero = 0, cap = 0;
  std::vector<int32_t> all;
};

struct Row {
  int64_t users = 0;
  Figures account, netmail;
};

void Add(Figures& f, int32_t cents) {
  // The balance is stored before the tests on size() below, so a size of 1 means "first one seen".
  // Without that case the initial 0 would stay as the least of an all-positive level, or as the
  // greatest of an all-debt one.
  f.all.push_back(cents);
  f.sum += cents;
  f.least = f.all.size() == 1 ? cents : std::min<int64_t>(f.least, cents);
  f.greatest = f.all.size() == 1 ? cents : std::max<int64_t>(f.greatest, cents);
  f.debts += cents < 0;
  f.zero += cents == 0;
  // Balances above the cap count as well as those exactly on it: 9,999,999 and 2,000,000,000 both
  // add one, 9,999,998 adds none.
  f.cap += cents >= kCap;
}

// The mean rounded half away from zero, worked out another way than the
// program does: from twice the sum.
int64_t Mean(int64_t sum, int64_t users) {
  // Needs users above 0; the callers leave out rows without users. A sum of -5 over 2 users gives
  // (10 + 2) / 4 = 3, so -3 for a true mean of -2.5.
  const int64_t magnitude = (2 * (sum < 0 ? -sum : sum) + users) / (2 * users);
  return sum < 0 ? -magnitude : magnitude;
}

bool InUse(const fixture::User& user) {
  // A name length the fixture leaves unset passes; one that is set must lie within 1 to 25.
  if (user.status != 0 || user.name.empty()) return false;
  return !user.name_length || (*user.name_length >= 1 && *user.name_length <= 25);
}

// The rows by name ("" for the total), from the fixture's users; the table's
// levels are matched byte for byte, the others are rows of their own.
std::map<std::string, Row> Oracle(const Bbs& bbs, const std::vector<std::string>& selected) {
  std::map<std::string, Row> rows;
  const bool all = selected.empty();
  // Naming the key creates its row, so a level without users is still expected in the output, with
  // 0 users.
  for (const std::string& level : all ? bbs.levels : selected) rows[level];
  // The reference stays valid while the loop below adds rows, since inserting in a std::map does
  // not move its elements.
  Row& total = rows[""];
  for (const fixture::User& user : bbs.users) {
    if (!InUse(user)) continue;
    const bool known = std::find(bbs.levels.begin(), bbs.levels.end(), user.level) != bbs.levels.end();
    const bool chosen = all || std::find(selected.begin(), selected.end(), user.level) != selected.end();
    // With a selection, users of the unselected levels and of levels outside the table are both
    // dropped. Without one, a level outside the table is kept under its own name.
    if ((known && !chosen) || (!known && !all)) continue;
    // A user whose level is not in the table counts in that level's row but not in the total,
    // hence the null pointer.
    for (Row* row : {&rows[user.level], known ? &total : nullptr}) {
      if (!row) continue;
      ++row->users;
      Add(row->account, user.account);
      Add(row->netmail, user.netmail);
    }
  }
  return rows;
}

// One csv line's fields, quotes taken off.
std::vector<std::string> CsvFields(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    // A doubled quote inside quotes is one literal quote. It must be tested before the plain quote
    // below, which would close the field instead.
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      // Every comma outside quotes opens a field, so trailing empty cells are kept and a row of
      // blanks still has its full count.
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::string Dollars(int64_t cents) {
  // The sign is taken off first because integer division would lose it: -5 / 100 is 0, while this
  // gives "-0.05".
  const int64_t magnitude = cents < 0 ? -cents : cents;
  std::string fraction = std::to_string(magnitude % 100);
  if (fraction.size() < 2) fraction.insert(0, "0");
  return (cents < 0 ? "-" : "") + std::to_string(magnitude / 100) + "." + fraction;
}

// Checks json and csv against the oracle, and the rows' order against
// `levels`.
void Check(const Bbs& bbs, const std::vector<std::string>& args, const std::vector<std::string>& selected,
           const std::string& what) {
  const std::map<std::string, Row> oracle = Oracle(bbs, selected);
  std::vector<std::string> base = {"totals"};
  base.insert(base.end(), args.begin(), args.end());

  std::vector<std::string> json_args = base;
  json_args.push_back("--format=json");
  CliResult json = RunCli(json_args);
  // An ASSERT leaves only Check, so the caller still goes on to its next case.
  ASSERT_EQ(json.end.exit_status, 0) << what << json.err;
  std::istringstream lines(json.out);
  std::string line;
  std::vector<std::string> order;
  while (std::getline(lines, line)) {
    const nlohmann::json row = nlohmann::json::parse(line);
    // The total has a null name in json; it becomes "", the key Oracle uses for it.
    const std::string name = row["name"].is_null() ? "" : row["name"].get<std::string>();
    order.push_back(name);
    ASSERT_EQ(oracle.count(name), 1u) << what << ": " << line;
    const Row& want = oracle.at(name);
    EXPECT_EQ(row["row"], name.empty() ? "total"
                          : std::find(bbs.levels.begin(), bbs.levels.end(), name) != bbs.levels.end() ? "level"
                                                                                                       : "not selectable")
        << what << ": " << name;
    EXPECT_EQ(row["users"], want.users) << what << ": " << name;
    for (const auto& [key, f] : {std::pair{"account", &want.account}, std::pair{"netmail", &want.netmail}}) {
      const nlohmann::json& got = row[key];
      // Without users every figure must be null rather than 0, and Mean must not be reached, as it
      // would divide by 0.
      if (want.users == 0) {
        for (const char* figure : {"sum", "min", "max", "mean", "debts", "zero", "cap"}) {
          EXPECT_TRUE(got[figure].is_null()) << what << ": " << name << " " << key << " " << figure;
        }
        continue;
      }
      EXPECT_EQ(got["sum"], f->sum) << what << ": " << name << " " << key;
      EXPECT_EQ(got["min"], f->least) << what << ": " << name << " " << key;
      EXPECT_EQ(got["max"], f->greatest) << what << ": " << name << " " << key;
      EXPECT_EQ(got["mean"], Mean(f->sum, want.users)) << what << ": " << name << " " << key;
      EXPECT_EQ(got["debts"], f->debts) << what << ": " << name << " " << key;
      EXPECT_EQ(got["zero"], f->zero) << what << ": " << name << " " << key;
      EXPECT_EQ(got["cap"], f->cap) << what << ": " << name << " " << key;
    }
  }
  // Each name was found in the oracle above, so a differing count means a row is missing or
  // printed twice.
  EXPECT_EQ(order.size(), oracle.size()) << what;
  EXPECT_EQ(order.back(), "") << what << ": the total comes last";

  // The levels in tag-screen order, as `levels` lists them.
  std::vector<std::string> listed;
  std::istringstream levels(RunCli({"levels", "--format=csv"}).out);
  std::getline(levels, line);
  while (std::getline(levels, line)) {
    const std::string name = CsvFields(line)[0];
    // Filtering the full listing by the oracle's rows gives the expected order even when the
    // selection was typed in another order.
    if (oracle.count(name) != 0) listed.push_back(name);
  }
  listed.push_back("");
  EXPECT_EQ(order, listed) << what;

  std::vector<std::string> csv_args = base;
  csv_args.push_back("--format=csv");
  CliResult csv = RunCli(csv_args);
  ASSERT_EQ(csv.end.exit_status, 0) << what << csv.err;
  std::istringstream csv_lines(csv.out);
  std::getline(csv_lines, line);
  // Three leading cells, then seven figures for each of the two balances: 3 + 2 * 7 = 17.
  EXPECT_EQ(CsvFields(line).size(), 17u) << what << ": " << line;
  while (std::getline(csv_lines, line)) {
    const std::vector<std::string> cells = CsvFields(line);
    ASSERT_EQ(cells.size(), 17u) << what << ": " << line;
    // The total's first cell is empty, which is again its key in the oracle.
    const Row& want = oracle.at(cells[0]);
    EXPECT_EQ(cells[2], std::to_string(want.users)) << what << ": " << line;
    const Figures* figures[2] = {&want.account, &want.netmail};
    for (int b = 0; b < 2; ++b) {
      const Figures& f = *figures[b];
      const std::vector<std::string> expected =
          want.users == 0 ? std::vector<std::string>(7, "")
                          : std::vector<std::string>{Dollars(f.sum), Dollars(f.least), Dollars(f.greatest),
                                                     Dollars(Mean(f.sum, want.users)), std::to_string(f.debts),
                                                     std::to_string(f.zero), std::to_string(f.cap)};
      // Account takes cells 3 to 9 and Netmail cells 10 to 16.
      EXPECT_EQ(std::vector<std::string>(cells.begin() + 3 + 7 * b, cells.begin() + 10 + 7 * b), expected)
          << what << ": " << line;
    }
  }
}

TEST(Totals, AgreeWithTheUsersOfEachFixture) {
  struct Case {
    const char* what;
    Bbs bbs;
    std::vector<std::string> args, selected;
  };
  Bbs debts;
  debts.levels = {"A,B", "EMPTY", "DEBT"};
  // DEBT has an Account sum of -1 over 2 users, a mean of -0.5 expected as -1. "A,B" sums to 0 in
  // both balances, though each holds one debt and one zero.
  debts.users = {MakeUser("ONE", "DEBT", -1, -3), MakeUser("TWO", "DEBT", 0, -2), MakeUser("THREE", "A,B", -5, 5),
                 MakeUser("FOUR", "A,B", 5, -5), MakeUser("FIVE", "A,B", 0, 0)};
  Bbs cap;
  cap.levels = {"RICH"};
  // The Account sum is 4,009,999,999, past the int32_t limit of 2,147,483,647, with all three at
  // the cap. In Netmail only AGAIN is at the cap; AT is one cent short.
  cap.users = {MakeUser("AT", "RICH", kCap, kCap - 1), MakeUser("OVER", "RICH", 2'000'000'000, 1),
               MakeUser("AGAIN", "RICH", 2'000'000'000, kCap)};
  // `selected` must name what `args` picks. For -a it lists every level, because an empty list
  // means no selection and would make Oracle expect the unreachable levels too.
  Case cases[] = {
      {"odd records, unreachable levels", EveryKindOfRecord(4), {}, {}},
      {"version 3", EveryKindOfRecord(3), {}, {}},
      {"debts, a mean rounded away from zero, an empty level, a quoted name", debts, {}, {}},
      {"the cap, and sums beyond 32 bits", cap, {}, {}},
      {"a selection, given out of order", EveryKindOfRecord(4), {"-l", "NEW", "-l", "SYSOP"}, {"NEW", "SYSOP"}},
      {"every level, and none beyond them", EveryKindOfRecord(4), {"-a"}, {"SYSOP", "NEW", "MEMBER", "VIP"}},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    fixture::WriteBbs(c.bbs, dir.path());
    ScopedEnv home("WCHOME", dir.path());
    Check(c.bbs, c.args, c.selected, c.what);
  }
}

// The text tables line up and fit a terminal of 100 columns: a block for
// each balance, every line as wide as its heading, a level without users
// shows "-", and a level no selection reaches is quoted.
TEST(Totals, TheTextTablesAreAlignedAndFitAHundredColumns) {
  TempFolder dir;
  Bbs bbs = EveryKindOfRecord(4);
  fixture::WriteBbs(bbs, dir.path());
  ScopedEnv home("WCHOME", dir.path());
  CliResult text = RunCli({"totals"});
  ASSERT_EQ(text.end.exit_status, 0) << text.err;
  std::istringstream lines(text.out);
  std::vector<std::string> titles;
  std::string line, heading;
  int rows = 0;
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 100u) << line;
    if (line.empty()) continue;
    // A title is told from a table row by having no two blanks in a row, which the padding between
    // columns would give.
    if (line.find(" balance") != std::string::npos && line.find("  ") == std::string::npos) {
      titles.push_back(line);
      // The heading is read here so that it is not counted as a row, and so that the rows after it
      // are measured against their own block's heading.
      std::getline(lines, heading);
      EXPECT_EQ(heading.rfind("LEVEL ", 0), 0u) << heading;
      EXPECT_NE(heading.find(" AT CAP"), std::string::npos) << heading;
      continue;
    }
    ++rows;
    EXPECT_EQ(line.size(), heading.size()) << line;
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Account balance", "Netmail balance"}));
  EXPECT_EQ(rows, 14) << text.out;  // four levels, 'SYSOP ', 'sysop', the total; twice
  // The leading line feed ties the match to the start of a line.
  EXPECT_NE(text.out.find("\nMEMBER "), std::string::npos);
  EXPECT_NE(text.out.find("\n'sysop' "), std::string::npos);
  EXPECT_NE(text.out.find(" -\n"), std::string::npos) << "a level without users";
  EXPECT_NE(text.out.find("123,456.78"), std::string::npos) << "amounts with comma groups";
}

// The largest debts and balances: the most owed (or held) first, the
// earlier record first of equal balances, no more than asked for, and only
// balances below 0.00 as debts.
TEST(Totals, TheLargestDebtsAndBalancesAreKeptInOrder) {
  // Records count from 1, so -700 is record 9. Records 2 and 4 tie at -300, and 5 and 7 at 900.
  // Asking for 10 debts yields only 4, since record 3 holds exactly 0.
  const std::vector<int32_t> balances = {500, -300, 0, -300, 900, -1, 900, 250, -700, 100};
  struct Case {
    LargestBalances::Side side;
    std::size_t count;
    std::vector<int32_t> records;  // as kept, furthest out first
  } cases[] = {
      {LargestBalances::Side::Debts, 3, {9, 2, 4}},
      {LargestBalances::Side::Debts, 10, {9, 2, 4, 6}},
      {LargestBalances::Side::Balances, 3, {5, 7, 1}},
      {LargestBalances::Side::Balances, 0, {}},
  };
  for (const Case& c : cases) {
    LargestBalances largest(c.side, c.count);
    for (std::size_t i = 0; i < balances.size(); ++i) {
      largest.Offer(static_cast<int32_t>(i + 1), "USER " + std::to_string(i + 1), "LEVEL", balances[i]);
    }
    std::vector<int32_t> records;
    for (const ListedUser& user : largest.Sorted()) {
      records.push_back(user.record);
      // Name and balance are checked against the record number, so an entry whose parts were mixed
      // up in the sorting would show.
      EXPECT_EQ(user.name, "USER " + std::to_string(user.record));
      EXPECT_EQ(user.balance, balances[static_cast<std::size_t>(user.record - 1)]);
    }
    EXPECT_EQ(records, c.records) << (c.side == LargestBalances::Side::Debts ? "debts " : "balances ") << c.count;
  }
}

}  // namespace
}  // namespace tallyman
