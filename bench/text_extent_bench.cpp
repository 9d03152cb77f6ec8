// Text extents of 100 000 ten-character strings: GetTextExtentPoint32A on a
// memory context with Arial selected (the context and font found, the bytes
// read in the font's code page, the face and size cache) against FreeType
// measuring the same strings in the same file directly.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/gdi/FontCache.h"
#include "platform/gdi/Gdi.h"

namespace {

// Both benchmarks add up the widths of one shared list of strings, so they measure the same bytes
// at the same size. The first goes through the GDI calls with a selected font; the second asks the
// font cache which file and face Arial resolves to, then loads each glyph with FreeType. The sums
// are kept only so that the work isn't optimised away.
constexpr int kStrings = 100000;
constexpr int kLength = 10;

const std::vector<std::string>& Strings() {
    static const std::vector<std::string> strings = [] {
        // The fixed seed keeps the list the same from run to run; the range is printable ASCII,
        // space to tilde.
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> pick(0x20, 0x7E);
        std::vector<std::string> s(kStrings, std::string(kLength, ' '));
        for (auto& text : s)
            for (auto& c : text) c = static_cast<char>(pick(rng));
        return s;
    }();
    return strings;
}

gdi_font::SFontRequest ArialRequest() {
    gdi_font::SFontRequest r;
    r.sFace = "Arial";
    // A negative height asks for an em of 13 pixels; a positive one would mean the height of the
    // character cell.
    r.nHeight = -13;
    r.nWeight = 400;
    return r;
}

void BM_GetTextExtentPoint32A(benchmark::State& state) {
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTA lf{};
    lf.lfHeight = ArialRequest().nHeight;
    lf.lfWeight = FW_NORMAL;
    std::strcpy(lf.lfFaceName, "Arial");
    HGDIOBJ old = SelectObject(dc, CreateFontIndirectA(&lf));
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::string& s : Strings()) {
            SIZE size;
            GetTextExtentPoint32A(dc, s.data(), kLength, &size);
            total += size.cx;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStrings);
    // Selecting the old font back returns the Arial one, which can then be deleted because no
    // context holds it.
    DeleteObject(SelectObject(dc, old));
    DeleteDC(dc);
}
BENCHMARK(BM_GetTextExtentPoint32A)->Unit(benchmark::kMillisecond);

void BM_FreeTypeExtents(benchmark::State& state) {
    auto font = gdi_font::Realize(ArialRequest());
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, font->FilePath().c_str(), font->FaceIndex(), &face);
    // A width of 0 means the same as the height.
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->PixelsPerEm()));
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::string& s : Strings())
            for (char c : s) {
                FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
                // Advances are in 1/64 pixel and each is rounded to a whole pixel before adding:
                // 461 gives 493 >> 6 = 7, 480 gives 512 >> 6 = 8.
                total += (face->glyph->metrics.horiAdvance + 32) >> 6;
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStrings);
    // The face goes first, since closing the library would destroy it as well.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeExtents)->Unit(benchmark::kMillisecond);

}  // namespace
