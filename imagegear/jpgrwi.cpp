// The flat JPEG entry points and their conduits: a decode conduit that wants
// the image only and keeps it as a packed DIB, an information conduit that
// keeps only the attributes, and an encode conduit that supplies one DIB with
// the JPEG parameters.
#include "imagegear/jpgrwi.h"

#include <cstring>

#include "framework/pixels/DibAttributes.h"
#include "framework/host/EntryGuard.h"
#include "framework/files/FlatDecodeConduit.h"
#include "framework/host/ImageRecords.h"
#include "framework/files/QFileDisk.h"
#include "framework/files/QFileMemory.h"
#include "imagegear/ImageGearEntry.h"
#include "pixel/DibIterator.h"
#include "pixel/PixelFormat.h"

namespace {

// Receives a decoded JPEG as one DIB and passes the wanted colour order along. Extended info and
// creator data are accepted and dropped, so their arrival does not fail the decode.
class CFlatJpgDecodeConduit : public CFlatDecodeConduit {
public:
    explicit CFlatJpgDecodeConduit(EColorOrder order) : m_eOrder(order) { m_eFormat = eFormatJPEG; }

    CErrorAutoThrow PutExtendedInfo(SExtendedInfo*) override { return CErrorAutoThrow(); }
    CErrorAutoThrow PutCreatorData(SCreatorData*) override { return CErrorAutoThrow(); }
    // The size is checked before the structure is reset to its defaults, so a caller built with
    // another layout is refused and not overwritten.
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override {
        if (!parms || parms->dwSize != sizeof(SEncodeParms)) return eErrInvalidParameter;
        *parms = SEncodeParms();
        parms->nColorOrder = m_eOrder;
        return CErrorAutoThrow();
    }

private:
    EColorOrder m_eOrder;
};

// Keeps the attributes and declines the image. The target pointer is borrowed and written through
// without a null test, so whoever creates this conduit must check it first, as the
// DecodeFlatJPGInfo functions do.
class CFlatJpgInfoConduit : public CFlatJpgDecodeConduit {
public:
    explicit CFlatJpgInfoConduit(SGraphicAttributes* attributes)
        : CFlatJpgDecodeConduit(eColorOrderBGR), m_pAttributes(attributes) {}

    bool WantImage() override { return false; }
    // The one place that writes the caller's structure: a decode that fails before reaching it
    // leaves the structure as it was.
    CErrorAutoThrow PutGraphicAttributes(SGraphicAttributes* attributes) override {
        if (!attributes || attributes->dwSize != sizeof(SGraphicAttributes)) return eErrInvalidParameter;
        *m_pAttributes = *attributes;
        return CErrorAutoThrow();
    }

private:
    SGraphicAttributes* m_pAttributes;
};

// Supplies one DIB and the JPEG settings to the encoder. PrepareEncode fills in the settings and
// the DIB before the request runs; the initial values below stand for a level of 20, which is
// quality 80.
class CFlatJpgEncodeConduit : public CFlatEncodeConduit {
public:
    CFlatJpgEncodeConduit() { m_eFormat = eFormatJPEG; }

