#!/usr/bin/python3
"""Lists the images that the corpus packages install into manifest.tsv.

Each row: the installed path, the package that installed it, and its format
as its first bytes tell (the extension only for Targa, which has no
signature). Formats the library does not read (icons, XPM, WebP ...) are left
out. Run it after a package of scripts/packages.d/corpus.txt changed; the
check fails while the manifest and the installed files disagree, or while a
row of expectations.tsv names a file the manifest does not hold.

    tests/corpus/collect.py           # rewrite manifest.tsv
    tests/corpus/collect.py --check   # exit 1 when it would change

The check compares the packages that are installed; the rows of one that is
not stay as they are, and the check then ends as skipped (77).
"""
import fnmatch
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = os.path.join(HERE, "manifest.tsv")

# Package -> (patterns of installed paths taken, patterns left out). The
# patterns pick the test images and samples; large sets of near-copies
# (theme icons, every size of one icon) are cut to a few.
PACKAGES = {
    "gdk-pixbuf-tests": (["/usr/libexec/installed-tests/gdk-pixbuf/*"], []),
    "libsdl2-image-tests": (["/usr/libexec/installed-tests/SDL2_image/*"], []),
    "golang-1.19-src": (["/usr/share/go-1.19/src/image/*"], []),
    "golang-golang-x-image-dev": (["/usr/share/gocode/src/golang.org/x/image/*testdata/*"], []),
    "python3-skimage": (["/usr/lib/python3/dist-packages/skimage/data/*"], []),
    "imagemagick-6-doc": (["/usr/share/doc/imagemagick-6-common/html/images/*"], []),
    "gimp-data": ([
        "/usr/share/gimp/2.0/gimpressionist/*",
        "/usr/share/gimp/2.0/images/*",
        "/usr/share/gimp/2.0/scripts/images/*",
        "/usr/share/gimp/2.0/icons/Legacy/48x48/apps/*",
        "/usr/share/gimp/2.0/icons/Color/64x64/apps/*",
    ], []),
    "libtk8.6": (["/usr/share/tcltk/tk8.6/images/*"], []),
    "libsixel-examples": (["/usr/share/doc/libsixel-examples/*"], []),
    "checkit-tiff": (["/usr/share/checkit_tiff/*"], []),
    "libpython3.11-testsuite": (["/usr/lib/python3.11/test/imghdrdata/*"], []),
    "afl++-doc": (["/usr/share/doc/afl++-doc/afl/testcases/images/*"], []),
    "python3-glymur": (["/usr/lib/python3/dist-packages/glymur/data/*"], []),
    "davegnukem-datasrc": (["/usr/share/games/davegnukem/src/*"], []),
    "xscavenger": (["/usr/lib/games/xscavenger/*"], []),
    "rockdodger": (["/usr/share/rockdodger/images/*.ilbm"], []),
    "heroes-data": (["/usr/share/games/heroes/pics/*"], []),
    "allegro5-doc": (["/usr/share/doc/allegro5-doc/examples/data/*"], []),
}


def sniff(path, head):
    """The format a file's first bytes name, or None for one not read."""
    if head.startswith(b"\x89PNG\r\n\x1a\n"):
        return "png"
    if head.startswith(b"\xff\xd8\xff"):
        return "jpeg"
    if head[:6] in (b"GIF87a", b"GIF89a"):
        return "gif"
    if head[:2] in (b"BM", b"BA"):
        return "bmp"
    if head[:4] in (b"II*\x00", b"MM\x00*"):
        return "tiff"
    if head[:1] == b"P" and head[1:2] in b"123456" and len(head) > 2 and head[2:3] in b" \t\r\n#":
        return "pnm"
    if head.startswith(b"\x59\xa6\x6a\x95"):
        return "ras"
    if head.startswith(b"8BPS"):
        return "psd"
    if head[:4] == b"FORM" and head[8:12] in (b"ILBM", b"PBM "):
        return "iff"
    if head.startswith(b"\x00\x00\x00\x0cjP  \r\n\x87\n"):
        return "jp2"
    if head.startswith(b"\xff\x4f\xff\x51"):
        return "j2k"
    if len(head) >= 128 and head[0] == 0x0A and head[1] in (0, 2, 3, 4, 5) and head[2] in (0, 1):
        return "pcx"
    if path.lower().endswith(".tga"):
        return "tga"
    return None


SKIPPED = 77


def installed(package):
    """The package's files, or None when it is not installed."""
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    if status.returncode != 0 or "install ok installed" not in status.stdout:
        return None
    out = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    return [p for p in out.stdout.splitlines() if os.path.isfile(p) and not os.path.islink(p)]


def rows(absent):
    """The manifest's rows from the installed packages; the others are added to `absent`."""
    found = []
    for package, (take, leave) in PACKAGES.items():
        paths = installed(package)
        if paths is None:
            absent.append(package)
            continue
        for path in paths:
            if not any(fnmatch.fnmatch(path, p) for p in take) or any(fnmatch.fnmatch(path, p) for p in leave):
                continue
            with open(path, "rb") as f:
                head = f.read(256)
            fmt = sniff(path, head)
            if fmt:
                found.append((path, package, fmt))
    return sorted(found)


def main():
    absent = []
    found = rows(absent)
    if "--check" in sys.argv:
        old = open(MANIFEST).read() if os.path.exists(MANIFEST) else ""
        # An absent package's rows are kept: the check cannot see its files.
        kept = [tuple(row) for row in (line.split("\t") for line in old.splitlines()) if row[1] in absent]
        text = "".join("\t".join(r) + "\n" for r in sorted(found + kept))
        if old != text:
            sys.exit("collect: manifest.tsv does not match the installed packages; run tests/corpus/collect.py")
        listed = {line.split("\t")[0] for line in text.splitlines()}
        for number, line in enumerate(open(os.path.join(HERE, "expectations.tsv")), 1):
            if not line.strip() or line.startswith("#"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4 or not parts[3].strip():
                sys.exit(f"collect: expectations.tsv:{number}: a row is file, check, outcome and a reason")
            if parts[0] not in listed:
                sys.exit(f"collect: expectations.tsv:{number}: {parts[0]} is not in the manifest")
        if absent:
            print(f"collect: skipped: not installed: {' '.join(absent)} (scripts/setup.sh installs them)")
            sys.exit(SKIPPED)
        return
    if absent:
        sys.exit(f"collect: not installed: {' '.join(absent)} (scripts/setup.sh installs them)")
    with open(MANIFEST, "w") as f:
        f.write("".join("\t".join(r) + "\n" for r in found))
    counts = {}
    for _, _, fmt in found:
        counts[fmt] = counts.get(fmt, 0) + 1
    print(" ".join(f"{k}:{v}" for k, v in sorted(counts.items())), f"total:{sum(counts.values())}")


if __name__ == "__main__":
    main()
