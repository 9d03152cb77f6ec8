/*
 * Checks the size arithmetic that guards image decoding: products and sums that must not overflow,
 * padded row sizes, limits on image dimensions, and how much memory the remaining file bytes can
 * justify. Most checks sit on either side of a limit, and the throwing forms are tested beside the
 * plain ones.
 */
#include <gtest/gtest.h>

#include "platform/limits/CheckedSize.h"

namespace {

TEST(CheckedSize, ArithmeticRefusesOverflow) {
    uint64_t r = 0;
    // 2 to the 31st times 4 is 2 to the 33rd, which a 32-bit product would lose.
    EXPECT_TRUE(CheckedMul(1u << 31, 4, &r));
    EXPECT_EQ(r, uint64_t(1) << 33);
    EXPECT_FALSE(CheckedMul(UINT64_MAX / 2, 3, &r));
    EXPECT_FALSE(CheckedAdd(UINT64_MAX, 1, &r));
    EXPECT_FALSE(CheckedMulAdd(UINT64_MAX, 1, 1, &r));
    EXPECT_TRUE(FitsIn(10, 0, 10));
    EXPECT_FALSE(FitsIn(11, 0, 10));
    // A plain 64-bit sum of 4 and UINT64_MAX would wrap to 3 and seem to fit in 10.
    EXPECT_FALSE(FitsIn(4, UINT64_MAX, 10));  // no wrap-around
}

TEST(CheckedSize, RowsAndImageLimits) {
    // Width times depth is in bits, rounded up to whole bytes and then to a multiple of 4: 33 bits
    // take 5 bytes, padded to 8; 101 pixels of 24 bits take 303, padded to 304.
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

TEST(CheckedSize, WhatTheFileHoldsBoundsTheDecoder) {
    EXPECT_NO_THROW(RequireFileHolds(10, 10));
    EXPECT_THROW(RequireFileHolds(11, 10), CQException);
    struct SCase {
        uint64_t bytes, left, perByte;
        bool allowed;
    } cases[] = {
        {kMinDecodeBudget, 0, kMaxBytesPerFileByte, true},        // small images open whatever is left
        {kMinDecodeBudget + 1, 0, kMaxBytesPerFileByte, false},   // a header alone asks for more
        {uint64_t(30000) * 30000 * 4, 0, kMaxBytesPerFileByte, false},
        {uint64_t(1) << 30, uint64_t(1) << 28, kMaxBytesPerFileByte, true},
        {(uint64_t(1) << 30) + 1, uint64_t(1) << 28, kMaxBytesPerFileByte, false},
        {UINT64_MAX, UINT64_MAX, 2, true},                        // a budget past 64 bits holds anything
    };
    for (const SCase& c : cases) {
        EXPECT_EQ(FileJustifies(c.bytes, c.left, c.perByte), c.allowed) << c.bytes << " from " << c.left;
        // The throwing form must refuse the same cases, and with the file-read code; ADD_FAILURE
        // catches a call that returns normally.
        if (!c.allowed) {
            try {
                RequireFileJustifies(c.bytes, c.left, c.perByte);
                ADD_FAILURE() << c.bytes;
            } catch (const CQException& e) {
                EXPECT_EQ(e.GetCode(), eErrFileRead);
            }
        }
    }
}

}  // namespace
