#!/usr/bin/env bash
# Error screens in a real terminal: no BBS anywhere, and a missing user file.
source "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/bbs"
ENVS="-u WCHOME PATH=/usr/bin:/bin" start "$BUILD/tallyman"
expect_status 1
screen_text | grep -qF "Unable to locate MAKEWILD.DAT in the DOS path." || fail "not-found text"
screen_text | grep -qF "ECode error: 258, Element: 0" || fail "ECode line"
log="$WORK/bbs/TALLYMAN.ERR"
[ -f "$log" ] || fail "no log written"
grep -q $'^ ++ ECode:  258\r$' "$log" || fail "log ECode line"
grep -q $'^Unable to locate MAKEWILD.DAT in the DOS path.\r$' "$log" || fail "log message line"
grep -c $'^-----------------------\r$' "$log" | grep -qx 2 || fail "log hyphen lines"
tmux -L "$SOCKET" kill-server

# A user file that is missing: the screen names it, the wait ends on a key.
rm -f "$WORK/status" "$log"
make_bbs
rm "$WORK/bbs/ALLUSERS.DAT"
snapshot_files="$(cd "$WORK/bbs" && sha256sum MAKEWILD.DAT SECLEVEL.DAT)"
start "$BUILD/tallyman"
wait_for "Unable to locate $WORK/bbs/ALLUSERS.DAT"
wait_for ">>PLEASE WRITE DOWN THE ERROR INFORMATION<<"
wait_for "Program will terminate in 5 seconds - or strike any key"
keys x
expect_status 1
[ "$snapshot_files" = "$(cd "$WORK/bbs" && sha256sum MAKEWILD.DAT SECLEVEL.DAT)" ] || fail "BBS files changed"
grep -qF "Unable to locate $WORK/bbs/ALLUSERS.DAT" "$log" || fail "log names the user file"
tmux -L "$SOCKET" kill-server

# Ctrl+C and SIGTERM before the pass: the cancel message, nothing written,
# the terminal restored, and the signal's status.
rm -f "$WORK/status" "$WORK/bbs/TALLYMAN.ERR"
make_bbs
snapshot
start "$BUILD/tallyman"
wait_for "Please tag security levels to include"
keys Space C-c
expect_status 130
screen_text | grep -qF "CANCELLED BY USER - EXITING WITH NO CHANGES" || fail "cancel message"
expect_terminal_restored
expect_unchanged
tmux -L "$SOCKET" kill-server

rm -f "$WORK/status"
start "$BUILD/tallyman"
wait_for "Please tag security levels to include"
keys Space Enter
wait_for "Please select balance operations"
signal_program TERM
expect_status 143
screen_text | grep -qF "CANCELLED BY USER - EXITING WITH NO CHANGES" || fail "cancel message after SIGTERM"
expect_terminal_restored
expect_unchanged
[ ! -e "$WORK/bbs/TALLYMAN.ERR" ] || fail "a log was written"
echo "errors: passed"
