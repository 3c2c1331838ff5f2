#!/usr/bin/env bash
# Builds what scripts/run builds, as scripts/run builds it, in a fresh tree, and checks that
# the build showed its progress as it went and kept its whole output.
#   fresh_run_tree.sh <tree>
set -euo pipefail
tree=$1
rm -rf "$tree"
mkdir -p "$tree"
"$(dirname "$0")/../../scripts/build" "$tree" | tee "$tree/shown.txt"

progress='^\[[^]]*\] Linking CXX executable .*qorv-manager$'
grep -q "$progress" "$tree/shown.txt" || { echo "The build showed no progress"; exit 1; }
grep -q ' Built target qorv-manager$' "$tree/build.log" || { echo "build.log is not whole"; exit 1; }
