#!/usr/bin/env bash
# The installed library serves a host program from a scratch prefix, with the
# source and build trees out of reach. The build is installed into a staging
# prefix and moved elsewhere; the test program's sources are copied beside it
# and built there against the shared library twice (pkg-config, CMake
# package); both programs and the installed tool then run where the source
# and build trees are hidden.
#
# usage: check.sh BUILD_DIR THIS_FOLDER
set -euo pipefail
build="$(realpath "$1")"
here="$(realpath "$2")"
src="$(realpath "$here/../..")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "install check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work/staging" --strip >/dev/null
mv "$work/staging" "$work/prefix"
prefix="$work/prefix"
cp "$here/consumer.cpp" "$here/CMakeLists.txt" "$work/"

# What is installed: the shared library with its soname and no archive, the
# catalogue under share, and the public headers only.
lib="$(ls "$prefix"/lib*/libKelmFileFormats.so.*.*.* 2>/dev/null | head -1)"
[ -n "$lib" ] || fail "no versioned library installed"
libdir="$(dirname "$lib")"
soname="$(objdump -p "$lib" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libKelmFileFormats.so.10" ] || fail "unexpected soname: $soname"
[ -z "$(find "$prefix" -name '*.a')" ] || fail "a static archive is installed"
[ -f "$prefix/share/KelmFileFormats/KelmFileFormatsrc.txt" ] || fail "the text catalogue is not installed"
inc="$prefix/include/KelmFileFormats"
[ -f "$inc/KelmFileFormats.h" ] || fail "no umbrella header"
if grep -rlE '#[[:space:]]*include[[:space:]]*[<"]zlib\.h[>"]' "$inc"; then fail "an installed header includes zlib.h"; fi
# Every installed header is reached from the umbrella header, and it reaches no other.
(cd "$inc" && find . -name '*.h' | sed 's|^\./||' | sort) >"$work/installed.txt"
(cd "$inc" && g++ -std=c++20 -MM -I. KelmFileFormats.h | tr ' \\' '\n\n' | grep '\.h$' | grep -v '^/' | sort -u) \
  >"$work/reached.txt"
diff -u "$work/installed.txt" "$work/reached.txt" >&2 || fail "installed headers differ from what the umbrella header includes"
# Nothing installed points into the source or build tree.
for tree in "$src" "$build"; do
  if grep -rlaF "$tree" "$prefix"; then fail "installed files name $tree"; fi
done

# Everything the headers declare is exported and everything exported is
# declared, and the headers' inline code links against the shared library alone.
python3 "$here/header_exports.py" "$inc" "$inc/KelmFileFormats.h" "$lib" >"$work/exports.txt" || \
  { cat "$work/exports.txt" >&2; fail "the installed headers and the library's exports differ"; }
echo '#include <KelmFileFormats.h>' >"$work/inline.cpp"
g++ -std=c++20 -fPIC -fkeep-inline-functions -I"$inc" -c "$work/inline.cpp" -o "$work/inline.o"
g++ -shared -Wl,--no-undefined "$work/inline.o" -o "$work/libinline.so" -L"$libdir" -lKelmFileFormats -lz || \
  fail "inline code of the headers needs symbols the library does not export"

# The host program, through pkg-config and through the CMake package; it
# includes X11's and the C library's headers before the umbrella header.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++20 "$work/consumer.cpp" -o "$work/by-pkgconfig" $(pkg-config --cflags --libs KelmFileFormats)
cmake -S "$work" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/by-cmake" >/dev/null
for program in "$work/by-pkgconfig" "$work/by-cmake/consumer"; do
  readelf -d "$program" | grep -q 'NEEDED.*\[libKelmFileFormats\.so\.10\]' || fail "$program does not use the shared library"
done

# A PNG from an independent encoder; the BMPs are read back by the same independent side.
/usr/bin/python3 - "$work/in.png" <<'PY'
import sys
from PIL import Image
img = Image.new("RGB", (5, 3))
img.putdata([((x * 53) % 256, (y * 91) % 256, (x * y * 37 + 11) % 256) for y in range(3) for x in range(5)])
img.save(sys.argv[1])
PY

# Run with the source and build trees hidden (a private mount namespace, when
# the system allows one); the catalogue must come from the prefix.
hide=""
if unshare -m --propagation private true 2>/dev/null; then
  hide="mount -t tmpfs none '$src'; case '$build' in '$src'/*) ;; *) mount -t tmpfs none '$build';; esac;"
