#!/bin/sh
# Decodes every Circuit, Manager, PowerSupply and ThermalMetrics document of a Redfish mockup
# tree with the model family and reports which decode and why the others fail.
#   tools/check_mockups.sh <mockup directory> [build directory with korvan_models built]
set -eu
mockups=${1:?mockup directory}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/default}
ninja -C "$build" korvan_models >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
${CXX:-c++} -std=c++23 -O1 -I"$root/src" "$root/tools/check_mockups.cpp" \
    "$build/src/data/models/libkorvan_models.a" -o "$out/check_mockups"
"$out/check_mockups" "$mockups"
