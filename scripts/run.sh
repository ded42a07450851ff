#!/usr/bin/env bash
# Installs what the tool needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLUMASET_TESTS=OFF
cmake --build build/release
exec build/release/src/app/plumaset-gateway-desktop "$@"