    // Sets the named fields and leaves the others as the encoder passed them in.
    CErrorAutoThrow GetEncodeParms(SEncodeParms* parms) override {
        if (!parms) return eErrInvalidParameter;
        parms->nFormat = eFormatJPEG;
        parms->nVariant = m_eVariant;
        parms->nCompressionMath = m_eMath;
        parms->nCompressionLevel = m_nLevel;
        parms->bJpegFlag = m_bFlag;
        parms->wChromaSubsampling = 0;
        parms->nColorOrder = m_eOrder;
        return CErrorAutoThrow();
    }
    CErrorAutoThrow GetGraphicAttributes(SGraphicAttributes* attributes) override {
        if (!attributes || attributes->dwSize != sizeof(SGraphicAttributes)) return eErrInvalidParameter;
        // Without a DIB this reports success and leaves the attributes untouched.
        if (!m_dib) return CErrorAutoThrow();
        CDibIterator dib;
        const CErrorAutoThrow over = dib.CreateFromDibHandle(m_dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
        if (over.IsError()) return over;
        const CErrorAutoThrow described = SetGraphicAttributesFromDIB(m_dib, attributes);
        if (described.IsError()) return described;
        BITMAPINFOHEADER h{};
        dib.GetBitmapInfoHeader(&h);
        // Greyscale and resolution are set after the general description, so that the values
        // chosen here are the ones that stand.
        attributes->bGreyscale = IsGreyImage(&dib);
        // The mean of both directions, per inch; none stands for 72.
        attributes->dResolution = 72.0;
        attributes->nResolutionUnit = 1;
        // The header counts pixels per metre: 0.01 turns that into pixels per centimetre, and 1.27
        // is 2.54 centimetres per inch halved for the mean of two directions. With 3780 both ways,
        // (37.8 + 37.8) * 1.27 gives about 96. If either direction is zero or negative, 72 stays.
        if (h.biXPelsPerMeter > 0 && h.biYPelsPerMeter > 0)
            attributes->dResolution = (h.biYPelsPerMeter * 0.01 + h.biXPelsPerMeter * 0.01) * 1.27;
        return CErrorAutoThrow();
    }
    // These four answer with success and hand over nothing, so the encoder gets no additional data
    // from this conduit.
    CErrorAutoThrow GetExtendedInfo(SExtendedInfo*) override { return CErrorAutoThrow(); }
    CErrorAutoThrow GetCreatorData(SCreatorData*) override { return CErrorAutoThrow(); }
    CErrorAutoThrow GetExifData(QmmHandle*) override { return CErrorAutoThrow(); }
    CErrorAutoThrow GetMetadataObject(void**) override { return CErrorAutoThrow(); }

    int16_t m_nLevel = 20;
    EFileVariant m_eVariant = eVariantJpegStandard;
    ECompressionMath m_eMath = eCompressionMathDefault;
    uint8_t m_bFlag = 1;
    EColorOrder m_eOrder = eColorOrderBGR;
};

// Runs an entry point on a private request over `file`: no progress, the
// file's path as its name in source mode 1.
CErrorAutoThrow RunPrivate(FileEntryPoint entry, vcQFile* file, QFILE_TYPE mode, CFileConduit& conduit) {
    tSFILEREQUEST request;
    request.pFile = file;
    request.pCallbacks = conduit.GetTable();
    request.nSourceMode = mode;
    // A memory request needs no name. A path that cannot be placed in the request ends the call
    // here, before the entry point has run.
    if (mode == eFileTypeDisk && file && !SetRequestPath(request.szFileName, file->GetFilePathname()))
        return eErrInvalidParameter;
    return entry(&request);
}

// A decode into `out`: the conduit's DIB, red and blue exchanged when asked.
CErrorAutoThrow DecodeInto(CQFileMemory* file, CDibIterator& out, EColorOrder order) {
    CFlatJpgDecodeConduit conduit(order);
    const CErrorAutoThrow decoded = RunPrivate(&DecodeImageGear, file, eFileTypeMemory, conduit);
    if (decoded.IsError()) return decoded;
    // The handle is taken out of the conduit and its member cleared, so that the two do not both
    // refer to the DIB.
    QmmHandle dib = conduit.m_dib;
    conduit.m_dib = QMM_NULL;
    // A decode that delivered nothing is no success.
    if (!dib) return eErrFileRead;
    if (order == eColorOrderRGB) {
        CDibIterator decodedImage;
        const CErrorAutoThrow over = decodedImage.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
        if (over.IsError()) return over;
        // Other pixel formats, such as 8-bit images, have no byte triples to exchange and pass
        // through in either order.
        if (decodedImage.GetNativePixelFormat() == ePixelRGB24) {
            CDibIterator swapped;
            const CErrorAutoThrow swap = SwapRedBlue24(nullptr, &decodedImage, &swapped);
            if (swap.IsError()) return swap;
            // From here `dib` is the exchanged image in place of the decoded one.
            swapped.Detach(&dib, nullptr);
        }
    }
    // `out` is first touched here, so a failed decode or exchange leaves it as the caller passed
    // it.
    return out.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone);
}

// The bytes in a new memory file, opened for reading and writing and closed.
void FillMemoryFile(CQFileMemory& file, BYTE* data, uint32_t size) {
    file.Open(vcQFile::eOpenReadWrite);
    file.Write(data, size);
    file.Close();
}

// Hands the encode conduit the source's pixels, red and blue exchanged when the source is red first.
CErrorAutoThrow PrepareEncode(CFlatJpgEncodeConduit& conduit, CDibIterator& source, short level,
                              EFileVariant variant, ECompressionMath math, int flag, EColorOrder order) {
    // Checked before any setting reaches the conduit. Both ends are allowed: level 0 means quality
    // 100 and level 100 means quality 0.
    if (!source.IsValid() || level < 0 || level > 100) return eErrInvalidParameter;
    conduit.m_nLevel = level;
    conduit.m_eVariant = variant;
    conduit.m_eMath = math;
    // Exactly 1 turns the flag on; other nonzero values, such as 2, count as off.
    conduit.m_bFlag = flag == 1 ? 1 : 0;
    conduit.m_eOrder = order;
    CDibIterator pixels;
    if (order == eColorOrderRGB) {
        const CErrorAutoThrow swap = SwapRedBlue24(nullptr, &source, &pixels);
        if (swap.IsError()) return swap;
    } else {
        pixels = source;
    }
    // Detach works on the local iterator, filled by the exchange or by assignment, and not on
    // `source`. An iterator that yields no handle is reported as an invalid parameter, so the
    // encoder is not started without pixels.
    pixels.Detach(&conduit.m_dib, nullptr);
    return conduit.m_dib ? CErrorAutoThrow() : CErrorAutoThrow(eErrInvalidParameter);
}

}  // namespace

