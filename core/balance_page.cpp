// The balance report as an HTML page, written as it goes.
#include "core/balance_page.h"

#include <algorithm>

#include "core/balance_rules.h"
#include "platform/cp437.h"
#include "sys/text_format.h"

namespace tallyman {
namespace {

// The page's style: the reader's light or dark setting, tables that scroll
// in their own box on a narrow screen (with a shadow at the edge that
// scrolls, and the first column kept in view), charts at least 420 pixels
// wide where there is room, and print without dark backgrounds or rows cut
// in two. Colours keep a contrast of at least 4.5 to 1.
constexpr char kStyle[] = R"(:root{color-scheme:light dark;--fg:#1a1a1a;--bg:#fff;--muted:#4a4a4a;--line:#c8c8c8;--head:#eef2f7;--bar:#2f5d9e;--warn:#8a4b00;--shade:rgba(0,0,0,.28);--b0:#b3261e;--b1:#8d8d8d;--b2:#c6dbef;--b3:#9ecae1;--b4:#6baed6;--b5:#4292c6;--b6:#2171b5;--b7:#08519c;--b8:#54278f}
@media (prefers-color-scheme:dark){:root{--fg:#ececec;--bg:#141414;--muted:#bdbdbd;--line:#464646;--head:#1f2630;--bar:#7fb0ff;--warn:#ffb866;--shade:rgba(255,255,255,.3);--b0:#ff8a80;--b1:#a0a0a0;--b2:#deebf7;--b3:#c6dbef;--b4:#9ecae1;--b5:#6baed6;--b6:#4292c6;--b7:#2b7bba;--b8:#b39ddb}}
*{box-sizing:border-box}
body{margin:0 auto;max-width:80rem;padding:1rem;font:16px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif;color:var(--fg);background:var(--bg)}
h1{font-size:1.5rem;margin:.2rem 0 .8rem}h2{font-size:1.25rem;margin:2rem 0 .6rem;border-bottom:2px solid var(--fg)}
h3{font-size:1.05rem;margin:1.4rem 0 .4rem;padding:.2rem .5rem;background:var(--head);border-left:4px solid var(--bar)}
dl{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:.2rem 1rem;margin:0}dt{font-weight:600}dd{margin:0;overflow-wrap:anywhere}
.glance{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(18rem,100%),1fr));gap:1rem;margin-bottom:1rem}
.glance>div{border:1px solid var(--line);padding:.6rem .8rem}
.lists{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(32rem,100%),1fr));gap:0 1.5rem;align-items:start}
figure.levels svg{max-width:48rem}.glance h3{margin-top:0}.glance dd{text-align:right;font-variant-numeric:tabular-nums}
.scroll{overflow-x:auto;max-width:100%;margin-bottom:1rem;background:linear-gradient(to right,var(--bg) 30%,transparent) left/2.5rem 100% no-repeat local,linear-gradient(to left,var(--bg) 30%,transparent) right/2.5rem 100% no-repeat local,radial-gradient(farthest-side at 0 50%,var(--shade),transparent) left/.9rem 100% no-repeat scroll,radial-gradient(farthest-side at 100% 50%,var(--shade),transparent) right/.9rem 100% no-repeat scroll}
table{border-collapse:separate;border-spacing:0;font-variant-numeric:tabular-nums}
caption{text-align:left;font-weight:600;padding:.3rem 0}
th,td{padding:.25rem .6rem;border-bottom:1px solid var(--line);white-space:nowrap;text-align:left}
thead th{background:var(--head)}
tr>:first-child{position:sticky;left:0;background:var(--bg)}thead tr>:first-child{background:var(--head)}
.n{text-align:right}.t{white-space:pre}
tfoot th,tfoot td{font-weight:600;border-top:2px solid var(--fg)}
.charts{display:grid;grid-template-columns:repeat(auto-fit,minmax(min(420px,100%),1fr));gap:1rem}
figure{margin:0 0 1rem}figcaption{font-style:italic;margin-bottom:.2rem}
svg{display:block;width:100%;height:auto}svg text{fill:var(--fg);font-size:12px}svg .bar{fill:var(--bar)}svg .axis{stroke:var(--muted)}
.b0{fill:var(--b0)}.b1{fill:var(--b1)}.b2{fill:var(--b2)}.b3{fill:var(--b3)}.b4{fill:var(--b4)}.b5{fill:var(--b5)}.b6{fill:var(--b6)}.b7{fill:var(--b7)}.b8{fill:var(--b8)}
.legend{display:flex;flex-wrap:wrap;gap:.3rem 1rem;margin:0 0 .4rem;padding:0;list-style:none;font-size:.9rem}.legend svg{display:inline;width:.9rem;height:.9rem;vertical-align:-.1rem;margin-right:.3rem}
.block{content-visibility:auto;contain-intrinsic-size:auto 32000px}.block table{table-layout:fixed}
.note{color:var(--muted)}.warning{color:var(--warn);font-weight:600}
@media print{:root{--fg:#000;--bg:#fff;--muted:#333;--line:#999;--head:#e8e8e8;--bar:#444;--warn:#000}
body{max-width:none;padding:0;font-size:10pt}.scroll{overflow:visible;background:none}tr,figure,.glance>div{break-inside:avoid}thead{display:table-header-group}h2,h3{break-after:avoid}.block{content-visibility:visible}}
)";

