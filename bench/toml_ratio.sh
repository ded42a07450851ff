#!/usr/bin/env bash
# Builds bench_toml in a Release build (build/release) and prints the median
# time of each side over 15 repetitions and the ratio ours / toml++.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j4 --target bench_toml >/dev/null
out=$(mktemp /tmp/plumaset-bench-toml-XXXXXX.json)
trap 'rm -f "$out"' EXIT
build/release/bench/bench_toml --benchmark_repetitions=15 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
ours, theirs = median["plumaset_parse_print"], median["tomlplusplus_parse"]
print(f"median parse+print (ours): {ours:.2f} ms")
print(f"median parse (toml++):     {theirs:.2f} ms")
print(f"ratio ours/toml++:         {ours / theirs:.2f}")
PY
