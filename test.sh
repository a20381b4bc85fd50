#!/bin/sh
# Installs what is missing, builds, and runs every test in the normal and the
# sanitizer build, then each fuzz target briefly on its seed corpus.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/check-format.sh
JOBS=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_SANITIZE=ON -DORV_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
ctest --test-dir build-asan -j "$JOBS" --output-on-failure

JOBS="$JOBS" scripts/run-clang-determinism.sh

scripts/run-fuzz.sh "${FUZZ_SECONDS:-10}"
echo "All tests passed."