else
  echo "install check: no mount namespace; running with the trees in place" >&2
fi
run() {
  if [ -n "$hide" ]; then
    unshare -m --propagation private sh -c "$hide exec env -u KFF_LANGUAGE_DIR LD_LIBRARY_PATH='$libdir' \"\$@\"" sh "$@"
  else
    env -u KFF_LANGUAGE_DIR LD_LIBRARY_PATH="$libdir" "$@"
  fi
}
for program in "$work/by-pkgconfig" "$work/by-cmake/consumer"; do
  out="$(run "$program" "$work/in.png" "$work/$(basename "$program").bmp")" || fail "$program failed"
  case "$out" in *png*|*PNG*) ;; *) fail "$program printed no PNG filter text: '$out'" ;; esac
  /usr/bin/python3 - "$work/in.png" "$work/$(basename "$program").bmp" <<'PY' || fail "$program wrote other pixels"
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2])
sys.exit(0 if b.format == "BMP" and b.size == a.size and list(b.convert("RGB").getdata()) == list(a.getdata()) else 1)
PY
done
# The README's example on an empty input: an error, not an abort.
: >"$work/empty.png"
set +e
run "$work/by-cmake/consumer" "$work/empty.png" "$work/empty.bmp" 2>"$work/empty.txt"
status=$?
set -e
[ "$status" -eq 1 ] && grep -q 'error 101' "$work/empty.txt" || \
  fail "the example on an empty input exited $status: $(cat "$work/empty.txt")"

# A JPEG and a PSD from independent encoders and a native document from the
# installed tool, decoded through the umbrella header alone (after X11's and
# the C library's headers) and compared with what Pillow reads.
/usr/bin/python3 - "$work/in.png" "$work/in.jpg" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2], quality=90)
PY
convert "$work/in.png" -compress RLE "$work/in.psd"
run "$prefix/bin/kff" convert "$work/in.png" "$work/in.lmd" || fail "kff convert to the native format failed"
for kind in jpg psd lmd; do
  run "$work/by-pkgconfig" --ppm "$work/in.$kind" "$work/out-$kind.ppm" || fail "the consumer did not decode in.$kind"
  reference="$work/in.$kind"
  [ "$kind" = lmd ] && reference="$work/in.png"
  /usr/bin/python3 - "$reference" "$work/out-$kind.ppm" <<'PY' || fail "the consumer decoded other pixels from in.$kind"
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2])
worst = max(max(abs(p - q) for p, q in zip(x, y)) for x, y in zip(a.getdata(), b.getdata()))
sys.exit(0 if b.size == a.size and worst <= 1 else 1)
PY
done

# Metafiles other programs wrote, made into handles from their bytes and
# rendered by the installed library, then pasted back from its clipboard.
for name in fig2dev-shapes.emf libreoffice-shapes.wmf; do
  cp "$src/platform/gdi/tests/fixtures/metafiles/$name" "$work/$name"
  run "$work/by-pkgconfig" --metafile "$work/$name" 200 150 "$work/$name.ppm" "$work/$name.pasted.ppm" || \
    fail "the consumer did not render $name"
  /usr/bin/python3 - "$work/$name.ppm" "$work/$name.pasted.ppm" <<'PY' || fail "the consumer rendered or pasted $name wrongly"
import sys
from PIL import Image
a = Image.open(sys.argv[1]).convert("RGB")
b = Image.open(sys.argv[2]).convert("RGB")
ink = sum(1 for p in a.getdata() if p != (255, 255, 255))
sys.exit(0 if a.size == (200, 150) and ink > 2000 and list(a.getdata()) == list(b.getdata()) else 1)
PY
done

formats="$(run "$prefix/bin/kff" formats)" || fail "kff formats failed"
grep -qE '^41 +rw +Portable Network Graphics +png$' <<<"$formats" || fail "kff formats printed no PNG row:
$formats"
# A language folder that the environment names comes first.
mkdir "$work/language"
sed 's/Portable Network Graphics/Graphics in another language/' "$prefix/share/KelmFileFormats/KelmFileFormatsrc.txt" \
  >"$work/language/KelmFileFormatsrc.txt"
formats="$(KFF_LANGUAGE_DIR="$work/language" "$prefix/bin/kff" formats)"
grep -qE '^41 +rw +Graphics in another language' <<<"$formats" || \
  fail "kff formats did not take its texts from KFF_LANGUAGE_DIR"
echo "install ok"
