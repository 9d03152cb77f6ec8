#include <gtest/gtest.h>

#include <vector>

#include "pixel/DibIterator.h"
#include "pixel/RowIterator.h"
#include "pixel/tests/PixelTestSupport.h"

namespace {

class RowCopies : public pixel_test::CNoLeakTest {};

// Write-only copies through either pixel buffer: a copy the caller leaves
// unwritten goes back as zeros, never as heap bytes or as the pixels of the
// row whose buffer the spare held before.
template <class TIterator>
void CheckWriteOnlyCopiesStartZeroed() {
    TIterator it;
    ASSERT_FALSE(it.Create(4, 3, ePixelRGB24));
    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelGrey8, eAccessWrite));
    BYTE* row = nullptr;
    ASSERT_FALSE(it.GetRow(&row, 0));
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(4, 0));  // newly allocated
    for (int x = 0; x < 4; ++x) row[x] = 9;
    it.ReleaseRow(0);

    ASSERT_FALSE(it.GetRow(&row, 1));  // the spare of row 0
    EXPECT_EQ(std::vector<uint8_t>(row, row + 4), std::vector<uint8_t>(4, 0));
    it.ReleaseRow(1);

    ASSERT_FALSE(it.SetAccessPixelFormat(ePixelNone, eAccessReadWrite));
    for (int y : {0, 1}) {
        ASSERT_FALSE(it.GetRow(&row, y));
        EXPECT_EQ(std::vector<uint8_t>(row, row + 12), std::vector<uint8_t>(12, y == 0 ? 9 : 0)) << "row " << y;
        it.ReleaseRow(y);
    }
}

TEST_F(RowCopies, WriteOnlyCopiesStartZeroed) {
    {
        SCOPED_TRACE("banded");
        CheckWriteOnlyCopiesStartZeroed<CRowIterator>();
    }
    {
        SCOPED_TRACE("contiguous");
        CheckWriteOnlyCopiesStartZeroed<CDibIterator>();
    }
}

}  // namespace
