#!/usr/bin/env bash
# Beside other programs: a process that holds the user file open is named
# before a change, on the command line and on the screens' confirmation, and
# --refuse-if-open refuses the run while it does; a program that writes the
# Netmail balances without any lock while changes and undos of the Account
# balances run loses none of its writes, through the mapping and with
# positioned writes.
source "$(dirname "$0")/lib.sh"

make_bbs
cd "$WORK/bbs"
export WCHOME="$WORK/bbs"
cp ALLUSERS.DAT "$WORK/before.dat"
# Its output goes nowhere, so that a failing test does not wait for it.
sleep 600 <ALLUSERS.DAT >/dev/null 2>&1 &
holder=$!
# The holder has the file once its standard input is it.
holds() { [ "$(readlink "/proc/$1/fd/0" 2>/dev/null)" = "$2" ]; }
for _ in $(seq 1 100); do holds "$holder" "$WORK/bbs/ALLUSERS.DAT" && break; sleep 0.05; done
err="$("$BUILD/tallyman" increase account 1.00 -l MEMBER --dry-run 2>&1 >/dev/null)"
grep -qxF "tallyman: Also open in: sleep ($holder)" <<<"$err" || fail "the holder is not named: $err"
set +e
err="$("$BUILD/tallyman" increase account 1.00 -l MEMBER --yes --refuse-if-open 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 1 ] || fail "--refuse-if-open gave status $status"
grep -qxF "tallyman: --refuse-if-open: ALLUSERS.DAT is also open in sleep ($holder); nothing was written" <<<"$err" \
  || fail "refusal: $err"
cmp -s "$WORK/before.dat" ALLUSERS.DAT || fail "a refused run changed the user file"

# The screens' confirmation names it on the row below the user file.
start "$BUILD/tallyman"
to_confirmation 2 5 . 0 0
screen_text | sed -n 20p | grep -qF "User file: $WORK/bbs/ALLUSERS.DAT" || fail "the user file row moved"
screen_text | sed -n 21p | grep -qF "Also open in: sleep ($holder)" || fail "the screens do not name the holder"
keys n
expect_status 0
tmux -L "$SOCKET" kill-server
kill "$holder"
wait "$holder" 2>/dev/null || true
"$BUILD/tallyman" increase account 1.00 -l MEMBER --yes --refuse-if-open >/dev/null 2>&1 \
  || fail "--refuse-if-open refused with no other process holding the file"

# A program that opens the file while the question waits is looked for
# again once it is answered: --refuse-if-open refuses then, nothing written;
# without it the line is said after the answer.
cd "$WORK/bbs"
for refuse in yes no; do
  rm -f "$WORK/status"
  cp ALLUSERS.DAT "$WORK/before.dat"
  start "$BUILD/tallyman" increase account 1.00 -l MEMBER $([ "$refuse" = yes ] && echo --refuse-if-open)
  JOINED=1 wait_for "OK to proceed [Y/n]:"
  # Its output goes nowhere, so that a failing test does not wait for it.
  sleep 600 <ALLUSERS.DAT >/dev/null 2>&1 &
  late=$!
  for _ in $(seq 1 100); do holds "$late" "$WORK/bbs/ALLUSERS.DAT" && break; sleep 0.05; done
  keys y Enter
  if [ "$refuse" = yes ]; then
    expect_status 1
    JOINED=1 wait_for "tallyman: --refuse-if-open: ALLUSERS.DAT is also open in sleep ($late); nothing was written"
    cmp -s "$WORK/before.dat" ALLUSERS.DAT || fail "a run refused after the question changed the user file"
  else
    expect_status 0
    JOINED=1 wait_for "tallyman: Also open in: sleep ($late)"
  fi
  tmux -L "$SOCKET" kill-server
  kill "$late"
  wait "$late" 2>/dev/null || true
done

