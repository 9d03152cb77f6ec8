// Reads each file of the corpus as `kff convert` does, writes what it delivered
// as a PAM (RGB_ALPHA, 8 or 16 bits a sample) for the runner to compare with an
// independent decoder, and writes the same image through kff's writers.
//
// Jobs come on standard input, one a line: IN <tab> PAM [<tab> EXT=OUT]...
// Each job answers on standard output: "start N" before the work (a crash
// then names its file), "decoded N ...", "encoded N EXT CODE" and "done N".
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "imagegear/ImageGearCodecScope.h"
#include "pixel/PixelFormat.h"
#include "pixel/RowIterator.h"
#include "tools/kff/KffCommands.h"
#include "tools/kff/KffFlat.h"
#include "tools/kff/KffHost.h"

namespace {

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(line);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

// A view of a kept image: the block, or the rows the decoder left.
CErrorAutoThrow ViewOf(QmmHandle& dib, CRowIterator& rows, CRowIterator& view) {
    if (dib) return view.CreateFromDibHandle(CQmmBinPtr(dib), ePixelNone);
    if (!rows.HasStorage()) return eErrInvalidParameter;
    return view.ShareStorage(rows);
}

uint32_t Get16(const uint8_t* row, int at) { return uint32_t(row[2 * at]) | uint32_t(row[2 * at + 1]) << 8; }

// Pixel x of a 16-bit row (little-endian samples, colour in blue, green, red
// order) as blue, green, red and alpha.
void Read16(EPixelFormat format, const uint8_t* row, int x, uint32_t s[4]) {
    switch (format) {
        case ePixelGrey16: s[0] = s[1] = s[2] = Get16(row, x), s[3] = 65535; break;
        case ePixelGreyAlpha16: s[0] = s[1] = s[2] = Get16(row, 2 * x), s[3] = Get16(row, 2 * x + 1); break;
        case ePixelRGB48:
            for (int c = 0; c < 3; ++c) s[c] = Get16(row, 3 * x + c);
            s[3] = 65535;
            break;
        default:
            for (int c = 0; c < 4; ++c) s[c] = Get16(row, 4 * x + c);
    }
}

// The decoded picture as RGBA, with its transparency (a mask, or the
// palette's transparent index) as alpha. 16 bits a sample when it has them.
CErrorAutoThrow WritePam(kff::SDecoded& d, const std::string& path, int* bitsWritten) {
    const kff::SImageShape shape = kff::DescribeImage(d);
    if (!shape.bPresent) return eErrInvalidParameter;
    CRowIterator colour;
    CErrorAutoThrow err = ViewOf(d.hImageDib, d.itImage, colour);
    if (err != eErrNone) return err;
    CRowIterator indices;
    const bool indexed = shape.nPaletteEntries > 0 && shape.nBitsPerPixel <= 8;
    if (indexed && d.bHaveExtended && d.nTransparentIndex >= 0 && !shape.bTransparency) {
        // A grey picture's transparent index is a grey level: read as 8-bit grey.
        const bool grey = CPixelFormat(colour.m_eNativeFormat).IsGrey();
        err = indices.ShareStorage(colour);
        if (err == eErrNone) err = indices.SetAccessPixelFormat(grey ? ePixelGrey8 : ePixelIndexed8, eAccessRead);
        if (err != eErrNone) return err;
    }
    // The pixel library converts no 16-bit format: those are read as they are.
    const EPixelFormat native = colour.m_eNativeFormat;
    const bool wide =
        native == ePixelGrey16 || native == ePixelGreyAlpha16 || native == ePixelRGB48 || native == ePixelRGBA64;
    if (!wide) err = colour.SetAccessPixelFormat(ePixelRGBA32, eAccessRead);
    if (err != eErrNone) return err;
    // A Targa's or TIFF's extra channel reaches the host as its first alpha
    // channel, not as the picture's transparency: it is the alpha compared.
    CRowIterator mask;
    const bool separate = (d.eFormat == eFormatTGA || d.eFormat == eFormatTIFF) && !d.channels.empty();
    if (shape.bTransparency || separate) {
        err = shape.bTransparency ? ViewOf(d.hTransparencyDib, d.itTransparency, mask)
                                  : mask.ShareStorage(d.channels[0].itChannel);
        if (err == eErrNone && mask.m_eNativeFormat != ePixelGrey16)
            err = mask.SetAccessPixelFormat(ePixelGrey8, eAccessRead);
        if (err != eErrNone) return err;
        if (mask.GetWidth() != colour.GetWidth() || mask.GetHeight() != colour.GetHeight()) return eErrInvalidParameter;
    }
    // A picture without a palette names its transparent colour (red in the low byte).
    const bool keyed = !indexed && d.bHaveExtended && d.nTransparentIndex >= 0 && !shape.bTransparency && !wide;
    const uint32_t key = uint32_t(d.nTransparentIndex);
    const int width = colour.GetWidth(), height = colour.GetHeight();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return eErrFileCreate;
    const int maxval = wide ? 65535 : 255;
    std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %d\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height, maxval);
    std::vector<uint8_t> line(size_t(width) * (wide ? 8 : 4));
    for (int y = 0; y < height && err == eErrNone; ++y) {
        CLockedConstRow in(&colour, y);
        CLockedConstRow alpha(mask.HasStorage() ? &mask : nullptr, y);
        CLockedConstRow index(indices.HasStorage() ? &indices : nullptr, y);
        if (!in.m_pRow || (mask.HasStorage() && !alpha.m_pRow) || (indices.HasStorage() && !index.m_pRow)) {
            err = eErrOutOfMemory;
            break;
        }
        for (int x = 0; x < width; ++x) {
            uint32_t s[4];  // blue, green, red, alpha
            if (wide)
                Read16(native, in.m_pRow, x, s);
            else
                for (int c = 0; c < 4; ++c) s[c] = in.m_pRow[4 * x + c];
            if (alpha.m_pRow) {
                const bool mask16 = mask.m_eNativeFormat == ePixelGrey16;
                const uint32_t m = mask16 ? Get16(alpha.m_pRow, x) : alpha.m_pRow[x], full = mask16 ? 65535 : 255;
                s[3] = uint32_t((uint64_t(s[3]) * m + full / 2) / full);
            }
            if (index.m_pRow && index.m_pRow[x] == d.nTransparentIndex) s[3] = 0;
            if (keyed && (s[2] | s[1] << 8 | s[0] << 16) == key) s[3] = 0;
            const uint32_t rgba[4] = {s[2], s[1], s[0], s[3]};
            for (int c = 0; c < 4; ++c) {
                if (wide) {
                    line[8 * x + 2 * c] = uint8_t(rgba[c] >> 8);
                    line[8 * x + 2 * c + 1] = uint8_t(rgba[c]);
                } else {
                    line[4 * x + c] = uint8_t(rgba[c]);
                }
            }
        }
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) err = eErrFileWrite;
    }
    if (std::fclose(out) != 0 && err == eErrNone) err = eErrFileWrite;
    *bitsWritten = wide ? 16 : 8;
    return err;
}

