#!/usr/bin/env bash
# Library code holds a block through CLockedBlock (or an object that keeps its
# record locked for its lifetime); a bare lock and unlock pair leaves the block
# locked when anything between them throws. Fails on a bare call anywhere else.
set -euo pipefail
cd "$(dirname "$0")/.."

# Where a raw call is the point: the memory manager itself, and the objects
# whose lock lives as long as they do (iterators, the memory file, the kit's image).
allowed='^(platform/memory/|pixel/DibIterator\.cpp$|framework/files/QFileMemory\.cpp$|platform/imagingkit/KitImage\.cpp$)'

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files --cached --others --exclude-standard; }
else
  list() { find . -type f | sed 's|^\./||'; }
fi

# Tests, fuzz targets and benchmarks play the host, which locks as hosts do.
found=$(list | grep -E '\.(cpp|h)$' | grep -Ev '(^|/)tests/|^fuzz/|^bench/' | grep -Ev "$allowed" |
  while IFS= read -r file; do
    [ -f "$file" ] || continue
    grep -nE '_QMM_Global(Lock|Unlock)[[:space:]]*\(' "$file" | sed "s|^|$file:|" || true
  done)
if [ -n "$found" ]; then
  echo "Lock check: bare locks outside the owning block:" >&2
  echo "$found" >&2
  exit 1
fi
echo "Lock check: ok"
