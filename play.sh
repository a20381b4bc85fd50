#!/bin/sh
# Installs what is missing, builds, and runs the game on its bundled demo content.
set -e
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the game: the executable, its packs and the tools that make them.
cmake --build build -j "$(nproc)" --target orvandel
status=0
build/main/orvandel "$@" || status=$?
echo "orvandel ended with exit code $status; its log: ${XDG_DATA_HOME:-$HOME/.local/share}/orvandel-demo/orvandel.log" >&2
exit $status
