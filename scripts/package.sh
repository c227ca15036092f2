#!/usr/bin/env bash
# Builds the Debian package of korvan-client for amd64 (build/pkg) or armhf (build/armhf),
# after checking the systemd unit with systemd-analyze. Installs what the build needs first
# (scripts/setup.sh, for armhf scripts/setup_armhf.sh; root or sudo), so a fresh Debian 12
# machine needs nothing else. Prints the built-in values it built with (the password as a
# fingerprint), the package's control data, its contents and the unit's sandbox exposure;
# checks the package's version (site suffix), its files and their modes, where the password
# is and is not (strings), that the private libraries are found through the executable's
# RUNPATH, the executables' hardening (readelf), lintian (no errors; the warnings left are
# listed) and that apt can resolve the package's dependencies.
#
#   scripts/package.sh [--site <dir>/<site>.cmake] [amd64|armhf]      (default amd64)
#
# --site: a CMake initial-cache file with the site's KORVAN_BASE_URL, KORVAN_USER_NAME,
# KORVAN_TLS_TRUST_FILE and either KORVAN_PASSWORD (built in) or KORVAN_PASSWORD_CREDENTIAL
# (read at start from /etc/korvan-client/<name> on the controller), kept outside the
# repository, for example
#   set(KORVAN_BASE_URL "https://10.1.2.3" CACHE STRING "")
# The build then happens in build/pkg-<site> or build/armhf-<site>, and the package version is
# 1.0.0-1+<site>.<hash>, <site> being the file's name without .cmake (lower case; characters
# other than a-z 0-9 . ~ + become '.') and <hash> 8 hex digits that change with every built-in
# value. Every package build configures its tree afresh, so values from an earlier configure
# (another site's, say) never end up in a package.
#
# Output folder: the build directory above (build/ in the repository). The package lands there
# as korvan-client_<version>_<arch>.deb; its path is the last line printed. A package that
# holds a built-in password is written mode 0600, and its build directory is 0700.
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

# What the build needs (compiler, cmake, the libraries, sdbus-c++ 2); quick when all is there.
if [ "$arch" = armhf ]; then
  bash "$root/scripts/setup_armhf.sh"
else
  bash "$root/scripts/setup.sh"
fi
# What the checks below need besides: lintian, and man, through which systemd-analyze verify
# finds the unit's Documentation= page. As root, or through sudo as the set-up does.
check_tools=()
command -v lintian >/dev/null 2>&1 || check_tools+=(lintian)
command -v man >/dev/null 2>&1 || check_tools+=(man-db)
if [ ${#check_tools[@]} -gt 0 ]; then
  echo "package: installing ${check_tools[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  { "${as_root[@]}" apt-get update -qq && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${check_tools[@]}" >/dev/null; } ||
    { echo "package: could not install ${check_tools[*]}" >&2; exit 1; }
fi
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
password=$(cache_value KORVAN_PASSWORD)
credential=$(cache_value KORVAN_PASSWORD_CREDENTIAL)
echo "== built-in values${site:+ (site $site, $site_file)}"
for name in KORVAN_BASE_URL KORVAN_USER_NAME KORVAN_TLS_TRUST_FILE; do
  printf '%-22s %s\n' "$name" "$(cache_value "$name")"
done
# The password itself is never printed: its fingerprint, the first 8 hex digits of its
# SHA-256, tells which one was built in (printf '%s' "<password>" | sha256sum | cut -c1-8).
if [ -n "$credential" ]; then
  printf '%-22s %s\n' KORVAN_PASSWORD "none built in: the systemd credential '$credential', read at start from /etc/korvan-client/$credential"
else
  printf '%-22s %s\n' KORVAN_PASSWORD "built in, fingerprint $(cache_value KORVAN_PASSWORD_FINGERPRINT)"
  tree_mode=$(stat -c %a "$build")
  echo "the build tree $build holds the password (CMakeCache.txt, the generated configuration" \
    "header, the objects, the executable): mode $tree_mode$([ "$tree_mode" = 700 ] &&
      echo ", its owner's alone" || echo " (the production default, which the repository holds)")"
fi
echo "output folder: $build"

# What the install rules install: the daemon, its logging library, the manual page and the
# changelog, and the record reader (not the tests, which the armhf tree also holds).
targets=(korvan-client korvan-shelves halvo-impl korvan-client-docs)
ninja -C "$build" -j "$jobs" "${targets[@]}"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Install into a scratch root that also holds the system's own units, so that
# systemd-analyze resolves the unit's dependencies and its ExecStart inside that root.
DESTDIR=$stage/root cmake --install "$build" >/dev/null
mkdir -p "$stage/root/usr/lib/systemd/system"
cp -an /lib/systemd/system/. "$stage/root/usr/lib/systemd/system/"
echo "== systemd-analyze verify"
# Documentation=man:korvan-client(8): man looks for the page in the scratch root.
if ! MANPATH=$stage/root/usr/share/man systemd-analyze verify --root="$stage/root" korvan-client.service >"$stage/verify.log" 2>&1 ||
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

