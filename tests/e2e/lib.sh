# Shared helpers for the end-to-end tests: each test runs the built program
# in its own tmux server, types with send-keys and reads the screen with
# capture-pane. BBS files are built in a temporary folder.
set -euo pipefail

BUILD="${1:?usage: $0 BUILD_DIR}"
BUILD="$(cd "$BUILD" && pwd)"
WORK="$(mktemp -d /tmp/tallyman-e2e.XXXXXX)"
SOCKET="tallyman-e2e-$$"
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null || true; rm -rf "$WORK"' EXIT
# A command that fails where no check expected it still says where.
trap 'echo "FAIL: $(basename "$0") line $LINENO: $BASH_COMMAND" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  echo "--- screen ---" >&2
  screen_text >&2 || true
  exit 1
}

# Starts a command in an 80x25 (or given) pane in folder $WORK/bbs. The exit
# status lands in $WORK/status when the command ends.
start() {
  local width="${WIDTH:-80}" height="${HEIGHT:-25}"
  # The wrapping shell outlives a Ctrl+C, so the status and tty modes are read.
  cat > "$WORK/run.sh" <<RUN
trap : INT
cd '$WORK/bbs' && env ${ENVS:-} $*
echo \$? > '$WORK/status.tmp'
stty -a > '$WORK/stty'
mv '$WORK/status.tmp' '$WORK/status'
sleep 600
RUN
  # A server just killed on this socket may still be going away; its
  # successor is started again until it comes up.
  local attempt
  for attempt in 1 2 3 4 5; do
    tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x "$width" -y "$height" "bash '$WORK/run.sh'" 2>/dev/null \
      && break
    [ "$attempt" -lt 5 ] || fail "tmux did not start"
    sleep 0.2
  done
  tmux -L "$SOCKET" set-option -t e2e status off >/dev/null
}

# Sends a signal to this test's program only (other tests may run beside it).
signal_program() {
  local pane_pid
  pane_pid="$(tmux -L "$SOCKET" display-message -p -t e2e '#{pane_pid}')"
  pkill "-$1" -P "$pane_pid" -x tallyman
}

keys() { tmux -L "$SOCKET" send-keys -t e2e "$@"; }
screen_text() { tmux -L "$SOCKET" capture-pane -p -t e2e; }
# The same with the lines the pane wrapped joined, for a command line's long lines.
joined_text() { tmux -L "$SOCKET" capture-pane -p -J -t e2e; }
screen_colours() { tmux -L "$SOCKET" capture-pane -p -e -t e2e; }

# Waits until the screen shows the text (a fixed string), up to 5 seconds;
# JOINED=1 reads it with wrapped lines joined.
wait_for() {
  local text="$1" i
  for i in $(seq 1 100); do
    if { if [ -n "${JOINED:-}" ]; then joined_text; else screen_text; fi; } | grep -qF -- "$text"; then return 0; fi
    sleep 0.05
  done
  fail "screen never showed: $text"
}

# Waits for the program to end and checks its exit status.
expect_status() {
  local want="$1" i
  for i in $(seq 1 200); do
    if [ -s "$WORK/status" ]; then
      local got
      got="$(cat "$WORK/status")"
      [ "$got" = "$want" ] || fail "exit status $got, expected $want"
      return 0
    fi
    sleep 0.05
  done
  fail "program did not end"
}

# On the demo BBS's screens, from the tag screen to the confirmation: tags
# MEMBER, chooses Increase Account and types the amount's keys (the digits
# are cents). The levels sort as COSYSOP, EXPIRED, Friends, GUEST, MEMBER,
# MEMBER , NEW, ...
to_confirmation() {
  wait_for "Please tag security levels to include"
  keys Down Down Down Down Space
  wait_for "(♦)-MEMBER"
  keys Enter
  wait_for "Please select balance operations"
  keys Down Down Space Enter
  wait_for "TALLYMAN will increase the value of the Account balance."
  keys "$@" Enter
  wait_for "OK to proceed [Y/n]:"
}

# Builds a demo-like BBS in $WORK/bbs.
make_bbs() {
  mkdir -p "$WORK/bbs"
  "$BUILD/make-demo-bbs" "$WORK/bbs" >/dev/null
}

# The terminal is back in its normal modes after the program ended.
expect_terminal_restored() {
  grep -qE '(^| )icanon( |$)' "$WORK/stty" && grep -qE '(^| )echo( |$)' "$WORK/stty" || fail "terminal left in raw mode"
}

snapshot() { (cd "$WORK/bbs" && sha256sum MAKEWILD.DAT SECLEVEL.DAT ALLUSERS.DAT) > "$WORK/before.sum"; }
expect_unchanged() {
  (cd "$WORK/bbs" && sha256sum -c --quiet "$WORK/before.sum") || fail "BBS files changed"
  [ ! -e "$WORK/bbs/TALLYMAN.RPT" ] || fail "a report was written"
}
