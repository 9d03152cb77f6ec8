// Layered documents through `kff convert`: for each source (native documents
// made here, the PSDs GIMP writes, and what kff writes of them) and each
// target format, what the target's readers find is what the source holds:
// psd-tools and GIMP read the PSDs, the native reader the native documents,
// Pillow the flat files; where the target has no place for something, kff
// says what it left out and exits with 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/host/ChannelRecords.h"
#include "imagegear/ImageGearCodecScope.h"
#include "interchange/psd/psdr.h"
#include "interchange/psd/psdw.h"
#include "native/lmdcomposite.h"
#include "native/tests/LmdTestSupport.h"
#include "pixel/LmdTileImage.h"
#include "pixel/tests/TileImageSupport.h"
#include "tests/support/Tools.h"
#include "tools/kff/tests/KffRun.h"

using namespace lmd_test;

namespace {

// "key value" lines of one reader, by key.
using Summary = std::map<std::string, std::string>;

// The key ends at the first blank, so "size 24 16" gives "size" with "24 16". A line without a
// blank becomes a key with an empty value. Blanks at the end of a value are dropped, which
// LibrarySummary matches by trimming its blend keys, and a key that comes twice keeps its last
// value.
Summary ParseLines(const std::string& text) {
    Summary s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        s[line.substr(0, space)] = value;
    }
    return s;
}

// Single quotes keep the shell from reading anything inside the path; this holds for paths that
// contain no single quote themselves.
std::string Q(const std::string& path) { return "'" + path + "'"; }

std::string Fixture(const std::string& name) { return std::string(KFF_SOURCE_DIR) + "/tools/kff/tests/fixtures/" + name; }

std::string Script(const std::string& name) { return std::string(KFF_SOURCE_DIR) + "/tools/kff/tests/" + name; }

// The lines of one run of a reader over several files, by "MARK PATH" heading.
std::map<std::string, Summary> ReadByFile(const std::string& output) {
    // A heading opens a section, and the lines after it are gathered there until the next heading.
    // Lines before the first heading land under the empty key, so messages a tool prints at its
    // start do no harm to a file's section. A heading with no lines after it leaves no entry,
    // which the tests see as a file that was not read.
    std::map<std::string, Summary> reads;
    std::string current;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("file ", 0) == 0 || line.rfind("gimp ", 0) == 0) {
            current = line;
            continue;
        }
        const Summary one = ParseLines(line);
        // insert() leaves a key that is already there alone, so within one section the first value
        // of a repeated key stays.
        reads[current].insert(one.begin(), one.end());
    }
    return reads;
}

// Each path gets a blank in front, so the list can be appended directly to a command.
std::string Quoted(const std::vector<std::string>& files) {
    std::string list;
    for (const std::string& f : files) list += " " + Q(f);
    return list;
}

// psd-tools' reading of the PSDs: "file PATH" its own lines, "gimp PATH" the lines GIMP should print.
std::map<std::string, Summary> PsdToolsReads(const std::vector<std::string>& files) {
    // Standard error is merged into the output, so it is parsed along with the readings.
    return ReadByFile(kff_test::RunToolCapture(std::string(kff_test::kPython) + " " + Q(Script("psd_summary.py")) +
                                               Quoted(files) + " 2>&1"));
}

// The shell's own lookup tells whether the program is on the path; its status is 0 when it is
// found.
bool HaveGimp() { return kff_test::RunTool("command -v gimp >/dev/null 2>&1") == 0; }

// GIMP's batch reading of the files (one start for all), by "gimp PATH"; the
// layers it pasted into its strip become the digests psd-tools' lines give.
std::map<std::string, Summary> GimpReads(const std::vector<std::string>& files) {
    // The Scheme script is fed to GIMP on standard input with two definitions put in front of it:
    // where to save the strip and which files to read. The strip, the script and the list of bands
    // all live in this directory, so the digests must be taken before the function returns.
    kff_test::CTempDir dir;
    const std::string strip = dir.File("strip.png");
    std::string prelude = "(define kff-strip \"" + strip + "\")\n(define kff-files (list";
    for (const std::string& f : files) prelude += " \"" + f + "\"";
    const std::string script = dir.File("read.scm");
    const Bytes scm = kff_test::ReadBytes(Script("layered_gimp.scm"));
    const std::string text = prelude + "))\n" + std::string(scm.begin(), scm.end());
    kff_test::WriteBytes(script, Bytes(text.begin(), text.end()));
    // HOME points at the temporary directory, which keeps the run apart from the user's own home.
    // Of the output, sed passes on what follows the "kff| " mark: a "file PATH" line becomes "gimp
    // PATH", the heading ReadByFile looks for, and other marked lines lose the mark. A rewritten
    // heading no longer holds the mark, so the second expression does not print it again.
    std::map<std::string, Summary> reads = ReadByFile(kff_test::RunToolCapture(
        "HOME=" + Q(dir.Path()) + " gimp -i -d -f -b - < " + Q(script) +
        " 2>&1 | sed -n 's/.*kff| file /gimp /p; s/.*kff| //p'"));
    // One line for each layer's pixels: the path without its "gimp " (5 characters), a bar, the
    // key, then the value GIMP printed. "gimp /t/a.psd" with "layer0.pixels" becomes
    // "/t/a.psd|layer0.pixels ...". The answer is split at its first blank and its first bar, so a
    // path must hold neither.
    std::string bands;
    for (const auto& [file, lines] : reads)
        for (const auto& [key, value] : lines)
            if (key.find(".pixels") != std::string::npos) bands += file.substr(5) + "|" + key + " " + value + "\n";
    const std::string list = dir.File("bands.txt");
    kff_test::WriteBytes(list, Bytes(bands.begin(), bands.end()));
    const Summary digests = ParseLines(kff_test::RunToolCapture(std::string(kff_test::kPython) + " " +
                                                                Q(Script("psd_summary.py")) + " --strip " + Q(strip) +
                                                                " < " + Q(list)));
    // The key comes back as it was sent; the part before the bar finds the file's section again
    // and the digest replaces the value that described the place in the strip.
    for (const auto& [key, digest] : digests) {
        const size_t bar = key.find('|');
        reads["gimp " + key.substr(0, bar)][key.substr(bar + 1)] = digest;
    }
    return reads;
}

// ---- The library's readers as a plain host uses them --------------------------

