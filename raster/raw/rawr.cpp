/*
 * Turns a file of bare pixel bytes into a DIB, taking size, layout and header length from the
 * host's SEncodeParms because the file itself carries none of them. DecodeRAW runs DecodeBody
 * inside RunFileEntryPoint. DecodeBody checks the options, sends the attributes and then fills the
 * DIB, row by row through ConvertRow or plane by plane without it. The host gets the DIB once
 * every row has been read, and the warnings after it. CRawStatus stands apart from this path: its
 * flags are static values behind one instance made on first use.
 */
#include "raster/raw/rawr.h"

#include <algorithm>
#include <vector>

#include "framework/pixels/AllocateDib.h"
#include "framework/host/DecodeWarnings.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace raw {

// The 0 for an unknown layout doubles as the validity test: DecodeBody refuses such a layout when
// pixels are wanted, before a row size is computed from it.
uint32_t BytesPerPixel(int32_t layout) {
    switch (layout) {
        case eRawRgb:
        case eRawCmy:
            return 3;
        case eRawCmyk:
            return 4;
        case eRawGrey:
            return 1;
        default:
            return 0;
    }
}

}  // namespace raw

namespace {

using namespace raw;

// The sum is formed in 32 bits and capped at 255, so heavy ink ends at 0 instead of wrapping: 200
// and 100 give 0, while 100 and 50 give 105.
uint8_t Ink(uint32_t a, uint32_t b) { return static_cast<uint8_t>(255 - std::min<uint32_t>(a + b, 255)); }

// One file row of `width` pixels into a DIB row (blue, green, red, or grey).
void ConvertRow(const SEncodeParms& parms, const uint8_t* in, uint8_t* out, uint32_t width) {
    switch (parms.nColorModel) {
        case eRawGrey:
            std::copy(in, in + width, out);
            break;
        case eRawRgb:
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                const bool rgb = parms.bRawRgbOrder != 0;
                out[0] = in[rgb ? 2 : 0];
                out[1] = in[1];
                out[2] = in[rgb ? 0 : 2];
            }
            break;
        // Each ink is the complement of one colour: the file's first byte, cyan, gives red, which
        // is the last byte of a DIB pixel. bRawRgbOrder plays no part in this layout.
        case eRawCmy:
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                out[0] = static_cast<uint8_t>(255 - in[2]);
                out[1] = static_cast<uint8_t>(255 - in[1]);
                out[2] = static_cast<uint8_t>(255 - in[0]);
            }
            break;
        case eRawCmyk:
            for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                out[0] = Ink(in[2], in[3]);
                out[1] = Ink(in[1], in[3]);
                out[2] = Ink(in[0], in[3]);
            }
            break;
        default:
            break;
    }
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    CStatusControl& status = request.Status;
    const bool report = status.m_bReport != 0;
    status.SetTotal(100);
    CDecodeWarnings warnings(host, kDecodeReportRule);

    // Either answer calls for the pixels. With neither, only the attributes are sent, and width,
    // height and layout go unchecked, so the code up to that return must cope with zero or
    // negative sizes.
    const bool wanted =
        AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    const int32_t width = parms.nRawWidth, height = parms.nRawHeight;
    if (wanted) {
        if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
        if (width < 1 || height < 1) ThrowQuorError(eErrInvalidParameter);
    }

    vcQFile& file = *request.pFile;
    file.Open(vcQFile::eOpenRead);
    CFileCloser closer(file);
    const uint32_t bytesPerPixel = BytesPerPixel(parms.nColorModel);
    if (wanted && bytesPerPixel == 0) ThrowQuorError(eErrInvalidParameter);
    const uint32_t fileSize = file.GetFileSize();
    // A negative size becomes at least 2147483648 here, so the comparison below refuses it for any
    // file smaller than that.
    const uint32_t headerSize = static_cast<uint32_t>(parms.nRawHeaderSize);
    if (headerSize > fileSize) ThrowQuorError(eErrRawHeaderTooLarge);

    const uint16_t bits = parms.nColorModel == eRawGrey ? 8 : 24;
    SGraphicAttributes attributes;
    attributes.nHeight = height;
    attributes.nWidth = width;
    attributes.wBitCount = attributes.wStoredBitCount = bits;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = ColorCountOfDepth(bits);
    // The product is taken in 64 bits and capped to fit the 32-bit field. A negative height,
    // possible when no image is wanted, counts as 0 instead of turning into a huge unsigned
    // number.
    attributes.dwImageSize = static_cast<uint32_t>(
        std::min<uint64_t>(AlignedRowBytes(width, bits) * static_cast<uint64_t>(std::max(height, 0)), 0xFFFFFFFFu));
    attributes.dwFileSize = fileSize;
    attributes.nLayerCount = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (!wanted) {
        status.SetProgress(100);
        return;
    }

    // The options must describe this file: one that holds fewer pixels than
    // they say is refused before anything is built for it.
    const uint32_t rowBytes = static_cast<uint32_t>(width) * bytesPerPixel;
    // For example, 100 by 50 RGB pixels behind a 10-byte header need 10 + 300 * 50 = 15010 bytes.
    // A shorter file is refused here, a longer one is decoded and noted at the end.
    const uint64_t needed = headerSize + uint64_t(rowBytes) * uint64_t(height);
    RequireFileHolds(needed, fileSize);

    QmmHandle dib;
    const CErrorAutoThrow made = AllocateDib(width, height, bits, 0, dib);
    if (made != eErrNone) ThrowQuorError(made);
    {
        // The block scope ends this lock before the handle is passed to the host.
        const CLockedBlock block = CLockedBlock::Lock(dib);
        const uint64_t stride = AlignedRowBytes(width, bits);
        // Pixels follow the info header directly at 24 bits; at 8 bits the 256 palette entries lie
        // between them.
        uint8_t* rows = block.Data() + sizeof(BITMAPINFOHEADER) + (bits == 8 ? 256 * sizeof(RGBQUAD) : 0);
        // The file's y-th row, counted in file order.
        const auto dibRow = [&](uint32_t y) {
            // The DIB keeps its bottom row first, so a bottom-up file maps straight across and a
            // top-down one is mirrored: with height 10, file row 0 goes to stored row 9.
            const uint32_t stored = parms.bRawBottomUp ? y : static_cast<uint32_t>(height) - 1 - y;
            return rows + stored * stride;
        };
        file.Seek(static_cast<int32_t>(headerSize), vcQFile::eSeekBegin);
        // Only RGB can come in planes; for the other layouts bRawInterleaved is ignored and the
        // rows are read as interleaved.
        const bool planar = parms.nColorModel == eRawRgb && !parms.bRawInterleaved;
        const uint32_t h = static_cast<uint32_t>(height), w = static_cast<uint32_t>(width);
        std::vector<uint8_t> buffer(planar ? w : rowBytes);
        if (planar) {
            // Three whole planes; in blue-first order plane p is byte p of each pixel.
            for (uint32_t pass = 0; pass < 3; ++pass) {
                // In red-first order pass 0 is red and fills byte 2 of each pixel, while pass 2 is
                // blue and fills byte 0.
                const uint32_t k = parms.bRawRgbOrder ? 2 - pass : pass;
                for (uint32_t y = 0; y < h; ++y) {
                    // Progress runs over all three planes: with 10 rows, pass 1 at row 5 gives 15
                    // * 100 / 30 = 50.
                    if (report) TickOrAbort(status, static_cast<int>((uint64_t(pass) * h + y) * 100 / (3 * uint64_t(h))));
                    ReadExact(&file, buffer.data(), w);
                    uint8_t* out = dibRow(y);
                    for (uint32_t x = 0; x < w; ++x) out[3 * x + k] = buffer[x];
                }
            }
        } else {
            for (uint32_t y = 0; y < h; ++y) {
                if (report) TickOrAbort(status, static_cast<int>(uint64_t(y) * 100 / h));
                ReadExact(&file, buffer.data(), rowBytes);
                ConvertRow(parms, buffer.data(), dibRow(y), w);
            }
        }
    }
    status.SetProgress(100);
    closer.Close();
    // More bytes than the options account for: the image is shown, and the host told.
    if (needed < fileSize) warnings.Note(eWarnDataAfterImage);
    CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
    warnings.Deliver();
}

}  // namespace

