#include "vector/metafile/metaencode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/files/FileGuards.h"
#include "framework/files/QFileDisk.h"
#include "framework/host/EntryGuard.h"
#include "framework/host/ImageRecords.h"
#include "pixel/DibIterator.h"
#include "pixel/GdiBridge.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Metafile.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/TempFile.h"
#include "vector/metafile/MetafileCodec.h"
#include "vector/metafile/metashapes.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr uint16_t kPlaceableUnitsPerInch = 96;
constexpr DWORD kTempPathChars = 513;

enum class EKind { eEnhanced, eWindows };

using ShapeConverter = CErrorAutoThrow (*)(HDC, const SShapeData*, int, int);

CErrorAutoThrow WriteShapeLayers(tSFILEREQUEST* request, HDC dc, int width, int height, ShapeConverter convert) {
    tSFILECALLBACKS* host = request->pCallbacks;
    SGraphicAttributes attributes;
    CErrorAutoThrow result = TryCallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    if (result.IsError()) return result;
    for (uint32_t i = 0; i < attributes.nLayerCount && !result.IsError(); ++i) {
        SLayerData layer;
        result = TryCallHost(host, &tSFILECALLBACKS::lpfnGetLayer, &layer);
        if (!result.IsError() && layer.nLayerType == 3) {
            for (int32_t s = 0; s < layer.nShapeCount; ++s) {
                SShapeData shape;
                result = TryCallHost(host, &tSFILECALLBACKS::lpfnGetShapes, &shape);
                if (!result.IsError()) (void)convert(dc, &shape, width, height);
                (void)FreeShape(&shape);
                if (result.IsError()) break;
            }
        }
        (void)TryCallHostOptional(host, &tSFILECALLBACKS::lpfnReleaseLayer, &layer);
    }
    return result;
}

// The screen the picture's physical size comes from, held while the recording lasts.
class CReferenceDC {
public:
    explicit CReferenceDC(HWND window) : m_window(window), m_dc(GetDC(window)) {}
    ~CReferenceDC() { Release(); }
    CReferenceDC(const CReferenceDC&) = delete;
    CReferenceDC& operator=(const CReferenceDC&) = delete;
    HDC Get() const { return m_dc; }
    void Release() {
        if (m_dc) ReleaseDC(m_window, m_dc);
        m_dc = nullptr;
    }

private:
    HWND m_window;
    HDC m_dc;
};

// The temporary file the recording goes to, removed however the request ends.
class CTempFile {
public:
    CTempFile() {
        char dir[kTempPathChars] = {};
        const DWORD n = GetTempPathA(kTempPathChars, dir);
        if (n == 0 || n >= kTempPathChars) ThrowQuorError(eErrFileCreate);
        char name[MAX_PATH + 1] = {};
        if (GetTempFileNameA(dir, "TMP", 0, name) == 0) ThrowQuorError(eErrFileCreate);
        m_sPath = name;
    }
    ~CTempFile() { std::remove(m_sPath.c_str()); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;
    const char* Path() const { return m_sPath.c_str(); }

private:
    std::string m_sPath;
};

// A recording context, closed on every way out; Close() says whether its bytes reached the file.
class CRecording {
public:
    CRecording(EKind kind, HDC dc) : m_eKind(kind), m_dc(dc) {}
    ~CRecording() { (void)Close(); }
    CRecording(const CRecording&) = delete;
    CRecording& operator=(const CRecording&) = delete;
    HDC Get() const { return m_dc; }
    bool Close() {
        if (!m_dc) return false;
        // The last shape's objects are still selected: they go once the context has.
        HGDIOBJ objects[] = {GetCurrentObject(m_dc, OBJ_PEN), GetCurrentObject(m_dc, OBJ_BRUSH),
                             GetCurrentObject(m_dc, OBJ_FONT)};
        bool written = false;
        if (m_eKind == EKind::eEnhanced) {
            HENHMETAFILE metafile = CloseEnhMetaFile(m_dc);
            written = metafile != nullptr;
            if (metafile) DeleteEnhMetaFile(metafile);
        } else {
            HMETAFILE metafile = CloseMetaFile(m_dc);
            written = metafile != nullptr;
            if (metafile) DeleteMetaFile(metafile);
        }
        m_dc = nullptr;
        for (HGDIOBJ object : objects) {
            if (object) DeleteObject(object);
        }
        return written;
    }

private:
    EKind m_eKind;
    HDC m_dc;
};

class CPaletteHolder {
public:
    ~CPaletteHolder() {
        if (m_hPalette) DeleteObject(m_hPalette);
    }
    HPALETTE m_hPalette = nullptr;
};

// The flat image over the whole picture, with its palette first when it has a colour table.
void DrawImage(HDC dc, QmmHandle& dib, int width, int height, CPaletteHolder& palette) {
    CDibIterator image;
    CErrorAutoThrow err = image.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, EPixelFormat(0));
    if (err.IsError()) ThrowQuorError(err.GetCode());
    const CLockedBlock lock = CLockedBlock::Lock(dib);
    // The pixels are found where the checked layout puts them, never past the block.
    SPackedDibInfo layout;
    if (lock.Size() < sizeof(BITMAPINFOHEADER) ||
        ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(lock.Data()), lock.Size(), eDibTableWindows,
                          &layout) != eErrNone)
        ThrowQuorError(eErrInvalidParameter);
    const bool hasTable = image.GetPaletteEntryCount() != 0 || image.GetBitsPerPixel() <= 8;
    if (hasTable) {
        err = CreatePaletteFromDib(&image, &palette.m_hPalette);
        if (err.IsError() || !palette.m_hPalette) ThrowQuorError(eErrInvalidParameter);
        SelectPalette(dc, palette.m_hPalette, TRUE);
        RealizePalette(dc);
    }
    image.Detach(nullptr, nullptr);
    StretchDIBits(dc, 0, 0, width, height, 0, 0, layout.nWidth, layout.nHeight, lock.Data() + layout.nBitsOffset,
                  reinterpret_cast<const BITMAPINFO*>(lock.Data()), DIB_RGB_COLORS, SRCCOPY);
}

