#!/usr/bin/env bash
# Credential mode against `secret-tool lookup` on the same keyring: whole
# process time, median of each, and the ratio ours / secret-tool (goal ≤ 1.0).
# Runs inside scripts/test-session.sh (private D-Bus, throw-away keyring).
#
#   bench/credential.sh path/to/plumaset-gateway-desktop [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${PLUMASET_IN_TEST_SESSION:-}" ]; then
  exec "$here/../scripts/test-session.sh" "$0" "$@"
fi

exe=$(realpath "$1")
runs=${2:-30}
work=$(mktemp -d /tmp/plumaset-bench-XXXXXX)
trap 'secret-tool clear service com.plumaset.gateway-desktop account codex >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

# The credential helper counts only when installed in an application bundle.
export HOME="$work/home"
bundle="$HOME/Applications/Plumaset Gateway.app/Contents/MacOS"
mkdir -p "$bundle"
cp "$exe" "$bundle/plumaset-gateway-desktop"
helper="$bundle/plumaset-gateway-desktop"

key="sk-bench-$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')"
printf %s "$key" | secret-tool store --label=bench service com.plumaset.gateway-desktop account codex
[ "$("$helper" --credential codex)" = "$key" ] || { echo "credential mode did not print the stored key" >&2; exit 1; }
[ "$(secret-tool lookup service com.plumaset.gateway-desktop account codex)" = "$key" ] || exit 1

# Rounds of a few runs each, alternating the two commands, so that a change
# of machine load during the measurement falls on both alike.
rounds=$(( (runs + 4) / 5 ))
for round in $(seq "$rounds"); do
  hyperfine --shell=none --warmup 2 --runs 5 --style none --export-json "$work/round-$round.json" \
    --command-name credential-mode "'$helper' --credential codex" \
    --command-name secret-tool "secret-tool lookup service com.plumaset.gateway-desktop account codex" >/dev/null
done

# Instructions executed by the client process alone (the keyring daemon's
# work is the same for both): a figure that machine load does not move.
if command -v valgrind >/dev/null; then
  ours_ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$helper" --credential codex 2>&1 >/dev/null |
    sed -n 's/.*Collected : //p')
  peer_ir=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null secret-tool lookup service \
    com.plumaset.gateway-desktop account codex 2>&1 >/dev/null | sed -n 's/.*Collected : //p')
fi

python3 - "$work" "${ours_ir:-}" "${peer_ir:-}" <<'PY'
import glob, json, statistics, sys
times = {"credential-mode": [], "secret-tool": []}
for path in glob.glob(sys.argv[1] + "/round-*.json"):
    for r in json.load(open(path))["results"]:
        times[r["command"]] += r["times"]
ours, peer = statistics.median(times["credential-mode"]), statistics.median(times["secret-tool"])
print(f"runs: {len(times['credential-mode'])} each, interleaved in rounds of 5")
print(f"credential mode  median {ours * 1000:.1f} ms")
print(f"secret-tool      median {peer * 1000:.1f} ms")
print(f"ratio ours/secret-tool (median wall time): {ours / peer:.2f}")
if sys.argv[2] and sys.argv[3]:
    a, b = int(sys.argv[2].replace(",", "")), int(sys.argv[3].replace(",", ""))
    print(f"client instructions: ours {a:,}, secret-tool {b:,}, ratio {a / b:.2f}")
PY
