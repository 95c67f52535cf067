#!/usr/bin/env bash
# The README's run command and zy-sim's .deb, each on a clean Debian 12 root:
#  1. a copy of this tree in a fresh minimal root runs scripts/run.sh, which must
#     install (scripts/deps/app.apt alone), build and start zy-sim there; cpack
#     then makes the .deb of that build;
#  2. a second fresh root installs the .deb with apt-get (its dependencies come
#     from this machine's mirror) and runs the installed zy-sim: its version,
#     then a scenario.
# The root is made once with debootstrap and kept as a tarball in build/deb/, so
# later runs only unpack it. Runs as root (through sudo otherwise).
set -euo pipefail
cd "$(dirname "$0")/../.."
started=$SECONDS
suite=bookworm
scenario=tests/app/scenarios/walk.zy
out=build/deb
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
jobs=$(nproc)
((jobs <= 8)) || jobs=8

# The Debian mirror this machine's apt uses (the suite's main component).
mirror=$(apt-get indextargets --format '$(RELEASE) $(COMPONENT) $(REPO_URI)' 'Identifier: Packages' |
  awk -v suite="$suite" '$1 == suite && $2 == "main" { print $3; exit }')
if [ -z "$mirror" ]; then
  echo "deb.sh: apt names no source of $suite main packages (apt-get indextargets); the clean roots are made" \
    "from this machine's own apt sources only: add one to /etc/apt/sources.list and run apt-get update" >&2
  exit 1
fi

mkdir -p "$out"
tarball=$out/$suite-minbase.tar.gz
if [ ! -f "$tarball" ]; then
  echo "== debootstrap $suite from $mirror"
  fresh=$(mktemp -d)
  "${sudo_cmd[@]}" debootstrap --variant=minbase "$suite" "$fresh" "$mirror" >"$out/debootstrap.log" ||
    { tail -20 "$out/debootstrap.log"; exit 1; }
  "${sudo_cmd[@]}" tar --numeric-owner -C "$fresh" -czf "$tarball.part" .
  "${sudo_cmd[@]}" rm -rf "$fresh"
  mv "$tarball.part" "$tarball"
fi

roots=()
clean_up() {
  local root
  for root in "${roots[@]}"; do "${sudo_cmd[@]}" rm -rf --one-file-system "$root"; done
  echo "deb stage: $((SECONDS - started)) s"
}
trap clean_up EXIT
# new_root VARIABLE: unpacks a fresh root into a new folder named in VARIABLE.
new_root() {
  local dir
  dir=$(mktemp -d)
  roots+=("$dir")
  "${sudo_cmd[@]}" tar --numeric-owner -C "$dir" -xzf "$tarball"
  # apt fetches as _apt, which must reach its folders from /.
  "${sudo_cmd[@]}" chmod 755 "$dir"
  "${sudo_cmd[@]}" cp /etc/resolv.conf "$dir/etc/resolv.conf"
  # dpkg's output needs no terminal of its own (the root has no /dev/pts).
  echo 'Dpkg::Use-Pty "0";' | "${sudo_cmd[@]}" tee "$dir/etc/apt/apt.conf.d/90no-pty" >/dev/null
  printf -v "$1" %s "$dir"
}
# in_root ROOT COMMAND...: runs COMMAND inside ROOT with a bare environment.
in_root() {
  local root=$1
  shift
  "${sudo_cmd[@]}" chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$@"
}

echo "== scripts/run.sh on a clean $suite"
new_root build_root
# The tree as it is, without builds or installed node modules.
tar -c --exclude=./build --exclude=./.git --exclude=node_modules . | "${sudo_cmd[@]}" tar -x -C "$build_root/root" --one-top-level=zy
lap=$SECONDS
in_root "$build_root" bash -c 'cd /root/zy && scripts/run.sh --fast --duration 1s --hci 127.0.0.1:0' >"$out/run.log" 2>&1 ||
  { tail -30 "$out/run.log"; echo "deb stage: scripts/run.sh failed on a clean $suite"; exit 1; }
grep '^zy-sim:' "$out/run.log"
if in_root "$build_root" dpkg -l | grep -E 'arm-none-eabi|libgtest|sigrok|tshark'; then
  echo "deb stage: scripts/run.sh installed the test-only packages above"
  exit 1
fi
echo "scripts/run.sh: $((SECONDS - lap)) s to install, build and run"

in_root "$build_root" bash -c 'cd /root/zy && scripts/install-deps.sh deb' >/dev/null
in_root "$build_root" bash -c 'cd /root/zy/build/app && cpack' >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
deb=$(echo "$build_root"/root/zy/build/app/zy-sim_*.deb)
cp "$deb" "$out/"
deb=$out/$(basename "$deb")
dpkg-deb -f "$deb" Package Version Depends

echo "== apt-get install ./$(basename "$deb") on a clean $suite"
new_root root
"${sudo_cmd[@]}" cp "$deb" "$scenario" "$root/tmp/"
in_root "$root" apt-get update -qq
in_root "$root" apt-get install -y -qq --no-install-recommends "/tmp/$(basename "$deb")" >/dev/null
in_root "$root" dpkg -L zy-sim | grep -E '^/usr/(bin|share/doc/zy-sim)/[^/]*$'

echo "== zy-sim as installed"
# --version once zy-sim has one (its --help lists it), --help until then.
if in_root "$root" zy-sim --help | grep -q -- '--version'; then
  in_root "$root" zy-sim --version
else
  in_root "$root" zy-sim --help >/dev/null
  echo "zy-sim --help: ok (no --version yet)"
fi
in_root "$root" zy-sim --script "/tmp/$(basename "$scenario")" --duration 2s >"$out/scenario.log"
echo "zy-sim --script $(basename "$scenario") --duration 2s: $(wc -l <"$out/scenario.log") result lines"
