#!/bin/sh
# Builds the holder fuzz targets with clang (address + undefined sanitizers) and runs them.
#   fuzz/run.sh <acinput|dcoutput|deviceinfo|psuinfo|thermal|all> <seconds per holder>
# Build directory: $KORVAN_FUZZ_BUILD_DIR (default build/fuzz). Corpora and logs stay there.
set -eu
holder=${1:?holder or all}
seconds=${2:?seconds}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KORVAN_FUZZ_BUILD_DIR:-$root/build/fuzz}
cxx=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}

if [ "$holder" = all ]; then
    holders="acinput dcoutput deviceinfo psuinfo thermal"
else
    holders=$holder
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVAN_SANITIZE=address -DKORVAN_BUILD_FUZZ=ON -DKORVAN_BUILD_TESTS=OFF \
    -DKORVAN_BUILD_BENCH=OFF >"$build.configure.log"
targets=""
for h in $holders; do targets="$targets fuzz_$h"; done
# shellcheck disable=SC2086
ninja -C "$build" -j2 $targets

seed_of() {
    case $1 in
        acinput) echo mains.json ;;
        dcoutput) echo branch.json ;;
        deviceinfo) echo manager.json ;;
        psuinfo) echo psu.json ;;
        thermal) echo thermal.json ;;
    esac
}

for h in $holders; do
    corpus=$build/corpus/$h
    seeds=$build/seeds/$h
    mkdir -p "$corpus" "$seeds" "$build/artifacts/$h"
    cp "$root/tests/data/fixtures/$(seed_of "$h")" "$seeds/"
    cp "$root/fuzz/seeds/"*.json "$seeds/" 2>/dev/null || true
    echo "== $h: $seconds s"
    "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len=16384 -close_fd_mask=2 \
        -dict="$root/fuzz/redfish.dict" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$h/" "$corpus" "$seeds" 2>&1 | tee "$build/$h.log" |
        grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)|^stat::|ERROR|SUMMARY|Test unit written' || true
    echo "corpus files: $(ls "$corpus" | wc -l)"
done