// The charts: 420 units wide, rows of this height, labels in a column this
// wide, bars up to this long, and the axis below them.
constexpr int kChartWidth = 420, kBarRow = 22, kLabelWidth = 140, kBarRoom = 240, kAxisHeight = 34;
// The chart of every level: wider, for the levels' names.
constexpr int kLevelsWidth = 720, kLevelsLabelWidth = 200, kLevelsBarRoom = 460;

// Decodes code page 437 to UTF-8 first and escapes the result, so the escaping sees the characters
// the page will really hold. Names of users, levels and the BBS go through here; the host path,
// times and selection are not in that code page and go through HtmlEscaped alone.
std::string Text(const std::string& cp437) { return HtmlEscaped(Cp437ToUtf8(cp437)); }

// The result is already escaped and goes into element text and double-quoted attributes as it is;
// a second escape would turn an "&amp;" in a level's name into visible reference text. The plain
// apostrophes added here cannot end a double-quoted attribute.
std::string NameOf(const LevelTotals& row) {
  if (row.kind == LevelTotals::Kind::Total) return "Total";
  if (row.kind == LevelTotals::Kind::NotSelectable) return "'" + Text(row.name) + "' (reached by no selection)";
  return Text(row.name);
}

std::string Count(int64_t count) { return GroupedCount(count); }

// A round step for an axis up to `most`: 1, 2 or 5 times a power of ten,
// so that it has at most five steps.
int64_t AxisStep(int64_t most) {
  // Candidates come in rising order (1, 2, 5, 10, 20, 50 and so on) and the first that reaches
  // `most` in five steps wins. For 37, the steps 1, 2 and 5 reach only 5, 10 and 25, while 10
  // reaches 50, so the step is 10. The result is at least 1, so callers can divide by it.
  int64_t step = 1;
  while (true) {
    for (int64_t times : {1, 2, 5}) {
      if (most <= step * times * 5) return step * times;
    }
    step *= 10;
  }
}

