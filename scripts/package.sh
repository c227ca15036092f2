#!/usr/bin/env bash
# Builds the Debian package of korvan-client for amd64 (build/pkg) or armhf (build/armhf),
# after checking the systemd unit with systemd-analyze. Prints the built-in values it built
# with, the package's control data, its contents and the unit's sandbox exposure; checks the
# executable's hardening (readelf) and that apt can resolve the package's dependencies.
#
#   scripts/package.sh [--site <dir>/<site>.cmake] [amd64|armhf]
#                      (default amd64; armhf needs scripts/setup_armhf.sh)
#
# --site: a CMake initial-cache file with the site's KORVAN_BASE_URL, KORVAN_USER_NAME,
# KORVAN_PASSWORD and KORVAN_TLS_TRUST_FILE (kept outside the repository), for example
#   set(KORVAN_BASE_URL "https://10.1.2.3" CACHE STRING "")
# The build then happens in build/pkg-<site> or build/armhf-<site>, and the package version is
# 1.0.0-1+<site>, <site> being the file's name without .cmake (lower case; characters other
# than a-z 0-9 . ~ + become '.'). Every package build configures its tree afresh, so values
# from an earlier configure (another site's, say) never end up in a package.
#
# The package lands in the build directory as korvan-client_<version>_<arch>.deb; its path is
# the last line printed.
set -euo pipefail

usage() { echo "usage: $0 [--site <site>.cmake] [amd64|armhf]" >&2; exit 2; }

site_file=
arch=
while [ $# -gt 0 ]; do
  case $1 in
    --site) [ $# -ge 2 ] || usage; site_file=$2; shift 2 ;;
    --site=*) site_file=${1#--site=}; shift ;;
    amd64 | armhf) [ -z "$arch" ] || usage; arch=$1; shift ;;
    *) usage ;;
  esac
done
arch=${arch:-amd64}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${KORVAN_JOBS:-2}
case $arch in
  amd64) build=$root/build/pkg
    cmake_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_BENCH=OFF)
    readelf=readelf ;;
  armhf) build=$root/build/armhf # configured as scripts/test_armhf.sh does, so its build is reused
    cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKORVAN_BUILD_TESTS=ON -DKORVAN_BUILD_BENCH=OFF)
    readelf=$(command -v arm-linux-gnueabihf-readelf || command -v readelf) ;;
esac

site=
if [ -n "$site_file" ]; then
  [ -f "$site_file" ] || { echo "package: no site file $site_file" >&2; exit 2; }
  site_file=$(cd "$(dirname "$site_file")" && pwd)/$(basename "$site_file")
  site=$(basename "$site_file" .cmake | tr '[:upper:]' '[:lower:]' | sed -e 's/[^a-z0-9.~+]/./g')
  [[ $site =~ ^[a-z0-9] ]] || { echo "package: '$site' (from $site_file) cannot name a site" >&2; exit 2; }
  # A site tree of its own; the build directory of the plain package stays as it is.
  build=$build-$site
  cmake_args=(-C "$site_file" "${cmake_args[@]}" -DKORVAN_PACKAGE_SITE="$site")
else
  cmake_args+=(-DKORVAN_PACKAGE_SITE=)
fi

# --fresh: a new cache from the arguments (and the site file) alone. Unchanged values leave the
# generated files as they were, so ninja rebuilds nothing that did not change.
mkdir -p "$build"
cmake --fresh -S "$root" -B "$build" -G Ninja -DCMAKE_INSTALL_PREFIX=/usr "${cmake_args[@]}" \
  >"$build/package-configure.log" 2>&1 ||
  { cat "$build/package-configure.log" >&2; echo "package: configure failed" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
echo "== built-in values${site:+ (site $site, $site_file)}"
for name in KORVAN_BASE_URL KORVAN_USER_NAME KORVAN_PASSWORD KORVAN_TLS_TRUST_FILE; do
  value=$(cache_value "$name")
  [ "$name" = KORVAN_PASSWORD ] && value='****'
  printf '%-22s %s\n' "$name" "$value"
done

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
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"

# The packaged executable must find every library: the system's, the logging library in the
# library directory and the bundled sdbus-c++ through its RUNPATH.
dpkg-deb --extract "$deb" "$stage/pkg"
libdir=$(ls -d "$stage"/pkg/usr/lib/*-linux-gnu*)
exe=$stage/pkg/usr/bin/korvan-client
if [ "$arch" = armhf ]; then
  list=(qemu-arm-static /lib/ld-linux-armhf.so.3 --list)
else
  list=(/lib64/ld-linux-x86-64.so.2 --list)
fi
LD_LIBRARY_PATH=$libdir "${list[@]}" "$exe" >"$stage/ldd.log" 2>&1 || true
if grep -q 'not found' "$stage/ldd.log" || ! grep -q "$stage/pkg/.*libsdbus-c++" "$stage/ldd.log"; then
  cat "$stage/ldd.log" >&2
  echo "package: the packaged executable does not resolve its libraries" >&2
  exit 1
fi
echo "the packaged executable resolves all its libraries"

# Mode 0750: the executable holds the password (the group comes from the postinst).
mode=$(dpkg-deb --contents "$deb" | awk '$NF == "./usr/bin/korvan-client" {print $1}')
[ "$mode" = "-rwxr-x---" ] ||
  { echo "package: /usr/bin/korvan-client is packaged as $mode, not -rwxr-x---" >&2; exit 1; }

# Hardening (root CMakeLists.txt, KORVAN_HARDEN): our own ELF files are bound at start with a
# read-only relocation table; the executable calls the stack protector's failure handler and
# fortified libc functions.
echo "== hardening ($readelf)"
hardening_failed=0
check_elf() {
  local file=$1 name=${1#"$stage"/pkg} what dynamic headers imports
  shift
  # Whole outputs first: grep -q in a pipe may end readelf early (SIGPIPE, and pipefail).
  dynamic=$("$readelf" -dW "$file")
  headers=$("$readelf" -lW "$file")
  imports=$("$readelf" --dyn-syms -W "$file" | grep -E ' UND ' | grep -oE '\b__(stack_chk_fail|[a-z0-9_]+_chk)\b' | sort -u || true)
  for what in "$@"; do
    case $what in
      bindnow) grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" ;;
      relro) grep -q 'GNU_RELRO' <<<"$headers" ;;
      stackprotector) grep -qx '__stack_chk_fail' <<<"$imports" ;;
      fortify) grep -vx '__stack_chk_fail' <<<"$imports" | grep -q . ;;
    esac || { echo "package: $name lacks $what" >&2; hardening_failed=1; continue; }
    echo "$name: $what"
  done
  if [[ " $* " == *" fortify "* ]]; then
    echo "$name: fortified calls: $(grep -vx '__stack_chk_fail' <<<"$imports" | xargs || true)"
  fi
}
check_elf "$exe" bindnow relro stackprotector fortify
check_elf "$(ls "$libdir"/libhalvo-impl.so.*.*)" bindnow relro
[ $hardening_failed -eq 0 ] || { echo "package: the hardening check failed" >&2; exit 1; }

# Every declared dependency must be installable here (dry run, nothing is installed).
apt-get install --simulate -qq "$deb" >"$stage/apt.log" 2>&1 || { cat "$stage/apt.log" >&2; exit 1; }
echo "apt resolves the package's dependencies"
echo "package: $deb"
