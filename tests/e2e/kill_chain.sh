#!/usr/bin/env bash
# Kills and cuts at random points, on both ways of writing: a change is
# undone by an undo killed part way, the undo that finishes it is killed
# too, the next undo finishes both and gives back the user file as it was,
# and the redo after it brings back the whole change, byte for byte; and
# another program cutting the user file short while a change runs leaves a
# journal whose undo gives back every record the file still holds.
# TALLYMAN_KILL_CHAINS sets the number of chains (default 10 each way).
source "$(dirname "$0")/lib.sh"

users=100000
chains="${TALLYMAN_KILL_CHAINS:-10}"
mkdir -p "$WORK/bbs"
"$BUILD/tallyman-bench" --make "$WORK/bbs" "$users" 1 >/dev/null
cd "$WORK/bbs"
export WCHOME="$WORK/bbs"
cp ALLUSERS.DAT "$WORK/before.dat"
change=(increase account 0.01 --level=TAGGED --yes)

# Runs tallyman in the background and kills it after `ms` milliseconds.
killed_after() {
  local ms="$1" pid
  shift
  "$BUILD/tallyman" "$@" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '0.%03d' "$ms")"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

newest_state() { "$BUILD/tallyman" history --format=csv | sed -n 2p; }
newest_is_complete_undo() { newest_state | grep -q "^0,[^,]*,undo,.*,complete,"; }

# `tallyman undo --yes`; where a kill fell in the move of the history (its
# newest name is then empty), the undo names the run to undo instead, and
# that one is run, as the sysop is told to.
undo_as_advised() {
  "$BUILD/tallyman" undo --yes >/dev/null 2>"$WORK/err" && return 0
  local run
  run=$(sed -n "s/.*'tallyman undo --run=\([0-9]*\)'.*/\1/p" "$WORK/err" | head -n 1)
  [ -n "$run" ] || return 1
  "$BUILD/tallyman" undo --run="$run" --yes >/dev/null 2>"$WORK/err"
}

reset() {
  rm -f TALLYMAN.*
  cp "$WORK/before.dat" ALLUSERS.DAT
}

# How long an undo takes here, so that the kills fall inside it.
"$BUILD/tallyman" "${change[@]}" >/dev/null 2>&1
from=$(date +%s%N)
"$BUILD/tallyman" undo --yes >/dev/null 2>&1
undo_ms=$(( ($(date +%s%N) - from) / 1000000 ))
[ "$undo_ms" -lt 900 ] || undo_ms=900
made=0
RANDOM=7
for way in mapped positioned; do
  if [ "$way" = positioned ]; then export TALLYMAN_POSITIONED_WRITES=1; fi
  for ((chain = 0; chain < chains; chain++)); do
    reset
    "$BUILD/tallyman" "${change[@]}" >/dev/null 2>&1 || fail "$way chain $chain: the change failed"
    cp ALLUSERS.DAT "$WORK/changed.dat"
    killed_after $(( undo_ms / 10 + RANDOM % (undo_ms * 7 / 10 + 1) )) undo --yes
    # A kill that came after the undo completed makes no chain.
    if newest_is_complete_undo; then continue; fi
    stopped="$(newest_state)"
    killed_after $(( undo_ms / 10 + RANDOM % (undo_ms * 7 / 10 + 1) )) undo --yes
    if ! newest_is_complete_undo; then
      undo_as_advised || fail "$way chain $chain: the finishing undo: $(cat "$WORK/err")"
    fi
    case "$stopped" in *"not complete"*) made=$((made + 1)) ;; esac
    cmp -s ALLUSERS.DAT "$WORK/before.dat" || fail "$way chain $chain: the undo did not give back the start"
    "$BUILD/tallyman" undo --yes >/dev/null 2>"$WORK/err" || fail "$way chain $chain: the redo: $(cat "$WORK/err")"
    cmp -s ALLUSERS.DAT "$WORK/changed.dat" || fail "$way chain $chain: the redo did not bring back the whole change"
  done

  # Another program cuts the file short at a random record while the change runs.
  for ((cut = 0; cut < chains; cut++)); do
    reset
    records=$(( 1000 + RANDOM % (users - 1000) ))
    "$BUILD/tallyman" "${change[@]}" >/dev/null 2>"$WORK/err" &
    pid=$!
    sleep "$(printf '0.%03d' $(( RANDOM % 40 )))"
    truncate -s $(( records * 1024 + 100 )) ALLUSERS.DAT
    set +e
    wait "$pid"
    status=$?
    set -e
    if [ "$status" = 1 ]; then
      grep -qF "was cut short by another program" "$WORK/err" || fail "$way cut $cut: $(cat "$WORK/err")"
    fi
    size=$(stat -c %s ALLUSERS.DAT)
    set +e
    "$BUILD/tallyman" undo --yes >/dev/null 2>"$WORK/err"
    status=$?
    set -e
    # Zeros a positioned write left past the cut are no user: left alone.
    [ "$status" = 0 ] || { [ "$status" = 3 ] && [ "$size" -gt $(( records * 1024 + 100 )) ]; } ||
      fail "$way cut $cut: the undo ended $status: $(cat "$WORK/err")"
    cmp -s -n $(( records * 1024 + 100 )) ALLUSERS.DAT "$WORK/before.dat" ||
      fail "$way cut $cut: the records the file still holds are not as they were"
  done
done
echo "kill chains: $made of $((2 * chains)) with the first undo stopped in its stores, all redone whole; $chains cuts each way, undone as far as the file goes"
