#!/bin/sh
# Builds the demo battle's determinism test and what it needs with clang 14 (no benchmarks) and
# runs it: the clang build must give the hash log and replay file pinned in
# tests/battle/determinism_pins.txt, as the normal and the sanitizer builds do.
set -e
cd "$(dirname "$0")/.."
CC=clang-14 CXX=clang++-14 cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORV_BENCH=OFF >/dev/null
cmake --build build-clang -j "${JOBS:-$(nproc)}" --target battle_battle_determinism_test
ctest --test-dir build-clang -R '^battle_battle_determinism_test$' --output-on-failure
