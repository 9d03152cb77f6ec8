"""What psd-tools reads of PSD files, one "key value" line each, in the form
the layered-conversion tests read from every reader: after "file PATH" the
canvas, the palette, the guides, each layer's fields with its pixels and mask
as they lie on the canvas, the stored composite and the extra channels (pixel
lines are FNV-1a digests of the canvas's bytes); after "gimp PATH" the lines
GIMP's batch reader prints of the same file (see layered_gimp.scm). With
--strip PNG, the digests of the layers GIMP pasted into that strip, by the
lines on standard input.
"""
import sys

from psd_tools import PSDImage
from psd_tools.constants import Resource
from PIL import Image

MODES = {0: "bitmap", 1: "grey", 2: "indexed", 3: "rgb", 4: "cmyk"}


def digest(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def on_canvas(size, image, box, fill):
    canvas = Image.new(image.mode, size, fill)
    canvas.paste(image, box[:2])
    return canvas


def rgba_bytes(image):
    # A transparent pixel has no colour.
    out = bytearray()
    for r, g, b, a in image.getdata():
        out += bytes((r, g, b, a)) if a else b"\0\0\0\0"
    return bytes(out)


def settings(layer):
    for key, block in layer.tagged_blocks.items():
        name = key.value.decode("latin-1")
        if name in ("levl", "curv", "brit", "blnc", "hue2", "hue ", "mixr", "nvrt", "thrs", "post"):
            d = block.data
            if isinstance(d, int):
                return name + " " + str(d)
            fields = getattr(type(d), "__attrs_attrs__", ())
            return name + " " + str({a.name: getattr(d, a.name) for a in fields if a.name != "_items"})
    return "-"


# GIMP's layer modes for the blend keys of the tests' documents.
GIMP_MODES = {"norm": 28, "mul ": 30, "scrn": 31, "diff": 32, "dark": 35, "lite": 36}


def layer_digest(size, image, place):
    return digest(rgba_bytes(on_canvas(size, image.convert("RGBA"), place, (0, 0, 0, 0))))


def gimp_view(p):
    """The lines layered_gimp.scm prints, computed from psd-tools' reading."""
    width, height = p.size
    lines = ["size %d %d" % (width, height)]
    grid = p.image_resources.get_data(Resource.GRID_AND_GUIDES_INFO)
    guides = sorted("%d%s" % (at // 32, "v" if d == 0 else "h") for at, d in (grid.data if grid else []))
    lines.append("guides " + " ".join(guides))
    layers = list(p)
    if not layers:
        # GIMP makes one layer of a file without layers.
        merged = p.topil(apply_icc=False)
        return lines + ["layer0.name Background", "layer0.visible 1", "layer0.opacity 100", "layer0.lock 0",
                        "layer0.mode 28", "layer0.mask 0", "layer0.pixels " + layer_digest(p.size, merged, (0, 0))]
    # GIMP takes no adjustment layers.
    layers = [layer for layer in layers if layer.kind in ("pixel", "type")]
    for n, layer in enumerate(reversed(layers)):
        prefix = "layer%d." % n
        lines.append(prefix + "name " + layer.name)
        lines.append(prefix + "visible %d" % (1 if layer.visible else 0))
        lines.append(prefix + "opacity %d" % round(layer.opacity * 100 / 255))
        lines.append(prefix + "lock %d" % (1 if layer._record.flags.transparency_protected else 0))
        lines.append(prefix + "mode %s" % GIMP_MODES.get(layer.blend_mode.value.decode("latin-1"), "?"))
        lines.append(prefix + "mask %d" % (1 if layer.mask is not None else 0))
        if layer.has_pixels():
            lines.append(prefix + "pixels " + layer_digest(p.size, layer.topil(apply_icc=False), layer.bbox[:2]))
    return lines


def describe(path):
    p = PSDImage.open(path)
    width, height = p.size
    print("size %d %d" % (width, height))
    print("mode " + MODES.get(p.color_mode, str(p.color_mode)))
    if p.color_mode == 2:
        data = p._record.color_mode_data.value
        n = len(data) // 3
        entries = ["%02x%02x%02x" % (data[i], data[n + i], data[2 * n + i]) for i in range(n)]
        # Black entries at the end fill the table, whatever the colours in use.
        while len(entries) > 1 and entries[-1] == "000000":
            entries.pop()
        print("palette " + " ".join(entries))
    grid = p.image_resources.get_data(Resource.GRID_AND_GUIDES_INFO)
    if grid is not None and grid.data:
        print("guides " + " ".join("%d%s" % (at // 32, "v" if direction == 0 else "h") for at, direction in grid.data))
    for n, layer in enumerate(p):
        prefix = "layer%d." % n
        print(prefix + "name " + layer.name)
        print(prefix + "kind " + layer.kind)
        print(prefix + "opacity %d" % layer.opacity)
        print(prefix + "blend " + layer.blend_mode.value.decode("latin-1").rstrip())
        print(prefix + "visible %d" % (1 if layer.visible else 0))
        print(prefix + "protected %d" % (1 if layer._record.flags.transparency_protected else 0))
        if layer.has_pixels():
            image = layer.topil(apply_icc=False).convert("RGBA")
            print(prefix + "pixels " + digest(rgba_bytes(on_canvas(p.size, image, layer.bbox, (0, 0, 0, 0)))))
        else:
            print(prefix + "pixels -")
        mask = layer.mask
        if mask is not None and mask.width > 0 and mask.height > 0:
            values = on_canvas(p.size, mask.topil(), mask.bbox, mask.background_color)
            print(prefix + "mask " + digest(values.tobytes()) + (" disabled" if mask.disabled else ""))
        else:
            print(prefix + "mask -")
        print(prefix + "settings " + settings(layer))
    merged = p.topil(apply_icc=False)
    if merged is not None:
        colours = {0: 1, 1: 1, 2: 1, 3: 3, 4: 4}.get(p.color_mode, 3)
        if p.color_mode == 3:
            # The stored colours as they are: psd-tools blanks those its transparency hides.
            merged = Image.merge("RGB", [p.topil(channel=c, apply_icc=False) for c in range(3)])
        print("composite " + digest(merged.convert("RGB").tobytes()))
        names = p.image_resources.get_data(Resource.ALPHA_NAMES_PASCAL) or []
        for k in range(colours, p.channels):
            name = names[k - colours] if k - colours < len(names) else ""
            print("alpha%d %s %s" % (k - colours, name, digest(p.topil(channel=k, apply_icc=False).tobytes())))
    thumbnail = p.image_resources.get_data(Resource.THUMBNAIL_RESOURCE)
    if thumbnail is not None:
        print("thumbnail %d %d" % (thumbnail.width, thumbnail.height))
    print("gimp " + path)
    print("\n".join(gimp_view(p)))


def main():
    if sys.argv[1] == "--strip":
        # Lines "KEY TOP WIDTH HEIGHT": the canvas at row TOP of the strip.
        strip = Image.open(sys.argv[2]).convert("RGBA")
        for line in sys.stdin:
            key, top, width, height = line.split()
            band = strip.crop((0, int(top), int(width), int(top) + int(height)))
            print(key + " " + digest(rgba_bytes(band)))
        return
    for path in sys.argv[1:]:
        print("file " + path)
        describe(path)


main()