// An axis under bars that start at `x` and are `room` long at `scale`
// users: its ticks, each labelled with its count, and its unit.
std::string Axis(int x, int room, int y, int64_t scale) {
  std::string svg = "<line class=\"axis\" x1=\"" + std::to_string(x) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
                    std::to_string(x + room) + "\" y2=\"" + std::to_string(y) + "\"/>";
  // Callers pass a scale already rounded up to a multiple of its step, and that rounding leaves
  // the step unchanged: 37 becomes 40, and both give 10. The last tick therefore lands exactly on
  // the end of the axis line.
  const int64_t step = AxisStep(scale);
  for (int64_t at = 0; at <= scale; at += step) {
    // Multiplies in 64 bits before dividing, so that the fraction is not lost early; `scale` must
    // be above zero. With x 200, room 460 and scale 40, the tick for 10 users is at 200 + 10 * 460
    // / 40 = 315. Bars use the same formula, which keeps them in line with the ticks.
    const int tick = x + static_cast<int>(at * room / scale);
    svg += "<line class=\"axis\" x1=\"" + std::to_string(tick) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" +
           std::to_string(tick) + "\" y2=\"" + std::to_string(y + 4) + "\"/><text x=\"" + std::to_string(tick) +
           "\" y=\"" + std::to_string(y + 17) + "\" text-anchor=\"middle\">" + Count(at) + "</text>";
  }
  // The unit's baseline is 31 below the axis line, the lowest thing drawn; it has to stay within
  // kAxisHeight (34), which both charts add to their height.
  return svg + "<text x=\"" + std::to_string(x + room) + "\" y=\"" + std::to_string(y + 31) +
         "\" text-anchor=\"end\">users</text>\n";
}

}  // namespace

// One pass over the input, appending to a separate string, so the ampersands of the references it
// adds are not escaped again. The bytes of a multibyte UTF-8 character are never equal to one of
// the five characters, so they pass through whole. Escaping both quotes makes the result fit for
// attributes as well as for element text.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  // Only a starting size: each escaped character makes the output longer, and the string then
  // grows by itself.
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

void BalancePage::Begin(const PageHeading& heading, const std::vector<LevelTotals>& rows, const PageSummary& summary,
                        const PageListing& listing) {
  // Kept before anything is written, because Summary, ListedTable, OpenBlock, User and End read
  // it. The running count `listed_` is not reset here, so one object writes one page.
  listing_ = listing;
  const std::string bbs = Text(heading.bbs_name);
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Balance report: " +
                     bbs + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n<header>\n<h1>Balance report: " +
                     bbs + "</h1>\n<dl>\n<dt>BBS</dt><dd>" + bbs + "</dd>\n";
  if (!heading.user_file.empty()) head += "<dt>User file</dt><dd>" + HtmlEscaped(heading.user_file) + "</dd>\n";
  write_(head + "<dt>Written</dt><dd>" + HtmlEscaped(heading.time) + "</dd>\n<dt>Selection</dt><dd>" +
         HtmlEscaped(heading.selection) + "</dd>\n</dl>\n</header>\n<main>\n");
  // From here the helpers call `write_` themselves, so the order of these calls is the order of
  // the page, and a section opened here must be closed here.
  Summary(rows, summary);
  write_("<section aria-labelledby=\"totals\">\n<h2 id=\"totals\">Totals</h2>\n");
  TotalsTable(rows, true);
  TotalsTable(rows, false);
  write_("</section>\n<section aria-labelledby=\"spread\">\n<h2 id=\"spread\">How the balances spread</h2>\n");
  LevelsChart(rows, true);
  LevelsChart(rows, false);
  // Each level's spread, on one scale a balance for every level.
  int64_t account_scale = 1, netmail_scale = 1;
  // The total row is left out, since its counts would set the scale and shorten the bars of the
  // levels. Both scales start at 1, so a file where each band is empty still gives Chart a divisor
  // above zero.
  for (const LevelTotals& row : rows) {
    if (row.kind == LevelTotals::Kind::Total) continue;
    account_scale = std::max(account_scale, *std::max_element(row.account.bands.begin(), row.account.bands.end()));
    netmail_scale = std::max(netmail_scale, *std::max_element(row.netmail.bands.begin(), row.netmail.bands.end()));
  }
  for (const LevelTotals& row : rows) {
    if (row.kind == LevelTotals::Kind::Total) continue;
    write_("<h3>" + NameOf(row) + "</h3>\n");
    // A level without users keeps its heading and gets a note instead of two empty charts. The
    // test comes before the charts' container is opened, so `continue` leaves no element open.
    if (row.users == 0) {
      write_("<p class=\"note\">No users.</p>\n");
      continue;
    }
    write_("<div class=\"charts\">\n");
    // Account and Netmail keep separate scales: bars compare between levels for one balance, not
    // between the two balances of one level.
    Chart(NameOf(row), "Account", row.account, account_scale);
    Chart(NameOf(row), "Netmail", row.netmail, netmail_scale);
    write_("</div>\n");
  }
  write_("</section>\n");
  if (listing_.unlisted > 0) {
    write_("<p class=\"note\" id=\"unlisted\">" + Count(listing_.unlisted) +
           " users are not listed on this page; <code>--all-users</code> lists every one, and "
           "<code>--format=csv</code> gives them all for a spreadsheet.</p>\n");
  }
  // With no list wanted, no section is opened, and End tests the same flag before it closes one.
  // The two conditions must change together.
  if (!listing_.users) return;
  write_("<section aria-labelledby=\"users\">\n<h2 id=\"users\">Users</h2>\n");
  // A list without blocks is one table, opened here even if no user follows. With blocks, User
  // opens the first table when the first user arrives, so an empty list has a heading and no
  // table.
  if (!listing_.blocks) OpenBlock();
}

