// Text extents of 100 000 ten-character strings: the drawing interface's path
// (the bytes read in the font's code page, then the face and size cache)
// against FreeType measuring the same strings in the same file directly.
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <random>
#include <string>
#include <vector>

#include "platform/gdi/FontCache.h"
#include "platform/render/CodePages.h"

namespace {

constexpr int kStrings = 100000;
constexpr int kLength = 10;

const std::vector<std::string>& Strings() {
    static const std::vector<std::string> strings = [] {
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
    r.nHeight = -13;
    r.nWeight = 400;
    return r;
}

void BM_FontCacheExtents(benchmark::State& state) {
    auto font = gdi_font::Realize(ArialRequest());
    const UINT cp = CharsetToCodepage(font->Metrics().nCharSet);
    char16_t wide[kLength];
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::string& s : Strings()) {
            const int n = MultiByteToWideChar(cp, 0, s.data(), kLength, wide, kLength);
            total += font->MeasureText(wide, static_cast<size_t>(n), 0);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStrings);
}
BENCHMARK(BM_FontCacheExtents)->Unit(benchmark::kMillisecond);

void BM_FreeTypeExtents(benchmark::State& state) {
    auto font = gdi_font::Realize(ArialRequest());
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    FT_New_Face(library, font->FilePath().c_str(), font->FaceIndex(), &face);
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(font->PixelsPerEm()));
    for (auto _ : state) {
        int64_t total = 0;
        for (const std::string& s : Strings())
            for (char c : s) {
                FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
                total += (face->glyph->metrics.horiAdvance + 32) >> 6;
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kStrings);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}
BENCHMARK(BM_FreeTypeExtents)->Unit(benchmark::kMillisecond);

}  // namespace
