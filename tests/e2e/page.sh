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
# and 5 (a version 4 name is a Pascal string at byte 5 of its record).
python3 - ALLUSERS.DAT <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
length = data[12] | data[13] << 8
for record, name in ((1, b"<script>alert(1)</script>"), (2, b"&amp; \"Q\" 'R' <b>"), (5, b"\x01\xdb\xb0 ROBOT")):
    at = record * length + 4
    data[at] = len(name)
    data[at + 1:at + 1 + len(name)] = name
open(path, "wb").write(bytes(data))
PY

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
users="$(grep -c '^<tr><td class="n">' page.html)"
for paper in a4 letter; do
  pdftotext -layout "$WORK/$paper.pdf" "$WORK/$paper.txt"
  printed="$(grep -cE '^ *[0-9]+ +.+ +-?[0-9,]+\.[0-9]{2} +-?[0-9,]+\.[0-9]{2} *$' "$WORK/$paper.txt")"
  [ "$printed" = "$users" ] || fail "$paper: $printed of $users user rows printed whole"
done

# Without the list of users: the totals and charts only.
"$BUILD/tallyman" report -a --format=html --no-users --output=totals.html 2>/dev/null || fail "--no-users"
! grep -q '<h2 id="users">' totals.html || fail "--no-users kept the list"
grep -q '<h2 id="totals">' totals.html || fail "--no-users lost the totals"
set +e
"$BUILD/tallyman" report -a --no-users >/dev/null 2>&1
[ $? = 2 ] || fail "--no-users without html is no usage error"
set -e
echo "page: passed"
