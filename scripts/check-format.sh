#!/bin/sh
# Fails when a tracked C or C++ source differs from the tree's style (.clang-format).
# With --fix, formats those files in place instead.
set -e
cd "$(dirname "$0")/.."
CF=clang-format
command -v clang-format-14 >/dev/null 2>&1 && CF=clang-format-14
files=$(git ls-files '*.cpp' '*.h' '*.c' '*.cc' '*.hpp')
if [ "$1" = "--fix" ]; then
  # shellcheck disable=SC2086
  "$CF" -i $files
  exit 0
fi
log=$(mktemp)
# shellcheck disable=SC2086
if ! "$CF" --dry-run -Werror $files 2>"$log"; then
  grep -E '^[^ ].*: (error|warning):' "$log" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  rm -f "$log"
  echo "run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f "$log"
