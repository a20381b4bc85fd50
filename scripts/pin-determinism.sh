#!/bin/sh
# Pins the demo battle's determinism digests (tests/battle/determinism_pins.txt) from the normal
# build. Run it after a change to the demo content or to the battle that changes the battle on
# purpose; every build (normal, sanitizer, clang) is then checked against the new pins.
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${JOBS:-$(nproc)}" --target battle_battle_determinism_test
ORV_PIN_DETERMINISM=1 GTEST_FILTER='DemoDeterminism.MatchesThePinnedDigests' \
  ctest --test-dir build -R '^battle_battle_determinism_test$' --output-on-failure
cat tests/battle/determinism_pins.txt
