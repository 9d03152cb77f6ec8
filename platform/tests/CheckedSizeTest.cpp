#include <gtest/gtest.h>

#include "platform/limits/CheckedSize.h"

namespace {

TEST(CheckedSize, ArithmeticRefusesOverflow) {
    uint64_t r = 0;
    EXPECT_TRUE(CheckedMul(1u << 31, 4, &r));
    EXPECT_EQ(r, uint64_t(1) << 33);
    EXPECT_FALSE(CheckedMul(UINT64_MAX / 2, 3, &r));
    EXPECT_FALSE(CheckedAdd(UINT64_MAX, 1, &r));
    EXPECT_FALSE(CheckedMulAdd(UINT64_MAX, 1, 1, &r));
    EXPECT_TRUE(FitsIn(10, 0, 10));
    EXPECT_FALSE(FitsIn(11, 0, 10));
    EXPECT_FALSE(FitsIn(4, UINT64_MAX, 10));  // no wrap-around
}

TEST(CheckedSize, RowsAndImageLimits) {
    EXPECT_EQ(AlignedRowBytes(13, 1), 4u);
    EXPECT_EQ(AlignedRowBytes(33, 1), 8u);
    EXPECT_EQ(AlignedRowBytes(100, 24), 300u);
    EXPECT_EQ(AlignedRowBytes(101, 24), 304u);
    EXPECT_EQ(AlignedRowBytes(0, 24), 0u);
    EXPECT_TRUE(IsImageSizeAllowed(4000, 3000, 24));
    EXPECT_FALSE(IsImageSizeAllowed(0, 10, 8));
    EXPECT_FALSE(IsImageSizeAllowed(kMaxImageSide + 1, 1, 8));
    EXPECT_FALSE(IsImageSizeAllowed(kMaxImageSide, kMaxImageSide, 32));  // 4 TiB
    EXPECT_THROW(RequireImageSize(-1, 5, 8), CQException);
}

}  // namespace
