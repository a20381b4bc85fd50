#!/bin/sh
# Builds the libFuzzer targets with clang 14 and runs each for a fixed time on its seed corpus.
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-10}
JOBS=$(nproc)
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$JOBS" --target fuzz_all
while read -r t; do
  [ -n "$t" ] || continue
  corpus=fuzz/corpus/$t
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "fuzz: $t for ${SECONDS_EACH}s"
  exe=$(find build-fuzz/fuzz -type f -name "$t" -perm -u+x | head -n1)
  ASAN_OPTIONS=detect_leaks=1 "$exe" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 "$work" 2>"$work.log" || { tail -n 60 "$work.log"; rm -rf "$work" "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done < build-fuzz/fuzz-targets.txt