std::string Join(const std::vector<uint32_t>& codes) {
    std::string text;
    for (uint32_t code : codes) text += (text.empty() ? "" : ",") + std::to_string(code);
    return text.empty() ? "-" : text;
}

// Writes the decoded picture to each EXT=OUT of the job, readied for each
// target as `kff convert` readies it; the readying changes the picture, so
// every target after the first gets a picture decoded afresh.
void EncodeAll(const kff::CodecList& codecs, std::unique_ptr<kff::CKffHost> host,
               std::unique_ptr<kff::SDecoded> decoded, size_t n, const std::vector<std::string>& job) {
    for (size_t i = 2; i < job.size(); ++i) {
        const size_t eq = job[i].find('=');
        if (eq == std::string::npos) continue;
        const std::string extension = job[i].substr(0, eq);
        const kff::SCodec* target = kff::FindCodecByExtension(codecs, extension);
        CErrorAutoThrow err(eErrNotSupported);
        if (target && target->pfnEncode && !decoded) {
            host = std::make_unique<kff::CKffHost>();
            decoded = std::make_unique<kff::SDecoded>();
            const QuorErrorCode again = kff::DecodeForFlatTarget(job[0], codecs, *host, *decoded, stderr);
            if (again != eErrNone) {
                err = CErrorAutoThrow(again);
                decoded.reset();
            }
        }
        if (target && target->pfnEncode && decoded) {
            std::vector<std::string> leftOut;
            err = kff::PrepareConversionTarget(*decoded, *target, leftOut);
            if (err == eErrNone) err = host->Encode(*target, job[i].substr(eq + 1), *decoded, [](int) {});
            decoded.reset();
            host.reset();
        }
        std::printf("encoded\t%zu\t%s\t%d\n", n, extension.c_str(), int(err.GetCode()));
        std::fflush(stdout);
    }
}

void RunJob(const kff::CodecList& codecs, size_t n, const std::vector<std::string>& job) {
    std::printf("start\t%zu\n", n);
    std::fflush(stdout);
    auto host = std::make_unique<kff::CKffHost>();
    auto decoded = std::make_unique<kff::SDecoded>();
    QuorErrorCode code = kff::DecodeForFlatTarget(job[0], codecs, *host, *decoded, stderr);
    const kff::SImageShape shape = kff::DescribeImage(*decoded);
    int bits = 0;
    // A picture read but not put into the PAM is this program's failure, not the decoder's.
    QuorErrorCode unwritten = eErrNone;
    if (code == eErrNone) {
        const CErrorAutoThrow written = WritePam(*decoded, job[1], &bits);
        unwritten = written.GetCode();
    }
    std::printf("decoded\t%zu\t%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%zu\t%d\n", n, int(code), Join(decoded->warnings).c_str(),
                shape.nWidth, shape.nHeight, shape.nBitsPerPixel, shape.nPaletteEntries, shape.bTransparency ? 1 : 0,
                bits, decoded->channels.size(), int(unwritten));
    std::fflush(stdout);
    if (code != eErrNone || unwritten != eErrNone) return;
    EncodeAll(codecs, std::move(host), std::move(decoded), n, job);
}

}  // namespace

int main() {
    // As kff does: the kit codec before the codec list is made.
    const CImageGearCodecScope kit;
    const kff::CodecList& codecs = kff::BuiltInCodecs();
    size_t n = 0;
    for (std::string line; std::getline(std::cin, line); ++n) {
        const std::vector<std::string> job = Split(line, '\t');
        if (job.size() < 2) continue;
        RunJob(codecs, n, job);
        std::printf("done\t%zu\n", n);
        std::fflush(stdout);
    }
    return 0;
}
