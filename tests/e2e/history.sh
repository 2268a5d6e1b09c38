#!/usr/bin/env bash
# The journal history across processes: runs started together take turns
# (their journals never interleave, and each undoes exactly), and a run that
# finds the history held waits, saying so on the screens (row 20) and on
# the command line.
source "$(dirname "$0")/lib.sh"

make_bbs
cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/original.dat"
cd "$WORK/bbs"

# Five rounds of two changes started together (of the 29 users, one is at
# the cap, already as each change leaves him).
for round in 1 2 3 4 5; do
  "$BUILD/tallyman" increase account 1 -a -y >/dev/null 2>"$WORK/err.a" & a=$!
  "$BUILD/tallyman" increase netmail 2 -a -y >/dev/null 2>"$WORK/err.b" & b=$!
  wait "$a" || fail "round $round: the first run failed: $(cat "$WORK/err.a")"
  wait "$b" || fail "round $round: the second run failed: $(cat "$WORK/err.b")"
done
[ -e TALLYMAN.UND.9 ] && [ ! -e TALLYMAN.UND.10 ] || fail "ten runs, ten journals: $(ls)"
for journal in TALLYMAN.UND TALLYMAN.UND.[1-9]; do
  [ "$(grep -c '^TALLYMAN undo journal' "$journal")" = 1 ] || fail "$journal holds more than one run"
  [ "$(grep -c '^complete ' "$journal")" = 1 ] || fail "$journal is not complete once"
done
"$BUILD/tallyman" history --format=csv | python3 -c '
import csv, sys
rows = list(csv.DictReader(sys.stdin))
assert len(rows) == 10 and all(r["state"] == "complete" and r["records"] == "28" for r in rows), rows
' || fail "history: $("$BUILD/tallyman" history)"
cd "$WORK"

# Two runs at once on a fresh copy, then undo and undo --run=2 (the undo's
# own journal is now the newest): the user file is the original again.
rm -rf "$WORK/bbs" && make_bbs && cd "$WORK/bbs"
"$BUILD/tallyman" increase account 1 -a -y >/dev/null 2>&1 & a=$!
"$BUILD/tallyman" increase netmail 2 -a -y >/dev/null 2>&1 & b=$!
wait "$a" && wait "$b" || fail "two runs at once"
"$BUILD/tallyman" undo -y >/dev/null 2>&1 || fail "undo of the newest"
"$BUILD/tallyman" undo --run=2 -y >/dev/null 2>&1 || fail "undo of the one before"
cmp -s "$WORK/original.dat" ALLUSERS.DAT || fail "two runs at once did not undo exactly"

# A change killed at any moment (SIGKILL, no chance to say anything): when
# its journal took its place, every record that differs is in it (a block's
# entries reach the disk before its records, so a kill between the two
# leaves entries whose records still hold the old balance, which undo counts
# as already put back), and undo gives back the bytes; when it did not,
# nothing changed.
mkdir -p "$WORK/big"
"$BUILD/tallyman-bench" --make "$WORK/big" 50000 2 >/dev/null
cp "$WORK/big/ALLUSERS.DAT" "$WORK/big.original"
for delay in 0.02 0.06 0.12; do
  rm -f "$WORK/big/TALLYMAN.UND"*
  cp "$WORK/big.original" "$WORK/big/ALLUSERS.DAT"
  (cd "$WORK/big" && WCHOME="$WORK/big" exec "$BUILD/tallyman" increase account 0.01 -l TAGGED -y >/dev/null 2>&1) &
  victim=$!
  sleep "$delay"
  kill -KILL "$victim" 2>/dev/null || true
  wait "$victim" 2>/dev/null || true
  python3 - "$WORK/big.original" "$WORK/big/ALLUSERS.DAT" "$WORK/big/TALLYMAN.UND" <<'PY' || fail "killed after $delay s: the journal is not exact"
