#!/usr/bin/env bash
# The report as an html page, in a real browser: headless Chromium prints it
# to PDF and the totals in the rendered text are those of
# `totals --format=json`; the page is no wider than the screen at a phone's
# width and a desktop's (measured in the browser); tidy finds no error; a
# name that looks like markup shows as text and nothing in it runs; and
# --no-users leaves out the list.
source "$(dirname "$0")/lib.sh"
HERE="$(cd "$(dirname "$0")" && pwd)"
# The measuring browser keeps its profile with the test's files.
export PAGE_PROFILE="$WORK/measuring-profile"

make_bbs
cd "$WORK/bbs"
export WCHOME="$WORK/bbs"
# Names that look like markup, and code page 437 graphics, in records 1, 2
# and 5 (a version 4 name is a Pascal string at byte 5 of its record); a
# fifth of the users owe on their Account balance, a seventh on Netmail.
python3 - ALLUSERS.DAT <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
length = data[12] | data[13] << 8
for record, name in ((1, b"<script>alert(1)</script>"), (2, b"&amp; \"Q\" 'R' <b>"), (5, b"\x01\xdb\xb0 ROBOT")):
    at = record * length + 4
    data[at] = len(name)
    data[at + 1:at + 1 + len(name)] = name
for record in range(1, len(data) // length):
    if record % 5 == 0:
        struct.pack_into("<i", data, record * length + 662, -1234 * record)
    if record % 7 == 0:
        struct.pack_into("<i", data, record * length + 666, -99 * record)
open(path, "wb").write(bytes(data))
PY
# A run for the page's summary to name.
"$BUILD/tallyman" increase netmail 0.25 -l GUEST -y >/dev/null 2>"$WORK/run.err" || fail "the run: $(cat "$WORK/run.err")"
run_id="$(tail -1 "$WORK/run.err" | sed -E 's/^tallyman: [0-9-]+ [0-9:]+ run ([^:]+):.*/\1/')"

"$BUILD/tallyman" report -a --format=html --output=page.html 2>"$WORK/err" || fail "the page: $(cat "$WORK/err")"
grep -qx "29 user records reported." "$WORK/err" || fail "the count: $(cat "$WORK/err")"
tidy -errors -q page.html >"$WORK/tidy" 2>&1 || fail "tidy: $(cat "$WORK/tidy")"
! grep -qi "<script" page.html || fail "a name became markup"
grep -qF "&lt;script&gt;alert(1)&lt;/script&gt;" page.html || fail "the name is not escaped"
! grep -qiE "<link|src=|href=|@import|url\(" page.html || fail "the page fetches something"
[ "$("$BUILD/tallyman" report -a --format=html 2>/dev/null | head -1)" = "<!DOCTYPE html>" ] || fail "standard output"

# Rendered and read back: the names as they are, and every total.
sandbox=()
[ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
chromium --headless "${sandbox[@]}" --disable-gpu --no-pdf-header-footer --user-data-dir="$WORK/profile" \
  --print-to-pdf="$WORK/page.pdf" "file://$WORK/bbs/page.html" >/dev/null 2>&1 || fail "chromium could not print the page"
pdftotext -layout "$WORK/page.pdf" "$WORK/page.txt"
grep -qF '<script>alert(1)</script>' "$WORK/page.txt" || fail "the name does not show as text"
grep -qF "&amp; \"Q\" 'R' <b>" "$WORK/page.txt" || fail "quotes and an entity do not show as they are"
grep -qF "☺█░ ROBOT" "$WORK/page.txt" || fail "code page 437 graphics do not show as on the screens"
"$BUILD/tallyman" totals -a --format=json >"$WORK/totals.json"
python3 - "$WORK/page.txt" "$WORK/totals.json" <<'PY' || fail "the rendered totals differ from totals --format=json"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
rows = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
def money(cents):
    sign = "-" if cents < 0 else ""
    return sign + "{:,}".format(abs(cents) // 100) + ".{:02d}".format(abs(cents) % 100)
for balance, heading in (("account", "Account balances of each level"), ("netmail", "Netmail balances of each level")):
    section = text[text.index(heading):]
    lines = [line.split() for line in section.splitlines()]
    for row in rows:
        name = "Total" if row["row"] == "total" else row["name"]
        figures = row[balance]
        want = [str(row["users"])]
        if row["users"] == 0:
            want += ["-"] * 7
        else:
            want += [money(figures[k]) for k in ("sum", "min", "max", "mean")]
            want += [str(figures[k]) for k in ("debts", "zero", "cap")]
        found = next((l for l in lines if l[:1] == [name] and len(l) == 9), None)
        if found is None or found[1:] != want:
            sys.exit("%s %s: rendered %s, totals %s" % (balance, name, found, want))
PY

# As wide as the screen at a phone's width and at a desktop's, no wider:
# wide tables scroll in their own box.
python3 "$HERE/page_width.py" page.html 390 1280 >"$WORK/widths" 2>&1 || fail "measuring: $(cat "$WORK/widths")"
while read -r viewport scroll; do
  [ "$scroll" -le "$viewport" ] || fail "at $viewport pixels the page is $scroll wide"
done <"$WORK/widths"
[ "$(wc -l <"$WORK/widths")" = 2 ] || fail "widths: $(cat "$WORK/widths")"

# Printed on A4 and on Letter: every user's row whole on its line.
python3 "$HERE/page_width.py" --print page.html "$WORK/a4.pdf" "$WORK/letter.pdf" || fail "printing"
users="$(sed -n '/<h2 id="users">/,$p' page.html | grep -c '^<tr><td class="n">')"
for paper in a4 letter; do
  pdftotext -layout "$WORK/$paper.pdf" "$WORK/$paper.txt"
  printed="$(grep -cE '^ *[0-9]+ +.+ +-?[0-9,]+\.[0-9]{2} +-?[0-9,]+\.[0-9]{2} *$' "$WORK/$paper.txt")"
  [ "$printed" = "$users" ] || fail "$paper: $printed of $users user rows printed whole"
done

# The answers at the top are those of the users' csv: users, what is held
# and owed and by how many, the largest debts and balances by record and
# name; the last run is the one above.
"$BUILD/tallyman" report -a --format=csv >"$WORK/users.csv" 2>/dev/null
python3 - page.html "$WORK/users.csv" "$run_id" <<'PY' || fail "the summary differs from the users' csv"
import csv, html, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
summary = page[page.index('<h2 id="summary">'):page.index('<h2 id="totals">')]
users = list(csv.DictReader(open(sys.argv[2], encoding="utf-8")))
def money(cents):
    sign = "-" if cents < 0 else ""
    return sign + "{:,}".format(abs(cents) // 100) + ".{:02d}".format(abs(cents) % 100)
def cents(text):
    return round(float(text) * 100)
cards = re.findall(r"<h3>(Account|Netmail) balance</h3>\n<dl>\n(.*?)</dl>", summary, re.S)
assert len(cards) == 2, cards
for balance, card in cards:
    values = dict(re.findall(r"<dt>(.*?)</dt><dd>(.*?)</dd>", card))
    field = balance.lower()
    balances = [cents(u[field]) for u in users]
    want = {"Users": "{:,}".format(len(users)), "Held in all": money(sum(b for b in balances if b > 0)),
            "Owed in all": money(-sum(b for b in balances if b < 0)),
            "Users in debt": "{:,}".format(sum(1 for b in balances if b < 0))}
    assert values == want, (balance, values, want)
    for side, caption in (("debts", "The 10 largest %s debts" % balance), ("balances", "The largest %s balances" % balance)):
        table = summary[summary.index("<caption>%s</caption>" % caption):]
        table = table[:table.index("</table>")]
        rows = re.findall(r'<tr><td class="n">(\d+)</td><td class="t">(.*?)</td>', table)
        ranked = sorted(users, key=lambda u: (cents(u[field]) if side == "debts" else -cents(u[field]), int(u["record"])))
        if side == "debts":
            ranked = [u for u in ranked if cents(u[field]) < 0]
        want = [(u["record"], u["name"]) for u in ranked[:10]]
        assert [(r, html.unescape(n)) for r, n in rows] == want, (caption, rows, want)
assert "<dd>%s</dd>" % sys.argv[3] in summary and "<dd>increase netmail 0.25</dd>" in summary, "the last run"
PY

# The chart of every level: one scale, each band's bar in proportion to its
# users, every level's bar as long as its users say.
python3 - page.html <<'PY' || fail "the levels chart is not on one scale"
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
for svg in re.findall(r'<figure class="levels">.*?</figure>', page, re.S):
    scale = int(re.search(r'data-scale="(\d+)"', svg).group(1))
    room = int(re.search(r'data-room="(\d+)"', svg).group(1))
    lengths = {}
    for level, users, width in re.findall(r'data-level="([^"]*)" data-users="(\d+)" x="\d+" y="\d+" width="(\d+)"', svg):
        assert abs(int(width) - int(users) * room / scale) <= 1.01 or int(width) == 1, (level, users, width)
        lengths.setdefault(level, [0, 0])
        lengths[level][0] += int(width)
        lengths[level][1] += int(users)
    assert len(lengths) >= 5, lengths
    for level, (width, users) in lengths.items():
        assert abs(width - users * room / scale) <= 9, (level, width, users)
    assert ">users</text>" in svg, "the axis names its unit"
PY

# At a phone's width the first column stays in view when a table scrolls.
sticky="$(python3 "$HERE/page_width.py" --eval page.html 390 '(() => {
  const box = [...document.querySelectorAll(".scroll")].find(b => b.scrollWidth > b.clientWidth);
  if (!box) return "no table scrolls";
  box.scrollLeft = 200;
  const cell = box.querySelector("tbody tr > :first-child");
  return Math.round(cell.getBoundingClientRect().left - box.getBoundingClientRect().left);
})()')" || fail "measuring the sticky column"
[ "$sticky" = 0 ] || fail "the first column scrolled out of view: $sticky"

# Printed, the answers are on the first page.
pdftotext -f 1 -l 1 -layout "$WORK/a4.pdf" "$WORK/first.txt"
grep -qF "At a glance" "$WORK/first.txt" && grep -qF "Owed in all" "$WORK/first.txt" || fail "the summary is not on page 1"

# --no-names leaves no name, record number or host path in the page's bytes.
"$BUILD/tallyman" report -a --format=html --no-names --output=public.html 2>/dev/null || fail "--no-names"
tidy -errors -q public.html >"$WORK/tidy" 2>&1 || fail "tidy --no-names: $(cat "$WORK/tidy")"
python3 - public.html "$WORK/users.csv" "$WORK/bbs" <<'PY' || fail "--no-names shows a name"
import csv, html, sys
page = html.unescape(open(sys.argv[1], encoding="utf-8").read())
for user in csv.DictReader(open(sys.argv[2], encoding="utf-8")):
    if len(user["name"]) > 3:
        assert user["name"] not in page, user["name"]
assert sys.argv[3] not in page and "Record</th>" not in page and '<h2 id="users">' not in page
PY

# A history that is damaged: the page says no run, with one line, and is written.
printf 'change 1 account 1 2 =X =Y\n' >>TALLYMAN.UND
"$BUILD/tallyman" report -a --format=html --output=damaged.html 2>"$WORK/err" || fail "a damaged history"
grep -qF "<p>No run in the history.</p>" damaged.html || fail "a damaged history is named as a run"
[ "$(grep -c "no run in the history" "$WORK/err")" = 1 ] || fail "the damaged history: $(cat "$WORK/err")"

# A million users: the default page lists the hundred largest debts, says
# how many users it leaves out, and stays under a megabyte.
mkdir -p "$WORK/million"
"$BUILD/make-demo-bbs" "$WORK/million" --users=1000000 >/dev/null
(cd "$WORK/million" && WCHOME="$WORK/million" "$BUILD/tallyman" report -a --format=html --output=page.html 2>/dev/null) ||
  fail "the page of a million users"
size="$(stat -c %s "$WORK/million/page.html")"
[ "$size" -lt 1000000 ] || fail "the page of a million users is $size bytes"
grep -q '<p class="note" id="unlisted">' "$WORK/million/page.html" || fail "the users not listed are not said"
debts="$(sed -n '/<caption>The largest Account debts</,/<\/table>/p' "$WORK/million/page.html" | grep -c '^<tr>')"
[ "$debts" = 100 ] || fail "the largest debts: $debts rows"
tidy -errors -q "$WORK/million/page.html" >"$WORK/tidy" 2>&1 || fail "tidy, a million users: $(cat "$WORK/tidy")"
set +e
"$BUILD/tallyman" report -a --format=html --all-users --no-users >/dev/null 2>&1
[ $? = 2 ] || fail "--all-users with --no-users is no usage error"
set -e

# Without the list of users: the totals and charts only.
"$BUILD/tallyman" report -a --format=html --no-users --output=totals.html 2>/dev/null || fail "--no-users"
! grep -q '<h2 id="users">' totals.html || fail "--no-users kept the list"
grep -q '<h2 id="totals">' totals.html || fail "--no-users lost the totals"
set +e
"$BUILD/tallyman" report -a --no-users >/dev/null 2>&1
[ $? = 2 ] || fail "--no-users without html is no usage error"
set -e
echo "page: passed"
