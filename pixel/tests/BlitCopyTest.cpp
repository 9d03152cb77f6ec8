/*
 * Checks the kernels that copy a rectangle of bytes, the rule that picks one of them, and the copy
 * of spans that start and end inside a byte. The kernel test fetches each kernel with
 * GetBlitKernel and calls it directly, so its loops must skip the areas a kernel cannot take.
 * Results are compared over the whole target buffer with a copy taken beforehand and patched by
 * plain code, so a stray write outside the area fails just as a wrong byte inside does. Source and
 * target start with differently seeded random bytes, which makes an uncopied byte show.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixel/BlitCopy.h"
#include "pixel/tests/PixelTestSupport.h"

namespace {

using pixel_test::RandomBytes;

const EBlitKernel kAllKernels[] = {eBlitPlain,      eBlitMMX,           eBlitSSEUnaligned, eBlitSSEUnalignedStream,
                                   eBlitSSEAligned, eBlitSSEAlignedStream};

// These kernels get rows, addresses and strides that are multiples of 16 in the copy test; the
// loops below see to that.
bool IsAligned(EBlitKernel k) { return k == eBlitSSEAligned || k == eBlitSSEAlignedStream; }
// Rows under 16 bytes are left to the plain and MMX kernels.
bool NeedsSixteen(EBlitKernel k) { return k != eBlitPlain && k != eBlitMMX; }

// Every kernel moves exactly the area asked for, whatever the row size, the
// alignment, the sign of the strides and the points: the bytes around it stay.
TEST(BlitCopy, EveryKernelCopiesExactlyTheArea) {
    const int rowSizes[] = {1, 3, 15, 16, 17, 31, 64, 127, 128, 129, 255, 640, 1539};
    const int rows = 5;
    for (EBlitKernel kernel : kAllKernels) {
        for (int cx : rowSizes) {
            if (NeedsSixteen(kernel) && cx < 16) continue;
            if (IsAligned(kernel) && cx % 16 != 0) continue;
            // Aligned kernels run once, with offset 0, because the step of 16 ends the loop; the
            // others run with 0, 5, 10 and 15.
            for (int misalign = 0; misalign < 16; misalign += IsAligned(kernel) ? 16 : 5) {
                for (bool bottomUp : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "kernel " << kernel << " row " << cx << " misalign "
                                                    << misalign << (bottomUp ? " bottom-up" : " top-down"));
                    // Strides leave a gap after each row; points 1 row and 32 bytes in.
                    const int stride = (cx + 32 + 47) / 16 * 16;
                    // The stride leaves at least 32 bytes after the row: for cx = 16 it is 95 / 16
                    // * 16 = 80, so 32 bytes before, 16 copied and 32 behind. The extra 64 bytes
                    // leave room for aligning the base (up to 15) and for the offset (up to 15).
                    const size_t bytes = size_t(stride) * (rows + 2) + 64;
                    std::vector<uint8_t> from = RandomBytes(bytes, 7 + cx), to = RandomBytes(bytes, 99 + cx);
                    const std::vector<uint8_t> before = to;
                    // 16-byte aligned bases inside the vectors.
                    auto base = [](std::vector<uint8_t>& v) {
                        const uintptr_t p = reinterpret_cast<uintptr_t>(v.data());
                        return v.data() + ((16 - p % 16) % 16);
                    };
                    BYTE* fromBase = base(from) + (IsAligned(kernel) ? 0 : misalign);
                    // The target's offset differs from the source's: 5, 10 and 15 become 3, 6 and
                    // 9. A kernel that aligned one side and took the other for aligned too would
                    // be caught.
                    BYTE* toBase = base(to) + (IsAligned(kernel) ? 0 : (misalign * 7) % 16);
                    const int32_t signedStride = bottomUp ? -stride : stride;
                    // With a negative stride the first row is the one highest in memory, rows + 1
                    // strides up, so stepping down through all rows + 2 rows ends at the base.
                    BYTE* fromFirst = bottomUp ? fromBase + size_t(stride) * (rows + 1) : fromBase;
                    BYTE* toFirst = bottomUp ? toBase + size_t(stride) * (rows + 1) : toBase;
                    const SBlitBuffer d{stride, rows + 2, toFirst, signedStride};
                    const SBlitBuffer s{stride, rows + 2, fromFirst, signedStride};
                    // Row 1 and rows = 5 leave rows 0 and 6 as guards; 32 bytes across keeps
                    // aligned buffers aligned.
                    const POINT point{32, 1};
                    const int64_t moved = GetBlitKernel(kernel)(d, s, point, point, SIZE{cx, rows});
                    EXPECT_EQ(moved, int64_t(cx) * rows);

                    std::vector<uint8_t> expected = before;
                    for (int y = 0; y < rows; ++y) {
                        const BYTE* src = fromFirst + int64_t(y + 1) * signedStride + 32;
                        // The target's position is turned into an index from the vector's start,
                        // since `expected` has the same layout but another address.
                        const size_t at = size_t(toFirst + int64_t(y + 1) * signedStride + 32 - to.data());
                        std::memcpy(expected.data() + at, src, size_t(cx));
                    }
                    ASSERT_EQ(to, expected);
                }
            }
        }
    }
}

TEST(BlitCopy, KernelChoice) {
    const SProcessorFeatures sse = [] {
        SProcessorFeatures f;
        f.bMMX = true;
        f.bSSE = true;
        return f;
    }();
    // Each set is made from the one before by changing a flag, so the order of these lines
    // matters.
    SProcessorFeatures mmx = sse;
    mmx.bSSE = false;
    SProcessorFeatures none = mmx;
    none.bMMX = false;
    SProcessorFeatures sseOnly = none;
    sseOnly.bSSE = true;

    // Only the addresses count: each array has 32 bytes although the cases speak of areas up to
    // 132096 bytes, so the choice must not read through the pointers.
    alignas(16) static BYTE a[32], b[32];
    struct {
        const SProcessorFeatures* features;
        int64_t rowBytes, rows;
        const void *d, *s;
        int64_t dStride, sStride;
        EBlitKernel expected;
    } cases[] = {
        // 5 RGB pixels: always plain.
        {&sse, 15, 1000, a, b, 1536, 1536, eBlitPlain},
        {&mmx, 15, 1000, a, b, 1536, 1536, eBlitPlain},
        // 512 x 64 RGB: 98304 bytes, under 128 KB.
        {&sse, 1536, 64, a, b, -1536, -1536, eBlitSSEAligned},
        // 512 x 86 RGB: 132096 bytes.
        {&sse, 1536, 86, a, b, -1536, -1536, eBlitSSEAlignedStream},
        // Exactly 128 KB streams.
        {&sse, 1024, 128, a, b, 1024, 1024, eBlitSSEAlignedStream},
        {&sse, 1024, 127, a, b, 1024, 1024, eBlitSSEAligned},
        // Any one of row size, addresses and strides off 16 makes it unaligned.
        {&sse, 1530, 64, a, b, 1536, 1536, eBlitSSEUnaligned},
        {&sse, 1536, 64, a + 1, b, 1536, 1536, eBlitSSEUnaligned},
        {&sse, 1536, 64, a, b + 8, 1536, 1536, eBlitSSEUnaligned},
        {&sse, 1536, 64, a, b, 1544, 1536, eBlitSSEUnaligned},
        {&sse, 1536, 86, a, b, 1536, -1528, eBlitSSEUnalignedStream},
        {&sse, 16, 1, a + 3, b, 16, 16, eBlitSSEUnaligned},
        // SSE decides whatever MMX says; without SSE, MMX; without either, plain.
        {&sseOnly, 1536, 64, a, b, 1536, 1536, eBlitSSEAligned},
        {&mmx, 1536, 86, a, b, 1536, 1536, eBlitMMX},
        {&none, 1536, 86, a, b, 1536, 1536, eBlitPlain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rowBytes << " x " << c.rows << " strides " << c.dStride << ", "
                                        << c.sStride);
        // Each address goes with its stride here, target first, unlike the order of the fields in
        // the table.
        EXPECT_EQ(ChooseBlitKernel(*c.features, c.rowBytes, c.rows, c.d, c.dStride, c.s, c.sStride), c.expected);
    }
}

TEST(BlitCopy, ProcessorFeaturesOfThisMachine) {
    // Every processor this library is built for has both.
#if defined(__x86_64__)
    EXPECT_TRUE(g_oProcessorFeatures.bMMX);
    EXPECT_TRUE(g_oProcessorFeatures.bSSE);
#endif
    // Two one-byte flags fill the structure; another field would stop the build here.
    static_assert(sizeof(SProcessorFeatures) == 2);
}

TEST(BlitCopy, BitSpans) {
    // Every combination of phases and lengths over two bytes and more, against a bit model.
    const std::vector<uint8_t> source = RandomBytes(8, 5);
    for (int sourceBit = 0; sourceBit < 8; ++sourceBit) {
        for (int destinationBit = 0; destinationBit < 8; ++destinationBit) {
            // The longest span ends at bit 7 + 40 = 47, inside the 8 bytes, and length 0 must
            // change nothing.
            for (int bits = 0; bits <= 40; ++bits) {
                std::vector<uint8_t> target = RandomBytes(8, 11 + bits);
                std::vector<uint8_t> expected = target;
                for (int i = 0; i < bits; ++i) {
                    const int from = sourceBit + i, to = destinationBit + i;
                    const int bit = (source[size_t(from / 8)] >> (7 - from % 8)) & 1;
                    // Bit 0 is the highest bit of a byte. For to = 10 the byte is 1, the mask 0x80
                    // >> 2 = 0x20 is cleared and the new bit is shifted left by 5.
                    expected[size_t(to / 8)] = static_cast<uint8_t>((expected[size_t(to / 8)] & ~(0x80 >> (to % 8))) |
                                                                    (bit << (7 - to % 8)));
                }
                CopyBitSpan(target.data(), destinationBit, source.data(), sourceBit, bits);
                ASSERT_EQ(target, expected) << sourceBit << " " << destinationBit << " " << bits;
            }
        }
    }
}

}  // namespace
