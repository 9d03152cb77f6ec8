/*
 * Decodes one picture of a Photo CD file into a 24-bit DIB and hands it to the host. DecodeBody
 * asks the host what it wants, opens the file through the photocd library, settles on one level
 * and reports the attributes; only then, and only if pixels are wanted, does the library write
 * into the locked DIB. Level numbers double as bit positions in the availability mask, so a wanted
 * level passes through AvailableAtOrBelow before its size is used. Library failures leave as
 * exceptions thrown by Check.
 */
#include "raster/pcd/pcdr.h"

#include <algorithm>
#include <cstring>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "platform/controls/UserInterface.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/mfc/AfxModule.h"
#include "platform/photocd/PhotoCd.h"
#include "platform/progress/StatusControl.h"
#include "raster/pcd/PcdResolutionDlg.h"

using namespace photocd;

namespace pcd {

// The codes do not follow the status numbers in order: 3005 gives 116 but 3006 gives 114, so an
// offset cannot replace the table. A status not listed, negative ones included, counts as a read
// failure.
QuorErrorCode TranslateStatus(int16_t status) {
    switch (status) {
        case 0: return eErrNone;
        case 3000: return eErrPcdLibrary111;
        case 3001: return eErrPcdLibrary112;
        case 3002: return eErrPcdLibrary113;
        case 3003: return eErrUserAbort;
        case 3004: return eErrPcdLibrary115;
        case 3005: return eErrPcdLibrary116;
        case 3006: return eErrPcdLibrary114;
        case 3010: return eErrFileOpen;
        default: return eErrFileRead;
    }
}

namespace {
// For 0 and 3 the long side lies horizontally; other values, unknown ones included, count as
// upright.
bool IsLandscape(uint32_t orientation) { return orientation == 0 || orientation == 3; }
}  // namespace

// One covered side is enough: the first level whose short or long side reaches the preview's is
// taken. A preview of 0 by 0 gives level 0, and one too large for levels 0 to 5 on both sides
// gives 6.
int PreviewLevel(int32_t width, int32_t height, uint32_t orientation) {
    const int64_t a = IsLandscape(orientation) ? height : width;
    const int64_t b = IsLandscape(orientation) ? width : height;
    for (int level = 0; level <= 5; ++level)
        if (a <= PcdShortSide(level) || b <= PcdLongSide(level)) return level;
    return 6;
}

void LevelSize(int level, uint32_t orientation, int32_t* width, int32_t* height) {
    *width = IsLandscape(orientation) ? PcdLongSide(level) : PcdShortSide(level);
    *height = IsLandscape(orientation) ? PcdShortSide(level) : PcdLongSide(level);
}

// With mask 0x16 (levels 1, 2 and 4) a wish for 3 gives 2, and a wish for 0 gives -1. The start is
// capped at the last level, which keeps the shift in range; a negative level skips the loop.
int AvailableAtOrBelow(uint32_t mask, int level) {
    for (int l = std::min(level, kPcdLevelCount - 1); l >= 0; --l)
        if ((mask >> l) & 1u) return l;
    return -1;
}

namespace {

// Closes the library's handle on every way out.
class CPcdHandle {
public:
    // The handle stays null until PcdOpen fills it through Out(), so a throw before that closes
    // nothing.
    ~CPcdHandle() {
        if (m_handle) PcdClose(m_handle);
    }
    PCDHANDLE* Out() { return &m_handle; }
    PCDHANDLE Get() const { return m_handle; }

private:
    PCDHANDLE m_handle = nullptr;
};

void Check(int16_t status) {
    const QuorErrorCode code = TranslateStatus(status);
    if (code != eErrNone) ThrowQuorError(code);
}

// The product is computed as int, so 2000 * 100 does not overflow the 16-bit arguments. The result
// of SetProgress goes back to the library; DecodeBody itself treats a non-zero one as the user's
// abort.
int32_t OnProgress(int16_t current, int16_t total, void* context) {
    auto* request = static_cast<tSFILEREQUEST*>(context);
    if (!request || total == 0) return 0;
    return request->Status.SetProgress(current * 100 / total);
}

int32_t OnCheck(const uint8_t* record) { return record ? record[26] : 0; }

// The user's level from the dialog: -1 when no dialog can be shown; cancel is 100.
int AskUserForLevel(tSFILEREQUEST& request, uint32_t available) {
    if (!GetUserInterfaceProvider()) return -1;
    // Makes this module's MFC state current, so that the dialog template is looked up in its
    // resources; it has to come before the dialog is built.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CWnd parent(request.hWndParent);
    CPcdResolutionDlg dialog(available, request.hWndParent ? &parent : nullptr);
    if (dialog.DoModal() != CDialog::IDOK_RESULT) ThrowQuorError(eErrUserAbort);
    return dialog.m_nLevel;
}

void DecodeBody(tSFILEREQUEST& request) {
    tSFILECALLBACKS* host = request.pCallbacks;
    SGraphicAttributes attributes;
    const bool previewWanted = AskHost(host, &tSFILECALLBACKS::lpfnWantThumbnail);
    const bool imageWanted = AskHost(host, &tSFILECALLBACKS::lpfnWantImage) || previewWanted;
    bool interactive = AskHost(host, &tSFILECALLBACKS::lpfnQueryImportFlag);
    uint32_t answer = 3;
    CallHost(host, &tSFILECALLBACKS::lpfnGetResolutionLevel, &answer);
    // A negative answer asks for the largest; none is larger than the last level.
    const int32_t asked = static_cast<int32_t>(answer);
    const int hostLevel = asked < 0 || asked >= kPcdLevelCount ? kPcdLevelCount - 1 : asked;
    int decodeLevel = hostLevel;

    // The file is opened here just for its size and closed again before the library opens it by
    // name.
    uint32_t fileSize = 0;
    try {
        CQFileDisk disk(request.szFileName);
        disk.Open(vcQFile::eOpenRead);
        fileSize = disk.GetFileSize();
        disk.Close();
    } catch (...) {
        ThrowQuorError(eErrFileOpen);
    }

    CPcdHandle handle;
    Check(PcdOpen(request.szFileName, handle.Out()));
    if (!handle.Get()) ThrowQuorError(eErrFileOpen);
    uint32_t available = 0, unused = 0, orientation = 0;
    Check(PcdGetResolutions(handle.Get(), &available, &unused));
    Check(PcdGetOrientation(handle.Get(), &orientation));

    if (interactive) {
        const int chosen = AskUserForLevel(request, available);
        // Without a way to ask, the read goes on as if not asked.
        if (chosen < 0 && !GetUserInterfaceProvider()) interactive = false;
        if (chosen >= 0 && chosen < kPcdLevelCount) decodeLevel = chosen;
    }
    // The user's choice outranks the preview size. A preview can only lower the level: with a host
    // level of 3, a preview level of 5 changes nothing.
    if (!interactive && previewWanted) {
        SRasterSize size{sizeof(SRasterSize), 0, 0, 0, 0};
        CallHost(host, &tSFILECALLBACKS::lpfnGetRasterSize, &size);
        const int preview = PreviewLevel(size.nWidth, size.nHeight, orientation);
        if (preview >= 0 && preview < decodeLevel) decodeLevel = preview;
    }
    decodeLevel = AvailableAtOrBelow(available, decodeLevel);
    if (decodeLevel < 0) ThrowQuorError(eErrPcdNoResolution);

    // A preview tells the size of the host's level; the dialog's choice does not change that.
    const int attributeLevel = previewWanted ? AvailableAtOrBelow(available, hostLevel) : decodeLevel;
    if (attributeLevel < 0) ThrowQuorError(eErrPcdNoResolution);
    int32_t width = 0, height = 0;
    LevelSize(attributeLevel, orientation, &width, &height);
    attributes.nWidth = width;
    attributes.nHeight = height;
    attributes.wBitCount = attributes.wStoredBitCount = 24;
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.nColors = 16777216;
    attributes.dwImageSize = static_cast<uint32_t>(AlignedRowBytes(width, 24) * uint64_t(height));
    attributes.dwFileSize = fileSize;
    attributes.nLayerCount = 1;
    CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);