void BalancePage::Summary(const std::vector<LevelTotals>& rows, const PageSummary& summary) {
  // The figures come from the last row without a check of its kind, so `rows` must not be empty
  // and must end with the total: back() on an empty vector is undefined.
  const LevelTotals& total = rows.back();
  std::string text = "<section aria-labelledby=\"summary\">\n<h2 id=\"summary\">At a glance</h2>\n<div class=\"glance\">\n";
  for (bool account : {true, false}) {
    const BalanceFigures& f = account ? total.account : total.netmail;
    text += std::string("<div>\n<h3>") + (account ? "Account" : "Netmail") + " balance</h3>\n<dl>\n<dt>Users</dt><dd>" +
            Count(total.users) + "</dd>\n<dt>Held in all</dt><dd>" + GroupedMoney(f.credit) +
            "</dd>\n<dt>Owed in all</dt><dd>" + GroupedMoney(f.owed) + "</dd>\n<dt>Users in debt</dt><dd>" +
            Count(f.debts) + "</dd>\n</dl>\n</div>\n";
  }
  text += "<div>\n<h3>Last run</h3>\n";
  // The optional is read only in the branch where it holds a run; without one the card still
  // appears, with a sentence in place of its figures.
  if (!summary.last_run) {
    text += "<p>No run in the history.</p>\n";
  } else {
    const LastRun& run = *summary.last_run;
    text += "<dl>\n<dt>What</dt><dd>" + HtmlEscaped(run.what) + "</dd>\n<dt>When</dt><dd>" + HtmlEscaped(run.time) +
            "</dd>\n<dt>Levels</dt><dd>" + HtmlEscaped(run.levels) + "</dd>\n<dt>Changed</dt><dd>" +
            Count(run.records) + (run.records == 1 ? " record, " : " records, ") + SignedMoney(run.moved) +
            " in all</dd>\n<dt>Run</dt><dd>" + HtmlEscaped(run.run) + "</dd>\n</dl>\n";
  }
  // Closes the last card and the grid around the cards. The section itself stays open for the four
  // tables below.
  write_(text + "</div>\n</div>\n");
  // When the page lists its users the caption gives the number, "The 10 largest Account debts";
  // otherwise it gives none, as the summary may then name more debts, up to kDebtsListedAlone.
  // Nothing is cut here: ListedTable writes each entry it is given.
  const std::string debts = listing_.users ? "The " + Count(static_cast<int64_t>(kSummaryListed)) + " largest"
                                           : "The largest";
  write_("<div class=\"lists\">\n");
  ListedTable(debts + " Account debts", summary.account_debts);
  ListedTable("The largest Account balances", summary.account_balances);
  ListedTable(debts + " Netmail debts", summary.netmail_debts);
  ListedTable("The largest Netmail balances", summary.netmail_balances);
  write_("</div>\n</section>\n");
}

