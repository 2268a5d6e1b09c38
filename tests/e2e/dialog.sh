#!/usr/bin/env bash
# Both selection screens and the amount dialog as a sysop types them, and
# every early exit: its message, status 0, and every file left as it was.
source "$(dirname "$0")/lib.sh"

make_bbs
snapshot

# Runs the program and types up to the given point; $1 is the message expected.
early_exit() {
  local message="$1"
  shift
  rm -f "$WORK/status"
  start "$BUILD/tallyman"
  wait_for "Please tag security levels to include"
  "$@"
  wait_for "$message"
  expect_status 0
  expect_unchanged
  expect_terminal_restored
  tmux -L "$SOCKET" kill-server
}

to_menu() {
  keys Down Down Space
  wait_for "(♦)-Friends"
  keys Enter
  wait_for "Please select balance operations"
}
to_amount() {
  to_menu
  keys Down Space
  wait_for "(♦)-Specify  Account Balance"
  keys Enter
  wait_for "TALLYMAN will set a specific value in the Account balance."
  wait_for "Enter amount in dollars & cents: [DD,DDD.CC]:"
}
to_confirm() {
  to_amount
  keys 1 2 . 5 0 Enter
  wait_for "OK to proceed [Y/n]:"
}

no_levels() { keys S C Enter; }
no_action() {
  to_menu
  keys Space Space Enter
}
no_amount() {
  to_amount
  keys 0 . 0 0 Enter
}
limit_then_none() {
  to_amount
  keys 1 2 3 4 5 6 . 7 8 Enter
  wait_for "Number cannot exceed \$99,999.99"
  sleep 3.3
  screen_text | grep -qF "Number cannot exceed" && fail "the limit message stayed"
  keys Enter
}
answer_no() {
  to_confirm
  keys n
}
answer_esc() {
  to_confirm
  keys Escape
}

early_exit "NO SECURITY LEVELS CHOSEN - EXITING WITH NO CHANGES" no_levels
early_exit "NO ACTION CHOSEN - EXITING WITH NO CHANGES" no_action
early_exit "NO AMOUNT CHOSEN - EXITING WITH NO CHANGES" no_amount
early_exit "NO AMOUNT CHOSEN - EXITING WITH NO CHANGES" limit_then_none
early_exit "CANCELLED BY USER - EXITING WITH NO CHANGES" answer_no
early_exit "CANCELLED BY USER - EXITING WITH NO CHANGES" answer_esc
echo "dialog: passed"
