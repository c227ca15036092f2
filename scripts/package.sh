#!/usr/bin/env bash
# Builds the Debian package of korvan-client for amd64 (build/pkg) or armhf (build/armhf),
# after checking the systemd unit with systemd-analyze. Prints the package's control data,
# its contents and the unit's sandbox exposure; checks that apt can resolve its dependencies.
#
#   scripts/package.sh [amd64|armhf]     (default amd64; armhf needs scripts/setup_armhf.sh)
#
# The package lands in build/<dir>/ as korvan-client_<version>-1_<arch>.deb.
set -euo pipefail

arch=${1:-amd64}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KORVAN_JOBS:-2}
case $arch in
  amd64) build=$root/build/pkg
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_BENCH=OFF) ;;
  armhf) build=$root/build/armhf # configured as scripts/test_armhf.sh does, so its build is reused
    cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORVAN_BUILD_TESTS=ON -DKORVAN_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [amd64|armhf]" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr "${cmake_args[@]}" >/dev/null
ninja -C "$build" -j "$jobs" korvan-client halvo-impl

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Install into a scratch root that also holds the system's own units, so that
# systemd-analyze resolves the unit's dependencies and its ExecStart inside that root.
DESTDIR=$stage/root cmake --install "$build" >/dev/null
mkdir -p "$stage/root/usr/lib/systemd/system"
cp -an /lib/systemd/system/. "$stage/root/usr/lib/systemd/system/"
echo "== systemd-analyze verify"
if ! systemd-analyze verify --root="$stage/root" korvan-client.service >"$stage/verify.log" 2>&1 ||
  [ -s "$stage/verify.log" ]; then
  cat "$stage/verify.log" >&2
  echo "package: the unit does not verify" >&2
  exit 1
fi
echo "unit verifies cleanly"
echo "== systemd-analyze security"
systemd-analyze security --offline=yes --root="$stage/root" korvan-client.service |
  grep -E '✗|Overall' || true

echo "== cpack"
rm -f "$build"/korvan-client_*_"$arch".deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/korvan-client_*_"$arch".deb)
deb=${debs[0]}
echo "package: $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

# The packaged executable must find every library: the system's, the logging library in the
# library directory and the bundled sdbus-c++ through its RUNPATH.
dpkg-deb --extract "$deb" "$stage/pkg"
libdir=$(ls -d "$stage"/pkg/usr/lib/*-linux-gnu*)
if [ "$arch" = armhf ]; then
  list=(qemu-arm-static /lib/ld-linux-armhf.so.3 --list)
else
  list=(/lib64/ld-linux-x86-64.so.2 --list)
fi
LD_LIBRARY_PATH=$libdir "${list[@]}" "$stage/pkg/usr/bin/korvan-client" >"$stage/ldd.log" 2>&1 || true
if grep -q 'not found' "$stage/ldd.log" || ! grep -q "$stage/pkg/.*libsdbus-c++" "$stage/ldd.log"; then
  cat "$stage/ldd.log" >&2
  echo "package: the packaged executable does not resolve its libraries" >&2
  exit 1
fi
echo "the packaged executable resolves all its libraries"
# Every declared dependency must be installable here (dry run, nothing is installed).
apt-get install --simulate -qq "$deb" >"$stage/apt.log" 2>&1 || { cat "$stage/apt.log" >&2; exit 1; }
echo "apt resolves the package's dependencies"