// `caption` goes in unescaped, so it must be ready for HTML; the callers build it from fixed words
// and a count. The users appear in the order given, with no sorting here.
void BalancePage::ListedTable(const std::string& caption, const std::vector<ListedUser>& users) {
  if (users.empty()) {
    write_("<p class=\"note\">" + caption + ": none.</p>\n");
    return;
  }
  std::string text = "<div class=\"scroll\">\n<table>\n<caption>" + caption + "</caption>\n<thead><tr>";
  // The record and name columns come and go together. The same flag is tested again for each row,
  // and both places must agree or the cells would stand under the wrong headings.
  if (listing_.names) text += "<th scope=\"col\" class=\"n\">Record</th><th scope=\"col\">Name</th>";
  text += "<th scope=\"col\">Level</th><th scope=\"col\" class=\"n\">Balance</th></tr></thead>\n<tbody>\n";
  for (const ListedUser& user : users) {
    text += "<tr>";
    if (listing_.names) {
      // The class "t" keeps runs of spaces inside a name, which HTML would otherwise show as one.
      // The record number is written without grouping, as an identifier and not an amount.
      text += "<td class=\"n\">" + std::to_string(user.record) + "</td><td class=\"t\">" + Text(user.name) + "</td>";
    }
    text += "<td class=\"t\">" + Text(user.level) + "</td><td class=\"n\">" + MoneyText(user.balance) + "</td></tr>\n";
  }
  write_(text + "</tbody>\n</table>\n</div>\n");
}

void BalancePage::TotalsTable(const std::vector<LevelTotals>& rows, bool account) {
  const char* balance = account ? "Account" : "Netmail";
  write_(std::string("<div class=\"scroll\">\n<table>\n<caption>") + balance +
         " balances of each level</caption>\n<thead><tr><th scope=\"col\">Level</th><th scope=\"col\" "
         "class=\"n\">Users</th><th scope=\"col\" class=\"n\">Sum</th><th scope=\"col\" class=\"n\">Least</th>"
         "<th scope=\"col\" class=\"n\">Greatest</th><th scope=\"col\" class=\"n\">Mean</th><th scope=\"col\" "
         "class=\"n\">Debts</th><th scope=\"col\" class=\"n\">At 0.00</th><th scope=\"col\" class=\"n\">At or above "
         "99,999.99</th></tr></thead>\n<tbody>\n");
  for (const LevelTotals& row : rows) {
    // The total's row is what closes the body and opens the foot, and the foot is closed after
    // that same row. `rows` therefore needs exactly one total, in last place: without it the body
    // would stay open, and a level after it would stand outside both.
    if (row.kind == LevelTotals::Kind::Total) write_("</tbody>\n<tfoot>\n");
    const BalanceFigures& f = account ? row.account : row.netmail;
    std::string line = "<tr><th scope=\"row\" class=\"t\">" + NameOf(row) + "</th><td class=\"n\">" + Count(row.users) +
                       "</td>";
    if (row.users == 0) {
      // A level with no users has no least, greatest or mean, and the mean would have no count to
      // divide by. The seven dashes fill the four money columns and the three count columns, so
      // the row keeps its nine cells.
      for (int i = 0; i < 7; ++i) line += "<td class=\"n\">-</td>";
    } else {
      // The casts give the four values one type, which a braced list in a range `for` needs. Their
      // order must follow the headings: sum, least, greatest, mean.
      for (int64_t cents : {f.sum, static_cast<int64_t>(f.least), static_cast<int64_t>(f.greatest),
                            MeanCents(f.sum, row.users)}) {
        line += "<td class=\"n\">" + GroupedMoney(cents) + "</td>";
      }
      for (int64_t count : {f.debts, f.zero, f.at_cap}) line += "<td class=\"n\">" + Count(count) + "</td>";
    }
    write_(line + "</tr>\n");
    if (row.kind == LevelTotals::Kind::Total) write_("</tfoot>\n");
  }
  write_("</table>\n</div>\n");
}

