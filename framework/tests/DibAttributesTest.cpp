/*
 * Builds small DIB blocks by hand and checks two functions that work on them: one fills graphic
 * attributes from the header, the other copies a palette in behind it. Besides the results, the
 * tests pin down which fields keep their old values and which blocks are refused as empty, too
 * small or inconsistent with the header.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/pixels/DibAttributes.h"
#include "framework/pixels/DibPalette.h"
#include "framework/host/ImageRecords.h"
#include "tests/support/NoLeakTest.h"

namespace {

class DibAttributesTest : public kff_test::CNoLeakTest {};

QmmHandle MakeDib(int width, int height, uint16_t bits, uint32_t colorsUsed, int32_t xPerMetre, int32_t yPerMetre,
                  size_t extra = 1024) {
    // GHND asks for zeroed memory, so the bytes after the header read as 0 until a palette is
    // copied; the checks for an untouched table depend on this.
    QmmHandle block = _QMM_GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + extra, QMM_HERE);
    void* p = nullptr;
    CLockAccessor lock(block, p, 0, 0, QMM_HERE);
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biSizeImage = 1234;
    h.biXPelsPerMeter = xPerMetre;
    h.biYPelsPerMeter = yPerMetre;
    h.biClrUsed = colorsUsed;
    std::memcpy(p, &h, sizeof h);
    return block;
}

TEST_F(DibAttributesTest, AttributesFromTheHeader) {
    QmmHandle dib = MakeDib(30, 20, 8, 256, 3780, 0);
    SGraphicAttributes attributes;
    // Both fields are set beforehand to tell them apart: the call must clear the first and leave
    // the second alone.
    attributes.bGreyscale = 1;
    attributes.nActiveLayer = 7;
    ASSERT_EQ(SetGraphicAttributesFromDIB(dib, &attributes).GetCode(), eErrNone);
    EXPECT_EQ(attributes.nWidth, 30);
    EXPECT_EQ(attributes.nHeight, 20);
    EXPECT_EQ(attributes.wBitCount, 8);
    EXPECT_EQ(attributes.wStoredBitCount, 8);
    EXPECT_EQ(attributes.wPlanes, 1);
    EXPECT_EQ(attributes.nColors, 256u);
    EXPECT_EQ(attributes.dwImageSize, 1234u);
    EXPECT_EQ(attributes.nLayerCount, 1u);
    EXPECT_EQ(attributes.bGreyscale, 0);
    EXPECT_EQ(attributes.nActiveLayer, 7);  // left as it was
    // The header counts pixels per metre and the attributes per centimetre: 3780 / 100 = 37.8.
    EXPECT_DOUBLE_EQ(attributes.dResolution, 37.8);
    EXPECT_EQ(attributes.nResolutionUnit, 2u);

    // Vertical resolution when there is no horizontal one; none: kept.
    QmmHandle vertical = MakeDib(1, 1, 32, 0, 0, 2835);
    ASSERT_EQ(SetGraphicAttributesFromDIB(vertical, &attributes).GetCode(), eErrNone);
    EXPECT_DOUBLE_EQ(attributes.dResolution, 28.35);
    EXPECT_EQ(attributes.nColors, 1u);  // 2^32 as a 32-bit count
    QmmHandle none = MakeDib(1, 1, 24, 0, 0, 0);
    ASSERT_EQ(SetGraphicAttributesFromDIB(none, &attributes).GetCode(), eErrNone);
    // The attributes object is the one from the previous call, so 28.35 is still there; a header
    // without any resolution does not overwrite it. With no colour count in the header, the number
    // follows from the bit depth.
    EXPECT_DOUBLE_EQ(attributes.dResolution, 28.35);
    EXPECT_EQ(attributes.nColors, 1u << 24);

    QmmHandle empty;
    EXPECT_EQ(SetGraphicAttributesFromDIB(empty, &attributes).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(SetGraphicAttributesFromDIB(dib, nullptr).GetCode(), eErrInvalidParameter);
    // Ten bytes cannot hold the 40-byte header, so the size has to be checked before any field is
    // read.
    QmmHandle tiny = _QMM_GlobalAlloc(GHND, 10, QMM_HERE);
    EXPECT_EQ(SetGraphicAttributesFromDIB(tiny, &attributes).GetCode(), eErrInvalidParameter);
}

TEST_F(DibAttributesTest, PaletteGoesAfterTheHeaderOnlyWhenItFits) {
    QmmHandle palette = _QMM_GlobalAlloc(GHND, 16 * sizeof(RGBQUAD), QMM_HERE);
    {
        void* p = nullptr;
        CLockAccessor lock(palette, p, 0, 0, QMM_HERE);
        // The 16 entries of 4 bytes are filled with 1 to 64. None is 0, so a copied byte cannot be
        // mistaken for an untouched one.
        for (int i = 0; i < 64; ++i) static_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(i + 1);
    }
    auto tableByte = [](QmmHandle& dib, int i) {
        void* p = nullptr;
        CLockAccessor lock(dib, p, 0, 0, QMM_HERE);
        return static_cast<uint8_t*>(p)[sizeof(BITMAPINFOHEADER) + i];
    };
    QmmHandle dib = MakeDib(4, 4, 4, 16, 0, 0);
    ASSERT_EQ(CopyPaletteToDib(dib, 16, palette).GetCode(), eErrNone);
    EXPECT_EQ(tableByte(dib, 0), 1);
    EXPECT_EQ(tableByte(dib, 63), 64);

    QmmHandle wrongCount = MakeDib(4, 4, 4, 16, 0, 0);
    // The count passed in must match the header's, 16 here; on a mismatch nothing is written.
    EXPECT_EQ(CopyPaletteToDib(wrongCount, 15, palette).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(tableByte(wrongCount, 0), 0);

    QmmHandle trueColour = MakeDib(4, 4, 24, 16, 0, 0);
    // A 24-bit image has no colour table in use, so the call succeeds without copying, even though
    // the counts agree.
    EXPECT_EQ(CopyPaletteToDib(trueColour, 16, palette).GetCode(), eErrNone);
    EXPECT_EQ(tableByte(trueColour, 0), 0);  // untouched

    // Counts the blocks cannot hold are refused, not copied past their ends.
    QmmHandle bigTable = MakeDib(4, 4, 8, 256, 0, 0);
    // The DIB has room for 256 * 4 = 1024 bytes, but the palette block holds only 64.
    EXPECT_EQ(CopyPaletteToDib(bigTable, 256, palette).GetCode(), eErrInvalidParameter);
    QmmHandle shortDib = MakeDib(4, 4, 8, 200, 0, 0, 100);
    // The table would need 200 * 4 = 800 bytes, and only 100 follow the header.
    EXPECT_EQ(CopyPaletteToDib(shortDib, 200, palette).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(CopyPaletteToDib(nullptr, 16, palette).GetCode(), eErrInvalidParameter);
}

}  // namespace
