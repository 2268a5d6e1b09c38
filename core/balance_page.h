// The balance report as one self-contained HTML5 page: the BBS, the user
// file, the time and the selection; the answers first (users, credit, what
// is owed and by how many, the largest debts and balances, the last run of
// the history); the totals of each level as tables; one chart of every
// level on one scale, then each level's spread on a scale the levels share
// (inline SVG with an axis in users and a text alternative); then the users
// in file order, in blocks the browser lays out as they come into view. Inline
// CSS only, nothing fetched and nothing that runs; every name is text. The
// page is written as it goes, through `write`, so that a file of any size
// takes no more memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/balance_totals.h"
#include "core/largest_balances.h"

namespace tallyman {

// The text made safe to stand in HTML: & < > " and ' as references.
std::string HtmlEscaped(std::string_view text);

// Up to this many users the page lists every one by default.
constexpr int64_t kListedUsersAtMost = 2'000;
// The largest debts and balances the summary names, and the debts it names
// when the page lists no users.
constexpr std::size_t kSummaryListed = 10, kDebtsListedAlone = 100;
// The users in each block of a long list.
constexpr int kUsersPerBlock = 1'000;

// What the page's head says.
struct PageHeading {
  std::string bbs_name;   // code page 437, as MAKEWILD.DAT holds it
  std::string user_file;  // the host path; empty to leave it out
  std::string time;       // "2026-12-25 02:43:00"
  std::string selection;  // "MEMBER, GUEST" or "every level"
};

// The last run of the history beside the user file, as the page says it.
struct LastRun {
  std::string what;  // "increase account 1.00"
  std::string time, levels, run;
  int64_t records = 0, moved = 0;
};

// The answers at the top: for each balance, its largest debts and balances.
struct PageSummary {
  std::vector<ListedUser> account_debts, account_balances, netmail_debts, netmail_balances;
  std::optional<LastRun> last_run;  // none: "no run in the history"
};

// How the page lists its users.
struct PageListing {
  bool names = true;  // names, record numbers and the host path shown
  bool users = true;  // the list of users is on the page
  bool blocks = false;  // the list in blocks laid out lazily
  int64_t unlisted = 0;  // users not listed for the page's size (0: none)
};

class BalancePage {
 public:
  explicit BalancePage(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  // The page up to the users' list: the head, the summary, the totals (the
  // last row is the total) and the charts; the list is opened when asked.
  void Begin(const PageHeading& heading, const std::vector<LevelTotals>& rows, const PageSummary& summary,
             const PageListing& listing);
  // One user of the listing; name and level in code page 437.
  void User(int32_t record, const std::string& name, const std::string& level, int32_t account, int32_t netmail);
  // The end of the page; `changed` says the user file changed between the
  // totals and the listing, and so the two may not agree.
  void End(bool changed);

 private:
  void Summary(const std::vector<LevelTotals>& rows, const PageSummary& summary);
  void ListedTable(const std::string& caption, const std::vector<ListedUser>& users);
  void TotalsTable(const std::vector<LevelTotals>& rows, bool account);
  void LevelsChart(const std::vector<LevelTotals>& rows, bool account);
  void Chart(const std::string& level, const char* balance, const BalanceFigures& figures, int64_t scale);
  void OpenBlock();
  std::function<void(std::string_view)> write_;
  PageListing listing_;
  int64_t listed_ = 0;
};

}  // namespace tallyman
