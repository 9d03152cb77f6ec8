#!/usr/bin/env bash
# Compiles the record layout check for a 32-bit target, where every host-shared
# record must have exactly its specified size and offsets.
# Arguments, when given, are include folders searched before the tree (the
# self-test passes altered copies of headers this way); without them the
# self-test runs too.
set -euo pipefail
cd "$(dirname "$0")/.."
includes=()
for dir in "$@"; do includes+=(-I"$dir"); done
for f in tests/layout/*.cpp; do
  g++ -m32 -std=c++20 -fsyntax-only -Wall -Wextra "${includes[@]}" -I. "$f"
done
echo "layout check (32-bit): ok"
if [ $# -eq 0 ]; then
  scripts/layout-check-selftest.sh
fi
