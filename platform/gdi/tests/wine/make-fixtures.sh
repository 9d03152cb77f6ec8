#!/usr/bin/env bash
# Makes the drawing interface's reference fixtures: every *.c here is a small
# 64-bit Windows program, built with mingw-w64 and run headless under Wine in
# a fresh prefix; each writes its outputs into the folder it is given (the
# kept fixtures, which some read, come second; *.bin
# files are kept gzipped).
#   make-fixtures.sh [DIR]   writes into DIR (default: ../fixtures)
#   make-fixtures.sh --check makes them afresh and compares with ../fixtures
# Exit 77 when mingw-w64 or Wine is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fixtures="$here/../fixtures"

check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi

cc="$(command -v x86_64-w64-mingw32-gcc || true)"
wine="$(command -v wine64 || true)"
[ -n "$wine" ] || { [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64; } || true
[ -n "$wine" ] || wine="$(command -v wine || true)"
server="$(command -v wineserver || true)"
[ -n "$server" ] || { [ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64; } || true
if [ -z "$cc" ] || [ -z "$wine" ]; then
  echo "make-fixtures: mingw-w64 or wine missing; nothing made" >&2
  exit 77
fi

work="$(mktemp -d)"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  [ -n "$server" ] && "$server" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$check" = 1 ]; then out="$work/out"; else out="${1:-$fixtures}"; fi
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# Arial, Times New Roman, Courier New and Helvetica resolve to the files
# fontconfig finds here. The first start makes the prefix, which can take a while.
if ! timeout 600 "$wine" regedit "$here/../reference/replacements.reg" >"$work/regedit.log" 2>&1; then
  echo "make-fixtures: the font replacements did not go into the prefix:" >&2
  cat "$work/regedit.log" >&2
  exit 1
fi

for source in "$here"/*.c; do
  name="$(basename "$source" .c)"
  "$cc" -O2 -Wall -Wextra -Werror -I"$here" "$source" -o "$work/$name.exe" -lgdi32 -lmsimg32
  # Each program writes into a folder of its own, so that what it wrote is plain to see.
  mine="$work/$name.out"
  mkdir -p "$mine"
  if ! timeout 600 "$wine" "$work/$name.exe" "Z:${mine//\//\\}" "Z:${fixtures//\//\\}" >"$work/$name.log" 2>&1; then
    echo "make-fixtures: $name failed under Wine:" >&2
    cat "$work/$name.log" >&2
    exit 1
  fi
  # A program Wine could not run as 64-bit exits 0 and writes nothing.
  if [ -z "$(ls -A "$mine")" ]; then
    echo "make-fixtures: $name wrote nothing" >&2
    exit 1
  fi
  mv -f "$mine"/* "$out"/
done
for bin in "$out"/*.bin; do
  [ -e "$bin" ] && gzip -9 -n -f "$bin"
done

if [ "$check" = 1 ]; then
  status=0
  for made in "$out"/*; do
    base="$(basename "$made")"
    kept="$fixtures/$base"
    if [ ! -e "$kept" ]; then
      echo "make-fixtures: $base is not among the kept fixtures" >&2
      status=1
    elif [[ "$base" == *.gz ]]; then
      cmp -s <(gzip -dc "$made") <(gzip -dc "$kept") || { echo "make-fixtures: $base differs from the kept one" >&2; status=1; }
    else
      cmp -s "$made" "$kept" || { echo "make-fixtures: $base differs from the kept one" >&2; diff "$kept" "$made" | head -20 >&2; status=1; }
    fi
  done
  exit $status
fi
echo "make-fixtures: $(ls "$out" | tr '\n' ' ')in $out"
