// A host program built against the installed library only, through the
// umbrella header, after the X11 and C library headers a Linux program
// includes first:
//   consumer IN.png OUT.bmp    decodes a PNG held in memory, writes it as a
//                              BMP and prints the PNG filter text from the
//                              installed catalogue (the README's example);
//   consumer --ppm IN OUT.ppm  decodes a JPEG, a PSD or a native document
//                              through the entry points a host calls and
//                              writes the pixels as a PPM;
//   consumer --metafile IN W H OUT.ppm PASTED.ppm
//                              makes a metafile handle from the bytes of a
//                              WMF or EMF file, renders it at W x H, writes
//                              it, and writes it again as pasted from the
//                              clipboard it was put on.
#include <X11/Xlib.h>
#include <X11/Xmd.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <KelmFileFormats.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

// X11's names are still X11's after the library's headers.
static_assert(sizeof(BOOL) == 1, "BOOL is X11's one-byte protocol type");
static_assert(True == 1 && False == 0 && None == 0L && Success == 0, "X11's macros are intact");
static Bool X11StillUsable(Window window) {
    const Status status = window == None ? Success : BadWindow;
    return status == Success ? True : False;
}

static int Fail(const char* what, const CErrorAutoThrow& err) {
    std::fprintf(stderr, "%s: error %d: %s\n", what, static_cast<int>(err.GetCode()), QuorErrorText(err.GetCode()));
    return 1;
}

