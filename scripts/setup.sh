#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need on a fresh Debian 12 machine.
# Safe to run again: installed packages and an installed sdbus-c++ 2.1.0 are left alone.
#
# sdbus-c++ 2.1.0 is built from the upstream tarball of the next Debian release's source
# package, fetched from the Debian archive this machine already uses: the first URI of
# /etc/apt/sources.list.d/debian.sources or, where that file is absent, of the first "deb"
# line of /etc/apt/sources.list (security archives are skipped). KORVAN_DEBIAN_MIRROR
# overrides it, for example KORVAN_DEBIAN_MIRROR=http://<mirror>/debian.
set -euo pipefail

SDBUS_VERSION=2.1.0
SDBUS_SHA256=6025e5dc6cddd532ff960d14e68ced5f42a1916b23a73fea6bcb437f06992eaf
PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev libsystemd-dev libfmt-dev nlohmann-json3-dev
  libgtest-dev googletest dbus-daemon dbus-bin systemd python3 openssl
)

setup_fail() {
  echo "setup: $*" >&2
  exit 1
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup: '$*' needs root: run this as root, or install sudo" >&2
    exit 1
  fi
}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq || setup_fail "apt-get update failed; the packages missing are: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" || setup_fail "apt-get could not install: ${missing[*]}"
}

sdbus_installed() {
  [ "$(pkg-config --modversion sdbus-c++ 2>/dev/null || true)" = "$SDBUS_VERSION" ]
}

APT_KEYRING=/usr/share/keyrings/debian-archive-keyring.gpg
DEB822_SOURCES=/etc/apt/sources.list.d/debian.sources
CLASSIC_SOURCES=/etc/apt/sources.list

# The first archive URI of a deb822 sources file: the first stanza of type deb or deb-src
# that is not switched off and is not a security archive.
deb822_mirror() {
  awk '
    function flush() {
      if (uris != "" && types ~ /(^| )deb(-src)?( |$)/ && enabled !~ /^(no|false)$/ &&
          suites !~ /-security/ && uris !~ /debian-security/) {
        split(uris, u, " "); print u[1]; found = 1; exit
      }
      types = uris = suites = enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    { key = tolower($1); sub(/^[^:]*:[ \t]*/, "") }
    key == "types:" { types = $0 } key == "uris:" { uris = $0 }
    key == "suites:" { suites = $0 } key == "enabled:" { enabled = tolower($0) }
    END { if (!found) flush() }
  ' "$1"
}

# The archive URI of the first "deb" line of a classic sources.list ("deb [options] uri suite
# components"), skipping security archives.
classic_mirror() {
  awk '
    $1 != "deb" { next }
    {
      i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      uri = $i; suite = $(i + 1)
      if (uri == "" || suite ~ /-security/ || uri ~ /debian-security/) next
      print uri; exit
    }
  ' "$1"
}

# Prints the Debian archive address to fetch from: KORVAN_DEBIAN_MIRROR, else the deb822
# file, else the classic file (both paths may be given, for tests).
# shellcheck disable=SC2120 # the paths are optional
debian_mirror() {
  local deb822=${1:-$DEB822_SOURCES} classic=${2:-$CLASSIC_SOURCES} uri=
  if [ -n "${KORVAN_DEBIAN_MIRROR:-}" ]; then
    uri=$KORVAN_DEBIAN_MIRROR
  elif [ -f "$deb822" ]; then
    uri=$(deb822_mirror "$deb822")
    [ -n "$uri" ] || setup_fail "no Debian archive URI (URIs: of a deb stanza) in $deb822;" \
      "set KORVAN_DEBIAN_MIRROR=http://<mirror>/debian"
  elif [ -f "$classic" ]; then
    uri=$(classic_mirror "$classic")
    [ -n "$uri" ] || setup_fail "no Debian archive 'deb' line in $classic ($deb822 is absent);" \
      "set KORVAN_DEBIAN_MIRROR=http://<mirror>/debian"
  else
    setup_fail "no apt sources to take the Debian archive address from: neither $deb822 nor" \
      "$classic exists; set KORVAN_DEBIAN_MIRROR=http://<mirror>/debian"
  fi
  [[ $uri =~ ^https?://[^/]+ ]] ||
    setup_fail "the Debian archive address '$uri' is not an http:// or https:// URL" \
      "(set KORVAN_DEBIAN_MIRROR=http://<mirror>/debian)"
  echo "${uri%/}"
}

# Fetches the upstream tarball of the next Debian release's source package through a private
# apt state, so the machine's own package sources stay untouched.
fetch_sdbus_tarball() {
  local work=$1 uri
  uri=$(debian_mirror)
  [ -r "$APT_KEYRING" ] ||
    setup_fail "the Debian archive keyring $APT_KEYRING is missing (package debian-archive-keyring)"
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/sources"
  cat >"$work/apt/sources/trixie-src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: trixie
Components: main
Signed-By: $APT_KEYRING
SRC
  local opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt/sources"
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
  apt-get "${opts[@]}" update -qq --error-on=any ||
    setup_fail "could not read the trixie source index from the Debian archive $uri"
  (cd "$work" && apt-get "${opts[@]}" source --tar-only -qq sdbus-cpp) ||
    setup_fail "could not fetch the sdbus-cpp source tarball (trixie) from $uri"
}

# The scratch directory of an sdbus-c++ build; removed on every exit, also a failed one.
SETUP_WORK=
remove_setup_work() {
  if [ -n "$SETUP_WORK" ]; then
    rm -rf -- "$SETUP_WORK"
    SETUP_WORK=
  fi
}

build_sdbus() {
  local prefix=${1:-/usr/local} extra=("${@:2}")
  local work tarball
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvan-setup.XXXXXX")
  SETUP_WORK=$work
  trap remove_setup_work EXIT
  trap 'remove_setup_work; exit 130' INT
  trap 'remove_setup_work; exit 143' TERM
  fetch_sdbus_tarball "$work"
  tarball=$(ls "$work"/sdbus-cpp_"${SDBUS_VERSION}"*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$tarball" ] || setup_fail "the archive has no sdbus-cpp $SDBUS_VERSION tarball for trixie" \
    "(found: $(cd "$work" && echo sdbus-cpp_*))"
  echo "$SDBUS_SHA256  $tarball" | sha256sum -c --quiet - ||
    setup_fail "$(basename "$tarball") does not have the expected sha256 $SDBUS_SHA256"
  mkdir "$work/src" && tar -xf "$tarball" -C "$work/src" --strip-components=1
  cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DSDBUSCPP_BUILD_DOCS=OFF -DSDBUSCPP_BUILD_TESTS=OFF \
    -DSDBUSCPP_BUILD_EXAMPLES=OFF -DSDBUSCPP_BUILD_CODEGEN=OFF "${extra[@]}" ||
    setup_fail "sdbus-c++ $SDBUS_VERSION did not configure"
  cmake --build "$work/build" || setup_fail "sdbus-c++ $SDBUS_VERSION did not build"
  as_root cmake --install "$work/build"
  as_root ldconfig
  remove_setup_work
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
