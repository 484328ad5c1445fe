#!/usr/bin/env bash
# Starts an installed nolu the way a terminal user does, from the folder that
# holds the document and with a path relative to it, on a private X display
# and session bus, and checks that its window shows that document. The app is
# then asked to quit and must leave no process of its own behind.
#
# usage: tests/install/check-open.sh ROOT   (ROOT: the installed prefix, e.g. $DESTDIR/usr)
set -euo pipefail

root=$(cd "${1:?usage: check-open.sh ROOT}" && pwd)
nolu=$root/bin/nolu
[[ -x $nolu ]] || {
  echo "check-open: no program at $nolu" >&2
  exit 1
}

tmp=$(mktemp -d)
xvfb='' bus='' app=''
cleanup() {
  [[ -z $app ]] || kill -KILL -- "-$app" 2>/dev/null || true
  [[ -z $bus ]] || kill "$bus" 2>/dev/null || true
  [[ -z $xvfb ]] || kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check-open: $*" >&2
  failures=$((failures + 1))
}

# Polls a command until it succeeds or the tenths of a second run out.
await() {
  local tenths=$1
  shift
  until "$@"; do
    ((tenths-- > 0)) || return 1
    sleep 0.1
  done
}

for d in config data cache runtime docs/sub; do mkdir -p "$tmp/$d"; done
# Closing the window quits, as without background mode.
mkdir -p "$tmp/config/Nolu"
echo '{"background":false}' >"$tmp/config/Nolu/preferences.json"

# Xvfb picks a free display itself and writes its number to fd 3. -noreset:
# by default the server resets whenever its last client leaves, and the next
# app, connecting during the reset, fails to open the display.
Xvfb -displayfd 3 -noreset -screen 0 1280x900x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb=$!
await 100 test -s "$tmp/display" || {
  echo "check-open: Xvfb reported no display" >&2
  exit 1
}
display=:$(head -n1 "$tmp/display")
dbus-daemon --session --nofork --print-address=3 3>"$tmp/bus" >/dev/null 2>&1 &
bus=$!
await 100 test -s "$tmp/bus" || {
  echo "check-open: the session bus reported no address" >&2
  exit 1
}

session=(env -i PATH="$root/bin:$PATH" HOME="$tmp" LANG=C.UTF-8 DISPLAY="$display"
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$tmp/bus")" XDG_CONFIG_HOME="$tmp/config"
  XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/runtime"
  XDG_DATA_DIRS="$root/share:/usr/share" GDK_BACKEND=x11 NO_AT_BRIDGE=1)

# The visible window of the app whose title is exactly $1.
shows() {
  local id
  for id in $("${session[@]}" xdotool search --onlyvisible --class nolu 2>/dev/null); do
    [[ $("${session[@]}" xdotool getwindowname "$id" 2>/dev/null) == "$1" ]] && return 0
  done
  return 1
}

titles() {
  local id
  for id in $("${session[@]}" xdotool search --onlyvisible --class nolu 2>/dev/null); do
    printf "'%s' " "$("${session[@]}" xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# The processes of session $1 that still run (an exited one only waits to be
# reaped).
running() { ps -o pid=,stat=,comm= -s "$1" | awk '$2 !~ /^Z/' || true; }
gone() { [[ -z $(running "$1") ]]; }

printf '# 笔记\n\nFrom the docs folder.\n' >"$tmp/docs/notes 笔记.md"
printf '# Deeper\n' >"$tmp/docs/sub/deeper.md"

# folder the app starts in (under the temporary folder) | its argument | the
# window title the document gives
cases=(
  "docs|notes 笔记.md|notes 笔记.md — 静笺"
  "docs/sub|../notes 笔记.md|notes 笔记.md — 静笺"
  "docs|./sub/deeper.md|deeper.md — 静笺"
)
for c in "${cases[@]}"; do
  IFS='|' read -r dir arg title <<<"$c"
  # A session of its own, so everything the app starts can be found and ended.
  (cd "$tmp/$dir" && exec setsid "${session[@]}" "$nolu" "$arg") >"$tmp/log" 2>&1 &
  app=$!
  if ! await 200 shows "$title"; then
    fail "nolu '$arg' started in $dir shows no window titled '$title'; windows: $(titles)"
    sed 's/^/  nolu: /' "$tmp/log" >&2
  fi
  kill -TERM "$app" 2>/dev/null || true
  if await 100 gone "$app"; then
    status=0
    wait "$app" || status=$?
    [[ $status == 0 ]] || fail "nolu '$arg' exited $status when asked to quit"
  else
    fail "nolu '$arg' left processes behind: $(running "$app" | tr '\n' ' ')"
    kill -KILL -- "-$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
  fi
  app=
done

if ((failures)); then
  echo "check-open: $failures failed" >&2
  exit 1
fi
echo "check-open: the installed program opens documents by paths relative to where it starts, and quits without leftovers"