package_failed() {
  echo "package: $*" >&2
  exit 1
}

# The version: the project's, revision 1, and for a site build "+<site>"; the changelog's
# latest entry carries the same.
project_version=$(sed -n 's/^project(korvan-client VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
want_version=$project_version-1${site:++$site.$(cache_value KORVAN_SITE_VALUES_HASH)}
version=$(dpkg-deb --field "$deb" Version)
[ "$version" = "$want_version" ] || package_failed "the package's version is $version, not $want_version"
[ "$(basename "$deb")" = "korvan-client_${want_version}_$arch.deb" ] ||
  package_failed "the package file is $(basename "$deb"), not korvan-client_${want_version}_$arch.deb"
echo "version $version"

# Control data: a maintainer with a real address; every description line within 80 columns.
maintainer=$(dpkg-deb --field "$deb" Maintainer)
[[ $maintainer =~ ^[^@\<\>]+\ \<[^@\<\>\ ]+@[^@\<\>\ ]+\.[a-z]+\>$ ]] && [[ $maintainer != *localhost* ]] ||
  package_failed "Maintainer '$maintainer' is not 'Name <address>'"
long_lines=$(dpkg-deb --field "$deb" Description | awk 'length($0) > 80')
[ -z "$long_lines" ] || package_failed "description lines longer than 80 columns: $long_lines"

dpkg-deb --extract "$deb" "$stage/pkg"
libdir=$(ls -d "$stage"/pkg/usr/lib/*-linux-gnu*)
privdir=$libdir/korvan-client
exe=$stage/pkg/usr/bin/korvan-client
multiarch=${libdir##*/}

# Files and modes. The logging library and sdbus-c++ live only in the private directory,
# with no development link; nothing else goes into the public library directory.
listing=$(dpkg-deb --contents "$deb" | awk '{print $1, ($1 ~ /^l/ ? $(NF - 2) : $NF)}')
want_files=(
  "-rwxr-x--- ./usr/bin/korvan-client"
  "-rw-r--r-- ./usr/lib/systemd/system/korvan-client.service"
  "-rw-r--r-- ./usr/lib/sysusers.d/korvan-client.conf"
  "-rw-r--r-- ./usr/share/dbus-1/system.d/$(cache_value KORVAN_BUS_NAME).conf"
  "-rw-r--r-- ./usr/share/man/man8/korvan-client.8.gz"
  "-rwxr-xr-x ./usr/bin/korvan-shelves"
  "-rw-r--r-- ./usr/share/man/man1/korvan-shelves.1.gz"
  "-rw-r--r-- ./usr/share/dbus-1/interfaces/com.tarvos.KyOS.powerequipment.xml"
  "-rw-r--r-- ./usr/share/doc/korvan-client/copyright"
  "-rw-r--r-- ./usr/share/doc/korvan-client/changelog.Debian.gz"
  "-rw-r--r-- ./usr/lib/$multiarch/korvan-client/libhalvo-impl.so.1.0.0"
  "lrwxrwxrwx ./usr/lib/$multiarch/korvan-client/libhalvo-impl.so.1"
)
for entry in "${want_files[@]}"; do
  grep -qxF -e "$entry" <<<"$listing" || package_failed "the package lacks '$entry' (mode, path)"
done
! grep -E " \./usr/lib/$multiarch/[^/]+\$" <<<"$listing" | grep -v " \./usr/lib/$multiarch/korvan-client/\$" ||
  package_failed "files in the public library directory (above); they belong in $multiarch/korvan-client"
! grep -E '\.so$' <<<"$listing" || package_failed "development links (above) in the package"
! grep -E '^-..[sS]|^-.....[sS]|^-.......w' <<<"$listing" ||
  package_failed "setuid, setgid or world-writable files (above) in the package"
[ "$(zcat "$stage/pkg/usr/share/doc/korvan-client/changelog.Debian.gz" | sed -n '1s/^korvan-client (\([^)]*\)).*/\1/p')" = "$version" ] ||
  package_failed "the changelog's latest entry is not for $version"
echo "files, modes and the changelog's version are as they should be"

# Where the password is. Built in, it is in the executable for anyone who can read the
# package (dpkg-deb --fsys-tarfile <deb> | tar -xO ./usr/bin/korvan-client | strings), so the
# package is its owner's alone. With the credential, nothing built here holds a password: not
# the production one, which is the default only without a credential, nor any other.
echo "== the password"
if [ -n "$credential" ]; then
  production=$(sed -n 's/^set(production_password "\([^"]*\)")$/\1/p' "$root/cmake/KorvanPassword.cmake")
  [ -n "$production" ] || package_failed "no production password in cmake/KorvanPassword.cmake to look for"
  [ -z "$password" ] && grep -qxF '#define KORVAN_BUILD_PASSWORD ""' "$build/src/app/include/app/BuildConfig.hpp" ||
    package_failed "a password is built in although the credential '$credential' is set"
  echo "KORVAN_PASSWORD empty in the cache and in the generated configuration header"
  for where in executable package "build tree"; do
    case $where in
      executable) strings -a "$exe" | grep -F -e "$production" >/dev/null ;;
      package) dpkg-deb --fsys-tarfile "$deb" | strings -a | grep -F -e "$production" >/dev/null ;;
      "build tree") grep -rqaF -e "$production" "$build" ;;
    esac && package_failed "the production password is in the $where of a credential build"
    echo "$where: not the production password ($([ "$where" = "build tree" ] && echo grep -r || echo strings))"
  done
  grep -qxF "LoadCredential=$credential:/etc/korvan-client/$credential" \
    "$stage/pkg/usr/lib/systemd/system/korvan-client.service" ||
    package_failed "the unit does not load the credential '$credential'"
  echo "unit: LoadCredential=$credential:/etc/korvan-client/$credential"