// Every level's users on one scale, each bar cut into the bands its users'
// balances fall in.
void BalancePage::LevelsChart(const std::vector<LevelTotals>& rows, bool account) {
  const char* balance = account ? "Account" : "Netmail";
  int64_t scale = 1;
  int levels = 0;
  // A first pass over the rows, because each bar depends on the largest level and the drawing's
  // height on the number of levels. The scale starts at 1, so it can be divided by even when no
  // level has users.
  for (const LevelTotals& row : rows) {
    if (row.kind == LevelTotals::Kind::Total) continue;
    scale = std::max(scale, row.users);
    ++levels;
  }
  // Rounds up to a whole number of axis steps: a largest level of 37 users has step 10, and (37 +
  // 9) / 10 * 10 gives 40. A scale that is already a multiple stays as it is.
  scale = (scale + AxisStep(scale) - 1) / AxisStep(scale) * AxisStep(scale);
  std::string alternative = std::string(balance) + " balances, users of each level in each band: ";
  std::string bars;
  int y = 2;
  for (const LevelTotals& row : rows) {
    if (row.kind == LevelTotals::Kind::Total) continue;
    const BalanceFigures& f = account ? row.account : row.netmail;
    // The text alternative grows beside the bars and names each band, including the empty ones
    // that get no rectangle. Its parts are escaped as they are added, because the whole goes into
    // an attribute and a title as it stands.
    alternative += NameOf(row) + " " + Count(row.users) + " (";
    // A level no selection reaches in quotes, as `levels` shows it.
    const std::string label = row.kind == LevelTotals::Kind::NotSelectable ? "'" + Text(row.name) + "'" : NameOf(row);
    bars += "<text x=\"" + std::to_string(kLevelsLabelWidth - 6) + "\" y=\"" + std::to_string(y + 15) +
            "\" text-anchor=\"end\">" + label + "</text>";
    // Each band from where the one before ended, on the one scale.
    int64_t before = 0;
    for (std::size_t band = 0; band < kBalanceBands; ++band) {
      const int64_t count = f.bands[band];
      alternative += (band ? ", " : "") + BandLabel(band) + " " + Count(count);
      // Skipping an empty band leaves `before` unchanged, so the next band starts where the last
      // drawn one ended.
      if (count == 0) continue;
      // Both edges come from the running count, not from each band's own length, so rounding does
      // not add up along the bar. At scale 40, bands of 3 and 5 users run from 200 to 234 and from
      // 234 to 292. The second band's length worked out alone would be 57, one unit short of that
      // end.
      const int x0 = kLevelsLabelWidth + static_cast<int>(before * kLevelsBarRoom / scale);
      before += count;
      const int x1 = kLevelsLabelWidth + static_cast<int>(before * kLevelsBarRoom / scale);
      // The width is raised to 1 where both edges fall on the same unit: one user at a scale of
      // 1,000 gives 460 / 1,000 = 0. `data-users` holds plain digits, while the visible counts go
      // through Count.
      bars += "<rect class=\"b" + std::to_string(band) + "\" data-level=\"" + NameOf(row) + "\" data-users=\"" +
              std::to_string(count) + "\" x=\"" + std::to_string(x0) + "\" y=\"" + std::to_string(y + 3) +
              "\" width=\"" + std::to_string(std::max(1, x1 - x0)) + "\" height=\"" + std::to_string(kBarRow - 6) +
              "\"/>";
    }
    alternative += "); ";
    // The level's count stands 4 units past the length that its user count gives. At full scale
    // that is 200 + 460 + 4 = 664, which leaves 56 of the 720 units for the digits.
    bars += "<text x=\"" + std::to_string(kLevelsLabelWidth + static_cast<int>(row.users * kLevelsBarRoom / scale) + 4) +
            "\" y=\"" + std::to_string(y + 15) + "\">" + Count(row.users) + "</text>\n";
    y += kBarRow;
  }
  std::string legend = "<ul class=\"legend\">";
  for (std::size_t band = 0; band < kBalanceBands; ++band) {
    // The class number is the band's index, the same as on the bars, so a swatch and its band
    // share a colour. The style defines b0 to b8; a band added beyond those needs a colour there
    // in both the light and the dark set.
    legend += "<li><svg viewBox=\"0 0 10 10\" aria-hidden=\"true\"><rect class=\"b" + std::to_string(band) +
              "\" width=\"10\" height=\"10\"/></svg>" + BandLabel(band) + "</li>";
  }
  // The 4 is the margin around the rows: 2 above the first and 2 between the last and the axis.
  // Five levels give 5 * 22 + 4 + 34 = 148 units. The axis is drawn at `y + 2`, which is the same
  // rows plus 4.
  const int height = levels * kBarRow + 4 + kAxisHeight;
  // The bars are held in a string until now because the text alternative, which stands before them
  // in the page, is complete only once the loop over the levels has ended.
  write_("<figure class=\"levels\">\n<figcaption>" + std::string(balance) +
         " balances: the users of every level, on one scale, by the band their balance falls in</figcaption>\n" +
         legend + "</ul>\n<svg viewBox=\"0 0 " + std::to_string(kLevelsWidth) + " " + std::to_string(height) +
         "\" data-scale=\"" + std::to_string(scale) + "\" data-room=\"" + std::to_string(kLevelsBarRoom) +
         "\" role=\"img\" aria-label=\"" + alternative + "\">\n<title>" + alternative + "</title>\n" + bars +
         Axis(kLevelsLabelWidth, kLevelsBarRoom, y + 2, scale) + "</svg>\n</figure>\n");
}

