#!/usr/bin/env bash
# Builds what scripts/run builds, as scripts/run builds it, in a fresh tree, and checks that
# the build showed its progress as it went, kept its whole output and warned of nothing (it is
# the optimised build with glibc's checked functions, whose warnings the sanitizer build
# cannot show).
#   fresh_run_tree.sh <tree>
set -euo pipefail
tree=$1
rm -rf "$tree"
mkdir -p "$tree"
"$(dirname "$0")/../../scripts/build" "$tree" | tee "$tree/shown.txt"

progress='^\[[^]]*\] Linking CXX executable .*qorv-manager$'
grep -q "$progress" "$tree/shown.txt" || { echo "The build showed no progress"; exit 1; }
grep -q ' Built target qorv-manager$' "$tree/build.log" || { echo "build.log is not whole"; exit 1; }
if grep -q 'warning:' "$tree/build.log"; then
  grep -A3 'warning:' "$tree/build.log" | head -60
  echo "The build warned"
  exit 1
fi
