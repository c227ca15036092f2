#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: installed packages and an installed sdbus-c++ 2.1.0 are left alone.
set -euo pipefail

SDBUS_VERSION=2.1.0
SDBUS_SHA256=6025e5dc6cddd532ff960d14e68ced5f42a1916b23a73fea6bcb437f06992eaf
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libsystemd-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev googletest dbus-daemon dbus-bin systemd python3 openssl
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

sdbus_installed() {
  [ "$(pkg-config --modversion sdbus-c++ 2>/dev/null || true)" = "$SDBUS_VERSION" ]
}

# Fetches the upstream tarball of the next Debian release's source package through a private
# apt state, so the machine's own package sources stay untouched.
fetch_sdbus_tarball() {
  local work=$1 uri
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources"
  cat >"$work/apt/sources/trixie-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/sources"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
  apt-get "${opts[@]}" update -qq
  (cd "$work" && apt-get "${opts[@]}" source --tar-only -qq sdbus-cpp)
}

build_sdbus() {
  local prefix=${1:-/usr/local} extra=("${@:2}")
  local work
  work=$(mktemp -d)
  fetch_sdbus_tarball "$work"
  local tarball
  tarball=$(ls "$work"/sdbus-cpp_${SDBUS_VERSION}*.orig.tar.* | head -n 1)
  echo "$SDBUS_SHA256  $tarball" | sha256sum -c -
  mkdir "$work/src" && tar -xf "$tarball" -C "$work/src" --strip-components=1
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSDBUSCPP_BUILD_DOCS=OFF -DSDBUSCPP_BUILD_TESTS=OFF \
    -DSDBUSCPP_BUILD_EXAMPLES=OFF -DSDBUSCPP_BUILD_CODEGEN=OFF "${extra[@]}"
  cmake --build "$work/build"
  as_root cmake --install "$work/build"
  as_root ldconfig
  rm -rf "$work"
}

main() {
  install_packages
  if sdbus_installed; then
    echo "setup: sdbus-c++ $SDBUS_VERSION already installed"
  else
    build_sdbus /usr/local
  fi
}

# Sourcing this file only defines the functions (the cross set-up reuses them).
if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  main "$@"
fi