std::string Digest(const Bytes& bytes) {
    // This is 64-bit FNV-1a: xor first, then multiply, with the product wrapping at 64 bits. The
    // Python digest in PillowReads does the same sums and masks to 64 bits by hand; the two must
    // change together or no picture will compare equal. No bytes at all give the start value,
    // "cbf29ce484222325".
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The bytes of an RGBQUAD lie blue first, but the text is red, green, blue: the bytes 0, 0, 255, 0
// give "ff0000".
std::string Hex(const RGBQUAD& q) {
    char text[7];
    std::snprintf(text, sizeof text, "%02x%02x%02x", q.rgbRed, q.rgbGreen, q.rgbBlue);
    return text;
}

// The image (its palette put in from `palette` for index pixels) and its
// transparency placed at `at` on a canvas of RGBA bytes; a transparent pixel has no colour.
Bytes CanvasRgba(const CRowIterator& image, const CRowIterator* transparency, const RECT& at, int width, int height,
                 const std::vector<RGBQUAD>& palette) {
    // The canvas starts as zeros, transparent black, so whatever the image does not cover reads
    // the same whatever its rectangle was.
    Bytes canvas(size_t(width) * height * 4, 0);
    CRowIterator view, alpha;
    EXPECT_EQ(view.ShareStorage(image), eErrNone);
    // Index pixels have no colours of their own, so the palette goes in before the rows are asked
    // for as RGBA.
    if (CPixelFormat(view.m_eAccessFormat).IsIndexed() && !palette.empty())
        view.SetPalette(palette.data(), int(palette.size()));
    EXPECT_EQ(view.SetAccessPixelFormat(ePixelRGBA32, eAccessRead), eErrNone);
    if (transparency && transparency->HasStorage()) {
        EXPECT_EQ(alpha.ShareStorage(*transparency), eErrNone);
        EXPECT_EQ(alpha.SetAccessPixelFormat(ePixelGrey8, eAccessRead), eErrNone);
    }
    for (int y = 0; y < view.GetHeight(); ++y) {
        // Without a transparency the mask row is null, and the pixel's own alpha stands alone
        // below. With one, it is read at the same x and y as the image, so it must be at least as
        // large.
        CLockedConstRow row(&view, y);
        CLockedConstRow mask(alpha.HasStorage() ? &alpha : nullptr, y);
        for (int x = 0; x < view.GetWidth(); ++x) {
            const int cx = at.left + x, cy = at.top + y;
            // A layer may reach over any edge of the canvas; the parts outside are left out
            // instead of being written past the buffer.
            if (cx < 0 || cy < 0 || cx >= width || cy >= height) continue;
            const uint8_t* p = row.m_pRow + 4 * x;
            // The two alphas are multiplied and rounded down: 200 with a mask value of 128 gives
            // 25600 / 255 = 100.
            const uint8_t a = mask.m_pRow ? uint8_t(p[3] * mask.m_pRow[x] / 255) : p[3];
            uint8_t* q = canvas.data() + 4 * (size_t(cy) * width + cx);
            // Rows come as blue, green, red, alpha and are stored as red, green, blue, alpha. With
            // an alpha of 0 the four bytes stay zero, so a colour hidden under full transparency
            // cannot make two digests differ.
            if (a) q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = a;
        }
    }
    return canvas;
}

// Grey values placed at `at` on a canvas filled with `fill`.
Bytes CanvasGrey(const CRowIterator& grey, const RECT& at, int width, int height, uint8_t fill) {
    // Of the rectangle only the left and top count; the extent is that of the pixels. Places the
    // pixels do not reach keep the fill, which is how a mask's default value comes into its
    // digest.
    Bytes canvas(size_t(width) * height, fill);
    CRowIterator view;
    EXPECT_EQ(view.ShareStorage(grey), eErrNone);
    EXPECT_EQ(view.SetAccessPixelFormat(ePixelGrey8, eAccessRead), eErrNone);
    for (int y = 0; y < view.GetHeight(); ++y) {
        CLockedConstRow row(&view, y);
        for (int x = 0; x < view.GetWidth(); ++x) {
            const int cx = at.left + x, cy = at.top + y;
            if (cx >= 0 && cy >= 0 && cx < width && cy < height) canvas[size_t(cy) * width + cx] = row.m_pRow[x];
        }
    }
    return canvas;
}

// The colours of a picture as RGB bytes, and its transparency's digest when it has one.
std::pair<std::string, std::string> PictureDigests(const CRowIterator& image, const CRowIterator* transparency) {
    const RECT whole{0, 0, image.GetWidth(), image.GetHeight()};
    CRowIterator view;
    EXPECT_EQ(view.ShareStorage(image), eErrNone);
    // This has to be noted before the next line changes the view's access format to RGB, after
    // which the alpha in the pixels can no longer be seen from it.
    const bool builtIn = view.m_eAccessFormat == ePixelRGBA32;
    EXPECT_EQ(view.SetAccessPixelFormat(ePixelRGB24, eAccessRead), eErrNone);
    Bytes rgb;
    // The bytes are turned from blue, green, red to red, green, blue, row after row without
    // padding, as Pillow's tobytes() gives them for an RGB image.
    for (int y = 0; y < view.GetHeight(); ++y) {
        CLockedConstRow row(&view, y);
        for (int x = 0; x < view.GetWidth(); ++x)
            rgb.insert(rgb.end(), {row.m_pRow[3 * x + 2], row.m_pRow[3 * x + 1], row.m_pRow[3 * x]});
    }
    // A separate transparency goes before an alpha held in the pixels. When there is neither, the
    // string stays empty, and callers take that to mean an opaque picture and write no alpha key.
    std::string alpha;
    if (transparency && transparency->HasStorage()) {
        alpha = Digest(CanvasGrey(*transparency, whole, whole.right, whole.bottom, 0));
    } else if (builtIn) {
        Bytes values;
        // The alpha is the fourth byte of each pixel, read from the image itself because the view
        // now gives three bytes a pixel.
        for (int y = 0; y < image.GetHeight(); ++y) {
            CLockedConstRow row(&image, y);
            for (int x = 0; x < image.GetWidth(); ++x) values.push_back(row.m_pRow[4 * x + 3]);
        }
        alpha = Digest(values);
    }
    return {Digest(rgb), alpha};
}

// The kind is the index into the table, so 1 gives "levels" and 9 gives "posterize"; 0 and
// anything from 10 up give "?".
const char* AdjustmentName(uint32_t kind) {
    static const char* names[] = {"?",           "levels", "curves",       "brightnesscontrast", "colorbalance",
                                  "huesaturation", "channelmixer", "invert", "threshold",          "posterize"};
    return kind < 10 ? names[kind] : "?";
}

// What one decoding collected. The callbacks in LibraryDecode fill it and it owns the pixels of
// the layers, so it can be read after the host and the file are gone. `layers` and `text` grow
// together and share their indexes.
struct SLibraryRead {
    QuorErrorCode code = eErrNone;
    SGraphicAttributes attributes;
    std::vector<RGBQUAD> palette;
    std::vector<std::unique_ptr<SKeptLayer>> layers;
    std::vector<bool> text;  // per layer: a text shape came with it
    CRowIterator composite, compositeAlpha;
    std::vector<std::pair<std::string, std::string>> channels;  // name, canvas digest
    std::vector<SExtendedEntry> guides;
};

// Decodes with a host that takes everything; for the native format, the
// layers in one pass and the stored composite in another.
void LibraryDecode(const std::string& path, bool psd, bool composite, SLibraryRead& r) {
    // The scope stands for the whole decoding, since a document may hold pictures stored as JPEG.
    const CImageGearCodecScope kit;
    CQFileDisk file(path.c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &file;
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    // A PSD is read in one pass that takes channels, layers and composite together. For the native
    // format the channels belong to the layer pass; the composite pass leaves them out.
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantAlphaChannels, !composite);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantExtendedData, true);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantComposite, psd || composite);
    host.On(&tSFILECALLBACKS::lpfnGetDecodeOptions, [](SDecodeReport* report) {
                report->dwOptionWords[eOptionAdjustmentLayers] = report->dwOptionWords[eOptionTypeLayers] = 1;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes, [&](SGraphicAttributes* a) {
                r.attributes = *a;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutPalette, [&](SPaletteData* p) {
                QmmHandle block;
                // The handle takes over the block and the field is set to null, so that the block
                // has one owner and is released when this callback ends.
                block.Attach(p->hPalette);
                p->hPalette = nullptr;
                CLockedBlock entries(block.Get());
                // The count is held to what the block can contain at four bytes an entry, so a
                // count that is too large does not read past its end.
                const size_t n = std::min<size_t>(p->nEntries, entries.Size() / 4);
                const auto* q = reinterpret_cast<const RGBQUAD*>(entries.Data());
                r.palette.assign(q, q + n);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutLayer, [&](SLayerData* l) {
                auto k = std::make_unique<SKeptLayer>();
                CopyLayerFields(k->layer, *l);
                // The pixels are moved out of the reader's record before FreeLayer releases what
                // is left of it. A layer may bring its image in either of two members; the second
                // is taken when the first is empty.
                k->layer.itImage.MoveFrom(l->itImage.HasStorage() ? l->itImage : l->itImageAlt);
                k->layer.itTransparency.MoveFrom(l->itTransparency);
                k->layer.itMask.MoveFrom(l->itMask);
                (void)FreeLayer(l);
                r.layers.push_back(std::move(k));
                r.text.push_back(false);
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutShape, [&](SShapeData* s) {
                // A shape is credited to the layer delivered last, so this relies on a layer's
                // shapes coming after the layer itself. Shape type 1 is what makes LibrarySummary
                // say "type" instead of "vector".
                if (!r.text.empty() && s->nShapeType == 1) r.text.back() = true;
                return FreeShape(s);
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRows, [&](CRowIterator* rows) {
                return r.composite.ShareStorage(*rows);
            });
    host.On(&tSFILECALLBACKS::lpfnPutImageRowsAndAlpha,
            [&](CRowIterator* rows, CRowIterator* alpha) {
                CErrorAutoThrow err = r.composite.ShareStorage(*rows);
                if (err == eErrNone && alpha->HasStorage()) err = r.compositeAlpha.ShareStorage(*alpha);
                return err;
            });
    // One function serves both callbacks: the one without transparency passes a null alpha. The
    // alpha is converted only if the colours were, so the first error is the one returned.
    const auto dib = [&](IBinAccessor* colour, IBinAccessor* alpha) {
        QmmHandle c(colour), a(alpha);
        CErrorAutoThrow err = r.composite.CreateFromDibHandle(CQmmBinPtr(c), ePixelNone);
        if (err == eErrNone && a) err = r.compositeAlpha.CreateFromDibHandle(CQmmBinPtr(a), ePixelNone);
        return err;
    };
    host.On(&tSFILECALLBACKS::lpfnPutDIB, [&](IBinAccessor* d) {
                return dib(d, nullptr);
            });
    host.On(&tSFILECALLBACKS::lpfnPutDIBAndAlpha, dib);
    host.On(&tSFILECALLBACKS::lpfnPutAlphaChannel, [&](SAlphaChannelData* c) {
                RECT at = c->rcChannel;
                // A rectangle of no width means that none was given; the channel then lies at the
                // canvas's origin in its own size. The canvas is sized from the attributes, so
                // these must have been delivered before the first channel.
                if (at.right == at.left) at = RECT{0, 0, c->itChannel.GetWidth(), c->itChannel.GetHeight()};
                r.channels.emplace_back(c->szName, Digest(CanvasGrey(c->itChannel, at, r.attributes.nWidth,
                                                                     r.attributes.nHeight, 0)));
                c->itChannel.FreeStorage();
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExtendedInfo, [&](SExtendedInfo* x) {
                QmmHandle entries;
                entries.Attach(x->hExtEntries);
                x->hExtEntries = nullptr;
                if (entries) {
                    CLockedBlock block(entries.Get());
                    const auto* e = reinterpret_cast<const SExtendedEntry*>(block.Data());
                    // As with the palette, the number of entries is bounded by the size of the
                    // block that came with them.
                    r.guides.assign(e, e + std::min<size_t>(x->nExtEntryCount, block.Size() / sizeof *e));
                }
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutExifData, [](IBinAccessor*) {
                return CErrorAutoThrow(eErrInvalidParameter);  // the reader keeps and frees the tree
            });
    r.code = (psd ? DecodePSD(&host.Request()) : DecodeLMD(&host.Request())).GetCode();
}

// What the library's reader (the native one for .lmd files) finds, in the lines psd_summary.py prints.
Summary LibrarySummary(const std::string& path) {
    // The extension decides which decoder runs. The two differ in more than the decoder: the
    // native format needs a second pass for its composite, and a thumbnail is looked up for it at
    // the end.
    const bool psd = path.size() > 4 && path.substr(path.size() - 4) == ".psd";
    SLibraryRead r;
    LibraryDecode(path, psd, false, r);
    EXPECT_EQ(r.code, eErrNone) << path;
    if (!psd) {
        // The second pass has a record of its own, so its layers and attributes do not mix with
        // the first pass's; just the composite and its transparency are moved over.
        SLibraryRead pictures;
        LibraryDecode(path, false, true, pictures);
        EXPECT_EQ(pictures.code, eErrNone) << path;
        r.composite.MoveFrom(pictures.composite);
        r.compositeAlpha.MoveFrom(pictures.compositeAlpha);
        // Without a stored composite the native reader delivers layers instead.
        if (r.layers.empty() || !pictures.layers.empty()) r.composite.Destroy();
    }
    Summary s;
    const SGraphicAttributes& a = r.attributes;
    const int w = a.nWidth, h = a.nHeight;
    s["size"] = std::to_string(w) + " " + std::to_string(h);
    // A 1-bit native document counts as indexed and has its two colours listed, while a 1-bit PSD
    // is a "bitmap" and gets no palette line.
    const bool indexed = !a.bGreyscale && a.wBitCount <= 8 && !(psd && a.wBitCount == 1);
    s["mode"] = a.bGreyscale ? "grey" : a.wBitCount >= 24 ? "rgb" : indexed ? "indexed" : "bitmap";
    // Black entries at the end are dropped, so a palette filled up to a fixed length compares
    // equal to a short one; at least one entry stays. The first two entries of IndexedDocument
    // come out as "00ff00 01f610".
    if (indexed) {
        std::vector<RGBQUAD> entries = r.palette;
        while (entries.size() > 1 && Hex(entries.back()) == "000000") entries.pop_back();
        std::string text;
        for (const RGBQUAD& q : entries) text += (text.empty() ? "" : " ") + Hex(q);
        s["palette"] = text;
    }
    // The position is followed by the direction: dwValue1 of 11 with dwValue2 of 1 gives "11v",
    // any other dwValue2 gives an "h".
    if (!r.guides.empty()) {
        std::string text;
        for (const SExtendedEntry& g : r.guides)
            text += (text.empty() ? "" : " ") + std::to_string(g.dwValue1) + (g.dwValue2 == 1 ? "v" : "h");
        s["guides"] = text;
    }
    for (size_t i = 0; i < r.layers.size(); ++i) {
        const SLayerData& l = r.layers[i]->layer;
        const std::string p = "layer" + std::to_string(i) + ".";
        s[p + "name"] = l.szName;
        s[p + "kind"] = l.nLayerType == 1 ? "pixel"
                        : l.nLayerType == 3 ? (r.text[i] ? "type" : "vector")
                        : l.nLayerType == 4 ? AdjustmentName(l.dwAdjustmentKind)
                                            : "native" + std::to_string(l.nLayerType);
        s[p + "opacity"] = std::to_string(l.bOpacity);
        // PSD keys have four characters, filled up with blanks, as in "mul ". The blanks are
        // trimmed because ParseLines also drops them from what psd-tools prints.
        char key[5] = "?";
        (void)psd::BlendModeToPsdKey(l.bBlendMode, key);
        s[p + "blend"] = key;
        while (!s[p + "blend"].empty() && s[p + "blend"].back() == ' ') s[p + "blend"].pop_back();
        s[p + "visible"] = (l.bLayerFlags & 1) ? "1" : "0";
        s[p + "protected"] = l.bTransparencyProtected ? "1" : "0";
        // Transparency counts whether it came as a separate grey image or as alpha within the
        // layer's pixels, so the two ways of storing it read the same.
        const bool alpha = l.itTransparency.HasStorage() ||
                           (l.itImage.HasStorage() && CPixelFormat(l.itImage.m_eAccessFormat).HasAlpha());
        s[p + "transparency"] = alpha ? "1" : "0";
        // The digest covers the whole canvas and not the layer's rectangle, so a target that trims
        // or widens a layer's bounds by transparent pixels still agrees. A layer without an image
        // gets "-".
        s[p + "pixels"] = l.itImage.HasStorage()
                              ? Digest(CanvasRgba(l.itImage, &l.itTransparency, l.rcImage, w, h, r.palette))
                              : "-";
        // Outside its rectangle a mask has its default value, 255 or 0, so the digest changes with
        // the default as well as with the pixels. The word "disabled" is part of the value and so
        // is compared too.
        s[p + "mask"] = l.itMask.HasStorage()
                            ? Digest(CanvasGrey(l.itMask, l.rcMask, w, h, l.bMaskDefaultWhite ? 255 : 0)) +
                                  (l.bMaskDisabled ? " disabled" : "")
                            : "-";
        // Only kinds from 4 up have settings to compare; their bytes are digested as a block, so
        // any changed byte shows without the fields being known here.
        s[p + "settings"] = l.nLayerType >= 4 ? Digest(Bytes(l.abTypeData, l.abTypeData + sizeof l.abTypeData)) : "-";
        s[p + "link"] = std::to_string(l.bLinkSet);
        if (l.itMask.HasStorage()) s[p + "maskoption"] = std::to_string(l.bMaskOption0);
        s[p + "native"] = std::to_string(l.bFlag864) + " " + std::to_string(l.dwValue868);
    }
    if (r.composite.HasStorage()) {
        const auto [colours, alpha] = PictureDigests(r.composite, &r.compositeAlpha);
        // The same picture goes under two names: "composite" is compared where the target stores
        // one, "flat" where the target is a flat file. They part when a document has no composite
        // but a single covering layer, which sets "flat" alone.
        s["composite"] = s["flat"] = colours;
        if (!alpha.empty()) s["compositealpha"] = s["flatalpha"] = alpha;
    } else if (r.layers.size() == 1) {
        // One opaque layer over the canvas is the document's picture.
        SLayerData& l = r.layers[0]->layer;
        const RECT& at = l.rcImage;
        if (at.left == 0 && at.top == 0 && at.right == w && at.bottom == h && !l.itTransparency.HasStorage() &&
            l.itImage.HasStorage()) {
            // An indexed layer image needs the document's palette before its colours can be read.
            // This changes the record kept here, not the file.
            if (CPixelFormat(l.itImage.m_eAccessFormat).IsIndexed())
                l.itImage.SetPalette(r.palette.data(), int(r.palette.size()));
            s["flat"] = PictureDigests(l.itImage, nullptr).first;
        }
    }
    for (size_t i = 0; i < r.channels.size(); ++i)
        s["alpha" + std::to_string(i)] = r.channels[i].first + " " + r.channels[i].second;
    if (!psd) {
        CQFileDisk file(path.c_str());
        // The thumbnail is found in the file's own list of stored pictures, since neither decoding
        // pass above keeps it. The size is all that is noted, not the pixels.
        for (const lmd::SCompositeAttributes& p : lmd::ListStoredPictures(file))
            if (p.wCompositeType == lmd::eCompositeThumbnail)
                s["thumbnail"] = std::to_string(p.nWidth) + " " + std::to_string(p.nHeight);
    }
    return s;
}

// Flat files as Pillow reads them, by "file PATH": the size, the colours and
// the alpha, as the composite lines give them.
std::map<std::string, Summary> PillowReads(const std::vector<std::string>& files) {
    // The program is passed to Python in double quotes, so the Python text itself has to use
    // single quotes and hold nothing the shell would expand. Each file starts with a "file PATH"
    // heading for ReadByFile. Alpha is reported for a band named A and also for transparency kept
    // as a note beside the pixels, as a palette PNG may have it.
    return ReadByFile(kff_test::RunToolCapture(
        std::string(kff_test::kPython) +
        " -c \"import sys\nfrom PIL import Image\n"
        "def digest(data):\n"
        "    h = 0xCBF29CE484222325\n"
        "    for b in data: h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF\n"
        "    return '%016x' % h\n"
        "for path in sys.argv[1:]:\n"
        "    i = Image.open(path)\n"
        "    print('file ' + path)\n"
        "    print('size %d %d' % i.size)\n"
        "    print('composite ' + digest(i.convert('RGB').tobytes()))\n"
        "    if 'A' in i.getbands() or 'transparency' in i.info:\n"
        "        print('compositealpha ' + digest(i.convert('RGBA').getchannel('A').tobytes()))\n\"" +
        Quoted(files) + " 2>&1"));
}

// ---- Documents made here ------------------------------------------------------

void FillRows(CRowIterator& it, int salt) {
    // The row length is in whole bytes, rounded up, so the same pattern serves any depth: 24
    // pixels of 24 bits give 72 bytes, 16 pixels of 1 bit give 2. The salt sets layers apart; salt
    // 1 at x = 1, y = 1 gives 37 + 11 + 7 + 1 = 56.
    const int bytes = (it.GetWidth() * it.GetBitsPerPixel() + 7) / 8;
    for (int y = 0; y < it.GetHeight(); ++y) {
        CLockedRow row(&it, y);
        for (int x = 0; x < bytes; ++x) row.m_pRow[x] = uint8_t(salt * 37 + y * 11 + x * 7 + (x * y) % 5);
    }
}

void Ramp(CRowIterator& it, int width, int height, int salt) {
    // A failed ASSERT leaves Ramp alone; the caller goes on, with the test marked as failed.
    ASSERT_EQ(it.Create(width, height, ePixelGrey8), eErrNone);
    for (int y = 0; y < height; ++y) {
        CLockedRow row(&it, y);
        // Every third diagonal is 0 so that fully transparent pixels occur; the rest wraps at 256.
        // With salt 1 the first row starts 1, 41, 0, and x = 7 gives 281 - 256 = 25.
        for (int x = 0; x < width; ++x) row.m_pRow[x] = uint8_t((x + y + salt) % 3 == 0 ? 0 : 40 * x + 20 * y + salt);
    }
}

// What EncodeDocument serves to the native writer. A member left empty is simply not part of the
// document, so each test fills in just what it needs.
struct SNativeDoc {
    SGraphicAttributes attributes;
    Bytes palette = GreyPalette();
    std::vector<SSource> layers;
    SCompositeImage composite, thumbnail;
    std::vector<SExtendedEntry> guides;
    std::vector<std::pair<std::string, CRowIterator>> channels;
    CRowIterator selection;
};

Bytes EncodeDocument(SNativeDoc& doc) {
    const CImageGearCodecScope kit;  // the thumbnail is stored as JPEG
    kff_test::CTempDir dir;
    const std::string path = dir.File("doc.lmd");
    CQFileDisk disk(path.c_str());
    kff_test::CTestHost host;
    host.Request().pFile = &disk;
    // The count is taken from the layers here, before the attributes are handed to the host, so
    // callers never set it themselves.
    doc.attributes.nLayerCount = uint32_t(doc.layers.size());
    ServeEncode(host, 8, 9, doc.attributes);
    ServePalette(host, doc.palette);
    // The position in the layers lives out here and is handed to ServeLayers, so it has to stay in
    // scope until EncodeLMD has returned. The same goes for nextChannel and for `doc`, which the
    // callbacks hold by reference.
    size_t next = 0;
    ServeLayers(host, doc.layers, next);
    ServePictures(host, doc.thumbnail, doc.composite);
    host.On(&tSFILECALLBACKS::lpfnGetExtendedInfo, [&](SExtendedInfo* x) {
                if (doc.guides.empty()) return CErrorAutoThrow();
                // The entries go into a block of their own, whose ownership passes to the receiver
                // by the detaching below; the document keeps its copy.
                CLockedBlock block = CLockedBlock::Allocate(doc.guides.size() * sizeof(SExtendedEntry));
                std::memcpy(block.Data(), doc.guides.data(), block.Size());
                x->nExtEntryCount = uint32_t(doc.guides.size());
                x->hExtEntries = block.Detach().Detach();
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannelCount, [&](uint32_t, uint32_t* n) {
                *n = uint32_t(doc.channels.size());
                return CErrorAutoThrow();
            });
    size_t nextChannel = 0;
    host.On(&tSFILECALLBACKS::lpfnGetAlphaChannel,
            [&](uint32_t, SAlphaChannelData* c) {
                // The channels are handed out in the order they are stored, whatever index is
                // asked for. Asking more often than the count given above would throw from at().
                const auto& [name, pixels] = doc.channels.at(nextChannel++);
                std::strncpy(c->szName, name.c_str(), sizeof c->szName - 1);
                c->rcChannel = RECT{0, 0, doc.attributes.nWidth, doc.attributes.nHeight};
                return c->itChannel.ShareStorage(pixels);
            });
    host.On(&tSFILECALLBACKS::lpfnGetSelection, [&](SSelectionData* s) {
                if (!doc.selection.HasStorage()) return CErrorAutoThrow();
                s->rcSelection = RECT{0, 0, doc.selection.GetWidth(), doc.selection.GetHeight()};
                return s->itSelection.ShareStorage(doc.selection);
            });
    EXPECT_EQ(EncodeLMD(&host.Request()), eErrNone);
    // Anything the writer took from the host and did not give back is reported here, so making a
    // source also checks its ownership.
    EXPECT_EQ(host.LeakReport(), "");
    return kff_test::ReadBytes(path);
}

// The reference returned points into doc.layers, and the next AddLayer may move that vector's
// elements. Finish setting a layer's fields before adding another, as the documents below do. The
// name is copied without a length check, so it must fit szName.
SLayerData& AddLayer(SNativeDoc& doc, const char* name, uint32_t type, RECT at, EPixelFormat format) {
    doc.layers.emplace_back();
    SLayerData& l = doc.layers.back().layer;
    std::strcpy(l.szName, name);
    l.nLayerType = type;
    l.rcImage = at;
    l.bOpacity = 255;
    l.bLayerFlags = 1;
    // These ranges run from 0 to 255 on both sides, so blending leaves no tone out.
    static const uint8_t open[8] = {0, 0, 255, 255, 0, 0, 255, 255};
    for (auto& range : l.abBlendRanges) std::memcpy(range, open, 8);
    // The image takes its size from the rectangle. Adjustment layers pass ePixelNone with an empty
    // rectangle and stay without pixels. The number of layers so far is the salt, so each layer
    // has a pattern of its own and a swapped pair would show.
    if (format != ePixelNone) {
        EXPECT_EQ(l.itImage.Create(at.right - at.left, at.bottom - at.top, format), eErrNone);
        FillRows(l.itImage, int(doc.layers.size()));
    }
    return l;
}

// An RGB document with what the native format holds beside plain layers: a
// masked, protected layer with its transparency and a blend mode, a hidden
// one, adjustment layers (one with a mask), a layer of the format's own kind
// 5, a composite with transparency, a thumbnail, guides, an alpha channel and
// a selection.
Bytes RgbDocument() {
    SNativeDoc doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 24, 16);
    AddLayer(doc, "Ground", 1, {0, 0, 24, 16}, ePixelRGB24);
    SLayerData& masked = AddLayer(doc, "Masked", 1, {3, 2, 17, 12}, ePixelRGB24);
    // The transparency has the size of the layer's rectangle (17 - 3 by 12 - 2), while the mask is
    // smaller and has a rectangle of its own, given in canvas coordinates. Two different
    // rectangles show whether each is placed by its own.
    Ramp(masked.itTransparency, 14, 10, 1);
    Ramp(masked.itMask, 10, 8, 2);
    masked.rcMask = {5, 4, 15, 12};
    masked.bLayerFlags = 3;
    masked.bBlendMode = 7;
    masked.bOpacity = 200;
    masked.bTransparencyProtected = 1;
    masked.bLinkSet = 1;
    SLayerData& hidden = AddLayer(doc, "Hidden", 1, {16, 8, 22, 14}, ePixelRGB24);
    hidden.bLayerFlags = 0;
    hidden.bBlendMode = 8;
    // These two values appear as "1 1234" in the layer's "native" line. A PSD has no place for
    // them, so the table expects "0 0" there and a line from kff naming the loss.
    hidden.bFlag864 = 1;
    hidden.dwValue868 = 1234;
    SLayerData& levels = AddLayer(doc, "Levels", 4, {0, 0, 0, 0}, ePixelNone);
    levels.dwAdjustmentKind = 1;
    psd::SPsdLevels l{};
    // Each of the four records gets other numbers, so an exchange between them is noticed: the
    // gammas run 1.25, 1.0, 0.75, 0.5, the input lows 10 to 13 and the input highs 240 down to
    // 237.
    for (int k = 0; k < 4; ++k) {
        l.adLevelGamma[k] = 1.25 - 0.25 * k;
        l.anLevelInLow[k] = 10u + k;
        l.anLevelInHigh[k] = 240u - k;
        l.anLevelOutLow[k] = 5u;
        l.anLevelOutHigh[k] = 250u;
    }
    std::memcpy(levels.abAdjustmentParams, &l, sizeof l);
    Ramp(levels.itMask, 24, 16, 3);
    levels.rcMask = {0, 0, 24, 16};
    levels.bLayerFlags = 3;
    levels.bMaskDefaultWhite = 1;
    SLayerData& posterize = AddLayer(doc, "Posterize", 4, {0, 0, 0, 0}, ePixelNone);
    posterize.dwAdjustmentKind = 9;
    const uint32_t steps = 6;
    std::memcpy(posterize.abAdjustmentParams, &steps, sizeof steps);
    posterize.bOpacity = 128;
    SLayerData& own = AddLayer(doc, "Own kind", 5, {8, 4, 12, 8}, ePixelRGB24);
    own.bType5Flag = 1;
    own.dwType5Value = 77;
    // The composite has a pattern that is not the sum of the layers. A conversion that blends the
    // layers anew instead of carrying over the stored picture therefore gives another digest.
    EXPECT_EQ(doc.composite.itImage.Create(24, 16, ePixelRGB24), eErrNone);
    FillRows(doc.composite.itImage, 9);
    Ramp(doc.composite.itTransparency, 24, 16, 4);
    EXPECT_EQ(doc.thumbnail.itImage.Create(12, 8, ePixelRGB24), eErrNone);
    FillRows(doc.thumbnail.itImage, 10);
    doc.guides = {{0, 5, 0}, {0, 11, 1}};
    doc.channels.emplace_back("Spot", CRowIterator());
    // The pixels are created in place after the entry is added, so nothing has to be copied into
    // the list.
    Ramp(doc.channels.back().second, 24, 16, 5);
    Ramp(doc.selection, 24, 16, 6);
    return EncodeDocument(doc);
}

// An 8-bit document with a palette of its own: an opaque layer and one with transparency.
Bytes IndexedDocument() {
    SNativeDoc doc;
    doc.attributes = LayerAttributes(8, false, 256, 0, 20, 12);
    // The default grey palette is removed so that the 16 entries below, in the byte order blue,
    // green, red, zero, are all there is. The indexes written further down are taken modulo 16 and
    // stay within them.
    doc.palette.clear();
    for (int i = 0; i < 16; ++i)
        doc.palette.insert(doc.palette.end(), {uint8_t(16 * i), uint8_t(255 - 9 * i), uint8_t(i * i), 0});
    for (const char* name : {"Ground", "Top"}) {
        const bool top = std::string(name) == "Top";
        SLayerData& l = AddLayer(doc, name, 1, top ? RECT{4, 3, 12, 9} : RECT{0, 0, 20, 12}, ePixelIndexed8);
        for (int y = 0; y < l.itImage.GetHeight(); ++y) {
            CLockedRow row(&l.itImage, y);
            // `top` counts as 1 here and shifts the pattern by one index, so the upper layer
            // differs from the lower one even where both start.
            for (int x = 0; x < l.itImage.GetWidth(); ++x) row.m_pRow[x] = uint8_t((x + 3 * y + top) % 16);
        }
        if (top) Ramp(l.itTransparency, 8, 6, 7);
    }
    return EncodeDocument(doc);
}

// A 1-bit document whose two colours are red and blue.
Bytes BitmapDocument() {
    SNativeDoc doc;
    doc.attributes = LayerAttributes(1, false, 2, 0, 16, 8);
    // Two entries of four bytes, blue first: 0, 0, 255 is red and 255, 0, 0 is blue. Colours other
    // than black and white show whether the palette was really carried over.
    doc.palette = {0, 0, 255, 0, 255, 0, 0, 0};
    AddLayer(doc, "Ground", 1, {0, 0, 16, 8}, ePixelIndexed1);
    return EncodeDocument(doc);
}

// ---- The table ----------------------------------------------------------------

struct SCell {
    const char* source;
    const char* target;  // extension
    std::vector<std::string> leftOut;  // what kff says it left out, in order
    std::map<std::string, std::string> changed;  // keys the target reads otherwise, "(absent)" for none
    bool bAlpha = true;  // a flat target's transparency is the composite's
    bool bFlattened = false;  // the target holds the document's picture and no layers
};

// The fields of a layer record that psd-tools does not report.
bool RecordField(const std::string& field) {
    return field == "settings" || field == "link" || field == "maskoption" || field == "native";
}

// The keys both readers give of a document.
bool Compared(const std::string& key) {
    // A key without a dot is its own field: npos + 1 wraps to 0, so the whole key is taken.
    // "layer2.link" gives "link", "size" stays "size".
    const std::string field = key.substr(key.find('.') + 1);
    return key != "thumbnail" && !RecordField(field) && field != "transparency" && key != "compositealpha" &&
           key != "flat" && key != "flatalpha";
}

// Guides are compared through this because readers may list them in different orders: "11v 5h" and
// "5h 11v" become the same text.
std::string SortedWords(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// Each key of `expected` that `keep` selects has its value in `actual`.
void ExpectSame(const Summary& expected, const Summary& actual, bool (*keep)(const std::string&), const std::string& what) {
    // The comparison runs one way: keys that only the target has are not noticed. To demand that
    // something is missing, the expected value must be "(absent)", which is what a key not found
    // reads as.
    for (const auto& [key, value] : expected) {
        if (!keep(key)) continue;
        const auto found = actual.find(key);
        const std::string seen = found == actual.end() ? "(absent)" : found->second;
        if (key == "guides") {
            EXPECT_EQ(SortedWords(seen), SortedWords(value)) << what << ": " << key;
        } else if (key == "palette") {
            // The target may list further palette entries after the expected ones; the beginning
            // has to agree. An expected "(absent)" passes through here unharmed.
            EXPECT_EQ(seen.substr(0, value.size()), value) << what << ": " << key;
        } else {
            EXPECT_EQ(seen, value) << what << ": " << key;
        }
    }
}

bool Everything(const std::string&) { return true; }
bool RecordFields(const std::string& key) { return RecordField(key.substr(key.find('.') + 1)); }
// The "native" pair is left out for PSDs, which have no place for it; the other record fields are
// expected to survive there.
bool PsdRecordFields(const std::string& key) { return RecordFields(key) && key.find(".native") == std::string::npos; }

// These texts are compared letter by letter with what kff prints, so a change of wording in the
// tool has to be made here too.
const std::string kOwnKind = "layer \"Own kind\": its kind 5 and the settings of it (written as a pixel layer)";
const std::string kHiddenValues = "layer \"Hidden\": the flag and the value the native format stores with it";
const std::string kPalette = "the palette (the layers and the composite go out in RGB)";
const std::string kFlattened = "the layers (a PSD of indexed colours holds its picture alone)";
// A layer without transparency goes to a PSD as a background layer, which is locked.
const std::pair<std::string, std::string> kLocked = {"layer0.protected", "1"};

// The order of the rows matters. An output is named after its source with the target's extension
// added, and it can be a source further down: "rgb.lmd" to "psd" writes "rgb.lmd.psd", which a
// later row reads. Such a row must stand below the one that makes its file, and a pair of source
// and target may occur once, or the second run would overwrite the first.
const std::vector<SCell> kCells = {
    {"rgb.lmd", "lmd", {}, {}},
    {"rgb.lmd", "psd", {kHiddenValues, kOwnKind, "the selection"},
     {kLocked, {"layer2.protected", "1"}, {"layer5.protected", "1"}, {"layer2.native", "0 0"},
      {"layer5.kind", "pixel"}, {"layer5.settings", "-"}}},
    // A PNG has no place for an alpha channel beside the picture's own.
    {"rgb.lmd", "png", {"1 alpha channel"}, {}},
    // The kit's TIFF takes the alpha channel for the transparency: not checked here.
    {"rgb.lmd", "tif", {}, {}, false},
    {"indexed.lmd", "lmd", {}, {}},
    {"indexed.lmd", "psd", {kPalette}, {kLocked, {"mode", "rgb"}, {"palette", "(absent)"}}},
    {"bitmap.lmd", "lmd", {}, {}},
    // A PSD of indexed colours has no layers; the picture's two colours are its palette.
    {"bitmap.lmd", "psd", {kFlattened}, {}, true, true},
    {"bitmap.lmd", "png", {}, {}},
    {"gimp-layers.psd", "lmd", {}, {}},
    {"gimp-layers.psd", "psd", {}, {kLocked}},
    {"gimp-layers.psd", "png", {}, {}},
    {"gimp-channel.psd", "lmd", {}, {}},
    {"gimp-channel.psd", "psd", {}, {}},
    // A flat file's picture becomes the document's one layer.
    {"gimp-indexed.psd", "lmd", {}, {{"composite", "(absent)"}}},
    {"gimp-indexed.psd", "psd", {}, {}},
    {"gimp-indexed.psd", "png", {}, {}},
    // What kff wrote, read again: the PSD of the native document, the native document of GIMP's PSD.
    {"rgb.lmd.psd", "psd", {}, {}},
    {"rgb.lmd.psd", "lmd", {}, {}},
    {"gimp-layers.psd.lmd", "psd", {}, {kLocked}},
    // A TIFF's alpha channel, which its reader delivers without a rectangle.
    {"alpha.tif", "lmd", {}, {}},
};

bool IsPsd(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".psd"; }

// The sources, and every cell's conversion run once for the tests of the table
// (some read what an earlier one wrote).
class LayeredKff : public ::testing::Test {
protected:
    // This runs once for the suite, so both tests look at the same outputs and the conversions are
    // not repeated. The tests must not change those files.
    static void SetUpTestSuite() {
        s_pDir = new kff_test::CTempDir;
        const auto made = [](const std::string& name, const Bytes& bytes) {
            const std::string path = s_pDir->File(name);
            EXPECT_TRUE(kff_test::WriteBytes(path, bytes));
            return path;
        };
        s_sources = {
            {"rgb.lmd", made("rgb.lmd", RgbDocument())},
            {"indexed.lmd", made("indexed.lmd", IndexedDocument())},
            {"bitmap.lmd", made("bitmap.lmd", BitmapDocument())},
            {"gimp-layers.psd", Fixture("gimp-layers.psd")},
            {"gimp-channel.psd", Fixture("gimp-channel.psd")},
            {"gimp-indexed.psd", Fixture("gimp-indexed.psd")},
            {"alpha.tif", s_pDir->File("alpha.tif")},
        };
        // The alpha steps through 0, 1/4, 1/2, 3/4 and 1 along the diagonals: at column 3, row 4
        // it is 7 % 5 / 4 = 0.5. "unassociated" keeps the colours from being multiplied by it, so
        // they can be compared apart from the alpha.
        EXPECT_EQ(kff_test::RunTool(std::string(kff_test::kConvert) + " -size 20x12 plasma:fractal -seed 3 -depth 8 " +
                                    "-alpha set -channel A -fx '(i+j)%5/4' +channel -define tiff:alpha=unassociated " +
                                    Q(s_sources["alpha.tif"])),
                  0);
        s_runs.clear();
        for (const SCell& cell : kCells) {
            const std::string out = s_pDir->File(std::string(cell.source) + "." + cell.target);
            const auto in = s_sources.find(cell.source);
            // A source that an earlier row failed to write is recorded as a failed run too, so
            // s_runs keeps one entry for each row and the same index serves both lists.
            s_runs.push_back(in == s_sources.end() ? kff_run::SRun{"no source", 1}
                                                   : kff_run::Kff("convert " + Q(in->second) + " " + Q(out)));
            // Status 1 means that no output can be counted on. With 0, and with 2 for something
            // left out, the file was written and later rows may use it.
            if (s_runs.back().status != 1) s_sources[std::string(cell.source) + "." + cell.target] = out;
        }
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }
    // The output of a cell; empty when its conversion failed.
    static std::string Output(size_t cell) {
        return s_runs[cell].status == 1 ? "" : s_pDir->File(std::string(kCells[cell].source) + "." + kCells[cell].target);
    }
    // With `psd` the PSDs, without it the flat files; native documents are in neither list,
    // because the outside readers do not read them.
    static std::vector<std::string> Outputs(bool psd) {
        std::vector<std::string> files;
        for (size_t i = 0; i < kCells.size(); ++i)
            if (!Output(i).empty() && (std::string(kCells[i].target) == "psd") == psd &&
                (psd || std::string(kCells[i].target) != "lmd"))
                files.push_back(Output(i));
        return files;
    }

    static kff_test::CTempDir* s_pDir;
    static std::map<std::string, std::string> s_sources;
    static std::vector<kff_run::SRun> s_runs;
};

kff_test::CTempDir* LayeredKff::s_pDir = nullptr;
std::map<std::string, std::string> LayeredKff::s_sources;
std::vector<kff_run::SRun> LayeredKff::s_runs;

}  // namespace

TEST_F(LayeredKff, ConversionsKeepWhatTheTargetHolds) {
    // Each independent reader runs once over all the files it reads.
    std::vector<std::string> pictures = Outputs(false), read = Outputs(true);
    // The TIFF source is read by Pillow as well, since its expected values come from there and not
    // from the library.
    pictures.push_back(s_sources["alpha.tif"]);
    // The PSD sources are read too, because a native target is expected to hold their thumbnail
    // and psd-tools is asked for its size.
    for (const SCell& cell : kCells)
        if (IsPsd(cell.source)) read.push_back(s_sources[cell.source]);
    const std::map<std::string, Summary> psdTools = PsdToolsReads(read);
    const std::map<std::string, Summary> pillow = PillowReads(pictures);

    for (size_t i = 0; i < kCells.size(); ++i) {
        const SCell& cell = kCells[i];
        const std::string what = std::string(cell.source) + " -> " + cell.target;
        SCOPED_TRACE(what);
        const std::string out = s_pDir->File(std::string(cell.source) + "." + cell.target);
        std::string said;
        // One line for each part, in the order of the table. With nothing left out, kff must print
        // nothing at all.
        for (const std::string& part : cell.leftOut) said += "kff: " + out + ": warning: left out: " + part + "\n";
        EXPECT_EQ(s_runs[i].out, said);
        EXPECT_EQ(s_runs[i].status, cell.leftOut.empty() ? 0 : 2) << s_runs[i].out;
        // The failure has been reported by the status check above; the remaining checks need a
        // file to read.
        if (Output(i).empty()) continue;
        const std::string in = s_sources[cell.source];
        const std::string source = cell.source;
        const bool sourcePsd = IsPsd(source);
        Summary expected;
        if (source == "alpha.tif") {
            // What Pillow sees of the TIFF: its colours are the layer's, its alpha the channel's.
            const Summary& tiff = pillow.at("file " + in);
            // The channel in the TIFF has no name, so its value starts with the blank that
            // LibrarySummary puts between name and digest.
            expected = {{"size", tiff.at("size")}, {"flat", tiff.at("composite")},
                        {"alpha0", " " + tiff.at("compositealpha")}};
        } else {
            expected = LibrarySummary(in);
        }
        // The exceptions go in before the flattening below, so a row with both has its layer keys
        // removed as well.
        for (const auto& [key, value] : cell.changed) expected[key] = value;
        if (cell.bFlattened) {
            for (auto at = expected.begin(); at != expected.end();)
                at = at->first.rfind("layer", 0) == 0 ? expected.erase(at) : std::next(at);
            // The source has a single covering layer and no stored composite, so its picture is
            // known as "flat"; in the target the same picture is read as the composite.
            expected["composite"] = expected["flat"];
        }
        const std::string target = cell.target;
        if (target == "lmd") {
            // The native reader finds every field, the layers' settings and records too, and a PSD's thumbnail.
            if (sourcePsd && psdTools.at("file " + in).count("thumbnail"))
                expected["thumbnail"] = psdTools.at("file " + in).at("thumbnail");
            // Every key counts here, including those that the PSD comparisons skip, such as the
            // settings, the link and the thumbnail.
            ExpectSame(expected, LibrarySummary(out), Everything, what + " (native reader)");
        } else if (target == "psd") {
            // psd-tools finds what the source holds; the library's PSD reader the layers' settings.
            ASSERT_TRUE(psdTools.count("file " + out)) << what << ": psd-tools did not read it";
            // Two readers share the work. psd-tools, which is independent of the library, checks
            // what it reports; the library's own PSD reader then checks the settings, link and
            // mask option that psd-tools does not give.
            ExpectSame(expected, psdTools.at("file " + out), Compared, what + " (psd-tools)");
            ExpectSame(expected, LibrarySummary(out), PsdRecordFields, what + " (PSD reader)");
        } else {
            // A flat file holds the document's picture and its transparency.
            ASSERT_TRUE(pillow.count("file " + out)) << what << ": Pillow did not read it";
            const Summary& seen = pillow.at("file " + out);
            // "flat" is set for a document with a composite or with one opaque layer over the
            // whole canvas. A new source with neither cannot be given a flat target in the table.
            ASSERT_TRUE(expected.count("flat")) << what << ": the test knows no picture of the source";
            EXPECT_EQ(seen.count("composite") ? seen.at("composite") : "", expected["flat"]) << what << " (Pillow)";
            // An alpha missing on both sides compares as two empty texts, so an opaque picture
            // must also come out without transparency.
            if (!sourcePsd && cell.bAlpha) {
                EXPECT_EQ(seen.count("compositealpha") ? seen.at("compositealpha") : "",
                          expected.count("flatalpha") ? expected["flatalpha"] : "")
                    << what << " (Pillow)";
            }
        }
    }
}

// GIMP reads the PSDs kff wrote as psd-tools does: layers, their order,
// visibility, opacity, lock, mode, mask and pixels, and the guides.
TEST_F(LayeredKff, GimpReadsThePsdsAsPsdToolsDoes) {
    if (!HaveGimp()) GTEST_SKIP() << "GIMP is not installed: the committed fixtures carry its part";
    const std::vector<std::string> psds = Outputs(true);
    ASSERT_FALSE(psds.empty());
    // The "gimp PATH" sections of psd-tools' output are used here, not the "file PATH" ones of the
    // test above: they give the values in the form GIMP should report them.
    const std::map<std::string, Summary> psdTools = PsdToolsReads(psds);
    const std::map<std::string, Summary> gimp = GimpReads(psds);
    for (const std::string& psd : psds) {
        SCOPED_TRACE(psd);
        ASSERT_TRUE(gimp.count("gimp " + psd)) << "GIMP did not read " << psd;
        ASSERT_TRUE(psdTools.count("gimp " + psd));
        // Each line psd-tools foretells must be found in GIMP's reading; anything more that GIMP
        // prints is not looked at.
        ExpectSame(psdTools.at("gimp " + psd), gimp.at("gimp " + psd), Everything, psd + " (GIMP)");
    }
}

// A tiled layer's images and grey map are the host's objects: kff keeps them
// and lends them to the native writer, so the document written again holds
// them pixel for pixel; a PSD has no place for them, and kff says so.
TEST(LayeredKffTiles, TiledLayerKeepsItsTiles) {
    std::unique_ptr<CLmdTileImage> tiles = std::make_unique<CLmdTileImage>();
    const SIZE size{300, 140};
    ASSERT_EQ(tiles->Create(&size, ePixelRGBA32, eQmmMethodZeroed), eErrNone);
    // The predicate holds for every second tile, as on a chessboard, and the pattern depends on
    // position and byte, so a tile put in the wrong place is noticed.
    pixel_test::WriteTiles(
        *tiles, [](POINT t) { return (t.x + t.y) % 2 == 0; },
        [](int x, int y, int b) { return pixel_test::Pattern(x, y, b, 4); });
    std::unique_ptr<CRowIterator> map = std::make_unique<CRowIterator>();
    Ramp(*map, 17, 9, 8);
    SNativeDoc doc;
    doc.attributes = LayerAttributes(24, false, 16777216, 0, 20, 10);
    SLayerData& l = AddLayer(doc, "Tiled", 7, {0, 0, 20, 10}, ePixelRGB24);
    // The layer borrows both objects; the unique_ptrs above go on owning them, and they must live
    // until the document has been encoded.
    l.apTiledImages[1] = tiles.get();  // the RGBA kind's member
    l.pGreyMap = map.get();
    l.bTiledFlag = 1;
    l.dwTiledFlagValue = 0xFEEDF00D;
    l.dwGreyMapValue1 = 0x01020304;
    // The table runs backwards from 255 to 0, so that it cannot be mistaken for one that maps each
    // value to itself.
    for (int i = 0; i < 256; ++i) l.abGreyMapTable[i] = uint8_t(255 - i);
    kff_test::CTempDir dir;
    const std::string in = dir.File("tiled.lmd"), out = dir.File("out.lmd"), psd = dir.File("out.psd");
    ASSERT_TRUE(kff_test::WriteBytes(in, EncodeDocument(doc)));
    // With the document written, the layer gives up its borrowed pointers. The tiles and the map
    // stay alive in their owners and are compared with the result below.
    std::fill(std::begin(l.apTiledImages), std::end(l.apTiledImages), nullptr);
    l.pGreyMap = nullptr;

    const kff_run::SRun run = kff_run::Kff("convert " + Q(in) + " " + Q(out));
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::unique_ptr<SKeptLayer>> kept;
    // The layer records are decoded directly here, as LibrarySummary has no lines for tiles or
    // grey maps.
    ASSERT_EQ(DecodeLayerRecords(kff_test::ReadBytes(out), kept), eErrNone);
    ASSERT_EQ(kept.size(), 1u);
    const SLayerData& back = kept[0]->layer;
    EXPECT_EQ(back.nLayerType, 7u);
    EXPECT_EQ(back.bTiledFlag, 1);
    EXPECT_EQ(back.dwTiledFlagValue, 0xFEEDF00Du);
    EXPECT_EQ(back.dwGreyMapValue1, 0x01020304u);
    EXPECT_EQ(Bytes(back.abGreyMapTable, back.abGreyMapTable + 256), Bytes(l.abGreyMapTable, l.abGreyMapTable + 256));
    // The pointers are checked with ASSERT because the next line follows them; a missing image
    // must end the test there.
    ASSERT_NE(back.apTiledImages[1], nullptr);
    EXPECT_TRUE(pixel_test::SamePixels(pixel_test::ReadAll(*back.apTiledImages[1]), pixel_test::ReadAll(*tiles)));
    ASSERT_NE(back.pGreyMap, nullptr);
    EXPECT_EQ(RowsOf(*back.pGreyMap), RowsOf(*map));

    const kff_run::SRun flat = kff_run::Kff("convert " + Q(in) + " " + Q(psd));
    EXPECT_EQ(flat.status, 2);
    EXPECT_EQ(flat.out, "kff: " + psd +
                            ": warning: left out: layer \"Tiled\": its tiled images and their settings (written as a "
                            "pixel layer)\n");
    // operator[] on the returned map gives an empty summary if the file was not read, and the
    // comparisons below then fail.
    Summary seen = PsdToolsReads({psd})["file " + psd];
    EXPECT_EQ(seen["layer0.kind"], "pixel");
    // What remains in the PSD is the layer's plain image, so its pixels must equal those the
    // native reader finds beside the tiles in the source.
    EXPECT_EQ(seen["layer0.pixels"], LibrarySummary(in)["layer0.pixels"]);
}
