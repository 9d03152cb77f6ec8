"""Makes the sources of the flat-conversion tests and checks what kff wrote
of them, each file read by a reader that is not the library behind the
writer: Pillow for PNG, GIF and Targa, tifffile for TIFF, psd-tools for PSD,
ffmpeg's own JPEG 2000 decoder, a plain reader of the portable maps, netpbm
for CompuServe pictures and ImageMagick for Scitex CT.

  flat_check.py make DIR
  flat_check.py check SOURCE OUTPUT KIND...   one line "ok" or what differs
"""
import subprocess
import sys

import numpy as np
from PIL import Image


def make(d):
    y, x = np.mgrid[0:17, 0:29]
    rgb = np.stack([x * 8, y * 15, (x * y) % 256], -1).astype(np.uint8)
    alpha = ((x * 9 + y * 3) % 256).astype(np.uint8)
    alpha[0, :4] = 0
    alpha[1, :4] = 255
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(d + "/rgba.png")
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(d + "/rgba.tif")
    Image.fromarray(np.dstack([rgb, alpha]), "RGBA").save(d + "/rgba.tga")
    Image.fromarray(np.stack([rgb[..., 0], alpha], -1), "LA").save(d + "/la.png")
    Image.fromarray(rgb, "RGB").save(d + "/colour.png")
    Image.fromarray(rgb[..., 1], "L").save(d + "/grey.png")
    # Twelve colours, index 3 transparent.
    indices = ((x // 3 + y // 4) % 12).astype(np.uint8)
    palette = [c for i in range(12) for c in (i * 20, 255 - i * 21, (i * 67) % 256)]
    for name in ("trans.gif", "trans.png"):
        im = Image.fromarray(indices, "P")
        im.putpalette(palette)
        im.save(d + "/" + name, transparency=3)
    import tifffile
    deep = np.stack([x * 2000 + 7, y * 3000 + 1, (x * y * 97) % 65536], -1).astype(np.uint16)
    tifffile.imwrite(d + "/deep.tif", deep, photometric="rgb")
    tifffile.imwrite(d + "/deepgrey.tif", deep[..., 0].copy(), photometric="minisblack")
    page = np.zeros((192, 256), np.uint8)
    yy, xx = np.mgrid[0:192, 0:256]
    page[(xx - 128) ** 2 + (yy - 96) ** 2 < 60 ** 2] = 255
    Image.fromarray(page, "L").convert("1").save(d + "/bilevel.png")


def pnm(path):
    data = open(path, "rb").read()
    fields, at = [], 2
    want = 3 if data[:2] in (b"P5", b"P6") else 2
    while len(fields) < want:
        while data[at:at + 1].isspace() or data[at:at + 1] == b"#":
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(int(data[start:at]))
    at += 1
    w, h = fields[0], fields[1]
    if data[:2] == b"P4":
        rows = np.frombuffer(data[at:], np.uint8)[: (w + 7) // 8 * h].reshape(h, -1)
        return data[:2].decode(), (np.unpackbits(rows, axis=1)[:, :w] == 0).astype(np.uint8) * 255
    channels = 3 if data[:2] == b"P6" else 1
    dtype = np.dtype(">u2") if fields[2] > 255 else np.uint8
    a = np.frombuffer(data[at:], dtype)[: w * h * channels].reshape(h, w, channels)
    return data[:2].decode(), a.astype(np.uint16 if fields[2] > 255 else np.uint8).squeeze()


def jp2(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height,pix_fmt", "-of",
                            "default=nw=1", path], capture_output=True, text=True).stdout
    info = dict(line.split("=") for line in probe.split())
    fmt = info["pix_fmt"]
    kinds = {"gray": (1, np.uint8), "ya8": (2, np.uint8), "rgb24": (3, np.uint8), "rgba": (4, np.uint8),
             "gray16le": (1, np.uint16), "rgb48le": (3, np.uint16), "rgba64le": (4, np.uint16)}
    channels, dtype = kinds[fmt]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", fmt, "-"],
                         capture_output=True).stdout
    return np.frombuffer(raw, dtype).reshape(int(info["height"]), int(info["width"]), channels).squeeze()


def read(path):
    """The samples of a file: (h, w) or (h, w, channels), alpha last."""
    ext = path.rsplit(".", 1)[-1]
    if ext == "tif":
        import tifffile
        return tifffile.imread(path)
    if ext == "psd":
        # The one layer on its canvas: a composite would blend partial alpha with a backdrop.
        from psd_tools import PSDImage
        psd = PSDImage.open(path)
        canvas = Image.new("RGBA", psd.size, (0, 0, 0, 0))
        layer = psd[0]
        canvas.paste(layer.topil().convert("RGBA"), (layer.left, layer.top))
        return np.array(canvas)
    if ext in ("pbm", "pgm", "ppm"):
        return pnm(path)[1]
    if ext == "jp2":
        return jp2(path)
    if ext == "rle":
        pbm = path + ".pbm"
        with open(pbm, "wb") as out:
            subprocess.run(["cistopbm", path], stdout=out, check=True)
        return pnm(pbm)[1]
    if ext == "sct":
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True).stdout
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True).stdout.split()
        return np.frombuffer(raw, np.uint8).reshape(int(size[1]), int(size[0]), 3)
    im = Image.open(path)
    if im.mode == "1":
        return np.array(im.convert("L"))
    if im.mode in ("P", "PA") or "transparency" in im.info:
        return np.array(im.convert("RGBA"))
    return np.array(im)


