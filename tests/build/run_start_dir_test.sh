#!/usr/bin/env bash
# scripts/run starts the manager in the directory it was run from, so that the manager's file
# dialogs open there and not in the source checkout. It runs on a copy of scripts/run in a
# checkout of stubs (the package check, the build, the simulator's tool, the server stand-in
# and the manager, which notes its working directory and arguments), from a directory of its
# own.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
checkout=$work/checkout
build=$checkout/build
start="$work/start dir"
mkdir -p "$checkout/scripts" "$build/bin" "$build/simulator/server" "$start"
cp "$(dirname "$0")/../../scripts/run" "$checkout/scripts/run"

stub() {
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$checkout/scripts/deps" 'exit 0'
stub "$checkout/scripts/build" 'exit 0'
touch "$build/simulator/libqorv.so"
stub "$build/simulator/qorv-sim" 'echo "0 QV00000000000001 initialised 1.0 attached"'
stub "$build/simulator/server/qorv-server-sim" 'echo "URL https://localhost:1"; exec sleep 600'
stub "$build/bin/qorv-manager" "pwd -P >'$work/cwd'; printf '%s\n' \"\$@\" >'$work/args'"

cd "$start"
if ! DISPLAY=:0 "$checkout/scripts/run" notes.txt >"$work/out" 2>&1; then
  cat "$work/out"
  echo "scripts/run failed"
  exit 1
fi
expected=$(pwd -P)
actual=$(cat "$work/cwd")
[ "$actual" = "$expected" ] || { echo "The manager started in $actual, not in $expected"; exit 1; }
[ "$(cat "$work/args")" = "notes.txt" ] || { echo "The manager's arguments were not passed"; exit 1; }
echo "The manager started in the directory scripts/run was run from"
