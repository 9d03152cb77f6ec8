/*
 * Writes a Scitex CT file from the host's 24-bit DIB: two header blocks of 1024 bytes, then the
 * image from its top line down, with a line's separations stored one after another. Open runs
 * CheckEncode, which fills the members (separations, units, sizes, m_dib) that WriteFile later
 * turns into header fields and lines, so Open has to succeed before DoEncode. Helpers report
 * failure by throwing, and the Guarded calls in Open and DoEncode turn that into a returned code.
 */
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/pixels/CMYKConverter.h"
#include "framework/host/EntryGuard.h"
#include "pixel/PackedDib.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/LockedBlock.h"
#include "raster/common/LegacyCodec.h"
#include "raster/sct/sctr.h"

using namespace sct_format;

CErrorAutoThrow CSctFileCoder::Open() {
    if (m_eMode != eCoderEncode) return CFileCoder::Open();
    const CErrorAutoThrow checked = Guarded(eErrInvalidParameter, [&] { CheckEncode(); });
    if (checked.IsError()) return checked;
    return CFileCoder::Open();
}

void CSctFileCoder::CheckEncode() {
    Require(CheckEncodeMode());
    tSFILECALLBACKS* host = m_pRequest->pCallbacks;
    SEncodeParms parms;
    CallHost(host, &tSFILECALLBACKS::lpfnGetEncodeParms, &parms);
    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    if (parms.nColorModel != 2 && parms.nColorModel != 3) ThrowQuorError(eErrInvalidParameter);
    m_nColorModel = parms.nColorModel;
    m_wSeparations = parms.nColorModel == 3 ? 3 : 4;
    m_wSeparationMask = parms.nColorModel == 3 ? 0x07 : 0x0F;
    if (attributes.nResolutionUnit == 1) {
        m_bUnits = 1;
        m_dResolution = attributes.dResolution;
    } else if (attributes.nResolutionUnit == 2) {
        m_bUnits = 0;
        // Unit 2 counts pixels per centimetre, and the file's metric unit is the millimetre: 118
        // becomes 11.8.
        m_dResolution = attributes.dResolution * 0.1;
    } else {
        ThrowQuorError(eErrInvalidParameter);
    }
    // No resolution gives no size in units.
    if (!(m_dResolution > 0.0) || !std::isfinite(m_dResolution)) ThrowQuorError(eErrInvalidParameter);

    Require(GetDibFromHost());
    if (!m_dib) ThrowQuorError(eErrInvalidParameter);
    const CLockedBlock lock = CLockedBlock::Lock(m_dib);
    SPackedDibInfo info;
    BITMAPINFOHEADER bih;
    const uint64_t size = _QMM_GlobalSize(m_dib);
    // The copy below needs a whole header, so this comes before ValidatePackedDib checks the rest
    // against the same size.
    if (size < sizeof bih) ThrowQuorError(eErrInvalidParameter);
    std::memcpy(&bih, lock.Data(), sizeof bih);
    if (bih.biBitCount != 24 || bih.biCompression != BI_RGB ||
        ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()), size, eDibTableWindows, &info) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    m_nWidth = info.nWidth;
    m_nHeight = info.nHeight;
    // 1500 pixels at 300 per inch give 5.0 units. The resolution was checked to be finite and
    // above zero, so the division holds.
    m_dWidthUnits = m_nWidth * (1.0 / m_dResolution);
    m_dHeightUnits = m_nHeight * (1.0 / m_dResolution);
    // Sizes whose text would not fit the fields.
    if (FormatUnits(m_dWidthUnits).size() != 14 || FormatUnits(m_dHeightUnits).size() != 14)
        ThrowQuorError(eErrInvalidParameter);
}

CErrorAutoThrow CSctFileCoder::DoEncode() {
    return Guarded(eErrFileWrite, [&] {
        Require(CheckEncodeMode());
        WriteFile();
    });
}

void CSctFileCoder::WriteFile() {
    std::vector<uint8_t> block(kHeaderTextSize, 0);
    // The name fills the first 80 characters (cut to them, so that "CT" stays at 80 where readers look).
    const size_t nameLength = std::min<size_t>(std::strlen(m_pszPath), 80);
    // Blanks go in first, so a path of 12 characters is followed by 68 of them and no NUL.
    std::memset(block.data(), ' ', 80);
    std::memcpy(block.data(), m_pszPath, nameLength);
    block[80] = 'C';
    block[81] = 'T';
    Require(WriteBytes(kHeaderTextSize, block.data(), nullptr));

    // The same buffer becomes the second block, cleared so that nothing of the name remains.
    // Together the blocks end at 2048, where the image data starts.
    std::fill(block.begin(), block.end(), 0);
    block[0] = m_bUnits;
    block[1] = static_cast<uint8_t>(m_wSeparations);
    block[2] = static_cast<uint8_t>(m_wSeparationMask >> 8);
    block[3] = static_cast<uint8_t>(m_wSeparationMask);
    const std::string fields[4] = {FormatUnits(m_dHeightUnits), FormatUnits(m_dWidthUnits), FormatPixels(m_nHeight),
                                   FormatPixels(m_nWidth)};
    // Sizes in units take 14 characters and pixel counts 12, so each field ends where the next
    // begins: 4, 18, 32, 44.
    const size_t offsets[4] = {4, 18, 32, 44};
    for (int i = 0; i < 4; ++i) std::memcpy(block.data() + offsets[i], fields[i].data(), fields[i].size());
    Require(WriteBytes(kHeaderTextSize, block.data(), nullptr));

    // A separation's line has an even length: width 5 gets one pad byte, which makes 6 bytes a
    // separation and 24 for four.
    const uint32_t pad = m_nWidth % 2;
    const uint32_t line = (uint32_t(m_nWidth) + pad) * m_wSeparations;
    std::vector<uint8_t> buffer(line, 0);
    CCMYKConverter converter;
    if (m_wSeparations == 4) Require(converter.Attach(eRGBToCMYK, true));
    const CLockedBlock lock = CLockedBlock::Lock(m_dib);
    SPackedDibInfo info;
    Require(ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()), _QMM_GlobalSize(m_dib),
                              eDibTableWindows, &info));
    if (m_pStatus) m_pStatus->SetTotal(m_nHeight);
    for (int32_t y = 0; y < m_nHeight; ++y) {
        if (m_pStatus && m_pStatus->SetProgress(y)) ThrowQuorError(eErrUserAbort);
        // Lines go out from the top, but a bottom-up DIB stores its top row last: with 4 rows, y =
        // 0 reads stored row 3.
        const int64_t stored = info.bTopDown ? y : m_nHeight - 1 - y;
        uint8_t* row = lock.Data() + info.nBitsOffset + uint64_t(stored) * info.nStride;
        if (m_wSeparations == 3) {
            CopySeparations(buffer.data(), pad, row, false);
        } else {
            AimConverter(converter, buffer.data(), pad, row);
            Require(converter.Convert());
        }
        Require(WriteBytes(line, buffer.data(), nullptr));
    }
    if (m_wSeparations == 4) converter.Detach();
    // The host's DIB stays the host's: only the reference goes.
    m_dib = QMM_NULL;
}

CErrorAutoThrow EncodeSCT(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] {
        CSctFileCoder coder;
        return coder.Encode(request);
    });
}
