/*
 * Turns DIBs, row buffers and image files into plain vectors of unpadded pixels that tests can
 * compare byte for byte, and builds DIBs from such vectors. Failures come back as an empty result,
 * so two failed reads compare equal unless the caller also checks for emptiness. The stb_image
 * implementation is compiled here, so no other source file in the same program should define its
 * macro.
 */
#include "imagegear/tests/EntryTestSupport.h"

#include <cstring>

#include "metadata/ExifRecords.h"
#include "pixel/DibIterator.h"
#include "platform/memory/LockedBlock.h"
#include "tests/support/Tools.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace entry_test {

// Works on its own copy and leaves an incomplete last triple alone.
std::vector<uint8_t> Bgr(std::vector<uint8_t> rgb) {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

std::vector<uint8_t> DibPixels(const QmmHandle& block, EPixelFormat format) {
    CDibIterator dib;
    if (dib.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, format) != eErrNone) return {};
    std::vector<uint8_t> out;
    for (int y = 0; y < dib.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (dib.GetRow(&row, y) != eErrNone) return {};
        // Copies width times pixel size and leaves out row padding: 3 pixels of 24 bits give 9
        // bytes, not the 12 a DIB row takes.
        out.insert(out.end(), row, row + GetFormatBitsPerPixel(format) / 8 * dib.GetWidth());
    }
    return out;
}

std::vector<uint8_t> RowPixels(const CRowIterator& rows, EPixelFormat format) {
    // The access format is set on a second view of the same storage, so the caller's iterator is
    // left as it was.
    CRowIterator view;
    if (view.ShareStorage(rows) != eErrNone || view.SetAccessPixelFormat(format, eAccessRead) != eErrNone) return {};
    std::vector<uint8_t> out;
    const int bytes = GetFormatBitsPerPixel(format) / 8 * view.GetWidth();
    for (int y = 0; y < view.GetHeight(); ++y) {
        BYTE* row = nullptr;
        if (view.GetRowConst(&row, y) != eErrNone) return {};
        out.insert(out.end(), row, row + bytes);
        view.ReleaseRow(y);
    }
    return out;
}

QmmHandle MakeDib(int width, int height, EPixelFormat format, const std::vector<uint8_t>& pixels) {
    CDibIterator dib;
    if (dib.Create(width, height, format) != eErrNone) return QmmHandle();
    const size_t bytes = size_t(GetFormatBitsPerPixel(format)) / 8 * width;
    // Stops at the last complete row in pixels, so a short vector is never read past its end.
    for (int y = 0; y < height && (y + 1) * bytes <= pixels.size(); ++y) {
        BYTE* row = nullptr;
        if (dib.GetRow(&row, y) != eErrNone) return QmmHandle();
        std::memcpy(row, pixels.data() + y * bytes, bytes);
    }
    QmmHandle block;
    // Hands the block to the caller, so it outlives the iterator.
    dib.Detach(&block, nullptr);
    return block;
}

std::vector<uint8_t> StbRgb(const std::vector<uint8_t>& jpeg) {
    int w = 0, h = 0, n = 0;
    // The final 3 asks for three channels whatever the file has, so grey images also come out as
    // RGB.
    unsigned char* p = stbi_load_from_memory(jpeg.data(), static_cast<int>(jpeg.size()), &w, &h, &n, 3);
    std::vector<uint8_t> out;
    if (p) out.assign(p, p + size_t(w) * h * 3);
    stbi_image_free(p);
    return out;
}

std::vector<uint8_t> PillowRgb(const std::string& path) {
    kff_test::CTempDir dir;
    const std::string raw = dir.File("pixels.raw");
    const std::string command = std::string(kff_test::kPython) +
                                " -c \"import sys; from PIL import Image; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGB').tobytes())\" '" +
                                path + "' '" + raw + "'";
    if (kff_test::RunTool(command) != 0) return {};
    return kff_test::ReadBytes(raw);
}

std::string ExifMake(const QmmHandle& tree) {
    CLockedBlock main(tree.Get());
    if (!main || main.Size() < sizeof(SExifMain)) return "";
    const SExifVarField& make = reinterpret_cast<const SExifMain*>(main.Data())->Make;
    CLockedBlock text(make.hData);
    if (!text) return "";
    const char* data = reinterpret_cast<const char*>(text.Data());
    // Stops at the first zero or the block's end, so the text needs no terminator.
    return std::string(data, strnlen(data, text.Size()));
}

}  // namespace entry_test
