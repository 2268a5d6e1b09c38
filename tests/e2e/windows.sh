#!/usr/bin/env bash
# The Windows build under wine: the command line (levels, a change, history,
# undo) on a BBS folder, with the user file byte for byte the Linux build's
# for the same run, and the screens' whole run in a tmux pane.
# Usage: windows.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
source "$(dirname "$0")/lib.sh"
WINBUILD="$(cd "${2:?usage: $0 BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)"
WINE="${WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG=-all WINEPREFIX="$WORK/wine"
exe="$WINBUILD/tallyman.exe"
win() { (cd "$1" && shift && WCHOME="$PWD" "$WINE" "$exe" "$@"); }
backslashed() { echo "Z:$(tr / '\\' <<<"$1")"; }

# Two copies of one BBS: the Linux build changes one, the Windows build the other.
mkdir -p "$WORK/linux" "$WORK/windows"
"$BUILD/make-demo-bbs" "$WORK/linux" >/dev/null
"$BUILD/make-demo-bbs" "$WORK/windows" >/dev/null
cp "$WORK/windows/ALLUSERS.DAT" "$WORK/original.dat"

levels="$(win "$WORK/windows" levels --format=csv 2>/dev/null)"
! grep -q $'\r' <<<"$levels" || fail "a line of standard output ends in CR LF"
# Arguments arrive as UTF-8 from the UTF-16 command line.
said="$(win "$WORK/windows" increase account 1 -l NÖPE -y 2>&1 >/dev/null || true)"
grep -qF "no security level is named 'NÖPE'" <<<"$said" || fail "a UTF-8 argument: $said"
[ "$(head -1 <<<"$levels")" = "name,users,selectable" ] || fail "levels: $levels"
grep -qx "MEMBER,3,true" <<<"$levels" || fail "levels: $levels"

(cd "$WORK/linux" && WCHOME="$PWD" "$BUILD/tallyman" increase account 2.50 -l MEMBER -l GUEST -y >/dev/null 2>&1)
win "$WORK/windows" increase account 2.50 -l MEMBER -l GUEST -y >/dev/null 2>&1 || fail "the Windows change failed"
cmp -s "$WORK/linux/ALLUSERS.DAT" "$WORK/windows/ALLUSERS.DAT" || fail "the Windows change differs from the Linux one"
history="$(win "$WORK/windows" history --format=csv 2>/dev/null | tr -d '\r')"
grep -q ",increase,account,2.50,\"GUEST, MEMBER\",6,complete," <<<"$history" \
  || grep -q ",increase,account,2.50,\"MEMBER, GUEST\",6,complete," <<<"$history" || fail "history: $history"
win "$WORK/windows" undo -y >/dev/null 2>&1 || fail "the Windows undo failed"
cmp -s "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT" || fail "the Windows undo did not put the bytes back"
[ -e "$WORK/windows/TALLYMAN.UND.1" ] || fail "the undo's journal did not shift the history"

# Drive letters: a DOS path in MAKEWILD.DAT (C:\wc\, in another case than
# the folder's) maps into the folder TALLYMAN_DRIVE_C names; without it C:
# is the real drive, where no such BBS is.
mkdir -p "$WORK/emu/WC"
"$BUILD/make-demo-bbs" "$WORK/emu/WC" >/dev/null
python3 - "$WORK/emu/WC/MAKEWILD.DAT" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
folder = b"C:\\wc\\"
data[198] = len(folder)  # the user-file folder, a Pascal string at byte 199
data[199:199 + len(folder)] = folder
open(sys.argv[1], "wb").write(bytes(data))
PY
emu="Z:$(tr / '\\' <<<"$WORK/emu")"
report="$(cd "$WORK/emu/WC" && WCHOME='C:\WC' TALLYMAN_DRIVE_C="$emu" "$WINE" "$exe" report -l MEMBER --format=csv 2>&1 | tr -d '\r')"
# Paths are said the Windows way, with backslashes.
grep -qF "User file: $(tr / '\\' <<<"Z:$WORK/emu/wc/ALLUSERS.DAT")" <<<"$report" || fail "the mapped drive: $report"
grep -q "^8,HEIDI THOMAS,MEMBER," <<<"$report" || fail "the mapped drive's report: $report"
real="$(cd "$WORK/emu/WC" && WCHOME='C:\WC' "$WINE" "$exe" levels 2>&1 | tr -d '\r')" && fail "C: without its variable found a BBS"
grep -qF "WCHOME is set to 'C:\WC', which holds no MAKEWILD.DAT" <<<"$real" || fail "C: without its variable: $real"

