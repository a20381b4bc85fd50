#!/bin/sh
# Runs one test program with fresh XDG folders and TMPDIR, removed afterwards.
root=$(mktemp -d "${TMPDIR:-/tmp}/orvtest.XXXXXXXX") || exit 1
mkdir -p "$root/run" "$root/data" "$root/config" "$root/tmp"
chmod 700 "$root/run"
export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" TMPDIR="$root/tmp"
"$@"
rc=$?
rm -rf "$root"
exit $rc
