#!/usr/bin/env bash
# Installs what the 32-bit ARM (Debian armhf) cross build and its tests under qemu need:
# the cross compiler, qemu-arm-static, the :armhf development packages, and sdbus-c++ 2.1.0
# built for armhf into its own prefix (KORVAN_ARMHF_PREFIX, default /opt/korvan-armhf).
# Runs the native set-up first. Safe to run again: what is installed is left alone.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
# shellcheck source=SCRIPTDIR/setup.sh
source "$here/setup.sh"

ARMHF_PREFIX=${KORVAN_ARMHF_PREFIX:-/opt/korvan-armhf}
ARMHF_TOOLCHAIN=$root/cmake/armhf-toolchain.cmake
HOST_PACKAGES=(crossbuild-essential-armhf qemu-user-static dpkg-dev)
ARMHF_PACKAGES=(
  libc6-dev:armhf libstdc++6:armhf libcurl4-openssl-dev:armhf libsystemd-dev:armhf
  libfmt-dev:armhf libgtest-dev:armhf
)

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

install_armhf_packages() {
  local updated=0 missing
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "setup_armhf: adding the armhf architecture"
    as_root dpkg --add-architecture armhf
    as_root apt-get update -qq
    updated=1
  fi
  mapfile -t missing < <(missing_packages "${HOST_PACKAGES[@]}" "${ARMHF_PACKAGES[@]}")
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup_armhf: installing ${missing[*]}"
  [ $updated -eq 1 ] || as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

armhf_sdbus_installed() {
  local libdir=$ARMHF_PREFIX/lib/pkgconfig:/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig
  [ "$(PKG_CONFIG_LIBDIR=$libdir pkg-config --modversion sdbus-c++ 2>/dev/null || true)" = \
    "$SDBUS_VERSION" ] &&
    [ -e "$ARMHF_PREFIX/lib/libsdbus-c++.so.$SDBUS_VERSION" ]
}

main_armhf() {
  local t0=$SECONDS
  install_packages
  install_armhf_packages
  if armhf_sdbus_installed; then
    echo "setup_armhf: sdbus-c++ $SDBUS_VERSION for armhf already in $ARMHF_PREFIX"
  else
    build_sdbus "$ARMHF_PREFIX" -DCMAKE_TOOLCHAIN_FILE="$ARMHF_TOOLCHAIN" \
      -DKORVAN_ARMHF_PREFIX="$ARMHF_PREFIX" -DBUILD_SHARED_LIBS=ON
  fi
  echo "setup_armhf: done in $((SECONDS - t0)) s"
}

main_armhf "$@"
