#!/usr/bin/env bash
# Every test that ctest lists in the build tree has a name of at most <limit> characters, so
# that its line says what it tests instead of spelling out its input, and every parameterised
# case has a name of its own, not its place in its table.
#   check_test_names.sh <build tree> <limit>
set -euo pipefail
tree=$1
limit=$2
listing=$(ctest --test-dir "$tree" -N)
count=$(grep -cE '^ *Test +#[0-9]+: ' <<<"$listing" || true)
[ "$count" -gt 0 ] || { echo "ctest listed no tests:"; echo "$listing"; exit 1; }
names=$(sed -nE 's/^ *Test +#[0-9]+: //p' <<<"$listing")
long=$(awk -v limit="$limit" 'length($0) > limit' <<<"$names")
numbered=$(grep -E '/[0-9]+$' <<<"$names" || true)
[ -z "$long" ] || { echo "Test names over $limit characters:"; echo "$long"; }
[ -z "$numbered" ] || { echo "Cases named by their place alone:"; echo "$numbered"; }
[ -z "$long$numbered" ] || exit 1
echo "$count test names, none over $limit characters"