# As a sysop who is not root but owns the BBS's files, the kernel's lease is
# the test: --refuse-if-open runs while nobody has the file open, though the
# processes of other users cannot be looked into, and refuses while one does.
if [ "$(id -u)" = 0 ] && command -v runuser >/dev/null && id nobody >/dev/null 2>&1; then
  mkdir -p "$WORK/own"
  "$BUILD/make-demo-bbs" "$WORK/own" >/dev/null
  chmod 755 "$WORK"
  chown -R nobody "$WORK/own"
  as_owner() { (cd "$WORK/own" && runuser -u nobody -- env WCHOME="$WORK/own" "$BUILD/tallyman" "$@"); }
  err="$(as_owner increase account 1.00 -l MEMBER --yes --refuse-if-open 2>&1 >/dev/null)" ||
    fail "the owner's --refuse-if-open refused with nobody holding the file: $err"
  grep -q "cannot be checked" <<<"$err" && fail "the owner was told of processes that cannot be checked: $err"
  sleep 600 <"$WORK/own/ALLUSERS.DAT" >/dev/null 2>&1 &
  held=$!
  for _ in $(seq 1 100); do holds "$held" "$WORK/own/ALLUSERS.DAT" && break; sleep 0.05; done
  set +e
  err="$(as_owner increase account 1.00 -l MEMBER --yes --refuse-if-open 2>&1 >/dev/null)"
  status=$?
  set -e
  kill "$held"
  wait "$held" 2>/dev/null || true
  [ "$status" = 1 ] || fail "the owner's --refuse-if-open ran while root held the file: $err"
  grep -qF "tallyman: --refuse-if-open: ALLUSERS.DAT is open in another process, one that cannot be checked; nothing was written" <<<"$err" ||
    fail "the owner's refusal: $err"
  # --when-closed: the owner holds the file; a user who may only write it
  # (here through the file's mode) is refused, with nothing written.
  as_owner increase account 1.00 -l MEMBER --yes --when-closed=2 >/dev/null 2>"$WORK/err" ||
    fail "the owner's --when-closed failed: $(cat "$WORK/err")"
  if id daemon >/dev/null 2>&1; then
    chmod 666 "$WORK/own/ALLUSERS.DAT"
    chmod 777 "$WORK/own"
    rm -f "$WORK/own"/TALLYMAN.*  # the owner's history, which this user may not write
    cp "$WORK/own/ALLUSERS.DAT" "$WORK/owned.dat"
    set +e
    err="$(cd "$WORK/own" && runuser -u daemon -- env WCHOME="$WORK/own" "$BUILD/tallyman" increase account 1.00 \
           -l MEMBER --yes --when-closed=2 2>&1 >/dev/null)"
    status=$?
    set -e
    [ "$status" = 1 ] || fail "--when-closed by a user who does not own the file gave status $status: $err"
    grep -qF "tallyman: --when-closed: ALLUSERS.DAT cannot be held: a lease needs the file's owner, nobody, or CAP_LEASE; nothing was written" <<<"$err" ||
      fail "the refusal of a user who does not own the file: $err"
    cmp -s "$WORK/owned.dat" "$WORK/own/ALLUSERS.DAT" || fail "a refused --when-closed wrote the file"
  fi
else
  echo "skipped: the run as a sysop who is not root needs root, runuser and the user nobody"
fi

# --when-closed: a program that holds the file open makes the run wait, and
# time out with nothing written; one that closes it in time lets it go on.
cd "$WORK/bbs"
cp ALLUSERS.DAT "$WORK/before.dat"
sleep 600 <ALLUSERS.DAT >/dev/null 2>&1 &
holder=$!
for _ in $(seq 1 100); do holds "$holder" "$WORK/bbs/ALLUSERS.DAT" && break; sleep 0.05; done
set +e
err="$("$BUILD/tallyman" increase account 1.00 -l MEMBER --yes --when-closed=2 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 1 ] || fail "--when-closed=2 beside a holder gave status $status: $err"
grep -qxF "tallyman: waiting until ALLUSERS.DAT is closed (open in sleep ($holder))" <<<"$err" || fail "the wait: $err"
grep -qxF "tallyman: ALLUSERS.DAT was not closed within 2 s (open in sleep ($holder)); nothing was written" <<<"$err" ||
  fail "the time-out: $err"
cmp -s "$WORK/before.dat" ALLUSERS.DAT || fail "a run that timed out waiting changed the user file"
(sleep 1; kill "$holder") &
"$BUILD/tallyman" increase account 1.00 -l MEMBER --yes --when-closed=10 >/dev/null 2>"$WORK/err" ||
  fail "--when-closed did not go on once the holder closed the file: $(cat "$WORK/err")"
wait "$holder" 2>/dev/null || true