// The README's example: the memory file throws (a bare code) on an empty
// buffer, outside any entry point, so the host catches it.
static int PngToBmp(const char* in, const char* out) {
    std::ifstream file(in, std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    CErrorAutoThrow err;
    try {
        CQFileMemory memory;
        memory.SetPointerMemoryMode(png.data(), static_cast<uint32_t>(png.size()));
        CDibIterator colour, transparency;
        short transparent = 0;
        bool interlaced = false;
        err = DecodeFlatPNGFromMemFile(&memory, colour, transparency, &transparent, &interlaced);
        if (!err.IsError()) err = EncodeFlatBMP(out, colour, 0);
    } catch (QuorErrorCode code) {
        err = CErrorAutoThrow(code);
    } catch (const CQException& e) {
        err = CErrorAutoThrow(e.GetCode());
    }
    if (err.IsError()) return Fail(in, err);
    char filter[256];
    if (!LoadQFFFilterString(eFormatPNG, filter, sizeof filter)) {
        std::fprintf(stderr, "no texts: the catalogue was not found\n");
        return 1;
    }
    std::printf("%s\n", filter);
    return 0;
}

// ---- A host of its own for the request entry points ------------------------

struct SHost {
    CRowIterator image;
};

static SHost& HostOf(void* ctx) {
    return *static_cast<SHost*>(static_cast<decltype(tSFILECALLBACKS::Context)*>(ctx)->conduit.pObject);
}

static CErrorAutoThrow Keep(void* ctx, const CRowIterator* rows) {
    SHost& host = HostOf(ctx);
    if (!rows || !rows->HasStorage() || host.image.HasStorage()) return CErrorAutoThrow();
    return host.image.ShareStorage(*rows);
}

static CErrorAutoThrow KeepDib(void* ctx, IBinAccessor* dib) {
    if (!dib || HostOf(ctx).image.HasStorage()) return CErrorAutoThrow();
    QmmHandle block(dib);
    CRowIterator rows;
    const CErrorAutoThrow err = rows.CreateFromDibHandle(block, ePixelNone);
    return err.IsError() ? err : Keep(ctx, &rows);
}

static bool Yes(void*) { return true; }
static CErrorAutoThrow PutDIB(void* ctx, IBinAccessor* dib) { return KeepDib(ctx, dib); }
static CErrorAutoThrow PutDIBAndAlpha(void* ctx, IBinAccessor* dib, IBinAccessor*) { return KeepDib(ctx, dib); }
static CErrorAutoThrow PutRows(void* ctx, CRowIterator* rows) { return Keep(ctx, rows); }
static CErrorAutoThrow PutRowsAndAlpha(void* ctx, CRowIterator* rows, CRowIterator*) { return Keep(ctx, rows); }
static CErrorAutoThrow PutComposite(void* ctx, SCompositeImage* composite) {
    return composite ? Keep(ctx, &composite->itImage) : CErrorAutoThrow(eErrInvalidParameter);
}
// The first layer stands for a document without a composite; its pixels come
// as the image or, with their transparency built in, as the second image.
static CErrorAutoThrow PutLayer(void* ctx, SLayerData* layer) {
    if (!layer) return CErrorAutoThrow(eErrInvalidParameter);
    return Keep(ctx, layer->itImage.HasStorage() ? &layer->itImage : &layer->itImageAlt);
}
static CErrorAutoThrow PutPalette(void*, SPaletteData* palette) {
    if (palette && palette->hPalette) _QMM_GlobalFree(palette->hPalette, QMM_HERE);
    return CErrorAutoThrow();
}
static CErrorAutoThrow PutExtendedInfo(void*, SExtendedInfo* info) {
    if (info && info->hExtEntries) _QMM_GlobalFree(info->hExtEntries, QMM_HERE);
    return CErrorAutoThrow();
}
// What this host does not keep; the records' pixels go with them.
template <class... T>
static CErrorAutoThrow Ignore(void*, T...) {
    return CErrorAutoThrow();
}

static CErrorAutoThrow DecodeByRequest(CErrorAutoThrow (*entry)(tSFILEREQUEST*), const char* path, SHost& host) {
    tSFILECALLBACKS table{};
    table.dwSize = sizeof table;
    table.Context.conduit.pObject = &host;
    table.lpfnWantImage = &Yes;
    table.lpfnWantComposite = &Yes;
    table.lpfnPutDIB = &PutDIB;
    table.lpfnPutDIBAndAlpha = &PutDIBAndAlpha;
    table.lpfnPutImageRows = &PutRows;
    table.lpfnPutImageRowsAndAlpha = &PutRowsAndAlpha;
    table.lpfnPutComposite = &PutComposite;
    table.lpfnPutLayer = &PutLayer;
    table.lpfnPutPalette = &PutPalette;
    table.lpfnPutExtendedInfo = &PutExtendedInfo;
    table.lpfnGetDecodeOptions = &Ignore<SDecodeReport*>;
    table.lpfnPutDecodeReport = &Ignore<SDecodeReport*>;
    table.lpfnPutGraphicAttributes = &Ignore<SGraphicAttributes*>;
    table.lpfnPutEncodeParms = &Ignore<SEncodeParms*>;
    table.lpfnPutCreatorData = &Ignore<SCreatorData*>;
    table.lpfnPutExifData = &Ignore<IBinAccessor*>;
    table.lpfnPutMetadataObject = &Ignore<void*>;
    table.lpfnSetAlphaChannelCount = &Ignore<uint32_t>;
    table.lpfnPutAlphaChannel = &Ignore<SAlphaChannelData*>;
    table.lpfnPutSelection = &Ignore<SSelectionData*>;
    try {
        CQFileDisk file(path);
        tSFILEREQUEST request;
        request.pFile = &file;
        request.pCallbacks = &table;
        request.nSourceMode = eFileTypeDisk;
        if (!SetRequestPath(request.szFileName, path)) return CErrorAutoThrow(eErrInvalidParameter);
        return entry(&request);
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    }
}

static int WritePpm(const char* path, CRowIterator& image) {
    CErrorAutoThrow err = image.SetAccessPixelFormat(ePixelRGB24, eAccessRead);
    if (err.IsError()) return Fail("rows", err);
    FILE* out = std::fopen(path, "wb");
    if (!out) return 1;
    std::fprintf(out, "P6\n%d %d\n255\n", image.GetWidth(), image.GetHeight());
    std::vector<uint8_t> rgb(static_cast<size_t>(image.GetWidth()) * 3);
    for (int y = 0; y < image.GetHeight(); ++y) {
        BYTE* row = nullptr;
        err = image.GetRowConst(&row, y);
        if (err.IsError()) break;
        for (size_t x = 0; x < rgb.size(); x += 3) {
            rgb[x] = row[x + 2];
            rgb[x + 1] = row[x + 1];
            rgb[x + 2] = row[x];
        }
        image.ReleaseRow(y);
        std::fwrite(rgb.data(), 1, rgb.size(), out);
    }
    if (std::fclose(out) != 0 || err.IsError()) return Fail(path, err.IsError() ? err : CErrorAutoThrow(eErrFileWrite));
    return 0;
}

static int DecodeToPpm(const char* in, const char* out) {
    EQuorFileFormats format = eFormatNone;
    CErrorAutoThrow err = ImageTypeByFilename(in, &format);
    if (err.IsError()) return Fail(in, err);
    SHost host;
    if (format == eFormatJPEG) {
        // The flat JPEG entry points go through the process-wide kit codec.
        std::ifstream file(in, std::ios::binary);
        std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        CDibIterator dib;
        err = DecodeFlatJPG(jpeg.data(), static_cast<uint32_t>(jpeg.size()), dib, eColorOrderBGR);
        QmmHandle block;
        if (!err.IsError()) {
            dib.Detach(&block, nullptr);
            err = host.image.CreateFromDibHandle(block, ePixelNone);
        }
    } else if (format == eFormatPSD) {
        err = DecodeByRequest(&DecodePSD, in, host);
    } else if (format == eFormatLMD) {
        err = DecodeByRequest(&DecodeLMD, in, host);
    } else {
        std::fprintf(stderr, "%s: not a JPEG, a PSD or a native document (format %d)\n", in, static_cast<int>(format));
        return 1;
    }
    if (err.IsError()) return Fail(in, err);
    if (!host.image.HasStorage()) {
        std::fprintf(stderr, "%s: the decoder delivered no image\n", in);
        return 1;
    }
    return WritePpm(out, host.image);
}

// The handle from the file's bytes, rendered; then put on the clipboard as a
// DIB and pasted back.
static int RenderMetafile(const char* in, int width, int height, const char* out, const char* pasted) {
    std::ifstream file(in, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const RECT none = {0, 0, 0, 0};
    CDibIterator dib;
    CErrorAutoThrow err;
    if (bytes.size() >= 4 && bytes[0] == 1 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 0) {
        HENHMETAFILE emf = KffEnhMetaFileFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!emf) return Fail(in, CErrorAutoThrow(eErrBadMetafile));
        err = EnhancedMetaToDIB(nullptr, emf, dib, none, width, height, 0, 0, 0);
        KffDeleteEnhMetaFile(emf);
    } else {
        HMETAFILE wmf = KffMetaFileFromBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!wmf) return Fail(in, CErrorAutoThrow(eErrBadMetafile));
        err = MetaToDIB(nullptr, wmf, dib, none, width, height, 0, 0, 0);
        KffDeleteMetaFile(wmf);
    }
    if (err.IsError()) return Fail(in, err);
    QmmHandle block;
    dib.Detach(&block, nullptr);
    {
        void* address = nullptr;
        CLockAccessor lock(block, address, 0, 0, __FILE__, __LINE__);
        if (!address || !KffClipboardSetDib(address, static_cast<uint32_t>(_QMM_GlobalSize(block)))) return 1;
    }
    SHost rendered;
    err = rendered.image.CreateFromDibHandle(block, ePixelNone);
    if (err.IsError() || WritePpm(out, rendered.image) != 0) return Fail(out, err);
    QmmHandle paste;
    err = PasteDIB(reinterpret_cast<HWND>(1), nullptr, paste);
    KffClipboardEmpty();
    if (err.IsError()) return Fail("paste", err);
    SHost again;
    err = again.image.CreateFromDibHandle(paste, ePixelNone);
    if (err.IsError()) return Fail("paste", err);
    return WritePpm(pasted, again.image);
}

int main(int argc, char** argv) {
    if (!X11StillUsable(None)) return 1;
    if (argc == 7 && std::strcmp(argv[1], "--metafile") == 0)
        return RenderMetafile(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5], argv[6]);
    if (argc == 4 && std::strcmp(argv[1], "--ppm") == 0) {
        if (!FileFormatsCheckVersion(10, 1, 0, 0, true)) return 1;
        if (CImageGearCodec::CreateSingleton().IsError() || CImageGearCodec::Instance()->Initialize().IsError())
            return 1;
        const int status = DecodeToPpm(argv[2], argv[3]);
        CImageGearCodec::Instance()->Shutdown();
        CImageGearCodec::DeleteSingleton();
        return status;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer IN.png OUT.bmp | consumer --ppm IN OUT.ppm | "
                             "consumer --metafile IN W H OUT.ppm PASTED.ppm\n");
        return 2;
    }
    if (!FileFormatsCheckVersion(10, 1, 0, 0, true)) return 1;
    return PngToBmp(argv[1], argv[2]);
}
