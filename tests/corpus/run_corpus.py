#!/usr/bin/python3
"""Reads the corpus files as kff reads them, compares each picture with an
independent decoder of its format, writes it to every format that can hold
it and reads those files back with an independent decoder.

Each outcome that is not agreement must have its row in expectations.tsv
(file, check, outcome, reason); a file whose outcome differs from its row,
and a row whose file now agrees, fail the run. A row whose outcome is
"skipped" keeps its file out of the run. Files of a package that is not
installed, and files a peer that is not installed would read, are left out:
the run then ends as skipped (77) when all else agrees.

Outcomes: agree; refused CODE (we refuse what the peer reads); silent on
damage (the peer refuses it, we show it without a warning); pixels, size;
alpha lost / alpha added (the peer shows transparency where we show none,
or the other way; for a written file: the picture has transparency and the
file none, or the other way); alpha (both have it, it differs); no picture CODE (this runner's decoder
could not put our picture in a PAM); crash, hang; for written files also
write refused CODE, unreadable (the peer refuses the file) and depth (16-bit
samples come back as 8 bits).

    run_corpus.py --decoder kff_corpus_decode --stb kff_corpus_stb --work DIR
                  --formats png,gif [--sample N] [--shard K/N] [--no-write]
                  [--summary FILE] [--draft FILE]
"""
import argparse
import importlib.util
import io
import os
import resource
import shutil
import subprocess
import sys
import threading
import time

# A test that cannot run for want of what the set-up installs is skipped, not failed.
SKIPPED = 77
try:
    import numpy as np
    from PIL import Image
except ImportError as e:
    print(f"corpus: skipped: {e} (scripts/setup.sh installs python3-numpy and python3-pil)")
    sys.exit(SKIPPED)

HERE = os.path.dirname(os.path.abspath(__file__))
Image.MAX_IMAGE_PIXELS = None

# A JPEG is compared within this bound: two correct decoders differ by their
# inverse DCT and chroma upsampling, by a few levels on edges and less on
# average. Larger differences are a wrong colour transform, a shifted block or
# a missing scan.
JPEG_MEAN = 1.5
JPEG_MAX = 40
# A lossy JPEG 2000 code stream may round differently in the inverse wavelet.
JP2_MAX = 2
# A picture written as JPEG 2000 (lossy at a quality asked for) keeps at
# least this peak signal-to-noise ratio in its colour, in dB.
WRITE_PSNR = 30
# A JPEG is written with its chroma at half resolution across and down: a
# picture's fine colour detail goes, which no quality brings back, and where
# saturated colours meet, the colour put back overshoots and is clipped, which
# costs the luma too. Small graphics of pure colours keep 25 dB of luma and
# 23 of colour, taken as the mean of each block of this many pixels square
# (a 4:2:0 unit); a wrong colour transform, swapped channels or a shifted
# block keep far less.
CHROMA_BLOCK = 16
SUBSAMPLED_LUMA_PSNR = 24
SUBSAMPLED_CHROMA_PSNR = 20

# The formats each picture is written to, by what it holds: its kind says
# which of these can hold it whole. "lossy" ones are compared within the JPEG bound.
WRITERS = {
    "png": dict(palette=True, grey=True, colour=True, alpha=True, wide=True),
    "tif": dict(palette=True, grey=True, colour=True, alpha=True, wide=True),
    "bmp": dict(palette=True, grey=True, colour=True, alpha=False, wide=False),
    "gif": dict(palette=True, grey=True, colour=False, alpha=False, wide=False, index_alpha=True),
    "jpg": dict(palette=False, grey=True, colour=True, alpha=False, wide=False, lossy=True),
    "ppm": dict(palette=True, grey=False, colour=True, alpha=False, wide=True),
    "pgm": dict(palette=False, grey=True, colour=False, alpha=False, wide=True),
    "tga": dict(palette=True, grey=True, colour=True, alpha=True, wide=False),
    "pcx": dict(palette=True, grey=True, colour=True, alpha=False, wide=False),
    "ras": dict(palette=True, grey=True, colour=True, alpha=False, wide=False),
    "psd": dict(palette=True, grey=True, colour=True, alpha=True, wide=False),
    "jp2": dict(palette=False, grey=True, colour=True, alpha=True, wide=True, lossy=True),
}
# The format a written file is read back as.
WRITTEN_FORMAT = {"tif": "tiff", "jpg": "jpeg", "ppm": "pnm", "pgm": "pnm"}


# ---- Pictures ----------------------------------------------------------------