// The recorded bytes into the request's file, behind the placeable header for a Windows metafile.
void CopyToOutput(tSFILEREQUEST& request, EKind kind, const char* tempPath, int width, int height) {
    CLockedBlock buffer;
    if (kind == EKind::eEnhanced) buffer = CLockedBlock::Allocate(kMetafileCopyBytes);
    COutputFile output(*request.pFile);
    vcQFile& out = output.File();
    CQFileDisk temp;
    temp.SetFilePathname(tempPath);
    temp.Open(vcQFile::eOpenRead);
    const CFileCloser closeTemp(temp);
    const uint32_t total = temp.GetFileSize();
    temp.Seek(0, vcQFile::eSeekBegin);
    if (kind == EKind::eWindows) {
        std::array<uint8_t, kPlaceableHeaderBytes> header =
            PlaceableHeader(static_cast<int16_t>(width), static_cast<int16_t>(height));
        out.Write(header.data(), uint32_t(header.size()));
        buffer = CLockedBlock::Allocate(kMetafileCopyBytes);
    }
    uint32_t remaining = total;
    for (;;) {
        // An empty recording has nothing to measure progress by.
        const int done = total == 0 ? 100 : int(std::trunc((total - remaining) * 100.0 / total));
        TickOrAbort(request.Status, 50 + done / 2);
        if (remaining == 0) {
            TickOrAbort(request.Status, 100);
            break;
        }
        const uint32_t n = temp.Read(buffer.Data(), std::min(remaining, kMetafileCopyBytes), false);
        // A file that stops giving bytes before its size is a failed read, not an endless loop.
        if (n == 0 || n > remaining) ThrowQuorError(eErrFileRead);
        out.Write(buffer.Data(), n);
        remaining -= n;
    }
    output.Commit();
}

