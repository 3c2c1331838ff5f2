#!/usr/bin/env bash
# Checks that every program and shared object of a build tree is hardened: programs are
# position-independent, relocations are read-only and bound at start (full RELRO), functions
# carry the stack protector, and code with calls that glibc can check uses its checked
# functions (_FORTIFY_SOURCE).
#   check_hardening.sh <build tree>
set -euo pipefail
tree=$1

# Every ELF file of the tree, and whether its code has calls that glibc can check.
declare -A fortified=(
  [bin/qorv-manager]=yes
  [lib/Varkelon Device Manager/libqorv-http.so]=no  # copies of sizes unknown when compiled
  [lib/Varkelon Device Manager/libqorv-fido.so]=no
  [simulator/libqorv.so]=yes
  [simulator/qorv-sim]=yes
  [simulator/server/qorv-server-sim]=yes
)

failures=0
fail() {
  echo "$1: $2"
  failures=$((failures + 1))
}

check() {
  local file=$1 name=$2 header segments dynamic symbols
  header=$(readelf -hW "$file")
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  symbols=$(readelf --dyn-syms -W "$file" | awk '{ sub(/@.*/, "", $8); print $8 }')
  grep -q '(FLAGS) .*BIND_NOW' <<<"$dynamic" || fail "$name" "no BIND_NOW flag"
  grep -q '(FLAGS_1) .*NOW' <<<"$dynamic" || fail "$name" "no NOW in FLAGS_1"
  grep -q GNU_RELRO <<<"$segments" || fail "$name" "no GNU_RELRO segment"
  grep -q 'Type: *DYN' <<<"$header" || fail "$name" "not position-independent"
  if [[ $name != *.so ]]; then
    grep -q '(FLAGS_1) .*PIE' <<<"$dynamic" || fail "$name" "not a PIE program"
  fi
  grep -qx '__stack_chk_fail' <<<"$symbols" || fail "$name" "no stack protector"
  if [ "${fortified[$name]}" = yes ]; then
    grep -qE '^__[a-z0-9_]+_chk$' <<<"${symbols//__stack_chk_fail/}" ||
      fail "$name" "no checked functions (_FORTIFY_SOURCE)"
  fi
}

declare -A seen=()
while IFS= read -r -d '' file; do
  [ "$(dd if="$file" bs=1 skip=1 count=3 2>/dev/null)" = ELF ] || continue
  name=${file#"$tree"/}
  seen[$name]=1
  if [ -z "${fortified[$name]:-}" ]; then
    fail "$name" "not known to this check: add it to its table"
    continue
  fi
  check "$file" "$name"
done < <(find "$tree" -name CMakeFiles -prune -o -type f \( -name '*.so' -o -perm -u+x \) -print0)

for name in "${!fortified[@]}"; do
  [ -n "${seen[$name]:-}" ] || fail "$name" "not built"
done
[ "$failures" -eq 0 ] || exit 1
echo "Checked ${#seen[@]} files: all hardened."
