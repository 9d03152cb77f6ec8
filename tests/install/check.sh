#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds a host program
# against it twice: through pkg-config and through the CMake package.
set -euo pipefail
build="$1"; src="$2"
work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
lib="$(ls "$work"/prefix/lib*/libKelmFileFormats.so.* 2>/dev/null | head -1)"
[ -n "$lib" ] || { echo "no versioned library installed"; exit 1; }
soname="$(objdump -p "$lib" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libKelmFileFormats.so.10" ] || { echo "unexpected soname: $soname"; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
g++ -std=c++20 "$src/consumer.cpp" -o "$work/by-pkgconfig" $(pkg-config --cflags --libs KelmFileFormats)
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/by-pkgconfig" >/dev/null
cmake -S "$src" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$(dirname "$lib")" "$work/consumer/consumer" >/dev/null
echo "install ok"
