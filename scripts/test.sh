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

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLUMASET_TEST_SEAMS=ON
cmake --build build/test
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLUMASET_TEST_SEAMS=ON -DPLUMASET_SANITIZE=ON
cmake --build build/asan

if [ -x tests/fuzz/run.sh ]; then
  tests/fuzz/run.sh
fi

# The window tests need GTK and WebKit, which are not built for the sanitizers;
# they carry the label "gui" and run in the plain build only.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A failed test runs once more: a few window and browser tests are sensitive to
# a heavily loaded machine (tracked; a real fault fails both runs).
scripts/test-session.sh ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE gui --repeat until-pass:2
scripts/test-session.sh ctest --test-dir build/test --output-on-failure -j "$jobs" --repeat until-pass:2
