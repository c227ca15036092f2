#!/usr/bin/env bash
# Checks that the hand-written C++ sources are formatted (.clang-format); the generated models
# are left to their generator. Prints the files that differ and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  apt-get install -y -qq clang-format >/dev/null 2>&1 || {
    echo "check_format: clang-format is missing and could not be installed" >&2
    exit 1
  }
fi
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' | grep -v '^src/data/models/')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -oE '^[^ :]+:[0-9]+:[0-9]+: error' "$report" | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  echo "check_format: run clang-format -i on the files above" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
