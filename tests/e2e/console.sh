#!/usr/bin/env bash
# The real terminal: the banner frame and its colours, the keys as scan
# codes, the refusal of a small terminal, and the last screen left in place.
source "$(dirname "$0")/lib.sh"

make_bbs
start "$BUILD/tallyman"
wait_for "Please tag security levels to include"
screen_text | head -1 | grep -qF "╔═════════════════════════════════════════════════════════════════════════════╗" || fail "top frame"
screen_text | sed -n 5p | grep -qF "╠═══" || fail "banner separator"
screen_text | sed -n 25p | grep -qF "╚═══" || fail "bottom frame"
# 7 on 0 shows as light cyan on blue; the help bars black on light grey.
screen_colours | head -1 | grep -q $'\e\\[96m\e\\[44m╔' || fail "frame colours"
screen_colours | sed -n 22p | grep -q $'\e\\[30m\e\\[47m' || fail "help bar colours"
screen_colours | sed -n 11p | grep -q $'\e\\[30m\e\\[47m( )-COSYSOP' || fail "highlighted row colours"
keys Enter
wait_for "NO SECURITY LEVELS CHOSEN - EXITING WITH NO CHANGES"
expect_status 0
# The last screen stays in the normal screen, with the prompt below it.
screen_text | grep -qF "NO SECURITY LEVELS CHOSEN" || fail "last screen gone"
screen_text | sed -n 24p | grep -qF "╚═══" || fail "the frame moved up by one row, as on DOS"
tmux -L "$SOCKET" kill-server

# Keys arrive as PC keystrokes.
rm -f "$WORK/status"
start "$BUILD/tallyman-keys"
wait_for "Press keys"
keys Up C-Home C-End Escape
sleep 0.1
keys Enter y F3
wait_for "scan=61"
for expected in "char=0 scan=72" "char=0 scan=119" "char=0 scan=117" "char=27 scan=1" "char=13 scan=28" \
                "char=121 scan=21"; do
  screen_text | grep -qF "$expected" || fail "key $expected"
done
keys q
expect_status 0
tmux -L "$SOCKET" kill-server

# A small terminal is refused before any file is read.
rm -f "$WORK/status"
snapshot
WIDTH=70 HEIGHT=20 start "$BUILD/tallyman"
expect_status 1
# One line that fits in the very terminal it refuses.
screen_text | grep -qxF "TALLYMAN needs 80 columns by 24 rows; this terminal has 70 by 20." || fail "small-terminal message"
expect_unchanged
tmux -L "$SOCKET" kill-server

# An unknown terminal type is refused the same way.
rm -f "$WORK/status"
ENVS="TERM=no-such-terminal" start "$BUILD/tallyman"
expect_status 1
screen_text | grep -qF "TALLYMAN cannot drive this terminal (TERM=no-such-terminal)." || fail "unknown-terminal message"
expect_unchanged
tmux -L "$SOCKET" kill-server

# A terminal that cannot place the cursor is refused before any file is read.
rm -f "$WORK/status"
ENVS="TERM=dumb" start "$BUILD/tallyman"
expect_status 1
screen_text | grep -qxF "TALLYMAN cannot drive this terminal (TERM=dumb): it cannot place the cursor." \
  || fail "dumb-terminal message"
expect_unchanged
tmux -L "$SOCKET" kill-server

# Esc leaves the tag screen, and then the menu, with every file as it was.
for way in tag menu; do
  rm -f "$WORK/status"
  start "$BUILD/tallyman"
  wait_for "Please tag security levels to include"
  if [ "$way" = menu ]; then
    keys S Enter
    wait_for "Please select balance operations"
  fi
  keys Escape
  wait_for "CANCELLED BY USER - EXITING WITH NO CHANGES"
  expect_status 0
  expect_terminal_restored
  expect_unchanged
  [ ! -e "$WORK/bbs/TALLYMAN.ERR" ] || fail "an error log was written"
  tmux -L "$SOCKET" kill-server
done
echo "console: passed"
