#!/usr/bin/env bash
# The command line as a sysop meets it: the confirmation on a terminal (Y,
# Enter, N, Esc), its refusal when there is no terminal to ask on, and the
# full-screen program refused without a terminal.
source "$(dirname "$0")/lib.sh"

make_bbs
question="Increase the account balance by 1.00 for MEMBER: 3 user records of $WORK/bbs/ALLUSERS.DAT will be changed. OK to proceed [Y/n]:"
# An answer is a line: an empty one, y or yes goes on; n, no, Esc first or
# the end of input stops; anything else asks again.
for answer in "y Enter" "YES Enter" Enter "x Enter y Enter" "n Enter" "No Enter" Escape C-d "maybe Enter C-d"; do
  rm -f "$WORK/status"
  cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/before.dat"
  start "$BUILD/tallyman" increase account 1.00 -l MEMBER
  JOINED=1 wait_for "$question"
  # shellcheck disable=SC2086
  keys $answer
  expect_status 0
  expect_terminal_restored
  case "$answer" in "x Enter y Enter"|"maybe Enter C-d")
    [ "$(JOINED=1 joined_text | grep -cF "OK to proceed [Y/n]:")" = 2 ] || fail "'$answer' did not ask again" ;;
  esac
  if [ "$answer" = "y Enter" ] || [ "$answer" = "YES Enter" ] || [ "$answer" = Enter ] || [ "$answer" = "x Enter y Enter" ]; then
    wait_for "3 user records were changed."
    ! cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "'$answer' did not apply the change"
  else
    wait_for "No changes made."
    cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "'$answer' changed the user file"
  fi
  tmux -L "$SOCKET" kill-server
done

# The undo's question says which run it puts back; N leaves it as it is.
rm -f "$WORK/status"
cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/before.dat"
start "$BUILD/tallyman" undo
JOINED=1 wait_for "Undo increase account 1.00 of "
JOINED=1 wait_for " for MEMBER: 3 user records of $WORK/bbs/ALLUSERS.DAT will be put back. OK to proceed [Y/n]:"
keys n Enter
expect_status 0
wait_for "No changes made."
cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "a refused undo changed the user file"
tmux -L "$SOCKET" kill-server

# No terminal to ask on: refused at once as a usage error, nothing written.
cp "$WORK/bbs/ALLUSERS.DAT" "$WORK/before.dat"
set +e
err="$(cd "$WORK/bbs" && echo y | "$BUILD/tallyman" increase account 1.00 -l MEMBER 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 2 ] || fail "a pipe gave status $status"
grep -qF "add --yes to apply the change, or --dry-run to preview it" <<<"$err" || fail "refusal message: $err"
cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "the refusal changed the user file"

# A dry run on a pipe lists and writes nothing; the count line ends its output.
out="$(cd "$WORK/bbs" && "$BUILD/tallyman" decrease netmail 0.50 -l MEMBER --dry-run </dev/null)"
[ "$(tail -1 <<<"$out")" = "3 user records would be changed." ] || fail "dry run: $out"
cmp -s "$WORK/before.dat" "$WORK/bbs/ALLUSERS.DAT" || fail "the dry run changed the user file"

# The full-screen program without a terminal points to the command line.
set +e
err="$(cd "$WORK/bbs" && "$BUILD/tallyman" </dev/null 2>&1 >/dev/null)"
status=$?
set -e
[ "$status" = 1 ] || fail "no terminal gave status $status"
grep -qF "the full-screen program needs an interactive terminal; see 'tallyman --help'" <<<"$err" || fail "$err"
echo "cli: passed"

# The demo builder makes a missing folder and stores its absolute path, so
# that the BBS works from any folder.
(cd "$WORK" && "$BUILD/make-demo-bbs" rel/demo >/dev/null) || fail "make-demo-bbs with a relative, missing folder"
(cd / && WCHOME="$WORK/rel/demo" "$BUILD/tallyman" levels >/dev/null) || fail "the relative demo BBS works only from its parent"


# The demo builder makes a bigger BBS on request, and says what it takes.
"$BUILD/make-demo-bbs" "$WORK/big" --users=1000 >/dev/null || fail "make-demo-bbs --users=1000"
users="$(WCHOME="$WORK/big" "$BUILD/tallyman" levels --format=csv | awk -F, 'NR > 1 { sum += $2 } END { print sum }')"
[ "$users" = 1000 ] || fail "a demo of 1000 users holds $users"
for bad in 0 -5 1000001 x; do
  set +e
  said="$("$BUILD/make-demo-bbs" "$WORK/bad" "--users=$bad" 2>&1)"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "make-demo-bbs --users=$bad gave status $status"
  grep -qxF "make-demo-bbs: --users=$bad is not a number of users: 1 to 1,000,000" <<<"$said" || fail "--users=$bad: $said"
done