def read_pam(path):
    """An RGB_ALPHA (or RGB, GRAY, GRAY_ALPHA) PAM or a P5/P6 map as (H, W, 4) uint8/uint16."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = {}
        for line in data[:end].decode().splitlines()[1:-1]:
            if line and not line.startswith("#"):
                key, _, value = line.partition(" ")
                fields[key] = value.strip()
        w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
        body = data[end:]
    else:
        img = Image.open(io.BytesIO(data))
        return to_rgba(img)
    dtype = ">u2" if maxval > 255 else np.uint8
    a = np.frombuffer(body, dtype=dtype, count=w * h * depth).reshape(h, w, depth)
    return expand(a, maxval)


def expand(a, maxval):
    """Samples of any channel count and maxval as 4 channels of 8 or 16 bits."""
    wide = maxval > 255
    a = a.astype(np.uint32)
    full = 65535 if wide else 255
    if maxval not in (255, 65535):
        a = (a * full + maxval // 2) // maxval
    depth = a.shape[2]
    if depth in (1, 2):
        grey = a[:, :, :1]
        alpha = a[:, :, 1:2] if depth == 2 else np.full_like(grey, full)
        a = np.concatenate([grey, grey, grey, alpha], axis=2)
    elif depth == 3:
        a = np.concatenate([a, np.full_like(a[:, :, :1], full)], axis=2)
    return a.astype(np.uint16 if wide else np.uint8)


def to_rgba(img):
    if img.mode in ("I;16", "I;16B", "I;16L", "I"):
        a = np.asarray(img, dtype=np.uint32)
        return expand(a[:, :, None].clip(0, 65535), 65535)
    return np.asarray(img.convert("RGBA"))


def narrow(a):
    return a if a.dtype == np.uint8 else ((a.astype(np.uint32) * 255 + 32767) // 65535).astype(np.uint8)


def opaque(a):
    return bool((a[:, :, 3] == (65535 if a.dtype == np.uint16 else 255)).all())


def luma(a):
    rgb = narrow(a)[:, :, :3].astype(np.float64)
    return rgb @ np.array([0.299, 0.587, 0.114])


def chroma(a):
    rgb = narrow(a)[:, :, :3].astype(np.float64)
    return rgb @ np.array([-0.168736, -0.331264, 0.5]), rgb @ np.array([0.5, -0.418688, -0.081312])


def block_means(plane):
    """Each CHROMA_BLOCK square's mean (smaller at the right and bottom edges)."""
    rows, cols = range(0, plane.shape[0], CHROMA_BLOCK), range(0, plane.shape[1], CHROMA_BLOCK)
    sums = np.add.reduceat(np.add.reduceat(plane, rows, axis=0), cols, axis=1)
    counts = np.add.reduceat(np.add.reduceat(np.ones_like(plane), rows, axis=0), cols, axis=1)
    return sums / counts


def compare(ours, peer, lossy=None):
    """None when the pictures agree, else what differs: size, pixels or
    alpha ("alpha <" when only the peer has transparency, "alpha >" when only ours has)."""
    if ours.shape != peer.shape:
        return "size"
    if ours.dtype != peer.dtype:
        # Compared at 8 bits: a 16-bit side gives its high bytes or its
        # rounded values, whichever rule the 8-bit side reduced it by.
        wide, other = (ours, peer) if ours.dtype == np.uint16 else (peer, ours)
        high = (wide >> 8).astype(np.int64)
        both = np.minimum(np.abs(other.astype(np.int64) - high), np.abs(other.astype(np.int64) - narrow(wide)))
        oa, pa = other[:, :, 3].astype(np.int64), narrow(wide)[:, :, 3].astype(np.int64)
        full = 255
        seen = (oa > 0) | (pa > 0) | (high[:, :, 3] > 0)
        diff = both[:, :, :3][seen]
        adiff = both[:, :, 3]
    else:
        full = 65535 if ours.dtype == np.uint16 else 255
        oa, pa = ours[:, :, 3].astype(np.int64), peer[:, :, 3].astype(np.int64)
        # Colour under full transparency is not seen.
        seen = (oa > 0) | (pa > 0)
        diff = np.abs(ours[:, :, :3].astype(np.int64) - peer[:, :, :3].astype(np.int64))[seen]
        adiff = np.abs(oa - pa)

    def alpha_outcome(limit):
        if adiff.max(initial=0) <= limit:
            return None
        return "alpha <" if opaque(ours) else "alpha >" if opaque(peer) else "alpha"

    def below_psnr(d, eight_bits=False, bound=WRITE_PSNR):
        d8 = d.astype(np.float64) * (1 if eight_bits else 255 / full)
        mse = float((d8 ** 2).mean()) if d8.size else 0.0
        return mse > 0 and 10 * np.log10(255 ** 2 / mse) < bound
    if lossy == "subsampled":
        if below_psnr(luma(ours) - luma(peer), True, SUBSAMPLED_LUMA_PSNR) or any(
                below_psnr(block_means(a) - block_means(b), True, SUBSAMPLED_CHROMA_PSNR)
                for a, b in zip(chroma(ours), chroma(peer))):
            return "pixels"
        return alpha_outcome(0) if opaque(ours) != opaque(peer) else None
    if lossy == "write":
        # A lossy writer codes alpha as lossily as colour; alpha lost or added is still an outcome.
        if below_psnr(diff):
            return "pixels"
        return alpha_outcome(0) if opaque(ours) != opaque(peer) or below_psnr(adiff) else None
    if lossy == "jpeg":
        scale = full / 255
        if diff.size and (diff.mean() > JPEG_MEAN * scale or diff.max() > JPEG_MAX * scale):
            return "pixels"
        return alpha_outcome(0)
    limit = JP2_MAX * full // 255 if lossy == "jp2" else 0
    if diff.size and diff.max() > limit:
        return "pixels"
    return alpha_outcome(limit)