CErrorAutoThrow DecodeFlatJPG(BYTE* data, uint32_t size, CDibIterator& out, EColorOrder order) {
    // Argument checks come before GuardService, so bad arguments return eErrInvalidParameter
    // without any file being set up.
    if (!data || size == 0) return eErrInvalidParameter;
    return GuardService(eErrFileRead, [&] {
        CQFileMemory file;
        FillMemoryFile(file, data, size);
        return DecodeInto(&file, out, order);
    });
}

CErrorAutoThrow DecodeFlatJPGFromMemFile(CQFileMemory* file, CDibIterator& out, EColorOrder order) {
    return GuardService(eErrFileRead, [&] { return DecodeInto(file, out, order); });
}

// `type` becomes the request's source mode and has to match the kind of `file`: in disk mode the
// path is taken from it, in memory mode the object itself is the source.
CErrorAutoThrow DecodeFlatJPGInfo(vcQFile* file, SGraphicAttributes* attributes, QFILE_TYPE type) {
    if (!file || !attributes) return eErrInvalidParameter;
    return GuardService(eErrFileRead, [&] {
        CFlatJpgInfoConduit conduit(attributes);
        return RunPrivate(&DecodeImageGear, file, type, conduit);
    });
}

CErrorAutoThrow DecodeFlatJPGInfo(const char* path, SGraphicAttributes* attributes) {
    if (!path || !*path || !attributes) return eErrInvalidParameter;
    // The return type is spelled out because the lambda returns both an error constant and a
    // CErrorAutoThrow, from which no single type can be deduced.
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        CQFileDisk file;
        // A path that the file object rejects by throwing is the caller's mistake, so it is
        // reported as an invalid parameter and kept apart from read errors.
        try {
            file.SetFilePathname(path);
        } catch (...) {
            return eErrInvalidParameter;
        }
        return DecodeFlatJPGInfo(&file, attributes, eFileTypeDisk);
    });
}

CErrorAutoThrow DecodeFlatJPGInfo(BYTE* data, uint32_t size, SGraphicAttributes* attributes) {
    if (!data || size == 0 || !attributes) return eErrInvalidParameter;
    return GuardService(eErrFileRead, [&] {
        CQFileMemory file;
        FillMemoryFile(file, data, size);
        // The result is held in a local so that the memory file can be deleted after the decoder
        // has finished with it and before the return.
        CErrorAutoThrow result = DecodeFlatJPGInfo(&file, attributes, eFileTypeMemory);
        file.Delete();
        return result;
    });
}

namespace {

// Common path of both encoders. The conduit is prepared first, so a bad level or an invalid source
// returns before the request is built or the target file is handed to the kit.
CErrorAutoThrow EncodeFlat(vcQFile* file, QFILE_TYPE mode, CDibIterator& source, short level, EFileVariant variant,
                           ECompressionMath math, int flag, EColorOrder order) {
    if (!file) return eErrInvalidParameter;
    return GuardService(eErrFileWrite, [&] {
        CFlatJpgEncodeConduit conduit;
        const CErrorAutoThrow prepared = PrepareEncode(conduit, source, level, variant, math, flag, order);
        if (prepared.IsError()) return prepared;
        return RunPrivate(&EncodeImageGear, file, mode, conduit);
    });
}

}  // namespace

CErrorAutoThrow EncodeFlatJPGMem(CQFileMemory* file, CDibIterator& source, short level, EFileVariant variant,
                                 ECompressionMath math, int flag, EColorOrder order) {
    return EncodeFlat(file, eFileTypeMemory, source, level, variant, math, flag, order);
}

// `file` mainly supplies the path here: RunPrivate copies it into the request's name, which the
// disk mode requires.
CErrorAutoThrow EncodeFlatJPG(vcQFile* file, CDibIterator& source, short level, EFileVariant variant,
                              ECompressionMath math, int flag, EColorOrder order) {
    return EncodeFlat(file, eFileTypeDisk, source, level, variant, math, flag, order);
}
