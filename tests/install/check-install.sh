#!/usr/bin/env bash
# Installs a release build into a temporary folder, as a package would with
# DESTDIR and PREFIX=/usr, and checks what lands there: every file with its
# mode and nothing else, the program's bundle and the link to it, the entry among the MIME handlers of Markdown once
# the applications folder is indexed, the desktop entry and AppStream record
# as their validators see them, the icons' sizes, the installed program
# answering --help and --version without a display, and opening a document by
# a relative path on a private display.
#
# usage: tests/install/check-install.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-install.sh BUILD_DIR}
id=local.nolu.markdown
sizes=(16 24 32 48 64 128 256 512)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root=$stage/usr

failures=0
fail() {
  echo "check-install: $*" >&2
  failures=$((failures + 1))
}

# Every installed file and its mode, and nothing else. The program is a
# bundle of its own, as the updater installs and replaces it.
bundle=lib/nolu/Nolu.app
expected=("$bundle/Contents/MacOS/nolu 755"
  "$bundle/Contents/version 644"
  "$bundle/Contents/Resources/icon.png 644"
  "$bundle/Contents/Resources/THIRD_PARTY_NOTICES.md 644"
  "share/doc/nolu/THIRD_PARTY_NOTICES.md 644"
  "share/doc/nolu/copyright 644"
  "share/doc/nolu/changelog.gz 644"
  "share/man/man1/nolu.1.gz 644"
  "share/applications/$id.desktop 644"
  "share/icons/hicolor/scalable/apps/$id.svg 644"
  "share/metainfo/$id.metainfo.xml 644")
for n in "${sizes[@]}"; do expected+=("share/icons/hicolor/${n}x${n}/apps/$id.png 644"); done
want=$(printf '%s\n' "${expected[@]}" | sort)
have=$(cd "$root" && find . -type f -printf '%P %m\n' | sort)
if [[ $have != "$want" ]]; then
  fail "the installed files differ from the expected layout:"
  diff <(echo "$want") <(echo "$have") >&2 || true
fi
[[ -z $(find "$stage" -mindepth 1 -maxdepth 1 ! -name usr) ]] || fail "files outside the prefix"
# bin/nolu is the one link, relative, to the bundle's program.
[[ $(cd "$root" && find . -type l -printf '%P -> %l\n') == "bin/nolu -> ../$bundle/Contents/MacOS/nolu" ]] ||
  fail "the links differ: $(cd "$root" && find . -type l -printf '%P -> %l ')"

home=$stage/home
mkdir -p "$home"

# The desktop's MIME machinery, once the applications folder is indexed as a
# package's install does, names the entry among the handlers of Markdown. A
# private home keeps this machine's own choices out; the installed bin folder
# is on PATH as /usr/bin would be, since the entry's TryExec must find nolu.
applications=$root/share/applications
update-desktop-database "$applications"
mime_env=(env -i LANG=C.UTF-8 PATH="$root/bin:$PATH" HOME="$home" XDG_CONFIG_HOME="$home/.config"
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
  XDG_DATA_DIRS="$root/share:/usr/share" GIO_USE_VFS=local)
# The handlers gio lists under one heading of its answer.
handlers() { awk -v heading="$1 applications:" '$0 == heading { on = 1; next } /^[^\t]/ { on = 0 } on { sub(/^\t/, ""); print }'; }
for type in text/markdown text/x-markdown; do
  grep -q "^$type=\(.*;\)\?$id\.desktop;" "$applications/mimeinfo.cache" 2>/dev/null ||
    fail "the indexed applications folder gives no $id.desktop for $type"
  if ! out=$("${mime_env[@]}" gio mime "$type" 2>&1); then
    fail "gio mime $type: $out"
    continue
  fi
  for heading in Registered Recommended; do
    handlers "$heading" <<<"$out" | grep -qx "$id\.desktop" ||
      fail "gio mime $type lists no $id.desktop among the $heading applications: $out"
  done
done

# The validators: any remark from desktop-file-validate counts, AppStream's
# informational notes do not.
entry=$root/share/applications/$id.desktop
metainfo=$root/share/metainfo/$id.metainfo.xml
if ! out=$(desktop-file-validate "$entry" 2>&1) || [[ -n $out ]]; then
  fail "desktop-file-validate: $out"
fi
if ! out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
  fail "appstreamcli validate: $out"
fi

# The entry, the record and the files name one another.
key() { sed -n "s/^$1=//p" "$entry"; }
[[ $(key Exec) == "nolu %F" ]] || fail "Exec is '$(key Exec)'"
[[ -x $root/bin/$(key Exec | cut -d' ' -f1) ]] || fail "Exec names no installed program"
[[ $(key Icon) == "$id" ]] || fail "Icon is '$(key Icon)'"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"

# Each PNG is as large as its folder says, and square.
for n in "${sizes[@]}"; do
  png=$root/share/icons/hicolor/${n}x${n}/apps/$id.png
  [[ -f $png ]] || continue
  got=$(identify -format '%m %wx%h' "$png" 2>&1) || true
  [[ $got == "PNG ${n}x${n}" ]] || fail "$png is '$got', not a ${n}x${n} PNG"