void Encode(tSFILEREQUEST& request, EKind kind) {
    const bool emf = kind == EKind::eEnhanced;
    tSFILECALLBACKS* host = request.pCallbacks;
    SGraphicAttributes attributes;
    CallHost(host, &tSFILECALLBACKS::lpfnGetGraphicAttributes, &attributes);
    const int width = attributes.nWidth, height = attributes.nHeight;
    // The header's signed 16-bit sides would wrap.
    if (!emf && (width > kMaxWmfSide || height > kMaxWmfSide)) ThrowQuorError(eErrImageTooLarge);

    std::unique_ptr<CReferenceDC> reference;
    RECT frame{};
    if (emf) {
        reference = std::make_unique<CReferenceDC>(request.hWndParent);
        HDC memory = CreateCompatibleDC(reference->Get());
        if (!memory) ThrowQuorError(eErrEncodeNotSupported);
        frame = MetafileFrame(uint32_t(width), uint32_t(height), uint32_t(GetDeviceCaps(memory, HORZSIZE)),
                              uint32_t(GetDeviceCaps(memory, HORZRES)), uint32_t(GetDeviceCaps(memory, VERTSIZE)),
                              uint32_t(GetDeviceCaps(memory, VERTRES)));
        DeleteDC(memory);
        if (!reference->Get()) ThrowQuorError(eErrEncodeNotSupported);
    }

    request.Status.SetTotal(100);
    TickOrAbort(request.Status, 0);
    QmmHandle dib;
    CallHost(host, &tSFILECALLBACKS::lpfnGetDIB, &dib);
    const bool vectors = AskHost(host, &tSFILECALLBACKS::lpfnQueryVectorExportOption);
    // Nothing to draw: the request's file is left as it is.
    if (!dib && !vectors) return;

    // "application\0picture\0\0" as the description; the host's text stands for both.
    std::vector<char> description;
    if (emf) {
        SCreatorData creator;
        CallHost(host, &tSFILECALLBACKS::lpfnGetCreatorData, &creator);
        const size_t n = strnlen(creator.szDescription, sizeof creator.szDescription);
        description.assign(creator.szDescription, creator.szDescription + n);
        description.resize(n + 2, '\0');
    }

    CPaletteHolder palette;
    const CTempFile temp;
    {
        CRecording recording(kind, emf ? CreateEnhMetaFileA(reference->Get(), temp.Path(), &frame, description.data())
                                       : CreateMetaFileA(temp.Path()));
        HDC dc = recording.Get();
        if (!dc) ThrowQuorError(eErrEncodeNotSupported);
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowOrgEx(dc, 0, 0, nullptr);
        SetWindowExtEx(dc, width, height, nullptr);
        if (emf) SetViewportExtEx(dc, width, height, nullptr);
        SetPolyFillMode(dc, WINDING);
        SetBkMode(dc, TRANSPARENT);
        TickOrAbort(request.Status, 10);

        if (dib) DrawImage(dc, dib, width, height, palette);
        if (vectors) {
            const CErrorAutoThrow walked = emf ? EmfWriteShapeLayers(&request, dc, width, height)
                                               : WmfWriteShapeLayers(&request, dc, width, height);
            if (walked.IsError()) ThrowQuorError(walked.GetCode());
        }
        // A recording that could not reach its file would be copied as an empty or partial one.
        if (!recording.Close()) ThrowQuorError(eErrFileWrite);
    }
    if (reference) reference->Release();
    CopyToOutput(request, kind, temp.Path(), width, height);
}

}  // namespace

CErrorAutoThrow EmfWriteShapeLayers(tSFILEREQUEST* request, HDC dc, int width, int height) {
    return WriteShapeLayers(request, dc, width, height, &EmfConvertShape);
}

CErrorAutoThrow WmfWriteShapeLayers(tSFILEREQUEST* request, HDC dc, int width, int height) {
    return WriteShapeLayers(request, dc, width, height, &WmfConvertShape);
}

std::array<uint8_t, kPlaceableHeaderBytes> PlaceableHeader(int16_t width, int16_t height) {
    std::vector<uint8_t> bytes;
    AppendLE32(bytes, kPlaceableKey);
    AppendLE16(bytes, 0);  // metafile handle
    AppendLE16(bytes, 0);  // left
    AppendLE16(bytes, 0);  // top
    AppendLE16(bytes, uint16_t(width));
    AppendLE16(bytes, uint16_t(height));
    AppendLE16(bytes, kPlaceableUnitsPerInch);
    AppendLE32(bytes, 0);
    uint16_t checksum = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) checksum ^= uint16_t(bytes[i] | bytes[i + 1] << 8);
    AppendLE16(bytes, checksum);
    std::array<uint8_t, kPlaceableHeaderBytes> header{};
    std::memcpy(header.data(), bytes.data(), header.size());
    return header;
}

RECT MetafileFrame(uint32_t width, uint32_t height, uint32_t horzSize, uint32_t horzRes, uint32_t vertSize,
                   uint32_t vertRes) {
    // The division last, in 64 bits: a wide picture on a large screen passes 32 bits before it.
    auto side = [](uint32_t pixels, uint32_t size, uint32_t res) {
        if (res == 0) return LONG(0);
        return LONG(std::min<uint64_t>(uint64_t(pixels) * size * 100u / res, INT32_MAX));
    };
    return RECT{0, 0, side(width, horzSize, horzRes), side(height, vertSize, vertRes)};
}

CErrorAutoThrow EncodeEMF(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { Encode(*request, EKind::eEnhanced); });
}

CErrorAutoThrow EncodeWMF(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { Encode(*request, EKind::eWindows); });
}
