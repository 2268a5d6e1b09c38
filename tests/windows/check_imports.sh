#!/usr/bin/env bash
# Fails when an exe imports a function the allow-list does not name, so that
# a call newer than Windows 7 shows at once.
# Usage: check_imports.sh OBJDUMP EXE ALLOW_LIST
set -euo pipefail
objdump="$1" exe="$2" list="$3"
imports="$("$objdump" -p "$exe" | awk '/DLL Name:/ {dll = $3; next} dll && /^\t[0-9a-f]+\t/ {print dll, $NF}' | sort -u)"
[ -n "$imports" ] || { echo "no imports read from $exe"; exit 1; }
extra="$(comm -23 <(printf '%s\n' "$imports") <(grep -v '^#' "$list" | sort -u))"
if [ -n "$extra" ]; then
  echo "$exe imports what $list does not allow:"
  printf '  %s\n' "$extra"
  exit 1
fi