// `level` must come in already escaped, as NameOf gives it, since it goes into the caption, an
// attribute and the title unchanged. `scale` must be at least 1 and no less than any count drawn,
// or a bar would run past its axis.
void BalancePage::Chart(const std::string& level, const char* balance, const BalanceFigures& figures, int64_t scale) {
  // Begin passes the same scale for each level's chart of one balance, and so this rounding gives
  // them the same axis.
  scale = (scale + AxisStep(scale) - 1) / AxisStep(scale) * AxisStep(scale);
  std::string alternative = level + ", " + balance + ", users in each band: ";
  for (std::size_t band = 0; band < kBalanceBands; ++band) {
    alternative += (band ? "; " : "") + BandLabel(band) + " " + Count(figures.bands[band]);
  }
  const int height = static_cast<int>(kBalanceBands) * kBarRow + 4 + kAxisHeight;
  std::string svg = "<figure>\n<figcaption>" + level + ": " + std::string(balance) +
                    " balances, users in each band</figcaption>\n<svg viewBox=\"0 0 " + std::to_string(kChartWidth) +
                    " " + std::to_string(height) + "\" role=\"img\" aria-label=\"" + alternative + "\">\n<title>" +
                    alternative + "</title>\n";
  for (std::size_t band = 0; band < kBalanceBands; ++band) {
    const int64_t count = figures.bands[band];
    const int y = static_cast<int>(band) * kBarRow + 2;
    // An empty band has no bar, while a band with users has one of at least one unit, so few can
    // be told from none. At scale 40, 37 users give 37 * 240 / 40 = 222 units; at scale 1,000, one
    // user would round to 0 and gets 1.
    const int length = count == 0 ? 0 : std::max<int>(1, static_cast<int>(count * kBarRoom / scale));
    // The bar is 16 units high and starts 3 below the top of its 22-unit row, which leaves a gap
    // of 6 between bars. The count follows 4 units after the bar, or after the label column when
    // there is no bar.
    svg += "<text x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" + std::to_string(y + 15) +
           "\" text-anchor=\"end\">" + BandLabel(band) + "</text><rect class=\"bar\" x=\"" +
           std::to_string(kLabelWidth) + "\" y=\"" + std::to_string(y + 3) + "\" width=\"" + std::to_string(length) +
           "\" height=\"" + std::to_string(kBarRow - 6) + "\"/><text x=\"" +
           std::to_string(kLabelWidth + length + 4) + "\" y=\"" + std::to_string(y + 15) + "\">" + Count(count) +
           "</text>\n";
  }
  write_(svg + Axis(kLabelWidth, kBarRoom, static_cast<int>(kBalanceBands) * kBarRow + 4, scale) +
         "</svg>\n</figure>\n");
}

