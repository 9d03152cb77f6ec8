"""What Python's codecs make of the code pages, for the render code-page tests.

Usage: CodePageOracle.py MODE CP=CODEC ...  (CODEC "symbol": the symbol mapping)
  decode   every single byte and every lead byte with every trail byte
  encode   every character of the first plane: its bytes, and whether they decode back
  compose  every precomposed character of the page as letter + combining mark, with its bytes
  lower    every byte lower-cased through its character
Lines: "CP KEY:VALUE", bytes and UTF-16 units in upper-case hex.
"""
import sys
import unicodedata

LEADS = {
    932: lambda b: 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC,
    936: lambda b: 0x81 <= b <= 0xFE,
    949: lambda b: 0x81 <= b <= 0xFE,
    950: lambda b: 0x81 <= b <= 0xFE,
    1361: lambda b: 0x84 <= b <= 0xD3 or 0xD8 <= b <= 0xDE or 0xE0 <= b <= 0xF9,
}


def decode(codec, data):
    if codec == "symbol":
        return "".join(chr(b if b < 0x20 else 0xF000 + b) for b in data)
    return data.decode(codec, "replace")


def encode(codec, text):
    if codec == "symbol":
        c = ord(text)
        return bytes([c]) if c < 0x100 else bytes([c - 0xF000]) if 0xF020 <= c <= 0xF0FF else b"?"
    return text.encode(codec, "replace")


def units(text):
    raw = text.encode("utf-16-be")
    return " ".join(raw[i:i + 2].hex().upper() for i in range(0, len(raw), 2))


def main():
    mode = sys.argv[1]
    out = []
    for arg in sys.argv[2:]:
        cp, codec = arg.split("=")
        cp = int(cp)
        lead = LEADS.get(cp, lambda b: False)
        if mode == "decode":
            for b in range(256):
                out.append("%d %02X:%s" % (cp, b, units(decode(codec, bytes([b])))))
            for l in range(256):
                if lead(l):
                    for t in range(256):
                        out.append("%d %02X%02X:%s" % (cp, l, t, units(decode(codec, bytes([l, t])))))
        elif mode == "encode":
            for c in range(0x10000):
                if 0xD800 <= c <= 0xDFFF:
                    continue
                data = encode(codec, chr(c))
                if codec == "symbol":
                    back = c < 0x100 or 0xF020 <= c <= 0xF0FF
                else:
                    back = data != b"?" and decode(codec, data) == chr(c)
                out.append("%d %04X:%s %d" % (cp, c, data.hex().upper(), back))
        elif mode == "compose":
            chars = set()
            for b in range(256):
                if not lead(b):
                    chars.add(decode(codec, bytes([b])))
                else:
                    for t in range(256):
                        chars.add(decode(codec, bytes([b, t])))
            for c in sorted(ch for ch in chars if len(ch) == 1):
                parts = unicodedata.decomposition(c).split()
                if len(parts) == 2 and not parts[0].startswith("<") and unicodedata.combining(chr(int(parts[1], 16))):
                    out.append("%d %s %s:%s" % (cp, parts[0].upper().zfill(4), parts[1].upper().zfill(4),
                                                encode(codec, c).hex().upper()))
        elif mode == "lower":
            for b in range(256):
                lowered = b
                if not lead(b):
                    c = decode(codec, bytes([b]))
                    low = c.lower()
                    if c != "\ufffd" and low != c and len(low) == 1:
                        data = low.encode(codec, "ignore") if codec != "symbol" else b""
                        if len(data) == 1 and not lead(data[0]):
                            lowered = data[0]
                out.append("%d %02X:%02X" % (cp, b, lowered))
    sys.stdout.write("\n".join(out) + "\n")


main()
