#!/usr/bin/env bash
# Two whole runs typed as a sysop types them: an Increase of the Account
# balance and a balance report, on the demo BBS.
source "$(dirname "$0")/lib.sh"

make_bbs
cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/before.dat"
start "$BUILD/tallyman"
to_confirmation 2 5 . 0 0
keys y
wait_for "Operation is complete - 3 user records were updated."
expect_status 0
expect_terminal_restored
# Exactly the Account balances of the three MEMBER users went up by 2,500 cents.
cmp -l "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" > "$WORK/diff" || true
python3 - "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" <<'PY' || fail "the wrong bytes changed"
import struct, sys
before, after = (open(p, "rb").read() for p in sys.argv[1:3])
length = struct.unpack_from("<H", before, 12)[0]
assert len(before) == len(after)
changed = []
for n in range(1, len(before) // length):
    a, b = before[n*length:(n+1)*length], after[n*length:(n+1)*length]
    if a == b:
        continue
    assert a[:662] == b[:662] and a[666:] == b[666:], n
    old, new = struct.unpack_from("<i", a, 662)[0], struct.unpack_from("<i", b, 662)[0]
    assert new == min(old + 2500, 9999999), (n, old, new)
    assert a[144:145+a[144]] == b"\x06MEMBER", n
    changed.append(n)
assert len(changed) == 3, changed
PY
tmux -L "$SOCKET" kill-server

rm -f "$WORK/status"
cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/before.dat"
start "$BUILD/tallyman"
wait_for "Please tag security levels to include"
keys S
wait_for "(♦)-SUBSCRIBER"
keys Enter
wait_for "Please select balance operations"
keys End Space Enter
wait_for "TALLYMAN will report current balances in TALLYMAN.RPT"
keys Enter
wait_for "Operation is complete, please read TALLYMAN.RPT."
expect_status 0
cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "a report changed the user file"
report="$WORK/bbs/TALLYMAN.RPT"
[ -f "$report" ] || fail "no report"
head -1 "$report" | grep -q $'^                           TALLYMAN BALANCE REPORT\r$' || fail "report title"
grep -q $'^                              The Harbour Light BBS\r$' "$report" || fail "centred BBS name"
grep -qE $'^                     Report as of [0-9]{2}:[0-9]{2}:[0-9]{2} on [0-9]{2}-[0-9]{2}-[0-9]{4}\r$' "$report" \
  || fail "time and date line"
line="$(printf '  %-30s  %-10s  %9s  %9s' 'ALICE SMITH' SYSOP 0.00 0.00)"
grep -qF "$line"$'\r' "$report" || fail "first user line"
tail -c 7 "$report" | grep -q '<EOF>' || fail "closing line"
lines=$(grep -c $'\r$' "$report")
# 33 named users in use, less the four whose level is "MEMBER " or "member".
[ "$lines" -eq $((11 + 29 + 2)) ] || fail "report has $lines lines"
echo "whole_run: passed"