// A table of the list: the whole list, or one block of it.
void BalancePage::OpenBlock() {
  // The part number comes from the users listed before this block, so this must run before
  // `listed_` is raised: 0 gives part 1, and 1,000 gives part 2. The table and its body are left
  // open for User's rows; the next block or End closes them.
  write_(std::string(listing_.blocks ? "<div class=\"scroll block\">\n" : "<div class=\"scroll\">\n") +
         "<table>\n<caption>The users of the selected levels, in file order" +
         (listing_.blocks ? ", part " + Count(listed_ / kUsersPerBlock + 1) : std::string()) +
         "</caption>\n<thead><tr><th scope=\"col\" class=\"n\">Record</th><th scope=\"col\">Name</th><th "
         "scope=\"col\">Level</th><th scope=\"col\" class=\"n\">Account</th><th scope=\"col\" "
         "class=\"n\">Netmail</th></tr></thead>\n<tbody>\n");
}

void BalancePage::User(int32_t record, const std::string& name, const std::string& level, int32_t account,
                       int32_t netmail) {
  if (!listing_.users) return;
  // True at 0, 1,000, 2,000 and so on. At 0 there is no earlier table to close, so only later
  // blocks write the closing tags. A new block is opened only when a user is there to fill it, so
  // exactly 1,000 users make one block and no empty second one.
  if (listing_.blocks && listed_ % kUsersPerBlock == 0) {
    if (listed_ > 0) write_("</tbody>\n</table>\n</div>\n");
    OpenBlock();
  }
  // Raised after the block test and OpenBlock, which both need the count without this user. End
  // uses it to tell whether a block was opened.
  ++listed_;
  write_("<tr><td class=\"n\">" + std::to_string(record) + "</td><td class=\"t\">" + Text(name) +
         "</td><td class=\"t\">" + Text(level) + "</td><td class=\"n\">" + MoneyText(account) + "</td><td class=\"n\">" + MoneyText(netmail) + "</td></tr>\n");
}

void BalancePage::End(bool changed) {
  // Matches the ways a table is opened: at once in Begin for a list without blocks, or by the
  // first user for one with blocks. A list in blocks that got no users has no table to close, only
  // the section that the next line ends.
  if (listing_.users && (!listing_.blocks || listed_ > 0)) write_("</tbody>\n</table>\n</div>\n");
  if (listing_.users) write_("</section>\n");
  // Whether the file changed is known only after the listing, when the totals have already been
  // written out, so the warning stands at the end of the page.
  if (changed) {
    write_("<p class=\"warning\" role=\"alert\">The user file changed between the totals and the list of users: "
           "the two may not agree.</p>\n");
  }
  // Closes what Begin left open around the sections; nothing may be written to the page after
  // this.
  write_("</main>\n</body>\n</html>\n");
}

}  // namespace tallyman
