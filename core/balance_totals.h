// The totals per level: for each level, the users in use and, for each of
// the Account and Netmail balances, the sum (exact, in 64-bit cents), the
// least and the greatest, the mean, how many are in debt, at 0.00 and at the
// 99,999.99 cap, and how the balances spread over the bands of a histogram;
// read in one streamed pass, as the report reads (no locks).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bbs/bbs_session.h"

namespace tallyman {

// The histogram's bands, in order: debts, 0.00, then decades of dollars
// (0.01-0.99, 1-9.99, 10-99.99, 100-999.99, 1,000-9,999.99,
// 10,000-99,999.98), and the cap (99,999.99 and above).
constexpr std::size_t kBalanceBands = 9;
// The balance a BBS holds at most: 99,999.99.
constexpr int32_t kBalanceCap = 9'999'999;

// The band a balance falls in.
std::size_t BandOf(int32_t cents);
// A band's label: "debts", "0.00", "0.01-0.99", ..., "99,999.99 and above".
std::string BandLabel(std::size_t band);

// One balance over a set of users.
struct BalanceFigures {
  int64_t sum = 0;
  // The sums of the balances above 0.00 and, as a positive sum, of those
  // below it: what the users hold and what they owe.
  int64_t credit = 0, owed = 0;
  int32_t least = 0, greatest = 0;
  int64_t debts = 0, zero = 0, at_cap = 0;
  std::array<int64_t, kBalanceBands> bands{};
  // Adds one user's balance; `first` for the set's first user.
  void Add(int32_t cents, bool first);
  // Adds another set's figures; `first` when this set is still empty.
  void Merge(const BalanceFigures& other, bool first);
};

// The mean of `users` balances summing to `sum`, in cents rounded half away
// from zero; users is above 0.
int64_t MeanCents(int64_t sum, int64_t users);

// A row of the totals: a level (selectable or not), or the total over the
// selected levels.
struct LevelTotals {
  enum class Kind { Level, NotSelectable, Total };
  std::string name;  // as `levels` gives it; empty for the total
  Kind kind = Kind::Level;
  int64_t users = 0;
  BalanceFigures account, netmail;
  // Adds one user.
  void Add(int32_t account_cents, int32_t netmail_cents);
};

// Reads the user file once: a row for each selected level in tag-screen
// order (every level when `selection` is empty), then, with no selection,
// one for each level the records hold that no selection reaches, and last
// the total over the selected levels. How the read ended, for the caller
// to end the run with.
[[nodiscard]] Outcome CountTotals(RunState& run, BbsSession& session, const std::vector<std::string>& selection,
                                      std::vector<LevelTotals>& rows);

}  // namespace tallyman
