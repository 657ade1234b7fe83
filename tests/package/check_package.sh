#!/usr/bin/env bash
# Builds the Debian packages tarrowin and tarrowin-knock with scripts/package and checks what they
# hold: their file lists, lintian, what tarrowin-knock depends on, the desktop entry, the AppStream
# file, the manual pages, the bash completion, and the packaged programs run from each package's
# unpacked tree alone (nothing is installed on the machine).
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
# The build works in a copy: the checkout's debian/ folder must look the same afterwards.
before="$(cd "$src/debian" && find . | LC_ALL=C sort)"
"$src/scripts/package" --build "$work/build" --out "$work" >"$work/debs.txt"
[ "$before" = "$(cd "$src/debian" && find . | LC_ALL=C sort)" ] || fail "the package build left files in debian/"
declare -A deb
for package in tarrowin tarrowin-knock; do
  deb[$package]="$(grep -E "/${package}_[^/]*\.deb$" "$work/debs.txt")" || fail "scripts/package made no $package"
  [ -f "${deb[$package]}" ] || fail "${deb[$package]} is missing"
done
echo "built $(basename "${deb[tarrowin]}") and $(basename "${deb[tarrowin-knock]}") in $((SECONDS - started)) s"

# Every file with its package, mode and owner, against the list kept beside this script; the
# folders (any that hold those files) are root's and open to read.
for package in tarrowin-knock tarrowin; do
  dpkg-deb -c "${deb[$package]}" >"$work/$package.list"
  awk -v p="$package" '$1 !~ /^d/ { sub(/^\./, "", $6); print p, $1, $2, $6 }' "$work/$package.list"
  odd="$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/$package.list")"
  [ -z "$odd" ] || fail "$package: folders not root's or not 0755: $odd"
done >"$work/contents.txt"
diff -u "$src/tests/package/contents.txt" "$work/contents.txt" || fail "the packages' file lists changed"

# No errors and no warnings; the info tags are printed.
mark=$SECONDS
lintian --fail-on error,warning --display-info "${deb[tarrowin]}" "${deb[tarrowin-knock]}" >"$work/lintian.txt" 2>&1 \
  || { cat "$work/lintian.txt"; fail "lintian found errors or warnings"; }
echo "lintian took $((SECONDS - mark)) s"
cat "$work/lintian.txt"

# The command line goes without the window's libraries: no Qt, no X, no OpenGL.
gui_libraries='libqt|qt6|libx11|libxcb|libxkbcommon|libxext|libxrender|libxi[0-9]|libxfixes|libxrandr|libsm[0-9]|libice[0-9]|libgl|libegl|libopengl|libwayland'
depends="$(dpkg-deb -f "${deb[tarrowin-knock]}" Depends)"
if grep -Eio "(^|[ ,|])($gui_libraries)[a-z0-9.+-]*" <<<"$depends"; then
  fail "tarrowin-knock Depends names a Qt or X library: $depends"
fi

declare -A root
for package in tarrowin tarrowin-knock; do
  root[$package]="$work/unpacked/$package"
  rm -rf "${root[$package]}"; mkdir -p "${root[$package]}"
  dpkg-deb -x "${deb[$package]}" "${root[$package]}"
done
window="${root[tarrowin]}"
knock="${root[tarrowin-knock]}"

needed="$(readelf -d "$knock/usr/bin/tarrowin-knock" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')"
if grep -Ei "^($gui_libraries)" <<<"$needed"; then
  fail "/usr/bin/tarrowin-knock links a Qt or X library"
fi

out="$(desktop-file-validate "$window/usr/share/applications/tarrowin.desktop" 2>&1)" || fail "desktop entry: $out"
[ -z "$out" ] || fail "desktop entry: $out"
appstreamcli validate --no-net "$window"/usr/share/metainfo/*.metainfo.xml || fail "AppStream metadata invalid"

# A file manager finds the type of *.klf files in the MIME database and the program for it in the
# menu entries: both built from the packaged files as the system's triggers build them.
share="$work/share"
rm -rf "$share"
mkdir -p "$share/mime/packages"
cp "$window/usr/share/mime/packages/tarrowin.xml" "$share/mime/packages/"
cp -r "$window/usr/share/applications" "$share/"
out="$(XDG_DATA_DIRS="$share" update-mime-database "$share/mime" 2>&1)" || fail "MIME type: $out"
[ -z "$out" ] || fail "MIME type: $out"
grep -q ':application/x-tarrowin-profile:\*\.klf$' "$share/mime/globs2" || fail "*.klf is not a profile file's type"
update-desktop-database "$share/applications" || fail "update-desktop-database failed"
grep -qxF 'application/x-tarrowin-profile=tarrowin.desktop;' "$share/applications/mimeinfo.cache" \
  || fail "the menu entry does not open profile files"

for page in "$window"/usr/share/man/man1/*.1.gz "$knock"/usr/share/man/man1/*.1.gz; do
  # What lintian and Debian's policy check of manual pages run.
  warnings="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

bash -c "source '$knock/usr/share/bash-completion/completions/tarrowin-knock' && complete -p tarrowin-knock" >/dev/null \
  || fail "the bash completion does not register tarrowin-knock"

"$src/tests/install/check_linked_libraries.sh" "$window"/usr/bin/* "$knock"/usr/bin/* \
  || fail "the packaged programs link the wrong libraries"

# Each package's program runs from its own tree, with the system's libraries; tarrowin-knock names
# the user's data folder.
help="$(XDG_DATA_HOME="$work/data" "$knock/usr/bin/tarrowin-knock" --help)" || fail "tarrowin-knock --help failed"
grep -qxF "Default profile file: $work/data/tarrowin/knock.klf" <<<"$help" \
  || fail "tarrowin-knock --help does not name the user's data folder: $help"
for package in tarrowin tarrowin-knock; do
  version="$(dpkg-deb -f "${deb[$package]}" Version)"
  [ "$version" = "$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)" ] \
    || fail "$package is at $version, debian/changelog elsewhere"
done
[ "$("$knock/usr/bin/tarrowin-knock" --version)" = "tarrowin-knock $version" ] || fail "version differs from $version"
# The window's own options need no display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$window/usr/bin/tarrowin" --version)" = "tarrowin $version" ] \
  || fail "tarrowin --version differs from $version"

echo "package check passed in $((SECONDS - started)) s"
