/*
 * Decodes a camera picture by loading the file into one memory block and letting the driver
 * describe and unpack it. DoDecode runs DecodeSteps, which throws on failure, and turns the
 * exception into an error code before cleaning up. The order of the steps is fixed: driver,
 * camera, file bytes, picture information, then thumbnail or picture, because the later readers
 * refuse to work until the flags and m_data are set. While unpacking, the driver calls back into
 * OnData and OnProgress, which find the coder through the context pointer.
 */
#include "raster/kdc/kdcr.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinDefs.h"

namespace kdc {

namespace {

// Bytes of the rows of a 24-bit packed DIB the coder built.
size_t PixelBytes(const CLockedBlock& dib) {
    return dib.Size() > sizeof(BITMAPINFOHEADER) ? dib.Size() - sizeof(BITMAPINFOHEADER) : 0;
}

bool IsPictureSide(int64_t side) { return side >= 1 && side <= kMaxImageSide; }

}  // namespace

CKdcFileCoder::CKdcFileCoder() : m_binding(nullptr) {}

// The camera goes first because its record points at m_driver. After a decode this finds work only
// if an earlier close failed and left its flag set.
CKdcFileCoder::~CKdcFileCoder() {
    if (m_bCameraOpen) CloseCamera();
    if (m_bDriverOpen) CloseDriver();
}

CErrorAutoThrow CKdcFileCoder::DoEncode() { return eErrEncodeNotSupported; }

// Starts from a cleared record and sets the flag on success alone, so that cleanup does not close
// a driver that did not open.
CErrorAutoThrow CKdcFileCoder::OpenDriver() {
    if (m_bDriverOpen) return eErrInvalidParameter;
    m_driver = SDCDriverRecord{};
    CErrorAutoThrow result = m_binding.OpenDriver(&m_driver);
    if (!result.IsError()) m_bDriverOpen = true;
    return result;
}

// A refused close leaves the flag set, so the failure path of DoDecode or the destructor tries
// again.
CErrorAutoThrow CKdcFileCoder::CloseDriver() {
    if (!m_bDriverOpen) return eErrInvalidParameter;
    CErrorAutoThrow result = m_binding.CloseDriver(&m_driver);
    if (!result.IsError()) m_bDriverOpen = false;
    return result;
}

CErrorAutoThrow CKdcFileCoder::OpenCamera() {
    if (m_bCameraOpen) return eErrInvalidParameter;
    m_camera = SDCCameraRecord{};
    m_camera.pDriver = &m_driver;
    CErrorAutoThrow result = m_binding.OpenCamera(&m_camera);
    if (!result.IsError()) m_bCameraOpen = true;
    return result;
}

CErrorAutoThrow CKdcFileCoder::CloseCamera() {
    if (!m_bCameraOpen) return eErrInvalidParameter;
    CErrorAutoThrow result = m_binding.CloseCamera(&m_camera);
    if (!result.IsError()) m_bCameraOpen = false;
    return result;
}

// Asks the driver for the camera type and then the picture's description, and makes the input
// block as large as the description demands. The type itself goes unused, but a failure to get it
// ends the read.
CErrorAutoThrow CKdcFileCoder::ReadPictInfo() {
    if (!m_bDriverOpen || !m_bCameraOpen || !m_data) return eErrInvalidParameter;
    CErrorAutoThrow result;
    {
        // This lock must end before the block is reallocated below, as the data may move.
        const CLockedBlock data = CLockedBlock::Lock(m_data);
        SDCSource source{data.Data(), m_dwDataSize, 0, nullptr};
        m_pictInfo = SDCPictInfo{};
        uint32_t type = 0;
        result = m_binding.GetNativeCameraType(&m_camera, &source, &type);
        if (!result.IsError()) result = m_binding.GetNativePictInfo(&m_camera, &source, 0, &m_pictInfo);
    }
    if (result.IsError()) return result;
    m_bPictInfoValid = true;
    // With a 1000-byte file and a demand of 1500, the block grows to 1500 bytes, bytes 1000 to
    // 1499 become zero and m_dwDataSize becomes 1500.
    const uint32_t needed = m_pictInfo.dwInputBytes;
    if (needed > m_dwDataSize) {
        // The driver reads that many bytes: the block grows, the new part zero-filled.
        if (needed > kMaxDriverInputBytes) return eErrFileRead;
        QmmHandle grown = _QMM_GlobalRealloc(m_data, needed, GHND, QMM_HERE);
        if (!grown) return eErrOutOfMemory;
        m_data = std::move(grown);
        const CLockedBlock data = CLockedBlock::Lock(m_data);
        if (data.Size() < needed) return eErrOutOfMemory;
        std::memset(data.Data() + m_dwDataSize, 0, needed - m_dwDataSize);
        m_dwDataSize = needed;
    }
    return CErrorAutoThrow();
}

// Lets the driver write the thumbnail straight into a new DIB; out is set on success alone. On
// eErrCameraNotSupported, DecodeSteps takes the thumbnail as absent and reads the picture instead.
CErrorAutoThrow CKdcFileCoder::ReadThumbnail(QmmHandle& out) {
    if (!m_bDriverOpen || !m_bCameraOpen || !m_bPictInfoValid || !m_data) return eErrInvalidParameter;
    // A thumbnail of no size is no thumbnail.
    if (m_pictInfo.nThumbWidth < 1 || m_pictInfo.nThumbHeight < 1) return eErrCameraNotSupported;
    QmmHandle thumb;
    CErrorAutoThrow result = CreateDib(m_pictInfo.nThumbWidth, m_pictInfo.nThumbHeight, 24, thumb);
    if (result.IsError()) return result;
    {
        const CLockedBlock data = CLockedBlock::Lock(m_data);
        const CLockedBlock dib = CLockedBlock::Lock(thumb);
        // A copy takes the pixel pointer, so that m_pictInfo, which ReadPicture hands to the
        // driver later, keeps no pointer into the thumbnail's block.
        SDCPictInfo info = m_pictInfo;
        info.pPixels = dib.Data() + sizeof(BITMAPINFOHEADER);
        SDCSource source{data.Data(), m_dwDataSize, 0, this};
        uint32_t type = 0;
        result = m_binding.GetNativeCameraType(&m_camera, &source, &type);
        if (!result.IsError()) result = m_binding.GetNativePictInfo(&m_camera, &source, 1, &info);
        // A driver that clears the pointer has delivered no pixels, whatever its status says.
        if (!result.IsError() && !info.pPixels) result = eErrCameraNotSupported;
    }
    if (!result.IsError()) out = std::move(thumb);
    return result;
}

CErrorAutoThrow CKdcFileCoder::ReadPicture(QmmHandle& out) {
    if (!m_bDriverOpen || !m_bCameraOpen || !m_bPictInfoValid || !m_data) return eErrInvalidParameter;
    if (m_pictInfo.dwWorkBytes > kMaxDriverWorkBytes) return eErrOutOfMemory;
    const CLockedBlock data = CLockedBlock::Lock(m_data);
    // The buffer is zero-filled and has at least one byte, though the driver is told the exact
    // size it asked for, even 0.
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[std::max<uint32_t>(m_pictInfo.dwWorkBytes, 1)]());
    if (!work) return eErrOutOfMemory;
    QmmHandle picture;
    CErrorAutoThrow result = CreateDib(m_pictInfo.nWidth, m_pictInfo.nHeight, 24, picture);
    if (result.IsError()) return result;
    {
        const CLockedBlock dib = CLockedBlock::Lock(picture);
        // OnData writes through these two members. They are set while the DIB is locked and
        // cleared before the lock ends, so a later call would find null and copy nothing.
        m_pPixels = dib.Data() + sizeof(BITMAPINFOHEADER);
        m_nPixelBytes = PixelBytes(dib);
        SDCSource source{data.Data(), m_dwDataSize, 0, this};
        SDCWorkBuffer buffer{work.get(), m_pictInfo.dwWorkBytes, &CKdcFileCoder::OnData, this};
        SDCProgress progress{&CKdcFileCoder::OnProgress, this};
        result = m_binding.ProcNativePicture(&m_camera, &m_pictInfo, &source, &buffer, &progress);
        m_pPixels = nullptr;
        m_nPixelBytes = 0;
    }
    if (!result.IsError()) out = std::move(picture);
    return result;
}