# Folders with an accent and with a letter beyond Latin-1, in WCHOME and in
# a drive variable: the environment is read as UTF-16, never through the
# ANSI code page.
for name in Jörg Ωmega; do
  mkdir -p "$WORK/$name/BBS"
  cp -r "$WORK/emu/WC" "$WORK/$name/WC"
  "$BUILD/make-demo-bbs" "$WORK/$name/BBS" >/dev/null
  folder="Z:$(tr / '\\' <<<"$WORK/$name")"
  report="$(cd "$WORK/$name/WC" && LC_ALL=C.UTF-8 WCHOME='C:\WC' TALLYMAN_DRIVE_C="$folder" "$WINE" "$exe" report \
    -l MEMBER --format=csv 2>&1 | tr -d '\r')"
  grep -q "^8,HEIDI THOMAS,MEMBER," <<<"$report" || fail "the drive variable in $name: $report"
  levels="$(LC_ALL=C.UTF-8 WCHOME="$folder\BBS" "$WINE" "$exe" levels 2>&1 | tr -d '\r')"
  grep -q "^MEMBER " <<<"$levels" || fail "WCHOME in $name: $levels"
done

# WCHOME as a Windows sysop names the folder, with TALLYMAN_DRIVE_C set: the
# Windows folder holds the BBS, the DOS reading of the same text does not.
said="$(cd "$WORK/emu/WC" && WCHOME="$emu\WC" TALLYMAN_DRIVE_C="$emu" "$WINE" "$exe" levels 2>&1 | tr -d '\r')" ||
  fail "WCHOME as a Windows folder: $said"
grep -q "^MEMBER " <<<"$said" || fail "WCHOME as a Windows folder: $said"

# Quotes a batch file keeps in `set X="..."` come off WCHOME and the drive
# variables; what cannot be used names WCHOME.
mkdir -p "$WORK/My DOSBox/c" "$WORK/My BBS"
cp -r "$WORK/emu/WC" "$WORK/My DOSBox/c/WC"
"$BUILD/make-demo-bbs" "$WORK/My BBS" >/dev/null
printf '%s\r\n' "@echo off" "cd /d $(backslashed "$WORK/My DOSBox/c/WC")" \
  "set TALLYMAN_DRIVE_C=\"$(backslashed "$WORK/My DOSBox/c")\"" "set WCHOME=C:\WC" \
  "$(backslashed "$exe") report -l MEMBER --format=csv" \
  "set TALLYMAN_DRIVE_C=" "set WCHOME=\"$(backslashed "$WORK/My BBS")\"" "$(backslashed "$exe") levels" \
  "set WCHOME=\"\"" "$(backslashed "$exe") levels" >"$WORK/QUOTES.BAT"
said="$(cd "$WORK" && "$WINE" cmd /c QUOTES.BAT 2>&1 | tr -d '\r')" || true  # its last run fails
grep -q "^8,HEIDI THOMAS,MEMBER," <<<"$said" || fail "a quoted TALLYMAN_DRIVE_C: $said"
grep -q "^MEMBER " <<<"$said" || fail "a quoted WCHOME: $said"
grep -qx "tallyman: WCHOME is set but empty; unset it or name the BBS folder" <<<"$said" || fail "WCHOME=\"\": $said"

# A folder MAKEWILD.DAT names in code page 437 (WC and 0x90, an É) is
# found as Windows and Linux spell it, and said in its letters.
mkdir -p "$WORK/cp437/c/WCÉ"
"$BUILD/make-demo-bbs" "$WORK/cp437/c/WCÉ" >/dev/null
python3 - "$WORK/cp437/c/WCÉ/MAKEWILD.DAT" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
folder = b"C:\\WC\x90\\"
data[198] = len(folder)
data[199:199 + len(folder)] = folder
open(sys.argv[1], "wb").write(bytes(data))
PY
cp437="Z:$(tr / '\\' <<<"$WORK/cp437/c")"
report="$(cd "$WORK" && WCHOME="$cp437\WCÉ" TALLYMAN_DRIVE_C="$cp437" "$WINE" "$exe" report -l MEMBER --format=csv 2>&1 |
  tr -d '\r')" || fail "a code page 437 folder on Windows: $report"
