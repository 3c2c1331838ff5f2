#!/usr/bin/env bash
# Installs a build tree below a fresh prefix and checks the layout the toolkit looks for: the
# program in <prefix>/bin, its resources with the engine and module links in
# <prefix>/share/<application name>, its HTTP plugin in <prefix>/lib/<application name>.
#   check_install.sh <build tree> <prefix>
set -euo pipefail
tree=$1
prefix=$2
app="Varkelon Device Manager"

rm -rf "$prefix"
cmake --install "$tree" --prefix "$prefix" >/dev/null

failures=0
expect() {
  local what=$1
  shift
  "$@" || { echo "$what"; failures=$((failures + 1)); }
}
expect "no program" test -x "$prefix/bin/qorv-manager"
expect "no HTTP plugin" test -f "$prefix/lib/$app/libqorv-http.so"
expect "no FIDO plugin" test -f "$prefix/lib/$app/libqorv-fido.so"
for file in logo.png sync.png cogs.png certificate.png key.png private-key.png Copyright.txt; do
  expect "no $file" test -f "$prefix/share/$app/$file"
done
expect "no engine link" test "$(readlink "$prefix/share/$app/pkcs11.dll")" = \
  /usr/lib/x86_64-linux-gnu/engines-3/pkcs11.so
expect "no module link" test "$(readlink "$prefix/share/$app/libqorv.so")" = \
  /usr/lib/x86_64-linux-gnu/libqorv.so
[ "$failures" -eq 0 ] || { find "$prefix"; exit 1; }
