#!/usr/bin/env bash
# Cross-builds the project for 32-bit ARM (Debian armhf) in build/armhf and runs its test
# suite under qemu-arm-static (CMAKE_CROSSCOMPILING_EMULATOR; no binfmt registration needed).
# Exits non-zero when the set-up, the build or any test fails.
#
# Child processes that tests start: python3 (the test shelf), dbus-daemon and unshare are host
# programs and run natively from the emulated test. An armhf program, however, can only be
# started through the emulator: without binfmt the kernel refuses it (ENOEXEC). Tests that
# start one do so through KORVAN_TEST_EMULATOR (a compile definition of the test support
# library). A test tree without it cannot run these, and they are left out:
#   DaemonProcessTest.*  start the armhf daemon executable as a process;
#   ClientResolveTest.*  re-runs its own armhf test binary inside a network namespace.
# KORVAN_ARMHF_CTEST_EXCLUDE (a ctest -E regex) overrides the choice; empty runs everything.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/armhf
jobs=${KORVAN_JOBS:-2}
# qemu finds the armhf loader and libraries in the multiarch directories; a QEMU_LD_PREFIX
# would pair them with the cross toolchain's libc instead and break threaded programs.
unset QEMU_LD_PREFIX

step() { printf '== %s (%s)\n' "$1" "$(date +%T)"; }
t0=$SECONDS

step "set-up"
bash "$root/scripts/setup_armhf.sh"
t_setup=$((SECONDS - t0))

step "configure"
# The native build's optimisation (-O2) without debug information: the package strips it
# anyway, and leaving it out saves a third of the cross build's time.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVAN_BUILD_TESTS=ON -DKORVAN_BUILD_BENCH=OFF >/dev/null

step "build"
t1=$SECONDS
ninja -C "$build" -j "$jobs"
t_build=$((SECONDS - t1))

step "tests under $(qemu-arm-static --version | head -n 1)"
t2=$SECONDS
ctest_args=(--test-dir "$build" -j "$jobs" --timeout 600 --output-on-failure --no-tests=error)
if [ -z "${KORVAN_ARMHF_CTEST_EXCLUDE+set}" ]; then
  if grep -q 'KORVAN_TEST_EMULATOR=' "$build/compile_commands.json"; then
    exclude=
  else
    exclude='^(DaemonProcessTest|ClientResolveTest)\.'
  fi
else
  exclude=$KORVAN_ARMHF_CTEST_EXCLUDE
fi
if [ -n "$exclude" ]; then
  echo "left out under qemu: tests matching '$exclude'"
  ctest_args+=(-E "$exclude")
fi
rc=0
ctest "${ctest_args[@]}" || rc=$?
t_test=$((SECONDS - t2))

echo "armhf: set-up ${t_setup} s, build ${t_build} s, tests ${t_test} s, total $((SECONDS - t0)) s"
exit $rc