// Copies one piece of decoded data to its offset in the picture. With 1000 bytes of rows, a piece
// of 200 at offset 900 is cut to 100 and one at offset 1000 is dropped; both answer TRUE, so the
// decode goes on.
int32_t CKdcFileCoder::OnData(const uint8_t* source, uint32_t offset, uint32_t count, void* context) {
    auto* coder = static_cast<CKdcFileCoder*>(context);
    if (!coder || !coder->m_pPixels || !source) return TRUE;
    // Never past the picture's rows, whatever the driver asks.
    if (offset >= coder->m_nPixelBytes) return TRUE;
    const size_t n = std::min<size_t>(count, coder->m_nPixelBytes - offset);
    std::memcpy(coder->m_pPixels + offset, source, n);
    return TRUE;
}

int32_t CKdcFileCoder::OnProgress(uint32_t, int16_t position, uint32_t, void* context) {
    auto* coder = static_cast<CKdcFileCoder*>(context);
    if (!coder || !coder->m_pStatus) return TRUE;
    return coder->m_pStatus->SetProgress(position) != 0 ? FALSE : TRUE;
}

void CKdcFileCoder::DecodeSteps() {
    const auto check = [](const CErrorAutoThrow& r) {
        if (r.IsError()) ThrowQuorError(static_cast<QuorErrorCode>(r));
    };
    // The decode reports through a child of the request's control, which
    // closes its step when the decode ends, however it ends.
    std::optional<CStatusControl> child;
    CStatusControl* const parent = m_pStatus;
    if (parent) child.emplace(parent);
    m_pStatus = child ? &*child : nullptr;
    // Declared after child and so destroyed before it: m_pStatus points at the parent again by the
    // time the child is gone, also when a step throws.
    struct SRestore {
        CStatusControl*& status;
        CStatusControl* parent;
        ~SRestore() { status = parent; }
    } restore{m_pStatus, parent};

    check(OpenDriver());
    check(OpenCamera());

    m_dwDataSize = m_dwFileSize;
    m_data = _QMM_GlobalAlloc(GHND, std::max<uint32_t>(m_dwDataSize, 1), QMM_HERE);
    if (!m_data) ThrowQuorError(eErrOutOfMemory);
    {
        const CLockedBlock data = CLockedBlock::Lock(m_data);
        check(ReadBytes(m_dwDataSize, data.Data(), nullptr));
    }
    check(ReadPictInfo());
    if (!IsPictureSide(m_pictInfo.nWidth) || !IsPictureSide(m_pictInfo.nHeight)) ThrowQuorError(eErrFileRead);

    tSFILECALLBACKS* host = m_pRequest->pCallbacks;
    SGraphicAttributes attributes;
    attributes.nWidth = m_pictInfo.nWidth;
    attributes.nHeight = m_pictInfo.nHeight;
    attributes.wBitCount = attributes.wStoredBitCount = 24;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = 16777216;
    // The product is formed in 64 bits and capped at UINT32_MAX, since a large picture would
    // otherwise wrap in the 32-bit value.
    attributes.dwImageSize = static_cast<uint32_t>(
        std::min<uint64_t>(AlignedRowBytes(m_pictInfo.nWidth, 24) * uint64_t(m_pictInfo.nHeight), UINT32_MAX));
    attributes.dwFileSize = m_dwFileSize;
    attributes.nLayerCount = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);

    const bool thumbWanted = AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool imageWanted = AskHost(host, &tSFILECALLBACKS::lpfnWantImage);
    bool pictureRead = false;
    if (thumbWanted) {
        SRasterSize size{sizeof(SRasterSize), m_pictInfo.nThumbWidth, m_pictInfo.nThumbHeight, 0, 0};
        const bool accepted = AskHost(host, &tSFILECALLBACKS::lpfnIsCompositeSizeSufficient, &size, nullptr);
        CErrorAutoThrow result;
        if (accepted) {
            QmmHandle thumb;
            result = ReadThumbnail(thumb);
            if (!result.IsError()) {
                SCompositeImage composite;
                check(composite.itImage.CreateFromDibHandle(CQmmBinPtr(thumb), ePixelNone));
                // The thumbnail is an extra: the host's answer does not decide the read.
                (void)TryCallHostOptional(host, &tSFILECALLBACKS::lpfnPutComposite, &composite);
            }
        }
        // A refused or absent thumbnail is replaced by the full picture, even if the host did not
        // ask for the image. After another thumbnail error the picture is tried only if it was
        // wanted; otherwise that error is thrown below.
        if (!accepted || result == eErrCameraNotSupported) {
            result = ReadPicture(m_dib);
            pictureRead = true;
        } else if (result.IsError() && imageWanted) {
            result = ReadPicture(m_dib);
            pictureRead = true;
        }
        check(result);
    }
    if (imageWanted && !pictureRead) check(ReadPicture(m_dib));
    // A failed close fails the whole decode, and DoDecode then frees the finished picture.
    check(CloseCamera());
    check(CloseDriver());
}

CErrorAutoThrow CKdcFileCoder::DoDecode() {
    CErrorAutoThrow result;
    try {
        DecodeSteps();
    } catch (const CQException& e) {
        // An exception that carries no error code must still count as a failure.
        result = e.GetCode() != eErrNone ? e.GetCode() : eErrFileRead;
    } catch (const std::bad_alloc&) {
        result = eErrOutOfMemory;
    } catch (...) {
        result = eErrFileRead;
    }
    if (result.IsError()) {
        if (m_dib) _QMM_GlobalFree(m_dib, QMM_HERE);
        m_dib = QMM_NULL;
        if (m_bCameraOpen) CloseCamera();
        if (m_bDriverOpen) CloseDriver();
    } else {
        result = PutDibToHost();
    }
    m_data = QMM_NULL;
    return result;
}

}  // namespace kdc

CErrorAutoThrow DecodeKDC(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] {
        kdc::CKdcFileCoder coder;
        return coder.Decode(request);
    });
}