# ---- Independent decoders ----------------------------------------------------

# A peer's address space: the machine is shared, and a peer given a huge
# picture would otherwise take what it finds. A refusal for lack of memory is
# a refusal, which the table then records.
PEER_MEMORY = 3 << 30


class PeerError(Exception):
    pass


def limit_memory():
    resource.setrlimit(resource.RLIMIT_AS, (PEER_MEMORY, PEER_MEMORY))


def run(cmd, stdin=None):
    p = subprocess.run(cmd, input=stdin, capture_output=True, timeout=120, preexec_fn=limit_memory)
    if p.returncode != 0 or not p.stdout:
        raise PeerError(p.stderr.decode(errors="replace").strip().splitlines()[-1:] or ["failed"])
    return p.stdout


def pillow(path, wide=False):
    with Image.open(path) as img:
        img.load()
        return to_rgba(img)


def gif_peer(path, wide=False):
    """A file of the GIF test suite has its expected first frame beside it (its
    .conf names the frame's raw RGBA; no frame: the file must be refused);
    any other GIF goes to Pillow."""
    conf = path[:-4] + ".conf"
    if not os.path.exists(conf):
        return pillow(path)
    fields = {}
    for line in open(conf):
        key, eq, value = line.partition("=")
        if eq:
            fields.setdefault(key.strip(), value.strip())
    if not fields.get("frames"):
        raise PeerError("the suite expects no frame")
    w, h = int(fields["width"]), int(fields["height"])
    raw = open(os.path.join(os.path.dirname(path), fields["pixels"]), "rb").read()
    return np.frombuffer(raw, dtype=np.uint8, count=w * h * 4).reshape(h, w, 4)


def png_colour_key(path):
    """A truecolour PNG's tRNS colour (red, green, blue), else None."""
    with open(path, "rb") as f:
        data = f.read()
    pos, colour_type = 8, None
    while pos + 8 <= len(data):
        length, kind = int.from_bytes(data[pos:pos + 4], "big"), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR" and len(body) >= 10:
            colour_type = body[9]
        elif kind == b"tRNS" and colour_type == 2 and len(body) >= 6:
            return tuple(int.from_bytes(body[i:i + 2], "big") for i in (0, 2, 4))
        elif kind in (b"IDAT", b"IEND"):
            return None
        pos += 12 + length
    return None


def png_peer(path, wide=False):
    # libpng through netpbm: 16-bit samples whole (Pillow keeps 8 of them in
    # colour), and a grey image's transparent level (Pillow drops it below 8 bits).
    a = read_pam_bytes(run(["pngtopam", "-alphapam", path]))
    # pngtopam gives a truecolour picture's colour key no transparency (Pillow
    # and pngcheck name the key, the pixels of that colour stay opaque): the
    # key is applied to its samples here.
    key = png_colour_key(path)
    if key is not None:
        a = a.copy()
        a[(a[:, :, :3] == np.array(key, dtype=a.dtype)).all(axis=2), 3] = 0
    return a


