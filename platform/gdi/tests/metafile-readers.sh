#!/usr/bin/env bash
# The metafiles kept here (the ones Wine records, the ones made byte by byte
# and the fuzz seeds with text) through readers nobody here wrote: libwmf
# (wmf2svg, wmf2gd) and ImageMagick for WMF, LibreOffice for EMF. They draw
# unlike the interface, so only structure is held to: each file is read
# without complaint, its records are the ones its framing gives, and what
# it draws lies inside its picture.
# Exit 77 when none of the readers is installed.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
fixtures="$here/fixtures"
wmfs=("$fixtures"/wine-*.wmf "$fixtures"/metafiles/*.wmf "$root"/fuzz/corpus/wmf_play/text-records.wmf)
emfs=("$fixtures"/wine-*.emf "$fixtures"/metafiles/*.emf "$root"/fuzz/corpus/emf_play/text-records.emf)

have() { command -v "$1" >/dev/null 2>&1; }
if ! have wmf2svg && ! have convert && ! have soffice; then
  echo "metafile-readers: no libwmf, ImageMagick or LibreOffice; nothing checked" >&2
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "metafile-readers: $*" >&2
  status=1
}

# What the framing gives: kind, record count (the end record left out),
# and the picture's size in pixels at 96 dpi (placeable box or EMF frame;
# 0 0 for a plain WMF, whose size only its window records tell).
frame() {
  python3 - "$1" <<'PY'
import struct, sys
b = open(sys.argv[1], "rb").read()
if b[:4] == b"\x01\x00\x00\x00":
    at, n = 0, 0
    while at + 8 <= len(b):
        t, size = struct.unpack_from("<II", b, at)
        if size < 8: break
        n += t != 14
        at += size
    l, t, r, bo = struct.unpack_from("<4i", b, 24)
    print("emf", n, round((r - l) / 2540 * 96), round((bo - t) / 2540 * 96))
else:
    skip, w, h = 0, 0, 0
    if b[:4] == b"\xd7\xcd\xc6\x9a":
        l, t, r, bo, inch = struct.unpack_from("<4hH", b, 6)
        skip, w, h = 22, round((r - l) * 96 / inch), round((bo - t) * 96 / inch)
    at, n = skip + 2 * struct.unpack_from("<H", b, skip + 2)[0], 0
    while at + 6 <= len(b):
        size, function = struct.unpack_from("<IH", b, at)
        if function == 0 or size < 3: break
        n += 1
        at += 2 * size
    print("wmf", n, w, h)
PY
}

# A reader's size of the picture: for a placeable file its box's shape
# (readers choose their own units), within 2 %; for a plain one what it
# draws lies in the 200 x 150 pixels these files are drawn on, a pixel over
# for inclusive edges. The fuzz seed's bounds are left alone (-1): libwmf
# guesses the extent of text.
within() {
  local name="$1" w="$2" h="$3" pw="$4" ph="$5"
  if [ "$pw" -lt 0 ]; then
    return
  elif [ "$w" -le 0 ] || [ "$h" -le 0 ]; then
    fail "$name: nothing drawn"
  elif [ "$pw" -gt 0 ]; then
    python3 -c 'import sys; w, h, pw, ph = map(float, sys.argv[1:]); sys.exit(abs(w * ph / (h * pw) - 1) > 0.02)' \
      "$w" "$h" "$pw" "$ph" || fail "$name: $w x $h drawn, not the shape of its box of $pw x $ph"
  elif [ "$w" -gt 201 ] || [ "$h" -gt 151 ]; then
    fail "$name: $w x $h drawn, outside its picture of 200 x 150"
  fi
}

# Files a reader refuses for a fault of their own, with the fault.
declare -A refused=(
  ["wine-shapes.wmf ImageMagick"]="Wine writes the one-bit DIB of its STRETCHDIB record without its table and pixels"
)
expected_refusal() {
  local why="${refused["$1 $2"]:-}"
  [ -n "$why" ] && echo "metafile-readers: $1: $2 refuses it, as it should: $why" >&2
  [ -n "$why" ]
}

for f in "${wmfs[@]}"; do
  name="$(basename "$f")"
  read -r _ records pw ph <<<"$(frame "$f")"
  [[ "$f" == */fuzz/* ]] && pw=-1
  if have wmf2svg; then
    # The diagnostics name every record libwmf reads.
    if ! wmf2svg --wmf-diagnostics -o "$work/$name.svg" "$f" >"$work/$name.log" 2>&1; then
      fail "$name: wmf2svg refused it"
    else
      read -r seen < <(grep -c '^New Record:' "$work/$name.log")
      [ "$seen" = "$records" ] || fail "$name: libwmf read $seen records, the framing gives $records"
      read -r w h < <(sed -n 's/.*<svg width="\([0-9]*\)" height="\([0-9]*\)".*/\1 \2/p' "$work/$name.svg" | head -1)
      within "$name (wmf2svg)" "${w:-0}" "${h:-0}" "$pw" "$ph"
    fi
  fi
  if have wmf2gd; then
    wmf2gd -t png -o "$work/$name.gd.png" "$f" >/dev/null 2>&1 && [ -s "$work/$name.gd.png" ] || fail "$name: wmf2gd refused it"
  fi
  if have convert && have identify; then
    if convert -density 96 "$f" "png:$work/$name.im.png" >"$work/$name.im.log" 2>&1; then
      expected_refusal "$name" ImageMagick && fail "$name: ImageMagick read it after all"
      # A plain file's size ImageMagick guesses from what it draws, in units of its own.
      read -r w h < <(identify -format '%w %h\n' "$work/$name.im.png")
      [ "$pw" -gt 0 ] && within "$name (ImageMagick)" "$w" "$h" "$pw" "$ph"
      true
    elif ! expected_refusal "$name" ImageMagick; then
      fail "$name: ImageMagick refused it: $(head -c 300 "$work/$name.im.log")"
    fi
  fi
done

for f in "${emfs[@]}"; do
  name="$(basename "$f")"
  read -r _ records pw ph <<<"$(frame "$f")"
  # The header's count holds the header and the end record.
  counted="$(python3 -c 'import struct,sys; print(struct.unpack_from("<I", open(sys.argv[1],"rb").read(), 52)[0] - 1)' "$f")"
  # LibreOffice's writer counts one fewer.
  [[ "$name" == libreoffice-* ]] && counted=$((counted + 1))
  [ "$counted" = "$records" ] || fail "$name: its header counts $counted records, the framing gives $records"
done
if have soffice; then
  # One LibreOffice start for all of them, in a profile of its own; the
  # drawing it saves gives the imported picture's box (its SVG export fails
  # on some pictures it imports well).
  mkdir -p "$work/emf"
  for f in "${emfs[@]}"; do cp "$f" "$work/emf/"; done
  if ! timeout 300 soffice -env:UserInstallation="file://$work/profile" --headless --convert-to odg \
      --outdir "$work/emf" "$work"/emf/*.emf >"$work/soffice.log" 2>&1; then
    fail "LibreOffice did not finish: $(head -c 300 "$work/soffice.log")"
  fi
  for f in "${emfs[@]}"; do
    name="$(basename "$f" .emf)"
    odg="$work/emf/$name.odg"
    if [ ! -s "$odg" ]; then
      fail "$name.emf: LibreOffice made nothing of it"
      continue
    fi
    # The picture keeps its frame's size, give or take its rounding to 0.01 mm.
    python3 - "$f" "$odg" <<'PY' || fail "$name.emf: LibreOffice's picture is not its frame"
import re, struct, sys, zipfile
l, t, r, b = struct.unpack_from("<4i", open(sys.argv[1], "rb").read(), 24)
content = zipfile.ZipFile(sys.argv[2]).read("content.xml").decode()
m = re.search(r'<draw:frame[^>]*svg:width="([0-9.]+)cm" svg:height="([0-9.]+)cm"', content)
if not m: sys.exit(1)
w, h = round(float(m.group(1)) * 1000), round(float(m.group(2)) * 1000)
ok = abs(w - (r - l)) <= 3 and abs(h - (b - t)) <= 3
if not ok: print(f"  LibreOffice {w} x {h}, frame {r - l} x {b - t}", file=sys.stderr)
sys.exit(not ok)
PY
  done
fi
[ "$status" = 0 ] && echo "metafile-readers: ${#wmfs[@]} WMF and ${#emfs[@]} EMF files read as framed"
exit $status
