/*
 * Writes the pixels of the host's DIB as bare bytes behind a block of zeros. EncodeRAW runs
 * EncodeBody, which fetches and checks the DIB before it opens the output, writes the header, and
 * then sends rows or colour planes through one shared buffer. The file is committed only after the
 * last write, so an error or an abort on the way skips that step.
 */
#include "raster/raw/raww.h"

#include <algorithm>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "raster/common/HostDib.h"
#include "platform/progress/StatusControl.h"

namespace {

constexpr uint32_t kZeroPiece = 1024;

void EncodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    const bool report = status.m_bReport != 0;
    status.SetTotal(100);

    const SFetchedDib dib(host);
    const auto* bih = dib.Header();
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    // Other depths have no byte layout a raw file could carry.
    const uint32_t bits = bih->biBitCount;
    // A negative header size must be stopped here, because it is cast to unsigned below and would
    // ask for gigabytes of zeros.
    if ((bits != 8 && bits != 24) || bih->biCompression != BI_RGB || parms.nRawHeaderSize < 0)
        ThrowQuorError(eErrInvalidParameter);
    const uint32_t width = static_cast<uint32_t>(dib.layout.nWidth), height = static_cast<uint32_t>(dib.layout.nHeight);
    // The file gets no row padding: 5 pixels at 24 bits are 15 bytes, though their DIB stride is
    // 16.
    const uint32_t rowBytes = bits / 8 * width;
    const uint8_t* pixels = dib.Pixels();
    // The picture's y-th row from the top, or from the bottom for a bottom-up file.
    const auto sourceRow = [&](uint32_t y) {
        // Two independent flips: the first picks the picture row the file wants next, the second
        // finds where the DIB stores it. For a bottom-up file from a bottom-up DIB of height 10
        // they cancel, and row 0 is stored row 0.
        const uint32_t fromTop = parms.bRawBottomUp ? height - 1 - y : y;
        const uint32_t stored = dib.layout.bTopDown ? fromTop : height - 1 - fromTop;
        return pixels + stored * dib.layout.nStride;
    };
    const bool planar = bits == 24 && !parms.bRawInterleaved;
    const uint64_t header = static_cast<uint32_t>(parms.nRawHeaderSize);
    // The planar passes tick each row three times; the scale counts them all.
    const uint64_t total = header + dib.layout.nStride * height * (planar ? 3 : 1);
    // Pixel progress is counted in DIB strides, not in bytes written, to match the total above.
    uint64_t done = 0;
    const auto tick = [&] {
        if (report) TickOrAbort(status, static_cast<int>(done * 100 / total));
    };

    // Only a DIB that passed is written, so a refused one leaves an existing file as it was.
    COutputFile output(*request.pFile);
    vcQFile& file = output.File();
    // The buffer starts as zeros and serves the header first; the pixel loops then overwrite it,
    // so the header has to be written before them.
    std::vector<uint8_t> buffer(std::max<size_t>(rowBytes, kZeroPiece), 0);
    while (done < header) {
        // A header of 2500 bytes goes out as 1024, 1024 and 452.
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(header - done, kZeroPiece));
        file.Write(buffer.data(), piece);
        done += piece;
        tick();
    }
    if (planar) {
        for (uint32_t pass = 0; pass < 3; ++pass) {
            const uint32_t k = parms.bRawRgbOrder ? 2 - pass : pass;
            for (uint32_t y = 0; y < height; ++y) {
                tick();
                const uint8_t* row = sourceRow(y);
                for (uint32_t x = 0; x < width; ++x) buffer[x] = row[3 * x + k];
                file.Write(buffer.data(), width);
                done += dib.layout.nStride;
            }
        }
    } else {
        // The DIB is already blue first, so only red-first output needs the swap. It is done on
        // the copy in the buffer, which leaves the host's pixels unchanged.
        const bool swap = bits == 24 && parms.bRawRgbOrder;
        for (uint32_t y = 0; y < height; ++y) {
            tick();
            const uint8_t* row = sourceRow(y);
            std::copy(row, row + rowBytes, buffer.begin());
            if (swap)
                for (uint32_t x = 0; x < width; ++x) std::swap(buffer[3 * x], buffer[3 * x + 2]);
            file.Write(buffer.data(), rowBytes);
            done += dib.layout.nStride;
        }
    }
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeRAW(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
