#!/usr/bin/env bash
# The entry point as a black box, on the test session's X display: command
# lines that are not credential mode open the window whatever they hold, and
# none of them is read by the toolkit either (--gapplication-service would
# otherwise turn the program into a window-less background service).
#
#   tests/shell/window_arguments.sh PROGRAM CLOSE_TOOL
set -euo pipefail
app=$1
close_tool=$2

if [ -z "${DISPLAY:-}" ]; then
  echo "no DISPLAY: run inside scripts/test-session.sh" >&2
  exit 1
fi
# A session bus of its own, so that no other instance answers for ours.
if [ -z "${PLUMASET_ARGS_BUS:-}" ]; then
  exec env PLUMASET_ARGS_BUS=1 dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d /tmp/plumaset-window-args-XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/home" "$work/tmp" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" NO_AT_BRIDGE=1

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local limit=$(($1 * 10))
  shift
  for _ in $(seq "$limit"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
window_of() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1; }
has_window() { [ -n "$(window_of "$pid")" ]; }
gone() { ! kill -0 "$pid" 2>/dev/null; }

failures=0
opens_window() {  # opens_window ARGUMENT...
  local what="window for: $*"
  "$app" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  if ! wait_for 30 has_window; then
    echo "not ok - $what"
    cat "$work/err" >&2
    failures=$((failures + 1))
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
    return
  fi
  "$close_tool" "$(window_of "$pid")"
  if wait_for 20 gone && wait "$pid"; then
    echo "ok - $what"
  else
    echo "not ok - $what: closing the window did not end the program with 0"
    failures=$((failures + 1))
    kill "$pid" 2>/dev/null || true
  fi
  pid=""
}

opens_window --credential=codex
opens_window --credential=claude x
opens_window -- --credential codex
opens_window codex --credential
opens_window --gapplication-service
opens_window --gapplication-app-id=org.example.other
opens_window --display=:999 --sync

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "all window argument checks passed"