done

# The installed program without any display: status, standard output and
# standard error of each call.
version=$(grep -o -m1 '<release [^>]*version="[^"]*"' "$metainfo" | sed 's/.*version="//; s/"$//')
[[ -n $version ]] || fail "no release version in the metainfo"
[[ $(cat "$root/$bundle/Contents/version" 2>&1) == "$version" ]] ||
  fail "the bundle's version file holds '$(cat "$root/$bundle/Contents/version" 2>&1)', not $version"
got=$(identify -format '%m %wx%h' "$root/$bundle/Contents/Resources/icon.png" 2>&1) || true
[[ $got == "PNG 256x256" ]] || fail "the bundle's icon.png is '$got', not a 256x256 PNG"

# The licence and the notices. Both copies of the notices are the same file;
# it names what the page bundles and what the program links, each with the
# licence text it came with.
license=$root/share/doc/nolu/copyright
grep -q '^Copyright (c) 2026 The Nolu developers$' "$license" && grep -q '^MIT License$' "$license" &&
  grep -q 'Permission is hereby granted, free of charge' "$license" ||
  fail "share/doc/nolu/copyright is not the MIT licence of The Nolu developers"
notices=$root/$bundle/Contents/Resources/THIRD_PARTY_NOTICES.md
cmp -s "$notices" "$root/share/doc/nolu/THIRD_PARTY_NOTICES.md" ||
  fail "the two installed copies of the notices differ"
# pattern a line of the notices matches | what it stands for
notice_cases=(
  '^### marked [0-9]|the page bundles marked'
  '^### dompurify [0-9]|the page bundles DOMPurify'
  '^### katex [0-9]|the page bundles KaTeX'
  '^### highlight\.js [0-9]|the page bundles highlight.js'
  '^Copyright \(c\) 2011-2018, Christopher Jeffrey|marked'"'"'s licence text'
  '^Copyright \(c\) 2013-2020 Khan Academy|KaTeX'"'"'s licence text'
  '^   TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION|the Apache licence text DOMPurify comes with'
  '^### libcurl4 [0-9]|the program links libcurl'
  '^链接的库：.*libwebkit2gtk-4\.1\.so\.0|the program links WebKitGTK'
  '^### libsodium23 [0-9]|the program links libsodium'
  '^### libqpdf29 [0-9]|the program links qpdf'
  '^### libharfbuzz-subset0 [0-9]|the program links HarfBuzz'"'"'s subsetter'
  '^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format|a Debian copyright file'
  'Permission is hereby granted, free of charge|an MIT licence text'
  'GNU Lesser General Public|a Debian package'"'"'s LGPL terms'
)
for c in "${notice_cases[@]}"; do
  IFS='|' read -r pattern what <<<"$c"
  grep -Eq "$pattern" "$notices" || fail "the notices lack $what ($pattern)"
done
# Nothing from the page's development tools, which never reach the page.
for tool in vite vitest jsdom typescript eslint playwright-core; do
  ! grep -q "^### $tool [0-9]" "$notices" || fail "the notices name $tool, which the page does not bundle"
done
size=$(stat -c %s "$notices")
((size > 100000)) || fail "the notices hold only $size bytes"

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home" \
    "$root/bin/nolu" "$@" >"$stage/out" 2>"$stage/err"
}
# status | arguments | pattern the whole of stdout matches | pattern of stderr
cases=(
  "0|--version|^Nolu ${version//./\\.}$|^$"
  "0|--help|Usage: nolu \\[FILE…\\].*Markdown files.*--help .*--version |^$"
  "0|a.md --help|^Usage: nolu |^$"
  "2|--bogus|^$|^nolu: unknown option '--bogus'"
  "2|-x.md|^$|^nolu: unknown option '-x.md'"
  # After "--" an option-like name is a file: it goes on to look for the
  # display, which is not there.
  "1|-- -x.md|^$|."
)
for c in "${cases[@]}"; do
  IFS='|' read -r status args out err <<<"$c"
  read -r -a argv <<<"$args"
  code=0
  run "${argv[@]}" || code=$?
  [[ $code == "$status" ]] || fail "nolu $args exited $code, not $status"
  [[ $(tr '\n' ' ' <"$stage/out" | sed 's/ $//') =~ $out ]] ||
    fail "nolu $args printed '$(cat "$stage/out")'"
  [[ $(tr '\n' ' ' <"$stage/err" | sed 's/ $//') =~ $err ]] ||
    fail "nolu $args wrote '$(cat "$stage/err")' to stderr"
done

# The installed program on a display: see check-open.sh.
"$(dirname "$0")/check-open.sh" "$root" || fail "the installed program did not open its documents as expected"

if ((failures)); then
  echo "check-install: $failures failed" >&2
  exit 1
fi
echo "check-install: the installed layout, its validators and the installed program are as expected"
