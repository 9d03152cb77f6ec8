#!/usr/bin/env bash
# Compiles the record layout check for a 32-bit target, where every host-shared
# record must have exactly its specified size and offsets.
set -euo pipefail
cd "$(dirname "$0")/.."
for f in tests/layout/*.cpp; do
  g++ -m32 -std=c++20 -fsyntax-only -Wall -Wextra -I. "$f"
done
echo "layout check (32-bit): ok"
