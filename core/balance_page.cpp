// The balance report as an HTML page, written as it goes.
#include "core/balance_page.h"

#include <algorithm>

#include "core/balance_rules.h"
#include "platform/cp437.h"

namespace tallyman {
namespace {

// The page's style: the reader's light or dark setting, tables that scroll
// in their own box on a narrow screen, and print without dark backgrounds
// or rows cut in two. Colours keep a contrast of at least 4.5 to 1.
constexpr char kStyle[] = R"(:root{color-scheme:light dark;--fg:#1a1a1a;--bg:#fff;--muted:#4a4a4a;--line:#c8c8c8;--head:#eef2f7;--bar:#2f5d9e;--warn:#8a4b00}
@media (prefers-color-scheme:dark){:root{--fg:#ececec;--bg:#141414;--muted:#bdbdbd;--line:#464646;--head:#1f2630;--bar:#7fb0ff;--warn:#ffb866}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:72rem;padding:1rem;font:16px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:var(--fg);background:var(--bg)}
h1{font-size:1.5rem;margin:.2rem 0 .8rem}h2{font-size:1.2rem;margin:2rem 0 .6rem}h3{font-size:1rem;margin:1rem 0 .4rem}
dl{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.2rem 1rem;margin:0}dt{font-weight:600}dd{margin:0;overflow-wrap:anywhere}
.scroll{overflow-x:auto;max-width:100%;margin-bottom:1rem}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}
caption{text-align:left;font-weight:600;padding:.3rem 0}
th,td{padding:.25rem .6rem;border-bottom:1px solid var(--line);white-space:nowrap;text-align:left}
thead th{background:var(--head)}
.n{text-align:right}.t{white-space:pre}
tfoot th,tfoot td{font-weight:600;border-top:2px solid var(--fg)}
.charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(16rem,1fr));gap:1rem}
figure{margin:0}figcaption{font-weight:600;margin-bottom:.2rem}
svg{display:block;width:100%;height:auto}svg text{fill:var(--fg);font-size:11px}svg .bar{fill:var(--bar)}
.note{color:var(--muted)}.warning{color:var(--warn);font-weight:600}
@media print{:root{--fg:#000;--bg:#fff;--muted:#333;--line:#999;--head:#e8e8e8;--bar:#444;--warn:#000}
body{max-width:none;padding:0;font-size:10pt}.scroll{overflow:visible}tr,figure{break-inside:avoid}thead{display:table-header-group}h2,h3{break-after:avoid}}
)";

// The bands' chart: rows of this height, labels in a column this wide, and
// bars up to this long.
constexpr int kBarRow = 22, kLabelWidth = 118, kBarRoom = 190, kChartWidth = 360;

std::string Text(const std::string& cp437) { return HtmlEscaped(Cp437ToUtf8(cp437)); }

std::string NameOf(const LevelTotals& row) {
  if (row.kind == LevelTotals::Kind::Total) return "Total";
  if (row.kind == LevelTotals::Kind::NotSelectable) return "'" + Text(row.name) + "' (not selectable)";
  return Text(row.name);
}

}  // namespace

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

void BalancePage::Begin(const PageHeading& heading, const std::vector<LevelTotals>& rows, bool with_users) {
  const std::string bbs = Text(heading.bbs_name);
  write_("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Balance report: " +
         bbs + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>Balance report: " + bbs +
         "</h1>\n<dl>\n<dt>BBS</dt><dd>" + bbs + "</dd>\n<dt>User file</dt><dd>" +
         HtmlEscaped(heading.user_file) + "</dd>\n<dt>Written</dt><dd>" + HtmlEscaped(heading.time) +
         "</dd>\n<dt>Selection</dt><dd>" + HtmlEscaped(heading.selection) + "</dd>\n</dl>\n</header>\n<main>\n" +
         "<section aria-labelledby=\"totals\">\n<h2 id=\"totals\">Totals</h2>\n");
  TotalsTable(rows, true);
  TotalsTable(rows, false);
  write_("</section>\n<section aria-labelledby=\"spread\">\n<h2 id=\"spread\">How the balances spread</h2>\n");
  for (const LevelTotals& row : rows) {
    if (row.kind != LevelTotals::Kind::Total) Charts(row);
  }
  write_("</section>\n");
  if (!with_users) return;
  write_("<section aria-labelledby=\"users\">\n<h2 id=\"users\">Users</h2>\n<div class=\"scroll\">\n<table>\n"
         "<caption>The users of the selected levels, in file order</caption>\n<thead><tr><th scope=\"col\" "
         "class=\"n\">Record</th><th scope=\"col\">Name</th><th scope=\"col\">Level</th><th scope=\"col\" "
         "class=\"n\">Account</th><th scope=\"col\" class=\"n\">Netmail</th></tr></thead>\n<tbody>\n");
}

