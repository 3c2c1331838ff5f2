#!/usr/bin/env bash
# scripts/test builds with CMAKE_BUILD_PARALLEL_LEVEL jobs and runs CTEST_PARALLEL_LEVEL tests
# at once, each the number of processors when unset or empty. Runs a copy of the script with
# stand-ins for what it calls (its dependency installer, cmake, ctest, xvfb-run, nproc), which
# write down how they were called.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/tree/build-test" "$work/tree/build-test-fuzz" "$work/bin"
cp "$source_dir/scripts/test" "$work/tree/scripts/test"
printf '#!/bin/sh\n' >"$work/tree/scripts/deps"
printf '#!/bin/sh\necho "cmake $*" >>"%s/calls"\n' "$work" >"$work/bin/cmake"
printf '#!/bin/sh\necho "ctest $*" >>"%s/calls"\n' "$work" >"$work/bin/ctest"
printf '#!/bin/sh\necho 3\n' >"$work/bin/nproc"
# xvfb-run's options, then the command it runs.
cat >"$work/bin/xvfb-run" <<'STUB'
#!/bin/sh
while [ "${1#-}" != "$1" ]; do
  [ "$1" = -s ] && shift
  shift
done
exec "$@"
STUB
chmod +x "$work/tree/scripts/"* "$work/bin/"*

# The jobs each stage was given: the build's -j, then ctest's -j, of both stages.
jobs_of() {
  rm -f "$work/calls"
  env "$@" PATH="$work/bin:$PATH" "$work/tree/scripts/test" >/dev/null
  grep -E '^(cmake --build|ctest)' "$work/calls" | grep -oE ' -j[^ ]*' | tr -d ' ' | tr '\n' ' '
}

failed=0
check() {
  local expected=$1
  shift
  local got
  got=$(jobs_of "$@")
  if [ "$got" != "$expected" ]; then
    echo "with ${*:-nothing set}: $got, expected $expected"
    failed=1
  fi
}
check "-j3 -j3 -j3 -j3 " -u CMAKE_BUILD_PARALLEL_LEVEL -u CTEST_PARALLEL_LEVEL
check "-j3 -j3 -j3 -j3 " CMAKE_BUILD_PARALLEL_LEVEL= CTEST_PARALLEL_LEVEL=
check "-j2 -j5 -j2 -j5 " CMAKE_BUILD_PARALLEL_LEVEL=2 CTEST_PARALLEL_LEVEL=5
check "-j2 -j3 -j2 -j3 " -u CTEST_PARALLEL_LEVEL CMAKE_BUILD_PARALLEL_LEVEL=2
exit $failed
