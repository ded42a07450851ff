#!/bin/bash
# The private namespaces the mounting and port-443 tests run in: inside, the
# user is the same, a mount and port 443 of a loopback address may be taken,
# and neither is seen outside; where no namespace can be made, the program
# still runs and learns why. Exits 77 (skipped) where this system makes none.
set -euo pipefail
run=$(dirname "$0")/run-in-private-namespaces
work=$(mktemp -d "${TMPDIR:-/tmp}/plumaset-namespaces-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# No namespace: an unshare that is refused, as on a system that forbids it.
mkdir "$work/refusing"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' >"$work/refusing/unshare"
chmod +x "$work/refusing/unshare"
seen=$(PATH="$work/refusing:$PATH" PLUMASET_PRIVATE_NAMESPACES=1 "$run" \
  sh -c 'echo "${PLUMASET_PRIVATE_NAMESPACES-unset}|$PLUMASET_NO_PRIVATE_NAMESPACES"')
[ "$seen" = "unset|no private user, mount and network namespace can be made here (unshare: unshare failed: Operation not permitted)" ] ||
  fail "without namespaces the program saw: $seen"

inside=$("$run" sh -c 'echo "${PLUMASET_PRIVATE_NAMESPACES-}"')
if [ "$inside" != 1 ]; then
  echo "skipped: $("$run" sh -c 'echo "$PLUMASET_NO_PRIVATE_NAMESPACES"')"
  exit 77
fi

mkdir "$work/volume"
# shellcheck disable=SC2016 # expanded by the inner shell
"$run" sh -c '
  set -e
  [ "$(id -u)" = "$1" ] && [ "$(id -g)" = "$2" ] || { echo "FAILED: another user inside" >&2; exit 1; }
  mount -t tmpfs plumaset-check "$3"
  echo inside >"$3/file"
  mountpoint -q "$3"
  python3 -c "import socket; s = socket.socket(); s.bind((\"127.0.0.2\", 443)); s.listen(); open(\"$4\", \"w\").write(\"bound\")"
' check "$(id -u)" "$(id -g)" "$work/volume" "$work/bound" || fail "inside the namespaces"
[ "$(cat "$work/bound")" = bound ] || fail "port 443 not taken inside"
! mountpoint -q "$work/volume" || fail "the mount is seen outside"
[ ! -e "$work/volume/file" ] || fail "what was written on the mount is seen outside"
echo "private namespaces: passed"
