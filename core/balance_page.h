// The balance report as one self-contained HTML5 page: the BBS, the user
// file, the time and the selection; the totals of each level as tables; a
// histogram of each balance for each level (inline SVG, each bar labelled
// with its count, each chart with a text alternative); then the users in
// file order. Inline CSS only, nothing fetched and nothing that runs; every
// name is text. The page is written as it goes, through `write`, so that a
// file of any size takes no more memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/balance_totals.h"

namespace tallyman {

// The text made safe to stand in HTML: & < > " and ' as references.
std::string HtmlEscaped(std::string_view text);

// What the page's head says.
struct PageHeading {
  std::string bbs_name;   // code page 437, as MAKEWILD.DAT holds it
  std::string user_file;  // the host path
  std::string time;       // "2026-12-25 02:43:00"
  std::string selection;  // "MEMBER, GUEST" or "every level"
};

class BalancePage {
 public:
  explicit BalancePage(std::function<void(std::string_view)> write) : write_(std::move(write)) {}
  // The page up to the users' table: the head, the totals (the last row is
  // the total) and the charts; the users' table is opened when `with_users`.
  void Begin(const PageHeading& heading, const std::vector<LevelTotals>& rows, bool with_users);
  // One user of the listing; name and level in code page 437.
  void User(int32_t record, const std::string& name, const std::string& level, int32_t account, int32_t netmail);
  // The end of the page; `changed` says the user file changed between the
  // totals and the listing, and so the two may not agree.
  void End(bool with_users, bool changed);

 private:
  void TotalsTable(const std::vector<LevelTotals>& rows, bool account);
  void Charts(const LevelTotals& row);
  void Chart(const std::string& level, const char* balance, const BalanceFigures& figures);
  std::function<void(std::string_view)> write_;
};

}  // namespace tallyman