def read_pam_bytes(data):
    tmp = io.BytesIO(data)
    if data[:2] == b"P7":
        end = data.index(b"ENDHDR\n") + 7
        fields = dict(line.split(" ", 1) for line in data[:end].decode().splitlines()[1:-1] if " " in line)
        w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
        dtype = ">u2" if maxval > 255 else np.uint8
        a = np.frombuffer(data[end:], dtype=dtype, count=w * h * depth).reshape(h, w, depth)
        return expand(a, maxval)
    return pnm_bytes(tmp.getvalue())


def pnm_bytes(data):
    """A P5 or P6 map (any maxval) from netpbm."""
    fields, pos = [], 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    w, h, maxval = fields
    depth = 3 if data[:2] == b"P6" else 1
    dtype = ">u2" if maxval > 255 else np.uint8
    a = np.frombuffer(data[pos:], dtype=dtype, count=w * h * depth).reshape(h, w, depth)
    return expand(a, maxval)


def netpbm_pam(path, wide=False):
    return read_pam_bytes(run(["pamtopam"], stdin=open(path, "rb").read()))


def ilbm_peer(path, wide=False):
    return pnm_bytes(run(["ilbmtoppm", path]))


def ffmpeg(path, codec=None, wide=False):
    cmd = ["ffmpeg", "-v", "error", "-nostdin"]
    if codec:
        cmd += ["-c:v", codec]
    if wide:
        # Widened by ffmpeg, 8-bit samples do not come out as v * 257: only a
        # file of more bits is asked for 16.
        probe = ["ffprobe", "-v", "error", "-select_streams", "v:0",
                 "-show_entries", "stream=bits_per_raw_sample,pix_fmt", "-of", "csv=p=0", path]
        fields = run(probe).decode().strip().split(",")
        raw = next((int(f) for f in fields if f.isdigit()), 0)
        wide = raw > 8 or (raw == 0 and any(d in fields[0] for d in ("10", "12", "16", "48", "64")))
    cmd += ["-i", path, "-frames:v", "1", "-f", "image2pipe", "-c:v", "pam",
            "-pix_fmt", "rgba64be" if wide else "rgba", "-"]
    return read_pam_bytes(run(cmd))


def jp2_peer(path, wide=False):
    # ffmpeg's own JPEG 2000 decoder, not the OpenJPEG the kit reads with.
    return ffmpeg(path, "jpeg2000", wide)


def ffmpeg_peer(path, wide=False):
    # ImageMagick takes a 32-bit Sun raster's pad byte for alpha; ffmpeg does not.
    return ffmpeg(path, None, wide)


def psd_peer(path, wide=False):
    """psd-tools' merged image; ImageMagick's where psd-tools refuses the
    file (it refuses the RLE rows of 1-bit documents, which ImageMagick reads
    and Pillow reads inverted)."""
    from psd_tools import PSDImage
    try:
        img = PSDImage.open(path).topil()
    except Exception:
        return read_pam_bytes(run(["/usr/bin/convert", path + "[0]", "-depth", "8", "pam:-"]))
    if img is None:
        raise PeerError("no merged image")
    return to_rgba(img)


def tiff_peer(path, wide=False):
    """tifffile reads the samples without libtiff, the photometric applied
    here; a compression it has no codec for (LZW, JPEG) goes to ffmpeg's own
    TIFF decoder."""
    import tifffile
    try:
        return tifffile_rgba(tifffile, path)
    except PeerError:
        return ffmpeg(path, None, wide)


