#!/usr/bin/env bash
# Smoke test of the real program in window mode, on the test session's X
# display (scripts/test-session.sh): it starts in sandbox mode with a
# temporary HOME, shows one undecorated 760 × 500 window with the page drawn
# in it, a second launch hands over and ends with 0 while the first keeps
# running (and brings its hidden window back), and closing the window the way
# a window manager does ends the program with 0. A failed setup and a missing
# display end the start-up with their messages.
#
#   tests/shell/smoke.sh PROGRAM CLOSE_TOOL
# PLUMASET_SMOKE_SCREENSHOT=file keeps a copy of the screenshot.
set -euo pipefail
app=$1
close_tool=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run inside scripts/test-session.sh" >&2
  exit 1
fi
# A session bus of its own: the single-instance guard is keyed on the bus, so
# no other test's instance may answer for ours.
if [ -z "${PLUMASET_SMOKE_BUS:-}" ]; then
  exec env PLUMASET_SMOKE_BUS=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d /tmp/plumaset-smoke-XXXXXX)
first=""
cleanup() {
  [ -n "$first" ] && kill "$first" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
# The sandbox folder goes into the private runtime folder.
export HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok - $what"
  else
    echo "not ok - $what"
    failures=$((failures + 1))
  fi
}
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

"$app" >"$work/first.out" 2>"$work/first.err" &
first=$!

window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_of "$first")" ]; }
if ! wait_for 30 has_window; then
  echo "not ok - the first launch shows a window"
  cat "$work/first.err" >&2
  exit 1
fi
wid=$(window_of "$first")
echo "ok - the first launch shows a window ($wid)"

info=$(xwininfo -id "$wid")
check "the window is 760 wide" grep -q "Width: 760$" <<<"$info"
check "the window is 500 high" grep -q "Height: 500$" <<<"$info"
props=$(xprop -id "$wid")
check "the title is Plumaset Gateway" grep -q '^_NET_WM_NAME(UTF8_STRING) = "Plumaset Gateway"$' <<<"$props"
# Motif hints: flags, functions, decorations, … — decorations 0 means none.
check "the window asks for no decorations" \
  grep -Eq '^_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x[0-9a-f]*[2367abef], 0x[0-9a-f]+, 0x0,' <<<"$props"
size_hint() { grep -A4 '^WM_NORMAL_HINTS' <<<"$props" | grep -q "$1 size: 760 by 500"; }
check "the window cannot be made smaller" size_hint minimum
check "the window cannot be made larger" size_hint maximum
check "the window carries an icon" grep -Eq '(icon pixmap|bitmap id # to use for icon|^_NET_WM_ICON)' <<<"$props"
check "the sandbox directory exists while it runs" \
  wait_for 10 bash -c 'compgen -G "$0/plumaset-desktop-test-*" >/dev/null' "$work/runtime"

# The page is drawn: the dark page background at the left edge and enough
# distinct colours for text, buttons and logo (a blank or white view has one).
drawn() {
  import -window "$wid" "$work/shot.png" 2>/dev/null || return 1
  local colours background
  colours=$(convert "$work/shot.png" -format "%k" info:)
  background=$(convert "$work/shot.png" -format "%[pixel:p{4,250}]" info:)
  [ "$colours" -ge 100 ] && { [ "$background" = "srgb(17,25,23)" ] || [ "$background" = "rgb(17,25,23)" ]; }
}
check "a screenshot shows the page, not a blank window" wait_for 30 drawn
[ -n "${PLUMASET_SMOKE_SCREENSHOT:-}" ] && cp "$work/shot.png" "$PLUMASET_SMOKE_SCREENSHOT"

# A second launch while the window is hidden: it hands over and ends with 0,
# makes no window of its own, and the running instance shows its window again.
xdotool windowunmap --sync "$wid"
check "the window is hidden before the second launch" bash -c 'xwininfo -id "$0" | grep -q "Map State: IsUnMapped"' "$wid"
set +e
timeout 30 "$app" >"$work/second.out" 2>"$work/second.err"
second_status=$?
set -e
check "a second launch ends with status 0" test "$second_status" -eq 0
check "the first instance keeps running" kill -0 "$first"
mapped() { xwininfo -id "$wid" | grep -q "Map State: IsViewable"; }
check "the second launch brings the window back" wait_for 10 mapped
check "there is still exactly one window" test "$(xdotool search --onlyvisible --name '^Plumaset Gateway$' | wc -l)" -eq 1

# Closing the window as a window manager would ends the program with 0.
"$close_tool" "$wid"
gone() { ! kill -0 "$first" 2>/dev/null; }
check "closing the window ends the program" wait_for 20 gone
set +e
wait "$first"
first_status=$?
set -e
first=""
check "the program ends with status 0" test "$first_status" -eq 0
check "the sandbox directory is removed at the end" \
  bash -c '! compgen -G "$0/plumaset-desktop-test-*" >/dev/null' "$work/runtime"
check "nothing was written to standard output" test ! -s "$work/first.out"

# A setup that fails (here: neither a runtime nor a temporary folder for the
# sandbox) ends the start-up with a non-zero status and its cause on standard
# error.
set +e
XDG_RUNTIME_DIR="$work/missing" TMPDIR="$work/missing" timeout 30 "$app" >"$work/setup.out" 2>"$work/setup.err"
setup_status=$?
set -e
check "a failed setup ends with a non-zero status" test "$setup_status" -ne 0 -a "$setup_status" -ne 124
check "a failed setup names its cause" \
  grep -qx "Failed to setup app: error encountered during setup hook: 无法创建隔离开发目录" "$work/setup.err"

# An application that cannot be built (no display) ends with 101.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$app" >"$work/build.out" 2>"$work/build.err"
build_status=$?
set -e
check "an application that cannot be built ends with status 101" test "$build_status" -eq 101
check "it says that it cannot start" grep -q "^无法启动 Plumaset Gateway: ." "$work/build.err"

if [ "$failures" -ne 0 ]; then
  echo "--- standard error of the first launch"
  cat "$work/first.err"
  echo "$failures failed"
  exit 1
fi
echo "all smoke checks passed"
