#!/usr/bin/env bash
# cpack makes zy-sim's .deb: its name, the project's version, a maintainer, the
# packages of the shared libraries the program links (found by dpkg-shlibdeps)
# and the installed files. Installing it on a clean Debian root is
# scripts/ci.d/deb.sh's.
set -euo pipefail
build=$1 version=$2 out=$3
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1 || { cat "$out.log"; echo "FAIL: cpack"; exit 1; }
deb=$(echo "$out"/zy-sim_"$version"_*.deb)
[ -f "$deb" ] || { ls "$out"; echo "FAIL: no zy-sim_${version}_ARCH.deb"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zy-sim ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[[ "$(field Maintainer)" == *'<'*@*'>' ]] || fail "Maintainer: $(field Maintainer)"
depends=$(field Depends)
echo "Depends: $depends"
# Each library zy-sim links, by the package that ships it.
for library in $(objdump -p "$build/app/zy-sim" | awk '/NEEDED/ { print $2 }'); do
  case $library in
    libstdc++*) package=libstdc++6 ;;
    libgcc_s*) package=libgcc-s1 ;;
    libboost_context*) package=libboost-context ;;
    libc.so* | libm.so*) package=libc6 ;;
    libz.so*) package=zlib1g ;;
    *) package=${library%%.so*} ;;
  esac
  [[ "$depends" == *"$package"* ]] || fail "Depends lists no $package for $library"
done
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in ./usr/bin/zy-sim ./usr/share/doc/zy-sim/README.md; do
  grep -qx -- "$path" <<<"$files" || fail "the package holds no $path"
done
((failed == 0)) && rm -rf "$out" "$out.log"
exit "$failed"