grep -q "^8,HEIDI THOMAS,MEMBER," <<<"$report" || fail "a code page 437 folder on Windows: $report"
linux="$(cd "$WORK" && WCHOME="$WORK/cp437/c/WCÉ" TALLYMAN_DRIVE_C="$WORK/cp437/c" "$BUILD/tallyman" report -l MEMBER \
  --format=csv 2>&1)" || fail "a code page 437 folder on Linux: $linux"
grep -q "^8,HEIDI THOMAS,MEMBER," <<<"$linux" || fail "a code page 437 folder on Linux: $linux"
mv "$WORK/cp437/c/WCÉ/ALLUSERS.DAT" "$WORK/cp437/ALLUSERS.DAT"
said="$(cd "$WORK" && WCHOME="$cp437\WCÉ" TALLYMAN_DRIVE_C="$cp437" "$WINE" "$exe" levels 2>&1 | tr -d '\r')" &&
  fail "a missing user file was found"
grep -qF 'tallyman: Unable to locate C:\WCÉ\ALLUSERS.DAT' <<<"$said" || fail "a missing code page 437 folder: $said"

# Words of the host: /? is the help, a missing folder is "path not found",
# a folder where a file belongs "not a regular file"; a file written for
# people with --output ends its lines CRLF, standard output LF.
[ "$(win "$WORK/windows" /? 2>/dev/null)" = "$(win "$WORK/windows" --help 2>/dev/null)" ] || fail "/? is not the help"
said="$(win "$WORK/windows" totals -o 'nowhere\totals.txt' 2>&1 | tr -d '\r')" && fail "an output in no folder"
[ "$said" = 'tallyman: nowhere\totals.txt: path not found' ] || fail "a missing folder: $said"
mkdir -p "$WORK/undo-folder/TALLYMAN.UND" && "$BUILD/make-demo-bbs" "$WORK/undo-folder" >/dev/null
said="$(win "$WORK/undo-folder" undo -y 2>&1 | tr -d '\r')" && fail "a folder was undone"
grep -qx "tallyman: Undo refused: the journal TALLYMAN.UND is not a regular file" <<<"$said" || fail "a folder journal: $said"
win "$WORK/windows" totals -a -o totals.txt >/dev/null 2>&1 || fail "totals --output failed"
[ "$(grep -c $'\r$' "$WORK/windows/totals.txt")" = "$(wc -l <"$WORK/windows/totals.txt")" ] || fail "a totals line ends LF"
! win "$WORK/windows" totals -a 2>/dev/null | grep -q $'\r' || fail "totals on standard output end CR LF"

# The question on the Windows console: Ctrl+Z (with or without Enter) is the
# end of input and changes nothing; Ctrl+C stops at once, nothing changed.
# The keys are written into the console's input by a helper, since a tmux
# pane sends Ctrl+Z to wine as a suspend.
helper="$WINBUILD/console_helper.exe"
winpath() { echo "Z:$1"; }
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
rm -rf "$WORK/bbs" && ln -s "$WORK/windows" "$WORK/bbs"
for case in "ctrl-z:0:No changes made." "ctrl-z,enter:0:No changes made." \
            "ctrl-c:130:tallyman: interrupted - no changes made."; do
  IFS=: read -r typed status says <<<"$case"
  rm -f "$WORK/status"
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  ENVS="WCHOME=$WORK/windows WINEDEBUG=-all WINEPREFIX=$WORK/wine" start "$WINE" "$helper" keys 2500 "$typed" \
    "$(winpath "$exe")" increase account 1 -l MEMBER
  JOINED=1 wait_for "OK to proceed [Y/n]:"
  expect_status "$status"
  JOINED=1 wait_for "$says"
  cmp -s "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT" || fail "$typed at the question changed the user file"
done
tmux -L "$SOCKET" kill-server 2>/dev/null || true

# The console's code page is left as it was, and the report written to the
# console reads right (its box lines are code page 437).
rm -f "$WORK/status"
printf '%s\r\n' "@echo off" "$(backslashed "$helper") codepage" "$(backslashed "$exe") levels >NUL" \
  "$(backslashed "$helper") codepage" "$(backslashed "$exe") report -l MEMBER --output=-" >"$WORK/windows/PAGES.BAT"