void BalancePage::TotalsTable(const std::vector<LevelTotals>& rows, bool account) {
  const char* balance = account ? "Account" : "Netmail";
  write_(std::string("<div class=\"scroll\">\n<table>\n<caption>") + balance +
         " balances of each level</caption>\n<thead><tr><th scope=\"col\">Level</th><th scope=\"col\" "
         "class=\"n\">Users</th><th scope=\"col\" class=\"n\">Sum</th><th scope=\"col\" class=\"n\">Least</th>"
         "<th scope=\"col\" class=\"n\">Greatest</th><th scope=\"col\" class=\"n\">Mean</th><th scope=\"col\" "
         "class=\"n\">Debts</th><th scope=\"col\" class=\"n\">At 0.00</th><th scope=\"col\" class=\"n\">At "
         "99,999.99</th></tr></thead>\n<tbody>\n");
  for (const LevelTotals& row : rows) {
    if (row.kind == LevelTotals::Kind::Total) write_("</tbody>\n<tfoot>\n");
    const BalanceFigures& f = account ? row.account : row.netmail;
    std::string line = "<tr><th scope=\"row\" class=\"t\">" + NameOf(row) + "</th><td class=\"n\">" + std::to_string(row.users) +
                       "</td>";
    if (row.users == 0) {
      for (int i = 0; i < 7; ++i) line += "<td class=\"n\">-</td>";
    } else {
      for (int64_t cents : {f.sum, static_cast<int64_t>(f.least), static_cast<int64_t>(f.greatest),
                            MeanCents(f.sum, row.users)}) {
        line += "<td class=\"n\">" + GroupedMoney(cents) + "</td>";
      }
      for (int64_t count : {f.debts, f.zero, f.at_cap}) line += "<td class=\"n\">" + std::to_string(count) + "</td>";
    }
    write_(line + "</tr>\n");
    if (row.kind == LevelTotals::Kind::Total) write_("</tfoot>\n");
  }
  write_("</table>\n</div>\n");
}

void BalancePage::Charts(const LevelTotals& row) {
  write_("<h3>" + NameOf(row) + "</h3>\n");
  if (row.users == 0) {
    write_("<p class=\"note\">No users.</p>\n");
    return;
  }
  write_("<div class=\"charts\">\n");
  Chart(NameOf(row), "Account", row.account);
  Chart(NameOf(row), "Netmail", row.netmail);
  write_("</div>\n");
}

void BalancePage::Chart(const std::string& level, const char* balance, const BalanceFigures& figures) {
  const int64_t most = std::max<int64_t>(1, *std::max_element(figures.bands.begin(), figures.bands.end()));
  std::string alternative = level + ", " + balance + ": ";
  for (std::size_t band = 0; band < kBalanceBands; ++band) {
    alternative += (band ? "; " : "") + BandLabel(band) + " " + std::to_string(figures.bands[band]);
  }
  const int height = static_cast<int>(kBalanceBands) * kBarRow + 4;
  std::string svg = "<figure>\n<figcaption>" + std::string(balance) + " balances</figcaption>\n<svg viewBox=\"0 0 " +
                    std::to_string(kChartWidth) + " " + std::to_string(height) + "\" role=\"img\" aria-label=\"" +
                    alternative + "\">\n<title>" + alternative + "</title>\n";
  for (std::size_t band = 0; band < kBalanceBands; ++band) {
    const int64_t count = figures.bands[band];
    const int y = static_cast<int>(band) * kBarRow + 2;
    const int length = count == 0 ? 0 : std::max<int>(1, static_cast<int>(count * kBarRoom / most));
    svg += "<text x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" + std::to_string(y + 15) +
           "\" text-anchor=\"end\">" + BandLabel(band) + "</text><rect class=\"bar\" x=\"" +
           std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" + std::to_string(length) +
           "\" height=\"" + std::to_string(kBarRow - 6) + "\"/><text x=\"" +
           std::to_string(kLabelWidth + length + 4) + "\" y=\"" + std::to_string(y + 15) + "\">" +
           std::to_string(count) + "</text>\n";
  }
  write_(svg + "</svg>\n</figure>\n");
}

void BalancePage::User(int32_t record, const std::string& name, const std::string& level, int32_t account,
                       int32_t netmail) {
  write_("<tr><td class=\"n\">" + std::to_string(record) + "</td><td class=\"t\">" + Text(name) +
         "</td><td class=\"t\">" + Text(level) + "</td><td class=\"n\">" + MoneyText(account) + "</td><td class=\"n\">" + MoneyText(netmail) + "</td></tr>\n");
}

void BalancePage::End(bool with_users, bool changed) {
  if (with_users) write_("</tbody>\n</table>\n</div>\n</section>\n");
  if (changed) {
    write_("<p class=\"warning\" role=\"alert\">The user file changed between the totals and the list of users: "
           "the two may not agree.</p>\n");
  }
  write_("</main>\n</body>\n</html>\n");
}

}  // namespace tallyman