    if (!imageWanted) {
        request.Status.SetTotal(100);
        if (request.Status.SetProgress(0)) ThrowQuorError(eErrUserAbort);
        return;
    }

    Check(PcdSelectResolution(handle.Get(), static_cast<int16_t>(decodeLevel)));
    Check(PcdSetOutput(handle.Get(), kPcdOutputDib));
    Check(PcdSetOutputFormat(handle.Get(), kPcdFormatRgb, kPcdFormatBytes));

    // Width and height still hold the size of the attribute level, which may differ from the level
    // being decoded; the buffer must fit the latter.
    LevelSize(decodeLevel, orientation, &width, &height);
    const uint64_t stride = AlignedRowBytes(width, 24);
    QmmHandle dib = _QMM_GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + stride * uint64_t(height), QMM_HERE);
    if (!dib) ThrowQuorError(eErrOutOfMemory);
    {
        // The inner block ends the lock's lifetime before the host is given the handle.
        const CLockedBlock block = CLockedBlock::Lock(dib);
        BITMAPINFOHEADER header{};
        header.biSize = sizeof(BITMAPINFOHEADER);
        header.biWidth = width;
        header.biHeight = height;
        header.biPlanes = 1;
        header.biBitCount = 24;
        header.biCompression = BI_RGB;
        header.biSizeImage = static_cast<DWORD>(stride * uint64_t(height));
        std::memcpy(block.Data(), &header, sizeof header);
        if (request.Status.m_pfnProgress) {
            // The request is kept as the callback's context; it belongs to the caller and so
            // outlives the library handle.
            Check(PcdSetProgress(handle.Get(), &OnProgress, &request));
            Check(PcdSetCheck(handle.Get(), &OnCheck, nullptr));
        }
        // The pixels start right behind the header, because a 24-bit DIB has no colour table.
        Check(PcdReadPicture(handle.Get(), 0, block.Data() + sizeof(BITMAPINFOHEADER), static_cast<uint32_t>(stride)));
    }
    CallHost(host, &tSFILECALLBACKS::lpfnPutDIB, dib.Get());
}

}  // namespace
}  // namespace pcd

CErrorAutoThrow DecodePCD(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] { pcd::DecodeBody(*request); });
}
