#!/usr/bin/env bash
# The installed tool: what `cmake --install` puts in place, the manual page
# (clean under groff and man, every option of --help in it, the version), and
# the Debian package, clean under lintian, unpacked into a scratch root and
# run from there.
set -euo pipefail
BUILD="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
WORK="$(mktemp -d /tmp/tallyman-package.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version="$("$BUILD/tallyman" --version)"
[[ "$version" =~ ^tallyman\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"
number="${version#tallyman }"

# The install: the program, the manual page and the copyright file, nothing else.
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null
installed="$(cd "$WORK/prefix" && find . -type f | sort | tr '\n' ' ')"
[ "$installed" = "./bin/tallyman ./share/doc/tallyman/changelog.gz ./share/doc/tallyman/copyright ./share/man/man1/tallyman.1.gz " ] \
  || fail "installed: $installed"
"$WORK/prefix/bin/tallyman" --version | grep -qxF "$version" || fail "the installed program's version"

# The manual page has no warnings and names every option the help names.
page="$WORK/prefix/share/man/man1/tallyman.1.gz"
warnings="$(gzip -dc "$page" | groff -man -ww -z 2>&1)"
[ -z "$warnings" ] || fail "groff warnings: $warnings"
warnings="$(LC_ALL=C MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warnings: $warnings"
text="$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)"
grep -qF "$version" <<<"$text" || fail "the manual page does not show $version"
options="$("$BUILD/tallyman" --help | grep -oE '(^|[ ,/])--?[a-z][a-z-]*' | sed 's/^[ ,\/]//' | sort -u)"
[ -n "$options" ] || fail "no options in --help"
for option in $options; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" || fail "the manual page lacks $option"
done
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS" EXAMPLES NOTES; do
  grep -qx "$section" <<<"$text" || fail "the manual page lacks its $section section"
done

# The Debian package: its name, what it holds and needs, and a working program.
(cd "$BUILD" && cpack -G DEB -B "$WORK/pkg" >/dev/null)
deb="$WORK/pkg/tallyman_${number}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb: $(ls "$WORK/pkg")"
depends="$(dpkg-deb -f "$deb" Depends)"
for library in libncursesw6 libstdc++6 libc6; do
  grep -qF "$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = tallyman ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$number" ] || fail "package version"
# The listing is read whole first: grep -q stopping early would break the pipe.
contents="$(dpkg-deb -c "$deb")"
grep -qF ./usr/share/doc/tallyman/copyright <<<"$contents" || fail "no copyright file"
grep -qF ./usr/share/man/man1/tallyman.1.gz <<<"$contents" || fail "no manual page"
grep -qF ./usr/share/doc/tallyman/changelog.gz <<<"$contents" || fail "no changelog"
# lintian finds no error and no warning.
findings="$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)"
[ -z "$findings" ] || fail "lintian: $findings"
dpkg -x "$deb" "$WORK/root"
"$WORK/root/usr/bin/tallyman" --version | grep -qxF "$version" || fail "the packaged program's version"
echo "package: passed"