ENVS="WCHOME=$WORK/windows WINEDEBUG=-all WINEPREFIX=$WORK/wine" start "$WINE" cmd /c PAGES.BAT
expect_status 0
wait_for "═══════════════════════"
pages="$(screen_text | tr -d '\r' | grep -xE '[0-9]+')"
[ "$(wc -l <<<"$pages")" = 2 ] && [ "$(sort -u <<<"$pages" | wc -l)" = 1 ] || fail "the code page changed: $pages"
tmux -L "$SOCKET" kill-server 2>/dev/null || true

# A csv file written for people opens right in a spreadsheet: a UTF-8
# byte-order mark and CRLF line ends, otherwise the Linux build's bytes;
# standard output stays as on Linux.
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
cp "$WORK/original.dat" "$WORK/linux/ALLUSERS.DAT"
win "$WORK/windows" report -a --format=csv --output=balances.csv >/dev/null 2>&1 || fail "the csv report failed"
(cd "$WORK/linux" && WCHOME="$PWD" "$BUILD/tallyman" report -a --format=csv --output=balances.csv >/dev/null 2>&1)
[ "$(head -c 3 "$WORK/windows/balances.csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the csv file has no byte-order mark"
[ "$(grep -c $'\r$' "$WORK/windows/balances.csv")" = "$(wc -l <"$WORK/windows/balances.csv")" ] || fail "a csv line ends LF"
cmp -s <(tail -c +4 "$WORK/windows/balances.csv" | tr -d '\r') "$WORK/linux/balances.csv" || fail "the csv differs from Linux's"
piped="$(win "$WORK/windows" report -a --format=csv 2>/dev/null)"
cmp -s <(printf '%s\n' "$piped") "$WORK/linux/balances.csv" || fail "csv on standard output differs from Linux's"

# Another program holding ALLUSERS.DAT open, denying others the right to
# write it: waited for as a locked record is, then the time-out road.
hold() {
  rm -f "$WORK/held"
  "$WINE" "$helper" "${2:-hold}" "$(winpath "$WORK/windows/ALLUSERS.DAT")" "$1" >"$WORK/held" 2>&1 &
  for _ in $(seq 1 100); do grep -q held "$WORK/held" 2>/dev/null && return 0; sleep 0.1; done
  fail "the holder did not start"
}
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
hold 3
win "$WORK/windows" increase account 1 -l MEMBER -y >/dev/null 2>&1 || fail "a holder that let go in time was not waited out"
wait
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
hold 14
said="$(win "$WORK/windows" increase account 1 -l MEMBER -y 2>&1 >/dev/null | tr -d '\r')" && fail "a held file was changed"
wait
grep -qx "tallyman: waiting for ALLUSERS.DAT, in use by another program" <<<"$said" || fail "a held file's wait: $said"
grep -qx "tallyman: ALLUSERS.DAT: in use by another program" <<<"$said" || fail "a held file: $said"
cmp -s "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT" || fail "a held file was written"
tr -d '\r' <"$WORK/windows/TALLYMAN.ERR" | grep -qx "ALLUSERS.DAT: in use by another program" ||
  fail "a held file left no TALLYMAN.ERR entry"
# Open for writing in another program, as a node has it: --refuse-if-open
# refuses, as the open that denies writing does not get in, whatever the
# Restart Manager lists.
hold 6 share
said="$(win "$WORK/windows" increase account 1 -l MEMBER -y --refuse-if-open 2>&1 >/dev/null | tr -d '\r')" &&
  fail "--refuse-if-open ran beside a writer"
wait
grep -q "^tallyman: --refuse-if-open: ALLUSERS.DAT is .*; nothing was written$" <<<"$said" || fail "--refuse-if-open: $said"
cmp -s "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT" || fail "a refused run wrote the file"
# The holder has exited, but wine may close its handle a moment later: the
# run is tried again for up to 5 s before that counts as a refusal.
refused=1
for _ in $(seq 1 10); do
  if win "$WORK/windows" increase account 1 -l MEMBER -y --refuse-if-open >"$WORK/refuse.out" 2>&1; then
    refused=0
    break
  fi
  sleep 0.5
done
[ "$refused" = 0 ] || fail "--refuse-if-open refused with nobody holding the file: $(tr -d '\r' <"$WORK/refuse.out")"
# --when-closed waits until no other program has the file open for writing
# (an open that denies writing gets in), then goes on; a writer that stays
# makes it give up with nothing written.
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
hold 3 share
said="$(win "$WORK/windows" increase account 1 -l MEMBER -y --when-closed=20 2>&1 >/dev/null | tr -d '\r')" ||
  fail "--when-closed did not go on once the writer let go: $said"
wait
grep -q "^tallyman: waiting until ALLUSERS.DAT is closed (open in " <<<"$said" || fail "--when-closed's wait: $said"
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
hold 8 share
said="$(win "$WORK/windows" increase account 1 -l MEMBER -y --when-closed=2 2>&1 >/dev/null | tr -d '\r')" &&
  fail "--when-closed ran beside a writer that stayed"
wait
grep -q "^tallyman: ALLUSERS.DAT was not closed within 2 s (open in .*); nothing was written$" <<<"$said" ||
  fail "--when-closed's time-out: $said"
cmp -s "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT" || fail "a run that timed out wrote the file"

# The help's nightly example is written for cmd.
help="$("$WINE" "$exe" --help 2>/dev/null | tr -d '\r')"
grep -qF 'cd /d D:\dosbox\c\WC' <<<"$help" && ! grep -q /var/log <<<"$help" || fail "the help's example: $help"

# The zip unpacks into one folder with the program, a README for Windows
# users and the manual, both text with CRLF line ends, the manual without
# words broken across lines.
(cd "$WINBUILD" && rm -f tallyman-*.zip && cpack -G ZIP >/dev/null) || fail "cpack failed"
mkdir -p "$WORK/zip" && (cd "$WORK/zip" && unzip -q "$WINBUILD"/tallyman-*-windows-x86_64.zip)
folder=("$WORK"/zip/*)
[ "${#folder[@]}" = 1 ] && [ -d "${folder[0]}" ] || fail "the zip holds more than one folder"
for file in tallyman.exe README.txt tallyman-manual.txt; do [ -f "${folder[0]}/$file" ] || fail "the zip has no $file"; done
for file in README.txt tallyman-manual.txt; do
  [ "$(grep -c $'\r$' "${folder[0]}/$file")" = "$(wc -l <"${folder[0]}/$file")" ] || fail "$file has a line without CRLF"
done
! grep -qE '[A-Za-z]-'$'\r''$' "${folder[0]}/tallyman-manual.txt" || fail "the manual breaks a word across lines"
grep -qF 'set TALLYMAN_DRIVE_C=D:\dosbox\c' "${folder[0]}/README.txt" || fail "the README has no emulator recipe"

# The screens, typed as a sysop types them, in a tmux pane, started alone.
cp "$WORK/original.dat" "$WORK/windows/ALLUSERS.DAT"
rm -f "$WORK/status"
ENVS="WCHOME=$WORK/windows WINEDEBUG=-all WINEPREFIX=$WORK/wine" start "$WINE" "$exe"
for _ in $(seq 1 20); do screen_text | grep -qF "Please tag security levels" && break; sleep 0.5; done
to_confirmation 2 5 0 0
keys y
wait_for "Operation is complete - 3 user records were updated."
# Started alone, as from Explorer, the console is the program's own and
# closes with it: the last screen waits for a key.
wait_for "Press any key to close this window."
sleep 1
[ ! -s "$WORK/status" ] || fail "a window of its own closed without waiting for a key"
keys x
expect_status 0
(cd "$WORK/linux" && cp "$WORK/original.dat" ALLUSERS.DAT && rm -f TALLYMAN.UND* &&
  WCHOME="$PWD" "$BUILD/tallyman" increase account 25 -l MEMBER -y >/dev/null 2>&1)
cmp -s "$WORK/linux/ALLUSERS.DAT" "$WORK/windows/ALLUSERS.DAT" || fail "the screens' change differs from the Linux one"

# Ctrl+C at the tag screen of a console of its own ends the run with nothing
# changed, and the last screen still waits for a key before the window goes.
tmux -L "$SOCKET" kill-server 2>/dev/null || true
rm -f "$WORK/status"
ENVS="WCHOME=$WORK/windows WINEDEBUG=-all WINEPREFIX=$WORK/wine" start "$WINE" "$exe"
for _ in $(seq 1 20); do screen_text | grep -qF "Please tag security levels" && break; sleep 0.5; done
keys C-c
wait_for "Press any key to close this window."
sleep 1
[ ! -s "$WORK/status" ] || fail "a window of its own closed after Ctrl+C without waiting for a key"
keys x
expect_status 130
echo "windows: passed"