def tifffile_rgba(tifffile, path):
    try:
        with tifffile.TiffFile(path) as tif:
            page = tif.pages[0]
            a = page.asarray()
            photometric = int(page.photometric)
            extra = list(page.extrasamples) if page.extrasamples else []
            bits = page.bitspersample
            colormap = page.colormap
            planar = int(page.planarconfig)
    except Exception as e:  # a compression it has no codec for, or a damaged file
        raise PeerError(f"tifffile: {e}")
    if a.dtype == np.bool_:
        a = a.astype(np.uint8)
    if a.ndim == 2:
        a = a[:, :, None]
    elif a.ndim == 3 and planar == 2 and a.shape[0] < a.shape[2]:
        a = np.moveaxis(a, 0, 2)
    if a.ndim != 3 or a.dtype.kind not in "ub":
        raise PeerError(f"tifffile: samples {a.dtype} {a.shape}")
    maxval = (1 << bits) - 1
    if photometric == 3:
        cmap = (colormap.T.astype(np.uint32) * 255 + 32767) // 65535
        rgb = cmap[a[:, :, 0].astype(np.int64)]
        return expand(rgb, 255)
    if photometric == 0:
        a = maxval - a.astype(np.int64)
    elif photometric not in (1, 2):
        raise PeerError(f"photometric {photometric}")
    colour = 1 if photometric in (0, 1) else 3
    if bits not in (8, 16) and maxval > 0:
        a = (a.astype(np.uint32) * 255 + maxval // 2) // maxval
        maxval = 255
    samples = a[:, :, :colour]
    if extra and a.shape[2] > colour:
        alpha = a[:, :, colour:colour + 1].astype(np.uint32)
        if extra[0] == 1:  # associated: colour was multiplied by alpha
            nz = np.maximum(alpha, 1)
            samples = np.where(alpha > 0, (samples.astype(np.uint32) * maxval + nz // 2) // nz, 0)
        samples = np.concatenate([samples, alpha], axis=2)
    return expand(samples.astype(np.uint32).clip(0, maxval), maxval)


class Stb:
    """stb_image for JPEG, many files a call: prepare() decodes them to PAMs, get() reads one."""

    def __init__(self, exe, work):
        self.exe, self.work = exe, work
        self.ready = {}

    def prepare(self, paths):
        args = []
        for i, p in enumerate(paths):
            pam = os.path.join(self.work, f"stb{len(self.ready) + i}.pam")
            args += [p, pam]
        failed = {}
        for chunk in range(0, len(args), 400):
            res = subprocess.run([self.exe] + args[chunk:chunk + 400], capture_output=True, text=True,
                                 preexec_fn=limit_memory)
            for line in res.stdout.splitlines():
                parts = line.split("\t")
                if parts[0] == "failed":
                    failed[parts[1]] = parts[2] if len(parts) > 2 else "failed"
        for k in range(0, len(args), 2):
            p, pam = args[k], args[k + 1]
            self.ready[p] = PeerError(failed[p]) if p in failed or not os.path.exists(pam) else pam

    def get(self, path):
        got = self.ready.pop(path, None)
        if got is None:
            self.prepare([path])
            got = self.ready.pop(path)
        if isinstance(got, Exception):
            raise got
        try:
            return read_pam(got)
        finally:
            os.remove(got)


# Format -> (the peer's name, its decoder, the Python modules and programs it
# needs). A format whose peer is not installed is left out of the run, its
# written files too.
FFMPEG = ["ffmpeg", "ffprobe"]
PEERS = {
    "png": ("pngtopam", png_peer, [], ["pngtopam"]),
    "bmp": ("Pillow", pillow, [], []),
    "gif": ("the GIF suite's frames / Pillow", gif_peer, [], []),
    "jpeg": ("stb_image", None, [], []),
    "tiff": ("tifffile / ffmpeg", tiff_peer, ["tifffile"], FFMPEG),
    "tga": ("Pillow", pillow, [], []),
    "pcx": ("Pillow", pillow, [], []),
    "pnm": ("netpbm", netpbm_pam, [], ["pamtopam"]),
    "ras": ("ffmpeg", ffmpeg_peer, [], FFMPEG),
    "psd": ("psd-tools / ImageMagick", psd_peer, ["psd_tools"], ["/usr/bin/convert"]),
    "iff": ("netpbm", ilbm_peer, [], ["ilbmtoppm"]),
    "jp2": ("ffmpeg", jp2_peer, [], FFMPEG),
    "j2k": ("ffmpeg", jp2_peer, [], FFMPEG),
}


def peer_missing(fmt):
    """What the format's peer lacks on this machine, or None."""
    _, _, modules, programs = PEERS[fmt]
    lacking = [m for m in modules if importlib.util.find_spec(m) is None]
    lacking += [p for p in programs if shutil.which(p) is None]
    return ", ".join(lacking) or None


def package_installed(package):
    p = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return p.returncode == 0 and "install ok installed" in p.stdout


def peer_decode(fmt, path, stb, wide=False):
    """The path's picture by the peer of its format, or the PeerError; `wide`
    asks for 16 bits where the peer has a choice."""
    try:
        return stb.get(path) if fmt == "jpeg" else PEERS[fmt][1](path, wide)
    except PeerError as e:
        return e
    except Exception as e:  # the peer refuses the file
        return PeerError(f"{type(e).__name__}: {e}")


# ---- Our side ----------------------------------------------------------------

def run_decoder(exe, jobs, log, timeout):
    """Runs the jobs; each job's lines. A crash or a hang ends that job and the rest go on."""
    results = [None] * len(jobs)
    env = dict(os.environ)
    env.setdefault("KFF_LANGUAGE_DIR", os.path.join(os.path.dirname(os.path.dirname(HERE)), "resources"))
    start = 0
    while start < len(jobs):
        proc = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, env=env, text=True)
        feeder = threading.Thread(target=lambda p=proc, s=start: (p.stdin.write("".join(
            "\t".join(j) + "\n" for j in jobs[s:])), p.stdin.close()))
        feeder.daemon = True
        feeder.start()
        current = None
        last = [time.monotonic()]

        def watchdog(p=proc):
            while p.poll() is None:
                if time.monotonic() - last[0] > timeout:
                    p.kill()
                    return
                time.sleep(0.5)
        threading.Thread(target=watchdog, daemon=True).start()
        hung = False
        for line in proc.stdout:
            last[0] = time.monotonic()
            parts = line.rstrip("\n").split("\t")
            n = start + int(parts[1])
            if parts[0] == "start":
                current = n
                results[n] = {"encoded": {}}
            elif parts[0] == "decoded":
                r = results[n]
                r.update(code=int(parts[2]), warnings=parts[3], width=int(parts[4]), height=int(parts[5]),
                         bpp=int(parts[6]), palette=int(parts[7]), transparency=int(parts[8]), bits=int(parts[9]),
                         channels=int(parts[10]), unwritten=int(parts[11]))
            elif parts[0] == "encoded":
                results[n]["encoded"][parts[2]] = int(parts[3])
            elif parts[0] == "done":
                results[n]["done"] = True
        proc.wait()
        if time.monotonic() - last[0] > timeout:
            hung = True
        if proc.returncode == 0:
            break
        if current is None or results[current].get("done"):
            # Not a file's fault: a leak report at exit, or a failure to start.
            raise SystemExit(f"corpus: the decoder exited with status {proc.returncode} outside a file; "
                             f"see {log.name}")
        results[current]["fault"] = "hang" if hung else "crash"
        start = current + 1
    return results


# ---- The run -----------------------------------------------------------------

def load_table(path):
    rows = {}
    for number, line in enumerate(open(path), 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.rstrip("\n").split("\t")
        if len(parts) != 4 or not parts[3].strip():
            raise SystemExit(f"{path}:{number}: a row is file, check, outcome and a reason")
        rows[(parts[0], parts[1])] = (parts[2], parts[3])
    return rows


def decode_outcome(r, peer):
    """The decode check's outcome: agree, or what disagrees."""
    if r is None:
        return "crash"
    if "fault" in r and "code" not in r:
        return r["fault"]
    if r.get("unwritten"):
        return f"no picture {r['unwritten']}"  # the program failed to put it in a PAM
    ours_failed = r["code"] != 0
    peer_failed = isinstance(peer, Exception)
    if ours_failed and peer_failed:
        return "agree"  # both refuse it
    if ours_failed:
        return f"refused {r['code']}"
    if peer_failed:
        # A damaged file may be shown, with a warning.
        return "agree" if r["warnings"] != "-" else "silent on damage"
    return None  # pixels to compare


def kind_of(r, ours):
    wide = r["bits"] == 16
    alpha = bool((ours[:, :, 3] != (65535 if wide else 255)).any())
    grey = bool((ours[:, :, 0] == ours[:, :, 1]).all() and (ours[:, :, 1] == ours[:, :, 2]).all())
    # Only a transparent index fits a GIF: not a mask, not an alpha channel.
    return dict(palette=r["palette"] > 0 and r["bpp"] <= 8, grey=grey, alpha=alpha, wide=wide,
                index_alpha=alpha and r["palette"] > 0 and r["bpp"] <= 8 and not r["transparency"]
                and not r["channels"])


def writers_for(kind):
    chosen = []
    for ext, can in WRITERS.items():
        if kind["alpha"] and not (can["alpha"] or (kind["index_alpha"] and can.get("index_alpha"))):
            continue
        if kind["wide"] and not can["wide"]:
            continue
        if kind["palette"]:
            if not can["palette"] and not (kind["grey"] and can["grey"]) and not can.get("lossy"):
                continue
        elif kind["grey"]:
            if not can["grey"] and not can["colour"]:
                continue
        elif not can["colour"]:
            continue
        chosen.append(ext)
    return chosen


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--decoder", required=True)
    ap.add_argument("--stb", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--formats", required=True)
    ap.add_argument("--sample", type=int, default=1,
                    help="every Nth file of each format, and every file with a row for its reading")
    ap.add_argument("--shard", default="1/1", help="K/N: the Kth of N equal shares of those files")
    ap.add_argument("--no-write", action="store_true")
    ap.add_argument("--timeout", type=float, default=120)
    ap.add_argument("--summary")
    ap.add_argument("--draft", help="write every outcome that is not agreement here, as rows without a reason")
    args = ap.parse_args()
    began = time.monotonic()
    formats = args.formats.split(",")
    os.makedirs(args.work, exist_ok=True)
    manifest = [line.rstrip("\n").split("\t") for line in open(os.path.join(HERE, "manifest.tsv")) if line.strip()]
    table = load_table(os.path.join(HERE, "expectations.tsv"))
    # A file whose row says "skipped" is not read at all (its reason says why).
    skipped = {key[0] for key, (outcome, _) in table.items() if outcome == "skipped"}
    decode_rows = {key[0] for key in table if key[1] == "decode"}
    files = []
    for fmt in formats:
        group = [row for row in manifest if row[2] == fmt and row[0] not in skipped]
        files += [row for i, row in enumerate(group) if i % args.sample == 0 or row[0] in decode_rows]
    part, parts = (int(n) for n in args.shard.split("/"))
    files = files[part - 1::parts]
    # The share is chosen from the whole manifest, so that a missing package or
    # peer leaves the same files out on every machine and changes no other choice.
    left_out = []
    absent = sorted(pkg for pkg in {pkg for _, pkg, _ in files} if not package_installed(pkg))
    if absent:
        left_out.append(f"packages not installed: {' '.join(absent)}")
    lacking = {fmt: peer_missing(fmt) for fmt in PEERS}
    lacking = {fmt: what for fmt, what in lacking.items() if what}
    for fmt in sorted(set(formats) & set(lacking)):
        left_out.append(f"{fmt} files: the peer lacks {lacking[fmt]}")
    files = [row for row in files if row[1] not in absent and row[2] not in lacking]
    missing = [p for p, _, _ in files if not os.path.exists(p)]
    if missing:
        raise SystemExit(f"corpus: {len(missing)} files of the manifest are not installed by their packages, "
                         f"first {missing[0]} (tests/corpus/collect.py remakes the manifest)")
    if not files and left_out:
        print("corpus: skipped:", "; ".join(left_out))
        sys.exit(SKIPPED)
    log = open(os.path.join(args.work, "decoder.log"), "w")

    # Our decodes, then the peers', one file at a time.
    jobs = [[p, os.path.join(args.work, f"{i}.pam")] for i, (p, _, _) in enumerate(files)]
    ours = run_decoder(args.decoder, jobs, log, args.timeout)
    stb = Stb(args.stb, args.work)
    stb.prepare([p for p, _, f in files if f == "jpeg"])
    outcomes = {}  # (path, check) -> outcome
    kinds = {}  # the files read whole: what their pictures hold
    for i, (path, package, fmt) in enumerate(files):
        r = ours[i]
        wide = bool(r and r.get("bits") == 16)
        # A file over the decode limits is not handed to a peer either: it may need gigabytes.
        peer = PeerError("over the limits") if r and r.get("code") == 602 else peer_decode(fmt, path, stb, wide)
        outcome = decode_outcome(r, peer)
        if r and r.get("code") == 602:
            outcome = "refused 602"
        if outcome is None:
            mine = read_pam(jobs[i][1])
            kinds[i] = kind_of(r, mine)
            outcome = compare(mine, peer, "jpeg" if fmt == "jpeg" else "jp2" if fmt in ("jp2", "j2k") else None)
            outcome = {"alpha <": "alpha lost", "alpha >": "alpha added"}.get(outcome, outcome or "agree")
        outcomes[(path, "decode")] = outcome
        if os.path.exists(jobs[i][1]):
            os.remove(jobs[i][1])
    stb.ready.clear()

    # Each picture read whole, written to every format that holds it, read back.
    not_read_back = set()  # writes whose peer is not installed
    peer_said = {}  # why a peer refused a written file
    if not args.no_write:
        write_jobs, written = [], []
        for i in sorted(kinds):
            outs = [f"{t}={os.path.join(args.work, f'{i}.out.{t}')}" for t in writers_for(kinds[i])]
            write_jobs.append([files[i][0], os.path.join(args.work, f"{i}.pam")] + outs)
            written.append(i)
        results = run_decoder(args.decoder, write_jobs, log, args.timeout)
        for k, i in enumerate(written):
            path, r = files[i][0], results[k]
            targets = writers_for(kinds[i])
            outs = {ext: os.path.join(args.work, f"{i}.out.{ext}") for ext in targets}
            stb.prepare([outs["jpg"]] if "jpg" in outs and r and r["encoded"].get("jpg") == 0 else [])
            mine = read_pam(write_jobs[k][1]) if r and r.get("code") == 0 else None
            for ext in targets:
                if WRITTEN_FORMAT.get(ext, ext) in lacking:
                    not_read_back.add((path, f"write {ext}"))
                    continue
                code = r["encoded"].get(ext) if r else None
                if code is None:
                    outcome = r.get("fault", "crash") if r else "crash"
                elif code != 0:
                    outcome = f"write refused {code}"
                else:
                    back = peer_decode(WRITTEN_FORMAT.get(ext, ext), outs[ext], stb, mine.dtype == np.uint16)
                    if isinstance(back, Exception):
                        outcome = "unreadable"
                        peer_said[(path, f"write {ext}")] = str(back)
                    else:
                        mode = "subsampled" if ext == "jpg" else "write" if WRITERS[ext].get("lossy") else None
                        outcome = compare(mine, back, mode)
                        if outcome is None and mine.dtype == np.uint16 and back.dtype == np.uint8:
                            outcome = "depth"  # 16-bit samples written as 8 bits
                        outcome = {"alpha >": "alpha lost", "alpha <": "alpha added"}.get(outcome, outcome or "agree")
                outcomes[(path, f"write {ext}")] = outcome
                if os.path.exists(outs[ext]):
                    os.remove(outs[ext])
            if os.path.exists(write_jobs[k][1]):
                os.remove(write_jobs[k][1])

    if args.draft:
        with open(args.draft, "w") as f:
            for key, outcome in sorted(outcomes.items()):
                if outcome != "agree":
                    f.write(f"{key[0]}\t{key[1]}\t{outcome}\t\n")

    # Against the table.
    failures = []
    in_run = {p for p, _, _ in files}
    for key, outcome in sorted(outcomes.items()):
        expected = table.get(key)
        if outcome == "agree" and expected:
            failures.append(f"{key[0]}: {key[1]} now agrees: remove its row ({expected[0]}: {expected[1]})")
        elif outcome != "agree" and not expected:
            peer = PEERS[WRITTEN_FORMAT.get(key[1][6:], key[1][6:]) if key[1] != "decode" else
                         next(f for p, _, f in files if p == key[0])][0]
            said = f": {peer_said[key]}" if key in peer_said else ""
            failures.append(f"{key[0]}: {key[1]}: {outcome} (peer {peer}{said}) has no row")
        elif expected and outcome != expected[0]:
            failures.append(f"{key[0]}: {key[1]}: {outcome}, its row says {expected[0]}")
    for key, (outcome, reason) in sorted(table.items()):
        if key[0] in in_run and key not in outcomes and key not in not_read_back:
            failures.append(f"{key[0]}: {key[1]}: its row ({outcome}) matches no check of this run")

    # Counts: files per format, and how many agree on reading.
    lines = []
    for fmt in formats:
        mine = [p for p, _, f in files if f == fmt]
        agree = sum(outcomes[(p, "decode")] == "agree" for p in mine)
        writes = [(k, o) for k, o in outcomes.items() if k[1] != "decode" and k[0] in set(mine)]
        wagree = sum(o == "agree" for _, o in writes)
        lines.append(f"{fmt}\t{len(mine)}\t{agree}\t{len(writes)}\t{wagree}")
    summary = "format\tfiles\tread agrees\twrites\twrite agrees\n" + "\n".join(lines) + "\n"
    print(summary, end="")
    if args.summary:
        open(args.summary, "w").write(summary)
    print(f"corpus: {len(files)} files, {len(outcomes)} checks, {time.monotonic() - began:.0f} s")
    for f in failures:
        print("FAIL", f)
    checks = len(outcomes)
    print(f"{checks - len(failures)} passed, {len(failures)} failed")
    for ext in sorted({k[1][6:] for k in not_read_back}):
        left_out.append(f"files written as {ext}: no peer reads them back")
    if failures:
        sys.exit(1)
    if left_out:
        # What ran agreed; the run is still not whole.
        print("corpus: skipped:", "; ".join(left_out))
        sys.exit(SKIPPED)


if __name__ == "__main__":
    main()
