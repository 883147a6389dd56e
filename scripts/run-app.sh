#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
bash scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORU_BUILD_TESTS=OFF -DDORU_BUILD_BENCH=OFF
cmake --build build/app -j "$(nproc)"
if [ -x build/app/app/doruvura ]; then
  exec build/app/app/doruvura "$@"
fi
echo "The program is not built yet: the main window has not landed."
