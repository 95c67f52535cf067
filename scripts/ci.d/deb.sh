#!/usr/bin/env bash
# zy-sim's .deb on a clean Debian 12: builds the app preset (zy-sim alone, no
# test packages), makes the package with cpack, installs it with apt-get into a
# fresh minimal Debian root (its dependencies come from this machine's mirror)
# and runs the installed program there: its version, then a scenario. The root
# is made once with debootstrap and kept as a tarball in build/deb/, so later
# runs unpack it instead. Runs as root (through sudo otherwise).
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
suite=bookworm
scenario=tests/app/scenarios/walk.zy
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

cmake --preset app >/dev/null
cmake --build --preset app
rm -rf build/app/package
cpack --config build/app/CPackConfig.cmake -B build/app/package >/dev/null
deb=$(echo build/app/package/zy-sim_*.deb)
dpkg-deb -f "$deb" Package Version Depends

# The Debian mirror this machine's apt uses (the suite's main component).
mirror=$(apt-get indextargets --format '$(RELEASE) $(COMPONENT) $(REPO_URI)' 'Identifier: Packages' |
  awk -v suite="$suite" '$1 == suite && $2 == "main" { print $3; exit }')
mirror=${mirror:-http://deb.debian.org/debian/}

mkdir -p build/deb
tarball=build/deb/$suite-minbase.tar.gz
if [ ! -f "$tarball" ]; then
  echo "== debootstrap $suite from $mirror"
  fresh=$(mktemp -d)
  "${sudo_cmd[@]}" debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >build/deb/debootstrap.log ||
    { tail -20 build/deb/debootstrap.log; exit 1; }
  "${sudo_cmd[@]}" tar --numeric-owner -C "$fresh" -czf "$tarball.part" .
  "${sudo_cmd[@]}" rm -rf "$fresh"
  mv "$tarball.part" "$tarball"
fi

root=$(mktemp -d)
trap '"${sudo_cmd[@]}" rm -rf --one-file-system "$root"' EXIT
"${sudo_cmd[@]}" tar --numeric-owner -C "$root" -xzf "$tarball"
# apt fetches as _apt, which must reach its folders from /.
"${sudo_cmd[@]}" chmod 755 "$root"
"${sudo_cmd[@]}" cp /etc/resolv.conf "$root/etc/resolv.conf"
"${sudo_cmd[@]}" cp "$deb" "$scenario" "$root/tmp/"
in_root() { "${sudo_cmd[@]}" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== apt-get install ./$(basename "$deb") on a clean $suite"
in_root apt-get update -qq
in_root apt-get -o Dpkg::Use-Pty=0 install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
in_root dpkg -L zy-sim | grep -E '^/usr/(bin|share/doc/zy-sim)/[^/]*$'

echo "== zy-sim as installed"
# --version once zy-sim has one (its --help lists it), --help until then.
if in_root zy-sim --help | grep -q -- '--version'; then
  in_root zy-sim --version
else
  in_root zy-sim --help >/dev/null
  echo "zy-sim --help: ok (no --version yet)"
fi
in_root zy-sim --script "/tmp/$(basename "$scenario")" --duration 2s >build/deb/scenario.log
echo "zy-sim --script $(basename "$scenario") --duration 2s: $(wc -l <build/deb/scenario.log) result lines"
echo "deb stage: $((SECONDS - started)) s"
