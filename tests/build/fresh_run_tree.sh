#!/usr/bin/env bash
# Builds what scripts/run builds, as scripts/run builds it, in a fresh tree.
#   fresh_run_tree.sh <tree>
set -euo pipefail
rm -rf "$1"
exec "$(dirname "$0")/../../scripts/build" "$1"