def rgba(a):
    a = np.asarray(a)
    if a.ndim == 2:
        a = a[..., None]
    if a.shape[2] == 1:
        a = np.concatenate([a, a, a], 2)
    if a.shape[2] == 2:
        a = np.concatenate([a[..., :1]] * 3 + [a[..., 1:]], 2)
    if a.shape[2] == 3:
        a = np.concatenate([a, np.full(a.shape[:2] + (1,), 255, a.dtype)], 2)
    return a


def luma(src):
    a = rgba(read(src)).astype(np.uint32)
    return ((77 * a[..., 0] + 151 * a[..., 1] + 28 * a[..., 2]) >> 8).astype(np.uint8)


def check(src, out, kind):
    got = read(out)
    if kind == "rgba":
        # The colours of clear pixels are nobody's.
        want, have = rgba(read(src)), rgba(got)
        if want.shape != have.shape:
            return "shape %s, not %s" % (have.shape, want.shape)
        seen = want[..., 3] > 0
        if not (want[..., 3] == have[..., 3]).all():
            return "alpha differs"
        if not (want[seen] == have[seen]).all():
            return "colours differ"
        return "ok"
    if kind == "clear-or-opaque":
        want, have = rgba(read(src)), rgba(got)
        clear = want[..., 3] < 128
        if not ((have[..., 3] == 0) == clear).all() or not (have[..., 3][~clear] == 255).all():
            return "alpha not the source's at half"
        return "ok" if (want[~clear][:, :3] == have[~clear][:, :3]).all() else "opaque colours differ"
    if kind == "samples":
        want = read(src)
        if got.dtype != want.dtype or got.shape != want.shape:
            return "%s %s, not %s %s" % (got.dtype, got.shape, want.dtype, want.shape)
        return "ok" if (got == want).all() else "samples differ"
    if kind in ("P4", "P5", "P6"):
        magic = pnm(out)[0]
        if magic != kind:
            return "a %s file" % magic
        if kind == "P4":
            return "ok" if (got == np.where(luma(src) >= 128, 255, 0)).all() else "not the grey levels at half"
        if kind == "P5":
            return "ok" if (got == luma(src)).all() else "not the grey levels"
        want = rgba(read(src))[..., :3]
        return "ok" if got.shape == want.shape and (got == want).all() else "not the grey levels as colours"
    if kind == "pixels":
        want = rgba(read(src))[..., :3]
        have = rgba(got)[..., :3]
        return "ok" if want.shape == have.shape and (want == have).all() else "pixels differ"
    return "unknown check " + kind


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        args = sys.argv[2:]
        for i in range(0, len(args), 3):
            try:
                print(check(args[i], args[i + 1], args[i + 2]))
            except Exception as e:  # a file no reader takes is a failed check
                print("unreadable: %s" % e)
