#!/usr/bin/env bash
# Builds every fuzz target (tests/fuzz/fuzz_<name>.cpp) with clang-16, libFuzzer,
# AddressSanitizer and UBSan in build/fuzz, then runs each one for its share of
# a bounded total time on its seed corpus tests/fuzz/corpus/<name>/ (read only;
# new inputs go to a temporary folder). A crash, a sanitizer report or a failed
# property ends the script with the failing input kept under build/fuzz/artifacts.
#   PLUMASET_FUZZ_SECONDS  total running time (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/fuzz
total=${PLUMASET_FUZZ_SECONDS:-60}

CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPLUMASET_WERROR=OFF -DPLUMASET_TESTS=OFF -DPLUMASET_FUZZ=ON >/dev/null
cmake --build "$build" -j4

shopt -s nullglob
sources=(tests/fuzz/fuzz_*.cpp)
if ((${#sources[@]} == 0)); then
  echo "no fuzz targets"
  exit 0
fi
share=$((total / ${#sources[@]}))
((share < 5)) && share=5

work=$(mktemp -d /tmp/plumaset-fuzz-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  short=${name#fuzz_}
  corpus=$work/$short
  mkdir -p "$corpus"
  seeds=()
  [ -d "tests/fuzz/corpus/$short" ] && seeds+=("tests/fuzz/corpus/$short")
  # A target may take extra seeds from data beside the repository (shared/).
  if [ -f "tests/fuzz/$short.seeds" ]; then
    while IFS= read -r dir; do
      [ -n "$dir" ] && [ -d "$root/$dir" ] && seeds+=("$root/$dir")
    done <"tests/fuzz/$short.seeds"
  fi
  options=(-max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0
    -artifact_prefix="$build/artifacts/$short-")
  [ -f "tests/fuzz/$short.dict" ] && options+=(-dict="tests/fuzz/$short.dict")
  echo "== $name for ${share}s"
  if ! "$build/fuzz/$name" "${options[@]}" "$corpus" "${seeds[@]}" >"$work/$short.log" 2>&1; then
    tail -n 60 "$work/$short.log"
    failed+=("$name")
  else
    grep -E "^(#[0-9]+ *DONE|Done [0-9]+ runs)" "$work/$short.log" | tail -n 1 || true
  fi
done

if ((${#failed[@]})); then
  echo "fuzz targets failed: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
echo "${#sources[@]} fuzz targets ran without a finding"
