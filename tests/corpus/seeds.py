#!/usr/bin/python3
"""Seeds the fuzz targets with corpus files: a few small files of each format
a target reads, framed as the target takes its input (the byte before or
after the file that picks its path). Made from the installed packages at fuzz
time, so that the tree keeps none of them.

    seeds.py OUTDIR    # OUTDIR/<target>/<name>
"""
import hashlib
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The fuzzers read at most this many bytes.
LARGEST = 65536
PER_FORMAT = 6

PNM = {"P1": 6, "P4": 6, "P2": 5, "P5": 5, "P3": 4, "P6": 4}  # the host's format in imagegear_decode
KIT_FORMAT_INDEX = {"jpeg": 0, "tiff": 1, "gif": 2, "jp2": 3, "j2k": 3, "tga": 7, "pcx": 8, "ras": 9,
                    "bmp": 10, "png": 11, "psd": 13}

# Target -> (formats, framing): "after" appends a 0 byte (the host's answers),
# "before" puts a byte before the file (0 unless a function gives it).
TARGETS = {
    "bmp_decode": (["bmp"], "after"),
    "png_decode": (["png"], "after"),
    "psd_decode": (["psd"], "after"),
    "kit_jpeg_load": (["jpeg"], "after"),
    "flat_jpeg_decode": (["jpeg"], "before"),
    "kit_formats_load": (["gif", "tiff", "tga", "pcx", "pnm", "ras", "jp2", "j2k"], "before"),
    "kit_metadata_read": (["jpeg", "tiff"], "before"),
    "imagegear_decode": (["jpeg", "tiff", "gif", "jp2", "j2k", "pnm", "tga", "pcx", "ras", "bmp", "png", "psd"],
                         "kit"),
    "identify": (["png", "jpeg", "gif", "bmp", "tiff", "psd", "iff", "pcx", "pnm", "ras", "jp2"], "none"),
    "legacy_decode": (["iff"], "legacy"),
}


def picked(manifest, fmt):
    """Up to PER_FORMAT small files of the format, spread over its sizes."""
    files = sorted((os.path.getsize(p), p) for p, _, f in manifest if f == fmt and os.path.exists(p))
    files = [p for size, p in files if 0 < size <= LARGEST - 2]
    if len(files) <= PER_FORMAT:
        return files
    step = len(files) / PER_FORMAT
    return [files[int(i * step)] for i in range(PER_FORMAT)]


def framed(data, fmt, framing):
    if framing == "after":
        return data + b"\0"
    if framing == "before":
        return b"\0" + data
    if framing == "kit":
        index = PNM.get(data[:2].decode("latin-1"), 4) if fmt == "pnm" else KIT_FORMAT_INDEX[fmt]
        return bytes([index]) + data
    if framing == "legacy":
        return b"\1" + data + b"\0"  # the IFF reader
    return data


def main():
    out = sys.argv[1]
    manifest = [line.rstrip("\n").split("\t") for line in open(os.path.join(HERE, "manifest.tsv")) if line.strip()]
    for target, (formats, framing) in TARGETS.items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for fmt in formats:
            for path in picked(manifest, fmt):
                with open(path, "rb") as f:
                    data = framed(f.read(), fmt, framing)
                name = hashlib.sha1(path.encode()).hexdigest()[:16]
                with open(os.path.join(folder, f"corpus-{fmt}-{name}"), "wb") as f:
                    f.write(data)


if __name__ == "__main__":
    main()