else
  # (grep reads all of its input: grep -q could end strings early, which pipefail counts.)
  strings -a "$exe" | grep -F -e "$password" >/dev/null ||
    package_failed "strings does not find the built-in password in the executable"
  dpkg-deb --fsys-tarfile "$deb" | strings -a | grep -F -e "$password" >/dev/null ||
    package_failed "strings does not find the built-in password in the package"
  chmod 0600 "$deb"
  echo "executable and package hold the password (strings finds it): the package is written" \
    "$(stat -c '%a %U:%G' "$deb"), for its owner only; copy it to the controller the same way"
  echo "(the credential keeps the password out of the package: KORVAN_PASSWORD_CREDENTIAL)"
fi

# The unit names the shelf: the host of the base URL.
shelf_host=$(cache_value KORVAN_BASE_URL | sed -E 's|^https://(\[[^]/]*\]\|[^/:?#]+).*|\1|')
description=$(sed -n 's/^Description=//p' "$stage/pkg/usr/lib/systemd/system/korvan-client.service")
[ "$description" = "Rack power shelf monitor for ${shelf_host//%/%%}" ] ||
  package_failed "the unit's Description= is '$description', not naming the shelf $shelf_host"
echo "unit: Description=$description"

# The packaged executable must find every library: the system's, and the logging library and
# the bundled sdbus-c++ in the private directory through its RUNPATH alone.
if [ "$arch" = armhf ]; then
  list=(qemu-arm-static /lib/ld-linux-armhf.so.3 --list)
else
  list=(/lib64/ld-linux-x86-64.so.2 --list)
fi
runpath=$("$readelf" -dW "$exe" | sed -n 's/.*(RUNPATH) *Library runpath: \[\(.*\)\]$/\1/p')
[ "$runpath" = "\$ORIGIN/../lib/$multiarch/korvan-client" ] ||
  package_failed "the executable's RUNPATH is '$runpath', not \$ORIGIN/../lib/$multiarch/korvan-client"
env -u LD_LIBRARY_PATH "${list[@]}" "$exe" >"$stage/ldd.log" 2>&1 || true
if grep -q 'not found' "$stage/ldd.log" ||
  ! grep -q "libsdbus-c++.* => $stage/pkg/usr/bin/\.\./lib/$multiarch/korvan-client/libsdbus-c++" "$stage/ldd.log" ||
  ! grep -q "libhalvo-impl.* => $stage/pkg/usr/bin/\.\./lib/$multiarch/korvan-client/libhalvo-impl" "$stage/ldd.log"; then
  cat "$stage/ldd.log" >&2
  echo "package: the packaged executable does not resolve its libraries" >&2
  exit 1
fi
echo "the packaged executable resolves all its libraries (RUNPATH $runpath)"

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
      fortify) grep -vx '__stack_chk_fail' <<<"$imports" | grep . >/dev/null ;;
    esac || { echo "package: $name lacks $what" >&2; hardening_failed=1; continue; }
    echo "$name: $what"
  done
  if [[ " $* " == *" fortify "* ]]; then
    echo "$name: fortified calls: $(grep -vx '__stack_chk_fail' <<<"$imports" | xargs || true)"
  fi
}
check_elf "$exe" bindnow relro stackprotector fortify
check_elf "$(ls "$privdir"/libhalvo-impl.so.*.*)" bindnow relro
[ $hardening_failed -eq 0 ] || { echo "package: the hardening check failed" >&2; exit 1; }

# lintian: no errors. The warnings left are printed, so that each is seen and answered for.
echo "== lintian"
lintian --tag-display-limit 0 "$deb" >"$stage/lintian.log" 2>&1 || true
cat "$stage/lintian.log"
if grep -q '^E: ' "$stage/lintian.log"; then
  package_failed "lintian reports errors"
fi
echo "lintian: $(grep -c '^E: ' "$stage/lintian.log" || true) errors, $(grep -c '^W: ' "$stage/lintian.log" || true) warnings"

# Every declared dependency must be installable here (dry run, nothing is installed).
apt-get install --simulate -qq "$deb" >"$stage/apt.log" 2>&1 || { cat "$stage/apt.log" >&2; exit 1; }
echo "apt resolves the package's dependencies"
echo "package: $deb"
