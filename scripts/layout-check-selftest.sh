#!/usr/bin/env bash
# Checks the layout check: it passes on an unaltered copy of the callback
# table's header and fails once two of its entries change places.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
header=framework/host/FileRequest.h
copy="$tmp/$header"
mkdir -p "$(dirname "$copy")"
cp "$header" "$copy"

if ! scripts/layout-check.sh "$tmp" >"$tmp/unaltered.log" 2>&1; then
  cat "$tmp/unaltered.log"
  echo "layout self-test: the check fails on an unaltered copy" >&2
  exit 1
fi

# Swap the lines of two entries of the same type.
first=$(grep -n 'X(bool, lpfnWantImage,' "$copy" | cut -d: -f1)
second=$(grep -n 'X(bool, lpfnQueryDecodeFlag,' "$copy" | cut -d: -f1)
if [ -z "$first" ] || [ -z "$second" ]; then
  echo "layout self-test: entries to swap not found in $header" >&2
  exit 1
fi
awk -v i="$first" -v j="$second" \
  'NR == FNR { line[FNR] = $0; next }
   FNR == i { print line[j]; next }
   FNR == j { print line[i]; next }
   { print }' "$header" "$header" >"$copy"
if cmp -s "$header" "$copy"; then
  echo "layout self-test: the swap changed nothing" >&2
  exit 1
fi

if scripts/layout-check.sh "$tmp" >"$tmp/swapped.log" 2>&1; then
  echo "layout self-test: the check passes with lpfnWantImage and lpfnQueryDecodeFlag swapped" >&2
  exit 1
fi
if ! grep -q 'tSFILECALLBACKS.lpfnWantImage' "$tmp/swapped.log"; then
  cat "$tmp/swapped.log"
  echo "layout self-test: the swapped copy failed, but not on the swapped entry" >&2
  exit 1
fi
echo "layout self-test: a swapped callback entry fails the check: ok"
