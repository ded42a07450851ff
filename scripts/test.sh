#!/usr/bin/env bash
# Installs what the tests need, builds the tool twice (plain, and with
# AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test of both,
# then the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

if [ -f tests/ui/package.json ]; then
  (cd tests/ui && npm ci --no-audit --no-fund --loglevel=error)
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLUMASET_TEST_SEAMS=ON -DPLUMASET_WERROR=ON
cmake --build build/test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLUMASET_TEST_SEAMS=ON -DPLUMASET_SANITIZE=ON -DPLUMASET_WERROR=ON
cmake --build build/asan

if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh
fi

# The window tests need GTK and WebKit, which are not built for the sanitizers;
# they carry the label "gui" and run in the plain build only.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/test-session.sh ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE gui

# Every test must pass at its first run, with one exception: a window test
# (label gui, but not the browser page tests, label browser) that failed gets
# one more run, since real GTK/WebKit windows on a heavily loaded machine are
# still tracked as sensitive; a real fault fails both runs.
plain=build/test
if ! scripts/test-session.sh ctest --test-dir "$plain" --output-on-failure -j "$jobs"; then
  window_tests=$(ctest --test-dir "$plain" -N -L gui -LE browser | sed -n 's/^ *Test *#[0-9]*: //p')
  while IFS=: read -r _ name; do
    if ! grep -qxF "$name" <<<"$window_tests"; then
      echo "failed: $name" >&2
      exit 1
    fi
  done <"$plain/Testing/Temporary/LastTestsFailed.log"
  echo "a window test failed; one more run of the failed window tests" >&2
  scripts/test-session.sh ctest --test-dir "$plain" --output-on-failure --rerun-failed
fi
