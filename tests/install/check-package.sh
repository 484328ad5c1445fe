#!/usr/bin/env bash
# Checks the Debian package `make package` wrote: its control fields and the
# dependencies dpkg-shlibdeps found, that it holds exactly what the install
# rules install (same files, modes and link, owned by root, every file as its
# md5sums say), lintian's verdict, and the program run from the unpacked
# package: --version, then opening a document on a private display.
#
# usage: tests/install/check-package.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-package.sh BUILD_DIR}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$build/package/nolu_${version}_${arch}.deb

failures=0
fail() {
  echo "check-package: $*" >&2
  failures=$((failures + 1))
}
[[ -f $deb ]] || {
  echo "check-package: no package at $deb" >&2
  exit 1
}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# field | pattern its whole value matches
fields=(
  "Package|^nolu$"
  "Version|^${version//./\\.}$"
  "Architecture|^$arch$"
  "Maintainer|^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$"
  "Section|^text$"
  "Priority|^optional$"
  "Description|^quiet Markdown reader with a light editor"
)
for c in "${fields[@]}"; do
  IFS='|' read -r field pattern <<<"$c"
  value=$(dpkg-deb -f "$deb" "$field")
  [[ $value =~ $pattern ]] || fail "$field is '$value'"
done
# The libraries the program links, each a dependency, and every dependency a
# package this machine (which built and ran the program) has.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libcurl4 libsodium23 \
  libarchive13 libpng16-16 libqpdf29 libharfbuzz-subset0 libstdc++6 libc6; do
  [[ ", $depends," == *", $package "* || ", $depends," == *", $package,"* ]] ||
    fail "Depends lacks $package: $depends"
done
IFS=',' read -r -a alternatives <<<"$depends"
for dependency in "${alternatives[@]}"; do
  name=$(sed 's/^ *//; s/[ (].*//' <<<"$dependency")
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the dependency $name is no package installed here"
done

# The same tree as the install rules make, owned by root.
root=$stage/package
dpkg-deb -x "$deb" "$root"
DESTDIR="$stage/install" cmake --install "$build" --prefix /usr >/dev/null
tree() { (cd "$1" && find . -mindepth 1 \( -type f -printf '%P %m\n' \) -o \( -type l -printf '%P -> %l\n' \) | sort); }
if [[ $(tree "$stage/install") != "$(tree "$root")" ]]; then
  fail "the package's files differ from the install's:"
  diff <(tree "$stage/install") <(tree "$root") >&2 || true
fi
owners=$(dpkg-deb -c "$deb" | awk '{ print $2 }' | sort -u)
[[ $owners == "root/root" ]] || fail "owners in the package: $owners"
dpkg-deb -e "$deb" "$stage/control"
(cd "$root" && md5sum --quiet -c "$stage/control/md5sums") >&2 || fail "files differ from the package's md5sums"
[[ $(wc -l <"$stage/control/md5sums") == $(cd "$root" && find . -type f | wc -l) ]] ||
  fail "the md5sums do not list every file"
file -b "$root/usr/lib/nolu/Nolu.app/Contents/MacOS/nolu" | grep -q ', stripped' || fail "the program is not stripped"

# lintian: no errors and no warnings. (Its informational notes remain: the
# hardening flags and the spelling of words inside the bundled libraries.)
code=0
out=$(lintian --fail-on error,warning "$deb" 2>&1) || code=$?
((code == 0)) || fail "lintian exited $code: $(grep -v 'running with root privileges' <<<"$out")"

# The unpacked program.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$stage" "$root/usr/bin/nolu" --version 2>&1) || fail "nolu --version failed: $out"
[[ $out == "Nolu $version" ]] || fail "nolu --version printed '$out'"
"$(dirname "$0")/check-open.sh" "$root/usr" || fail "the program from the package did not open its document as expected"

if ((failures)); then
  echo "check-package: $failures failed" >&2
  exit 1
fi
echo "check-package: the package's fields, dependencies, contents and lintian's verdict are as expected, and its program runs"
