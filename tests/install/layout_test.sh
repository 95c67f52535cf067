#!/usr/bin/env bash
# cmake --install lays out the program, the documentation, and the folders that
# come with it when the checkout has them; the installed program runs.
set -euo pipefail
source=$1 build=$2 prefix=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ -x "$prefix/bin/zy-sim" ] || fail "no bin/zy-sim"
cmp -s "$source/README.md" "$prefix/share/doc/zy-sim/README.md" || fail "share/doc/zy-sim/README.md is not README.md"
# Each optional folder: installed whole where it exists, absent where it does not.
for pair in docs:share/doc/zy-sim/docs examples:share/doc/zy-sim/examples web:share/zy-sim/web \
            tools/gtkwave:share/zy-sim/gtkwave; do
  from=$source/${pair%%:*} to=$prefix/${pair#*:}
  if [ -d "$from" ]; then
    (cd "$from" && find . -type f -not -path '*/node_modules/*' | sort) >"$prefix.want"
    (cd "$to" 2>/dev/null && find . -type f | sort) >"$prefix.got" || true
    diff -u "$prefix.want" "$prefix.got" || fail "${pair#*:} does not hold ${pair%%:*}/"
  elif [ -e "$to" ]; then
    fail "${pair#*:} installed without ${pair%%:*}/"
  fi
done
"$prefix/bin/zy-sim" --help >"$prefix.help" || fail "the installed zy-sim --help exits $?"
grep -q -- '--script' "$prefix.help" || fail "the installed zy-sim --help lists no --script"
# Its help names no path of the machine it was built on.
for built in "$source" "$build"; do
  tr -s ' \n' ' ' <"$prefix.help" | grep -qF "$(tr -s ' \n' ' ' <<<"$built" | sed 's/ $//')" &&
    fail "the installed zy-sim --help names $built"
done
# The installed program serves the installed page, not the checkout's: the
# note on a page without three.js names the installed folder.
if [ -d "$source/web" ]; then
  rm -f "$prefix/share/zy-sim/web/vendor/three.module.js"
  "$prefix/bin/zy-sim" --fast --duration 0us --hci off --http 127.0.0.1:0 2>"$prefix.page" >/dev/null ||
    fail "the installed zy-sim with --http exits $?"
  grep -qF "no three.js at $prefix/share/zy-sim/web/vendor/three.module.js" "$prefix.page" ||
    fail "the installed zy-sim does not default to its installed page"
fi
((failed == 0)) && rm -rf "$prefix" "$prefix".*
exit "$failed"
