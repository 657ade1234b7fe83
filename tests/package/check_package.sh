#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks what it holds: its file list, lintian,
# the desktop entry, the AppStream file, the manual pages, the bash completion, and the packaged
# tarrowin-knock run from the unpacked tree (nothing is installed on the machine).
#   tests/package/check_package.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
fail() {
  echo "package check: $*" >&2
  exit 1
}
started=$SECONDS

mkdir -p "$work"
deb="$("$src/scripts/package" --build "$work/build" --out "$work" | tail -n 1)"
[ -f "$deb" ] || fail "scripts/package made no package"
echo "built $(basename "$deb") in $((SECONDS - started)) s"

# Every entry with its mode and owner, against the list kept beside this script.
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); print $1, $2, $6 }' >"$work/contents.txt"
diff -u "$src/tests/package/contents.txt" "$work/contents.txt" || fail "the package's file list changed"

# No errors; each warning left is one the README lists with its reason.
mark=$SECONDS
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt"; fail "lintian found errors"; }
echo "lintian took $((SECONDS - mark)) s"
cat "$work/lintian.txt"
for tag in $(sed -n 's/^W: tarrowin[^:]*: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
  grep -q "\`$tag\`" "$src/README.md" || fail "lintian warning $tag is not listed in the README"
done

root="$work/unpacked"
rm -rf "$root"
dpkg-deb -x "$deb" "$root"

out="$(desktop-file-validate "$root/usr/share/applications/tarrowin.desktop" 2>&1)" || fail "desktop entry: $out"
[ -z "$out" ] || fail "desktop entry: $out"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata invalid"

# A file manager finds the type of *.klf files in the MIME database and the program for it in the
# menu entries: both built from the packaged files as the system's triggers build them.
share="$work/share"
rm -rf "$share"
mkdir -p "$share/mime/packages"
cp "$root/usr/share/mime/packages/tarrowin.xml" "$share/mime/packages/"
cp -r "$root/usr/share/applications" "$share/"
out="$(XDG_DATA_DIRS="$share" update-mime-database "$share/mime" 2>&1)" || fail "MIME type: $out"
[ -z "$out" ] || fail "MIME type: $out"
grep -q ':application/x-tarrowin-profile:\*\.klf$' "$share/mime/globs2" || fail "*.klf is not a profile file's type"
update-desktop-database "$share/applications" || fail "update-desktop-database failed"
grep -qxF 'application/x-tarrowin-profile=tarrowin.desktop;' "$share/applications/mimeinfo.cache" \
  || fail "the menu entry does not open profile files"

for page in "$root"/usr/share/man/man1/*.1.gz; do
  # What lintian and Debian's policy check of manual pages run.
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

bash -c "source '$root/usr/share/bash-completion/completions/tarrowin-knock' && complete -p tarrowin-knock" >/dev/null \
  || fail "the bash completion does not register tarrowin-knock"

"$src/tests/install/check_linked_libraries.sh" "$root"/usr/bin/* \
  || fail "the packaged programs link the wrong libraries"

# The packaged program runs with the system's libraries and names the user's data folder.
help="$(XDG_DATA_HOME="$work/data" "$root/usr/bin/tarrowin-knock" --help)" || fail "tarrowin-knock --help failed"
grep -qxF "Default profile file: $work/data/tarrowin/knock.klf" <<<"$help" \
  || fail "tarrowin-knock --help does not name the user's data folder: $help"
version="$(dpkg-deb -f "$deb" Version)"
[ "$("$root/usr/bin/tarrowin-knock" --version)" = "tarrowin-knock $version" ] || fail "version differs from $version"
# The window's own options need no display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/tarrowin" --version)" = "tarrowin $version" ] \
  || fail "tarrowin --version differs from $version"

echo "package check passed in $((SECONDS - started)) s"