// DecodeBody returns nothing and signals a refusal by throwing, so it has to run inside this
// wrapper, which is given eErrFileRead as the error code for reading.
CErrorAutoThrow DecodeRAW(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { DecodeBody(*request); });
}

bool CRawStatus::m_bBusy = false;
bool CRawStatus::m_bUserAborted = false;
bool CRawStatus::m_bAbortNextFile = false;
TSharedPtr<CRawStatus> CRawStatus::m_pInstance;

// The first call clears the three flags and creates the object; later calls return the same
// pointer. m_pInstance keeps ownership, so callers must not delete it.
CRawStatus* CRawStatus::Instance() {
    if (!m_pInstance.Get()) {
        m_bBusy = m_bUserAborted = m_bAbortNextFile = false;
        m_pInstance.Attach(new CRawStatus);
    }
    return m_pInstance.Get();
}

void CRawStatus::SetStatus(bool busy) { m_bBusy = busy; }
bool CRawStatus::GetStatus() { return m_bBusy; }
void CRawStatus::SetAbort(bool aborted) { m_bUserAborted = aborted; }
bool CRawStatus::UserAborted() { return m_bUserAborted; }
void CRawStatus::SetAbortNextFile(bool abort) { m_bAbortNextFile = abort; }
bool CRawStatus::AbortNext() { return m_bAbortNextFile; }
