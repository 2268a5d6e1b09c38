#!/usr/bin/env bash
# A power cut, as near as a test can make one: the BBS lives on an ext4 file
# system in a loop-mounted image; a change (and then an undo) is stopped
# with SIGSTOP at random points, the image is copied as it is (what the file
# system had sent to its disk, without what was still in memory), the copy
# repaired with e2fsck as after a power cut and mounted where the original
# was, and `tallyman undo --yes` must give back the user file as it was
# before the change, byte for byte (or, where the journal never reached the
# disk, the user file was never touched). Needs root (mount, losetup) and
# e2fsprogs; otherwise it says so and passes. TALLYMAN_POWER_CUT_USERS and
# TALLYMAN_POWER_CUT_POINTS set the size and the cuts of each run (defaults
# 50000 and 6; the issue's measure is 200000 and 20).
source "$(dirname "$0")/lib.sh"

if [ "$(id -u)" != 0 ]; then echo "SKIP: the power-cut test needs root to mount a file system image"; exit 0; fi
for tool in mkfs.ext4 e2fsck mount umount; do
  command -v "$tool" >/dev/null || { echo "SKIP: the power-cut test needs $tool (e2fsprogs, mount)"; exit 0; }
done
users="${TALLYMAN_POWER_CUT_USERS:-50000}"
points="${TALLYMAN_POWER_CUT_POINTS:-6}"
image="$WORK/disk.img"
copy="$WORK/cut.img"
disk="$WORK/disk"
mkdir -p "$disk"
truncate -s $(( users * 1024 * 5 / 2 + 64 * 1024 * 1024 )) "$image"
mkfs.ext4 -q -F "$image"
cleanup() { umount "$disk" 2>/dev/null || true; }
trap 'cleanup; tmux -L "$SOCKET" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
mount -o loop "$image" "$disk" || { echo "SKIP: this machine cannot loop-mount an image"; exit 0; }
mkdir "$disk/bbs"
"$BUILD/tallyman-bench" --make "$disk/bbs" "$users" 1 >/dev/null
cp "$disk/bbs/ALLUSERS.DAT" "$WORK/before.dat"
change=(increase account 0.01 --level=TAGGED --yes)

# How long a run takes here, so that the stops fall inside it.
run_ms() {
  local from to
  from=$(date +%s%N)
  (cd "$disk/bbs" && WCHOME="$disk/bbs" "$BUILD/tallyman" "$@" >/dev/null 2>&1) || true
  to=$(date +%s%N)
  echo $(( (to - from) / 1000000 ))
}

# The BBS as it is before a run: the user file as `state`, and no journal.
reset_to() {
  rm -f "$disk/bbs"/TALLYMAN.*
  cp "$WORK/$1.dat" "$disk/bbs/ALLUSERS.DAT"
  sync
}

# Undoes what the copy of the disk holds and checks the user file.
check_copy() {
  local what="$1" history newest
  cd "$disk/bbs"
  export WCHOME="$disk/bbs"
  # What the disk held: the changed records, and the newest journal's state.
  echo "$what cut at $2 ms: $(cmp -l ALLUSERS.DAT "$WORK/before.dat" 2>/dev/null | awk '{print int(($1 - 1) / 1024)}' | uniq | wc -l) records changed; $(ls TALLYMAN.UND* 2>/dev/null | tr '\n' ' ')"
  if [ ! -e TALLYMAN.UND ] && [ "$what" = change ]; then
    cmp -s ALLUSERS.DAT "$WORK/before.dat" || fail "$what cut at $2 ms: changed with no journal in its place"
  else
    history="$("$BUILD/tallyman" history --format=csv 2>&1 || true)"
    newest="$(sed -n 2p <<<"$history")"
    if [ "$what" = undo ] && grep -q "^0,[^,]*,undo,.*,complete," <<<"$newest"; then
      : # the undo completed: the file must be as before the change
    else
      local said status
      set +e
      said="$("$BUILD/tallyman" undo --yes 2>&1 >/dev/null)"
      status=$?
      if [ "$status" = 1 ] && grep -qF "'tallyman undo --run=" <<<"$said"; then
        # A cut in the history's shift: the undo names the journal to give.
        said="$("$BUILD/tallyman" undo "--run=$(sed -E "s/.*'tallyman undo --run=([0-9]+)'.*/\1/" <<<"$said" | head -1)" --yes 2>&1 >/dev/null)"
        status=$?
      fi
      set -e
      [ "$status" = 0 ] || fail "$what cut at $2 ms: undo ended $status: $said"
    fi
    cmp -s ALLUSERS.DAT "$WORK/before.dat" || fail "$what cut at $2 ms: the user file is not as it was"
  fi
  cd "$WORK"
}

# Runs `what` on the BBS as it stands, stops it `at` ms in, copies the
# image, ends the run, and checks the copy as the disk after a power cut.
cut_at() {
  local what="$1" at="$2" pid
  shift 2
  (cd "$disk/bbs" && WCHOME="$disk/bbs" exec "$BUILD/tallyman" "$@" >/dev/null 2>&1) &
  pid=$!
  sleep "$(printf '0.%03d' "$at")"
  kill -STOP "$pid" 2>/dev/null || true
  cp --sparse=always "$image" "$copy"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  umount "$disk"
  e2fsck -fy "$copy" >/dev/null 2>&1 || [ $? -le 2 ] || fail "e2fsck could not repair the copy"
  mount -o loop "$copy" "$disk"
  check_copy "$what" "$at"
  umount "$disk"
  mount -o loop "$image" "$disk"
}

reset_to before
change_ms=$(run_ms "${change[@]}")
reset_to before
run_ms "${change[@]}" >/dev/null
undo_ms=$(run_ms undo --yes)
RANDOM=4242
for ((i = 0; i < points; i++)); do
  reset_to before
  cut_at change $(( RANDOM % (change_ms > 999 ? 999 : change_ms + 1) )) "${change[@]}"
done
for ((i = 0; i < points; i++)); do
  # The undo's journal history: the change's journal, as it completed.
  reset_to before
  (cd "$disk/bbs" && WCHOME="$disk/bbs" "$BUILD/tallyman" "${change[@]}" >/dev/null 2>&1)
  sync
  cut_at undo $(( RANDOM % (undo_ms > 999 ? 999 : undo_ms + 1) )) undo --yes
done
echo "power cut: $points cuts of a $users-user change ($change_ms ms) and of its undo ($undo_ms ms), each undone exactly"
