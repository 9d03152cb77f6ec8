// A made-up format and its codec on the file-coder base, with the two entry
// points a real codec would export: "TNY1", width and height as little-endian
// u16, then the rows top-down at 3 bytes (blue, green, red) per pixel, no padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/limits/CheckedSize.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileCoder.h"
#include "framework/host/ImageRecords.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

namespace tiny {

// What the encoder does wrong after writing the header, for the failure tests.
enum class EFault { eNone, eReturnError, eThrowBare, eTick };

// Builds the 8-byte header and then 3 bytes per pixel, so 2 x 1 gives 14 bytes. The pixel bytes
// are bits 16 to 23 of a generator whose unsigned state wraps, so the same seed gives the same
// file each time. Widening width to size_t first keeps 65535 x 65535 from overflowing int.
inline std::vector<uint8_t> Make(uint16_t width, uint16_t height, uint32_t seed = 1) {
    std::vector<uint8_t> b = {'T', 'N', 'Y', '1', uint8_t(width), uint8_t(width >> 8), uint8_t(height),
                              uint8_t(height >> 8)};
    uint32_t x = seed;
    for (size_t i = 0; i < size_t(width) * height * 3; ++i) {
        x = x * 1103515245u + 12345;
        b.push_back(uint8_t(x >> 16));
    }
    return b;
}

class CTinyCoder : public CFileCoder {
public:
    explicit CTinyCoder(EFault fault = EFault::eNone) : m_eFault(fault) {}

    // Reads strictly forward: header, signature, then the rows straight into the DIB. The first
    // error returned by a step ends the decode and becomes its result.
    CErrorAutoThrow DoDecode() override {
        uint8_t header[8];
        CErrorAutoThrow r = ReadBytes(sizeof(header), header, nullptr);
        if (r.IsError()) return r;
        if (std::memcmp(header, "TNY1", 4) != 0) return eErrBadSignature;
        // The shift binds tighter than the or, so bytes 0x2C 0x01 give 44 + 256 = 300.
        const int32_t width = header[4] | header[5] << 8;
        const int32_t height = header[6] | header[7] << 8;
        // A host that wants no image gets success after the header alone; missing rows go
        // unnoticed on this path.
        if (!m_bWantImage) return CErrorAutoThrow();
        SGraphicAttributes attributes;
        attributes.nWidth = width;
        attributes.nHeight = height;
        attributes.wBitCount = attributes.wStoredBitCount = 24;
        attributes.wPlanes = attributes.wStoredPlanes = 1;
        r = TryCallHostOptional(m_pRequest->pCallbacks, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
        if (r.IsError()) return r;
        r = CreateDib(width, height, 24, m_dib);
        if (r.IsError()) return r;
        {
            void* address = nullptr;
            // The inner braces end the lock's lifetime before PutDibToHost runs on the same block.
            CLockAccessor lock(m_dib, address, 0, 0, QMM_HERE);
            if (!address) return eErrOutOfMemory;
            const uint64_t stride = AlignedRowBytes(width, 24);
            for (int32_t y = 0; y < height; ++y) {
                // The file is top-down and the DIB bottom-up: with height 3, the first file row
                // goes to 40 + 2 * stride. At 24 bits no colour table sits between the 40-byte
                // header and the rows.
                uint8_t* row = static_cast<uint8_t*>(address) + 40 + (height - 1 - y) * stride;
                // Takes the pixels without the DIB's row padding: at width 2, 6 bytes of an 8-byte
                // row.
                r = ReadBytes(uint32_t(width) * 3, row, nullptr);
                if (r.IsError()) return r;
            }
        }
        return PutDibToHost();
    }

    // Checks the host's whole DIB before writing anything, so a rejected image leaves no partial
    // header in the file.
    CErrorAutoThrow DoEncode() override {
        CErrorAutoThrow r = CheckEncodeMode();
        if (r.IsError()) return r;
        r = GetDibFromHost();
        if (r.IsError()) return r;
        if (!m_dib) return eErrInvalidParameter;
        const size_t size = _QMM_GlobalSize(m_dib);
        void* address = nullptr;
        CLockAccessor lock(m_dib, address, 0, 0, QMM_HERE);
        if (!address || size < sizeof(BITMAPINFOHEADER)) return eErrInvalidParameter;
        BITMAPINFOHEADER h;
        std::memcpy(&h, address, sizeof(h));
        // Both sides must fit the header's u16 fields. Requiring a positive height also rules out
        // top-down DIBs, which the row flip below relies on.
        if (h.biSize != 40 || h.biBitCount != 24 || h.biCompression != BI_RGB || h.biWidth < 1 ||
            h.biWidth > 65535 || h.biHeight < 1 || h.biHeight > 65535)
            return eErrInvalidParameter;
        const uint64_t stride = AlignedRowBytes(h.biWidth, 24);
        // At 65535 x 65535 the rows need about 12.9 billion bytes, hence the 64-bit product.
        if (!FitsIn(40, stride * uint64_t(h.biHeight), size)) return eErrInvalidParameter;

        const uint8_t header[8] = {'T', 'N', 'Y', '1', uint8_t(h.biWidth), uint8_t(h.biWidth >> 8),
                                   uint8_t(h.biHeight), uint8_t(h.biHeight >> 8)};
        r = WriteBytes(sizeof(header), header, nullptr);
        if (r.IsError()) return r;
        // The faults strike with 8 bytes already written. eThrowBare throws the bare error code
        // rather than a CErrorAutoThrow; eTick goes on to the rows if SkipBytes(0) reports no
        // error.
        switch (m_eFault) {
            case EFault::eReturnError: return eErrFileWrite;
            case EFault::eThrowBare: throw eErrAlreadyOpen;
            case EFault::eTick:
                r = SkipBytes(0);
                if (r.IsError()) return r;
                break;
            case EFault::eNone: break;
        }
        for (int32_t y = 0; y < h.biHeight; ++y) {
            const uint8_t* row = static_cast<const uint8_t*>(address) + 40 + (h.biHeight - 1 - y) * stride;
            r = WriteBytes(uint32_t(h.biWidth) * 3, row, nullptr);
            if (r.IsError()) return r;
        }
        return CErrorAutoThrow();
    }

private:
    EFault m_eFault;
};

// The coder lives inside the lambda, so it is destroyed before control returns to
// RunFileEntryPoint.
inline CErrorAutoThrow DecodeTiny(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] {
        CTinyCoder coder;
        return coder.Decode(request);
    });
}

inline CErrorAutoThrow EncodeTiny(tSFILEREQUEST* request, EFault fault = EFault::eNone) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] {
        CTinyCoder coder(fault);
        return coder.Encode(request);
    });
}

}  // namespace tiny
