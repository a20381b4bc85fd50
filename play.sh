#!/bin/sh
# Installs what is missing, builds, and runs the game on its bundled demo content.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ -x build/main/orvandel ]; then
  exec build/main/orvandel "$@"
fi
echo "Everything is built, but there is nothing to play yet: the game itself is not built so far."
