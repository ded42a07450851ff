#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a throw-away, unlocked
# gnome-keyring and a private virtual X display, so that tests never touch a
# user's keyring or screen. Everything started here is stopped on exit.
set -euo pipefail

if [ -z "${PLUMASET_IN_TEST_SESSION:-}" ]; then
  export PLUMASET_IN_TEST_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi

session_dir=$(mktemp -d /tmp/plumaset-test-session-XXXXXX)
xvfb_pid=""
keyring_pid=""
cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$session_dir"
}
trap cleanup EXIT

# The keyring daemon keeps its files under its own HOME; the tests make their own.
mkdir -p "$session_dir/home" "$session_dir/runtime"
chmod 700 "$session_dir/runtime"
export XDG_RUNTIME_DIR="$session_dir/runtime"
export PLUMASET_KEYRING_HOME="$session_dir/home"
# Unlocking with a password creates the login keyring of this throw-away
# session, unlocked and without a prompt; the password is random and forgotten.
eval "$(head -c 24 /dev/urandom | base64 | HOME="$session_dir/home" \
  XDG_DATA_HOME="$session_dir/home/.local/share" gnome-keyring-daemon --unlock --components=secrets)"
keyring_pid=${GNOME_KEYRING_PID:-}

# A private display; -displayfd picks a free number.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$session_dir/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$session_dir/display" ] && break
  sleep 0.05
done
export DISPLAY=":$(head -n1 "$session_dir/display")"
unset WAYLAND_DISPLAY

"$@"
