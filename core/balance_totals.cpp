// The totals per level, counted in one read-only pass.
#include "core/balance_totals.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/balance_pass.h"
#include "core/level_count.h"

namespace tallyman {
namespace {

// Where the decades of dollars begin, in cents: 0.01, 1, 10, ..., 10,000.
constexpr std::array<int32_t, 6> kDecadeStarts = {1, 100, 1'000, 10'000, 100'000, 1'000'000};
// With nine bands the cap is band 8, and the six decades fill bands 2 to 7. BandOf's results index
// both the counters and the labels, so all of them must keep one order.
constexpr std::size_t kDebtBand = 0, kZeroBand = 1, kFirstDecadeBand = 2, kCapBand = kBalanceBands - 1;

// An empty row.
LevelTotals RowOf(const std::string& name, LevelTotals::Kind kind) {
  LevelTotals row;
  row.name = name;
  row.kind = kind;
  return row;
}

// Adds each matched user to the row of their level, in the caller's own vector, which must outlive
// the observer. Rows may be appended during the pass, so index_ holds positions, which stay valid
// when the vector moves its elements.
class TotalsObserver : public PassObserver {
 public:
  TotalsObserver(std::vector<LevelTotals>& rows, bool unreachable_rows)
      : rows_(rows), unreachable_rows_(unreachable_rows) {
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].name, i);
  }
  bool WantsRecordRead() override { return false; }
  void RecordMatched(const MatchedUser& user) override {
    auto it = index_.find(user.level);
    if (it == index_.end()) {
      // A level of the table that the selection leaves out.
      if (known_.count(user.level) != 0) return;
      // A level no security level names: its own row, when rows for them are asked.
      if (!unreachable_rows_) return;
      // The size is read before the row is appended, so it is the new row's position.
      it = index_.emplace(user.level, rows_.size()).first;
      rows_.push_back(RowOf(user.level, LevelTotals::Kind::NotSelectable));
    }
    rows_[it->second].Add(user.account, user.netmail);
  }
  // The table's own level names, for telling them from those it lacks.
  void KnowLevels(const std::vector<std::string>& names) { known_.insert(names.begin(), names.end()); }

 private:
  std::vector<LevelTotals>& rows_;
  bool unreachable_rows_;
  std::unordered_map<std::string, std::size_t> index_;
  std::unordered_set<std::string> known_;
};

}  // namespace

std::size_t BandOf(int32_t cents) {
  if (cents < 0) return kDebtBand;
  if (cents == 0) return kZeroBand;
  // The cap is tested before the decades, as 9,999,999 would otherwise count in the band that
  // starts at 1,000,000.
  if (cents >= kBalanceCap) return kCapBand;
  std::size_t band = kFirstDecadeBand;
  // Starts at 1 because a positive balance has already reached the first decade. For 999 cents the
  // band moves from 2 to 3 at 100 and stops before 1,000, which gives "1-9.99".
  for (std::size_t i = 1; i < kDecadeStarts.size() && cents >= kDecadeStarts[i]; ++i) ++band;
  return band;
}

std::string BandLabel(std::size_t band) {
  static const std::array<const char*, kBalanceBands> kLabels = {
      "debts", "0.00", "0.01-0.99", "1-9.99", "10-99.99", "100-999.99", "1,000-9,999.99", "10,000-99,999.98",
      "99,999.99 and above"};
  // A band past the last gives an empty label.
  return band < kLabels.size() ? kLabels[band] : std::string{};
}

void BalanceFigures::Add(int32_t cents, bool first) {
  sum += cents;
  if (cents > 0) credit += cents;
  // Subtracting a negative balance makes owed grow, so sum stays equal to credit minus owed.
  if (cents < 0) owed -= cents;
  // The first balance replaces the initial 0; compared with it, a set of only positive balances
  // would report a least of 0.
  least = first ? cents : std::min(least, cents);
  greatest = first ? cents : std::max(greatest, cents);
  debts += cents < 0;
  zero += cents == 0;
  at_cap += cents >= kBalanceCap;
  ++bands[BandOf(cents)];
}

void BalanceFigures::Merge(const BalanceFigures& other, bool first) {
  sum += other.sum;
  credit += other.credit;
  owed += other.owed;
  // As in Add, the initial 0 of an empty set must not take part. The other set must hold users
  // too, or its own 0 would come in.
  least = first ? other.least : std::min(least, other.least);
  greatest = first ? other.greatest : std::max(greatest, other.greatest);
  debts += other.debts;
  zero += other.zero;
  at_cap += other.at_cap;
  for (std::size_t i = 0; i < kBalanceBands; ++i) bands[i] += other.bands[i];
}

int64_t MeanCents(int64_t sum, int64_t users) {
  // Division cuts toward zero and the remainder has the sign of the sum. For -5 over 2 users the
  // quotient is -2 and the remainder -1; twice 1 reaches 2, so the mean moves away from zero to
  // -3.
  const int64_t quotient = sum / users, remainder = sum % users;
  // |remainder| < users, so twice it cannot overflow.
  const int64_t twice = remainder < 0 ? -2 * remainder : 2 * remainder;
  if (twice >= users) return quotient + (sum < 0 ? -1 : 1);
  return quotient;
}

void LevelTotals::Add(int32_t account_cents, int32_t netmail_cents) {
  account.Add(account_cents, users == 0);
  netmail.Add(netmail_cents, users == 0);
  // Counted last, since both calls above take users == 0 as the sign of the first user.
  ++users;
}

Outcome CountTotals(RunState& run, BbsSession& session, const std::vector<std::string>& selection,
                        std::vector<LevelTotals>& rows) {
  rows.clear();
  const std::vector<std::string> all = LevelNames(session.Levels);
  // The selected levels in tag-screen order, however the selection named them.
  for (const std::string& name : all) {
    // An empty selection takes every level. A selected name that the table lacks gets no row.
    if (selection.empty() || std::find(selection.begin(), selection.end(), name) != selection.end()) {
      rows.push_back(RowOf(name, LevelTotals::Kind::Level));
    }
  }
  // The pass may append rows for levels outside the table; the total covers only the rows before
  // this position.
  const std::size_t selected = rows.size();
  TotalsObserver observer(rows, selection.empty());
  observer.KnowLevels(all);
  PassRequest request;
  request.use = PlanUse::Report;
  request.every_level = true;
  request.report_name = "The totals";
  // The outcome is held until the total is in place, so the last row is the total even when the
  // pass did not finish.
  Outcome outcome = RunBalancePass(run, session, request, observer);
  LevelTotals total = RowOf({}, LevelTotals::Kind::Total);
  for (std::size_t i = 0; i < selected; ++i) {
    const LevelTotals& row = rows[i];
    // A level without users has a least and greatest of 0 that no balance stands behind, so it
    // must not reach Merge.
    if (row.users == 0) continue;
    total.account.Merge(row.account, total.users == 0);
    total.netmail.Merge(row.netmail, total.users == 0);
    total.users += row.users;
  }
  rows.push_back(std::move(total));
  return outcome;
}

}  // namespace tallyman