import os, struct, sys
before, after = (open(p, "rb").read() for p in sys.argv[1:3])
length = struct.unpack_from("<H", before, 12)[0]
differ = {n for n in range(1, len(before) // length) if before[n*length:(n+1)*length] != after[n*length:(n+1)*length]}
if not os.path.exists(sys.argv[3]):
    assert not differ, f"{len(differ)} records changed with no journal in place"
    sys.exit(0)
entries = {int(line.split()[1]) for line in open(sys.argv[3], encoding="latin-1") if line.startswith("change ")}
assert differ <= entries, (len(differ), len(entries), sorted(differ - entries)[:5])
PY
  if [ -e "$WORK/big/TALLYMAN.UND" ]; then
    (cd "$WORK/big" && WCHOME="$WORK/big" "$BUILD/tallyman" undo -y >/dev/null 2>&1) || fail "undo after a kill at $delay s"
  fi
  cmp -s "$WORK/big.original" "$WORK/big/ALLUSERS.DAT" || fail "a kill at $delay s was not undone byte for byte"
done

# A lock holder that lets go after a while, as another run would.
hold_history() {
  python3 - "$WORK/bbs/TALLYMAN.UND.lock" "$1" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0)
open(sys.argv[1] + ".held", "w").close()
time.sleep(float(sys.argv[2]))
PY
  holder=$!
  for _ in $(seq 1 100); do [ -e "$WORK/bbs/TALLYMAN.UND.lock.held" ] && break; sleep 0.05; done
  rm -f "$WORK/bbs/TALLYMAN.UND.lock.held"
}

# The command line says it waits, on standard error, then goes on.
hold_history 1.5
"$BUILD/tallyman" remove netmail -l MEMBER -y >/dev/null 2>"$WORK/err" || fail "the waiting run failed: $(cat "$WORK/err")"
grep -qF "tallyman: waiting for another TALLYMAN run to finish" "$WORK/err" || fail "no waiting line: $(cat "$WORK/err")"
wait "$holder"

# The screens say it on row 20, centred, and go on.
cd "$WORK"
hold_history 2.5
start "$BUILD/tallyman"
wait_for "Please tag security levels to include"
keys Down Down Down Down Space Enter
wait_for "Please select balance operations"
keys Space Enter
wait_for "OK to proceed [Y/n]:"
keys y
wait_for "Waiting for another TALLYMAN run to finish"
# Row 20 of the screen, the text centred in the frame.
screen_text | sed -n 20p | python3 -c '
import sys
row = sys.stdin.read().rstrip("\n")
text = "Waiting for another TALLYMAN run to finish"
left = row.index(text)
right = len(row) - left - len(text)
assert abs(left - right) <= 1, (left, right)
' || fail "row 20 does not hold the waiting line, centred"
wait "$holder"
wait_for "Operation is complete - 3 user records were updated."
expect_status 0
tmux -L "$SOCKET" kill-server

# An undo started while a change runs waits for the change and undoes it
# whole: the change here waits for a record another program holds, with the
# history held, while the undo is started.
cd "$WORK/bbs"
cp ALLUSERS.DAT "$WORK/before-change.dat"
python3 - ALLUSERS.DAT "$WORK/record.held" <<'PY' &
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR)
fcntl.lockf(fd, fcntl.LOCK_EX, 4096, 0)  # the header and the first records
open(sys.argv[2], "w").close()
time.sleep(1.0)
PY
record_holder=$!
for _ in $(seq 1 100); do [ -e "$WORK/record.held" ] && break; sleep 0.02; done
"$BUILD/tallyman" increase account 3.00 -a -y >/dev/null 2>"$WORK/change.err" &
change=$!
for _ in $(seq 1 100); do grep -qF "waiting for record" "$WORK/change.err" && break; sleep 0.02; done
grep -qF "waiting for record" "$WORK/change.err" || fail "the change did not wait for the record: $(cat "$WORK/change.err")"
"$BUILD/tallyman" undo -y >"$WORK/undo.out" 2>"$WORK/undo.err" || fail "the undo started with a change: $(cat "$WORK/undo.err")"
wait "$change" || fail "the change: $(cat "$WORK/change.err")"
wait "$record_holder"
grep -qF "waiting for another TALLYMAN run to finish" "$WORK/undo.err" || fail "the undo did not wait: $(cat "$WORK/undo.err")"
grep -qF "(increase account 3.00)" "$WORK/undo.err" || fail "the undo undid another run: $(cat "$WORK/undo.err")"
cmp -s "$WORK/before-change.dat" ALLUSERS.DAT || fail "the change started with the undo was not undone whole"

# The undo's question lets the history go; a run that writes it meanwhile
# makes the answer refuse, nothing written.
"$BUILD/tallyman" increase account 1.00 -l MEMBER -y >/dev/null 2>&1 || fail "a change before the question"
rm -f "$WORK/status"
start "$BUILD/tallyman" undo
JOINED=1 wait_for "OK to proceed [Y/n]:"
"$BUILD/tallyman" increase netmail 1.00 -l MEMBER -y >/dev/null 2>&1 || fail "the change while the question was asked"
cp ALLUSERS.DAT "$WORK/after-other.dat"
keys y Enter
expect_status 1
JOINED=1 wait_for "changed while the question was asked"
cmp -s "$WORK/after-other.dat" ALLUSERS.DAT || fail "the refused undo wrote the user file"
echo "history: passed"
