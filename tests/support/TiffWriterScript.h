// A Python writer of little-endian TIFF files for the tests' fixtures (DNG
// camera files above all, whose tags no imaging tool writes): ent(tag, type,
// values) makes a directory entry of TIFF type 1, 2, 3, 4, 5 or 10, and
// write_tiff(path, [(entries, strip), ...]) a file of one directory per strip,
// their offsets and sizes added.
#pragma once

namespace kff_test {

inline const char* kTiffWriterPython = R"PY(
import struct
def ent(tag, typ, vals):
    if typ == 2:
        b = vals.encode() + b'\0'; n = len(b)
    elif typ in (5, 10):
        b = b''.join(struct.pack('<II' if typ == 5 else '<ii', *v) for v in vals); n = len(vals)
    else:
        b = struct.pack('<%d%s' % (len(vals), {1: 'B', 3: 'H', 4: 'I'}[typ]), *vals); n = len(vals)
    return (tag, typ, n, b)

def write_tiff(path, ifds):
    out = bytearray(b'II*\0\0\0\0\0')
    prev = 4
    for entries, strip in ifds:
        so = len(out); out += strip
        if len(out) % 2: out += b'\0'
        e = sorted(entries + [ent(273, 4, [so]), ent(279, 4, [len(strip)])])
        ext = {}
        for tag, typ, n, b in e:
            if len(b) > 4:
                ext[tag] = len(out); out += b
                if len(out) % 2: out += b'\0'
        struct.pack_into('<I', out, prev, len(out))
        out += struct.pack('<H', len(e))
        for tag, typ, n, b in e:
            out += struct.pack('<HHI', tag, typ, n)
            out += struct.pack('<I', ext[tag]) if tag in ext else b.ljust(4, b'\0')
        prev = len(out); out += b'\0\0\0\0'
    open(path, 'wb').write(out)
)PY";

}  // namespace kff_test
