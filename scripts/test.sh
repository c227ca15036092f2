#!/usr/bin/env bash
# Sets the machine up if needed, builds one configuration and runs its whole test suite.
# Usage: scripts/test.sh [default|asan|tsan]
set -euo pipefail
preset=${1:-default}
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp}
ctest --test-dir "build/$preset" --output-on-failure -j "$(nproc)" --timeout 300