# While the run holds the file (its lease shows in /proc/locks), another
# program's open waits until the run has let go, and then reads the changed
# balances.
mkdir -p "$WORK/leased"
"$BUILD/tallyman-bench" --make "$WORK/leased" 300000 1 >/dev/null
cd "$WORK/leased"
WCHOME="$WORK/leased" "$BUILD/tallyman" increase account 0.01 --level=TAGGED --yes --when-closed=10 >/dev/null 2>"$WORK/err" &
run=$!
for _ in $(seq 1 2000); do grep -q LEASE /proc/locks && break; done
if kill -STOP "$run" 2>/dev/null && grep -q LEASE /proc/locks; then
  python3 - ALLUSERS.DAT "$WORK/opened" <<'PY' &
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDONLY)
open(sys.argv[2], "w").write(str(struct.unpack("<i", os.pread(fd, 4, 300000 * 1024 + 662))[0]))
PY
  opener=$!
  sleep 0.5
  [ ! -e "$WORK/opened" ] || fail "another program's open did not wait for the held file"
  kill -CONT "$run"
  set +e
  wait "$run"
  status=$?
  set -e
  wait "$opener"
  grep -q "^tallyman: another program opened ALLUSERS.DAT during the pass; it waited [0-9]* ms$" "$WORK/err" ||
    fail "the run did not say that another program opened the file: $(cat "$WORK/err")"
  # The run goes on when the rest fits in half the kernel's lease-break
  # time at its rate so far (which counts the time it was stopped): then the
  # waiting program reads the changed balance (1.01); else it stopped.
  if [ "$status" = 0 ]; then
    [ "$(cat "$WORK/opened")" = 101 ] || fail "the waiting program read $(cat "$WORK/opened"), not the changed balance"
  else
    grep -q "would keep that program waiting too long: the run stopped" "$WORK/err" ||
      fail "the held run failed: $(cat "$WORK/err")"
  fi
else
  wait "$run" || true
  echo "skipped: the run ended before its lease could be seen in /proc/locks"
fi
cd "$WORK/bbs"

# Another program adds 1 to Netmail balances, read and written back without
# a lock, as fast as it can, while Account changes and their undos run.
mkdir -p "$WORK/big"
"$BUILD/tallyman-bench" --make "$WORK/big" 20000 1 >/dev/null
cp "$WORK/big/ALLUSERS.DAT" "$WORK/big.original"
cd "$WORK/big"
export WCHOME="$WORK/big"
python3 - ALLUSERS.DAT "$WORK/stop" >"$WORK/increments" <<'PY' &
import os, struct, sys
fd = os.open(sys.argv[1], os.O_RDWR)
done = 0
record = 1
while not os.path.exists(sys.argv[2]):
    at = record * 1024 + 666
    value = struct.unpack("<i", os.pread(fd, 4, at))[0]
    os.pwrite(fd, struct.pack("<i", value + 1), at)
    done += 1
    record = record % 20000 + 1
print(done)
PY
writer=$!
for way in mapped positioned; do
  if [ "$way" = positioned ]; then export TALLYMAN_POSITIONED_WRITES=1; else unset TALLYMAN_POSITIONED_WRITES; fi
  for round in 1 2; do
    "$BUILD/tallyman" increase account 0.01 -l TAGGED -y >/dev/null 2>&1 || fail "$way change $round"
    "$BUILD/tallyman" undo -y >/dev/null 2>&1 || fail "$way undo $round"
  done
done
touch "$WORK/stop"
wait "$writer"
python3 - "$WORK/big.original" ALLUSERS.DAT "$(cat "$WORK/increments")" <<'PY' || fail "the other program lost writes"
import struct, sys
before = open(sys.argv[1], "rb").read()
after = open(sys.argv[2], "rb").read()
increments = int(sys.argv[3])
added = 0
for n in range(1, 20001):
    at = n * 1024
    a, b = bytearray(before[at:at + 1024]), bytearray(after[at:at + 1024])
    added += struct.unpack_from("<i", b, 666)[0] - struct.unpack_from("<i", a, 666)[0]
    b[666:670] = a[666:670]
    assert a == b, f"record {n}: bytes other than its Netmail balance differ"
assert increments > 1000, f"only {increments} increments were made"
assert added == increments, f"{increments} increments made, {added} found"
PY
echo "sharing: passed"
