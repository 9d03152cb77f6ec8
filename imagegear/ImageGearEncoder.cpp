/*
 * Encodes one image, given as a packed DIB or as banded rows, into a file or a memory block
 * through the imaging kit. Each of the three saves copies the caller's records into a working
 * record, picks the kit's format code and controls from it, builds the extension items and
 * installs callbacks through which the kit pulls fields, items and progress while it encodes.
 * Controls and callbacks are set on the kit and not on an image, so their order matters: options
 * come before metadata, and metadata before the encode. A scope object owns what the callbacks
 * point at and removes them on every way out. Inner steps throw on error, and the saves turn that
 * back into a result.
 */
#include "imagegear/ImageGearEncoder.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <string>

#include "framework/pixels/CMYKImages.h"
#include "framework/files/FileGuards.h"
#include "framework/host/KitErrors.h"
#include "framework/files/QFileDisk.h"
#include "imagegear/ImageGearCallbackIO.h"
#include "imagegear/ImageGearFormat.h"
#include "metadata/ExifLocks.h"
#include "metadata/MetaDataRead.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace {

// Lets the steps of a save stand one after another without a test at each. The exception ends as a
// result in Guarded, so a helper that uses Require outside such a body can throw at its caller.
void Require(const CErrorAutoThrow& result) { result.ThrowIfError(); }

// Transparency at or above this grey is opaque in a one-bit mask.
constexpr int kBilevelThreshold = 128;

// Keeps a JPEG quality inside the range used here: compression level 0 asks for quality 100 and
// gets 99, level 100 asks for 0 and gets 1.
int Clamp99(int value) { return std::clamp(value, 1, 99); }

// The value travels inside the pointer-sized argument, and the size tells the kit how wide the
// control is: 4 bytes unless the caller says otherwise, as the two-byte Targa stamps do.
void SetControl(int format, const char* name, intptr_t value, unsigned size = 4) {
    IG_fltr_ctrl_set(format, name, value, size);
}

// A zero-filled text control of `size` bytes holding at most size - 1 characters.
void SetTextControl(int format, const char* name, const char* text, size_t size) {
    std::string buffer(size, '\0');
    // A 60-character artist in a control of 41 bytes is cut to 40 characters, and the last byte
    // remains the zero of the fill.
    std::memcpy(buffer.data(), text, std::min(std::strlen(text), size - 1));
    IG_fltr_ctrl_set(format, name, reinterpret_cast<intptr_t>(buffer.data()), static_cast<unsigned>(size));
}

// Zeroes the caller's variable, so a second delete does nothing. That happens in practice: a
// failed import deletes the image, and the destructor of the save scope then meets the same
// variable again.
void DeleteKitImage(HIGEAR& image) {
    if (image && KitImageIsValid(image)) KitImageDelete(image);
    image = 0;
}

// Takes away the progress, field and metadata callbacks. The profile callback of a banded save is
// not among them; SRowsProfileScope removes that one.
void RemoveSaveCallbacks() {
    KitProgressCallbackSet(nullptr, nullptr);
    KitSaveFieldCallbackSet(nullptr, nullptr, nullptr);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
}

// The text as a new[] copy with its terminator.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

template <typename T>
void* CopyValue(T value) {
    T* copy = new T(value);
    return copy;
}

// Items that open or close a group carry null data, which delete[] accepts. The pointer is cleared
// so that an item passed here twice is freed once.
void FreeItemData(SExtensionItem& item) {
    delete[] static_cast<uint8_t*>(item.pData);
    item.pData = nullptr;
}

// BuildExtensionItems passes null data here and fills it in once the item is in its list. If the
// list cannot grow, no block has been allocated yet; if the copy fails, the item stands there with
// null data, and the cleanup can walk the whole list.
SExtensionItem Item(const char* name, uint32_t id, uint32_t kind, void* data, uint32_t type, uint32_t count,
                    uint32_t flag) {
    return SExtensionItem{name, id, kind, data, type, count, flag};
}

// Values of one byte or 16 bits go out as new[] arrays, as every item's data is freed with delete[].
void* Bytes(const void* value, size_t n) {
    auto* copy = new uint8_t[n];
    std::memcpy(copy, value, n);
    return copy;
}

// The pixels of a checked packed DIB: header, table and rows.
struct SDibView {
    // Borrowed from the block that ViewDib was given; the view owns no memory.
    const BITMAPINFOHEADER* header = nullptr;
    SPackedDibInfo info{};
    const uint8_t* Row(int y) const {
        const int stored = info.bTopDown ? y : info.nHeight - 1 - y;
        return reinterpret_cast<const uint8_t*>(header) + info.nBitsOffset + uint64_t(stored) * info.nStride;
    }
};

// The size test comes first because the validation and the compression test read header fields,
// which a shorter block does not hold. Any compressed DIB is refused. The test must precede the
// CMYK mark that CreateKitImageFromDib writes into the same compression field.
SDibView ViewDib(const CLockedBlock& block) {
    SDibView view;
    if (block.Size() < sizeof(BITMAPINFOHEADER)) ThrowQuorError(eErrInvalidParameter);
    view.header = reinterpret_cast<const BITMAPINFOHEADER*>(block.Data());
    Require(ValidatePackedDib(view.header, block.Size(), eDibTableWindows, &view.info));
    if (view.header->biCompression != 0) ThrowQuorError(eErrInvalidParameter);
    return view;
}

}  // namespace

// ---- Object ------------------------------------------------------------------------

CImageGearEncoder::CImageGearEncoder() { RemoveSaveCallbacks(); }

// The kit holds the callbacks independently of the encoder object, so they are cleared at both
// ends of its life: none set earlier reaches the first save, and none stays behind after the last.
CImageGearEncoder::~CImageGearEncoder() { RemoveSaveCallbacks(); }

const _SInterfaceEntry* CImageGearEncoder::GetClassInterfaceTable() {
    // The row with the null interface id ends the table, so a further interface goes in above it.
    static const _SInterfaceEntry table[] = {
        {&IID_IImageGearEncoder, OffsetEntry(), InterfaceOffset<CImageGearEncoder, IImageGearEncoder>()},
        {nullptr, nullptr, 0},
    };
    return table;
}

namespace {

// What a failed save means.
constexpr SKitErrorRow kSaveErrors[] = {
    {kit::kErrUserAbort, eErrUserAbort},
    {kit::kErrOutOfMemory, eErrOutOfMemory},
    {kit::kErrFormatUnsupported, eErrNotSupported},
    {kit::kErrSaveUnsupported, eErrNotSupported},
    {kit::kErrFileAccess, eErrKitFileAccess},
    {kit::kErrNoFileName, eErrNoFileName},
    {kit::kErrFileDelete, eErrFileDelete},
    {kit::kErrFileRead, eErrKitFileRead},
    {kit::kErrFileOpen, eErrFileOpen},
};

}  // namespace

// Zero or a negative count is success here, and the actual error is read from the kit and not from
// the count. A caller that uses a negative value as a failure mark of its own must test it before
// calling, as MakeSaveImage does.
CErrorAutoThrow CImageGearEncoder::CheckKitError(int count, int) {
    if (count <= 0) return CErrorAutoThrow();
    return CErrorAutoThrow(MapKitError(KitFirstError(), kSaveErrors, eErrFileWrite));
}

// ---- Options -----------------------------------------------------------------------

CErrorAutoThrow CImageGearEncoder::SetSaveOptions(SEncodeParms* parms, SGraphicAttributes* attributes,
                                                  SCreatorData* creator, HIGEAR image, bool, bool hasExif,
                                                  uint8_t exifFlag, int* kitFormat) {
    // Yields the kit's format code and, on the way, sets the controls of that format. The code
    // stays 0 unless a case runs to its end, so an unsupported format leaves 0. The image may be
    // 0, as in a banded save: the JPEG 2000 size trials are the one place that uses it, and they
    // have fallbacks.
    if (!parms || !attributes || !creator || !kitFormat) return CErrorAutoThrow(eErrInvalidParameter);
    *kitFormat = 0;
    // A higher level means a smaller file: it lowers the JPEG quality and moves the JPEG 2000
    // target from the largest size towards the smallest.
    const int L = parms->nCompressionLevel;
    const int compression = parms->nCompression;
    int code = 0;
    switch (parms->nFormat) {
        case eFormatBMP:
        case eFormatDIB:
            code = compression == 7 || compression == 8 ? 0x70002 : 2;
            // For variant 10 the option follows the compression: 0 with code 2, and 2 with code
            // 0x70002. Every other variant gets 1, whatever the code.
            KitSaveOptionSet(258, parms->nVariant == 10 ? (code == 2 ? 0 : 2) : 1);
            break;
        case eFormatGIF:
            code = kit::kFormatGif;
            SetControl(kit::kFormatGif, "INTERLACE", parms->bInterlaced);
            SetControl(kit::kFormatGif, "VERSION", parms->nVariant == 40 ? 87 : 89);
            break;
        case eFormatPBM:
        case eFormatPGM:
        case eFormatPPM: code = parms->nVariant == 90 ? 0x17001C : 0x18001C; break;
        case eFormatPCX: code = kit::kFormatPcx; break;
        case eFormatPNG: code = kit::kFormatPng; break;
        case eFormatPSD: code = kit::kFormatPsd; break;
        case eFormatRAS: code = kit::kFormatRas; break;
        case eFormatJPEG2000: {
            code = kit::kFormatJpeg2000;
            const int k = kit::kFormatJpeg2000;
            // A bare codestream has no place for a palette, so an image of 8 bits or fewer that is
            // not grey keeps the file form even when a codestream was asked for.
            const bool stream = parms->bCodestream && (attributes->wBitCount > 8 || attributes->bGreyscale);
            SetControl(k, "FILE_FORMAT", stream ? 0 : 1);
            SetControl(k, "TILE_HEIGHT", 0), SetControl(k, "TILE_WIDTH", 0), SetControl(k, "WAVELET_LEVELS", 5);
            // This variant has fixed settings and leaves before the trial saves below.
            if (parms->nVariant == 171) {
                SetControl(k, "WAVELET_FILTER", 0), SetControl(k, "RATE_BYTES", 0);
                break;
            }
            // Sets the rate, then has the kit work out the size the image would take at that rate.
            // Without an image, on a kit error or for a size of 0 the fallback is returned. The
            // trial rate stays set afterwards, so the final one has to be written later.
            auto sizeAt = [&](int rate, uint32_t fallback) {
                SetControl(k, "RATE_BYTES", rate);
                DWORD size = 0;
                if (!image || KitSaveSize(image, k, &size) > 0 || size == 0) return fallback;
                return static_cast<uint32_t>(size);
            };
            uint32_t r = 0;
            // A target size is taken as given, except that one below 1000 is raised to what the
            // kit reaches at rate 1. A target of 500 with a smallest size of 740 becomes 740; if
            // the trial fails, its fallback of 0 leaves 500.
            if (parms->nSizeMode == 1) {
                r = parms->nTargetSize;
                if (r < 1000) r = std::max(r, sizeAt(1, 0));
            } else {
                // The level is spread linearly between the smallest and the largest size, with 98
                // steps from level 1 to level 99. With 1000 and 101000 bytes, level 50 is 49/98 of
                // the way, about 51000. Without an image the ends are 1 and the attribute record's
                // image size.
                const uint32_t lo = sizeAt(1, 1);
                const uint32_t hi = sizeAt(0x7FFFFFFF, attributes->dwImageSize);
                if (L <= 1) r = hi;
                else if (L >= 99) r = lo;
                else r = lo + static_cast<uint32_t>((99 - L) * (1 / 0.98) * 0.01 * (double(hi) - double(lo)));
                // The upper bound is raised to at least 1 because std::clamp needs its low bound
                // not to exceed the high one, and the largest size can be 0 when the fallback
                // supplied it.
                r = std::clamp<uint32_t>(r, 1, std::max<uint32_t>(hi, 1));
            }
            // Any trial above has left its own rate in RATE_BYTES, so the chosen one must be set
            // last.
            SetControl(k, "WAVELET_FILTER", -1), SetControl(k, "RATE_BYTES", static_cast<intptr_t>(r));
            break;
        }
        case eFormatJPEG: {
            // Level 25 gives quality 75. Variant 72 ignores the level and asks for 100, which the
            // clamp turns into 99. Variants 71 and 72 never take the Exif form; the others do when
            // there is a tree and the caller wants it saved.
            int saveType = 0, q = 100 - L;
            if (parms->nVariant == 71) code = 0x110015, saveType = 2;
            else if (parms->nVariant == 72) code = kit::kFormatJpeg, saveType = 1, q = 100;
            else code = hasExif && parms->bSaveExif ? kit::kFormatJpegExif : kit::kFormatJpeg;
            if (code == kit::kFormatJpegExif) {
                const int k = kit::kFormatJpegExif;
                const int W = attributes->nWidth, H = attributes->nHeight;
                bool thumbnail = false;
                // An image that fits in 160 by 160 gets no thumbnail. Otherwise the longer side
                // becomes 160 and the other follows the ratio: 4000 by 3000 gives 160 by 120. A
                // strip of 40000 by 100 would round to a height of 0, and then none is made.
                if (W > 160 || H > 160) {
                    const double ratio = W && H ? double(H) / W : 1.0;
                    const int tw = W >= H ? 160 : static_cast<int>(160 / ratio + 0.5);
                    const int th = W >= H ? static_cast<int>(160 * ratio + 0.5) : 160;
                    if ((W >= H ? th : tw) > 0) {
                        SetControl(k, "THUMBNAIL_HEIGHT", th), SetControl(k, "THUMBNAIL_WIDTH", tw);
                        thumbnail = true;
                    }
                }
                // Written for both outcomes, so that a setting from an earlier save does not
                // decide this one.
                SetControl(k, "SAVE_THUMBNAIL", thumbnail), SetControl(k, "THUMBNAIL_COMPRESSED", 1);
                SetControl(k, "SAVE_JFIF_SEGMENT", exifFlag ? 1 : 0);
            }
            // These go to the plain JPEG format even when the Exif form is chosen. The trial save
            // in EstimateThumbnailSize uses the plain format too, so it measures at this quality.
            const int j = kit::kFormatJpeg;
            SetControl(j, "SAVE_TYPE", saveType);
            SetControl(j, "QUALITY", Clamp99(q));
            SetControl(j, "ENTROPY_OPTIMIZE", 0);
            SetControl(j, "DECIMATION_TYPE", parms->wChromaSubsampling > 11 ? 3 : parms->wChromaSubsampling, 2);
            break;
        }
        case eFormatTGA: {
            code = compression == 1 ? kit::kFormatTga : 0x70027;
            const int k = kit::kFormatTga;
            SetControl(k, "CONV_TO_16", parms->byBitDepth == 16);
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            // The stamp is the time of the save; the creation time only decides whether there is
            // one. tm_year counts from 1900 and tm_mon from 0, hence the additions.
            if (creator->tCreated != 0 && localtime_r(&now, &local)) {
                SetControl(k, "STAMP_YEAR", local.tm_year + 1900, 2), SetControl(k, "STAMP_MONTH", local.tm_mon + 1, 2);
                SetControl(k, "STAMP_DAY", local.tm_mday, 2), SetControl(k, "STAMP_HOUR", local.tm_hour, 2);
                SetControl(k, "STAMP_MINUTE", local.tm_min, 2), SetControl(k, "STAMP_SECOND", local.tm_sec, 2);
            }
            if (creator->szArtist[0]) SetTextControl(k, "AUTHOR_NAME", creator->szArtist, 41);
            if (creator->szDescription[0]) SetTextControl(k, "AUTHOR_COMMENT", creator->szDescription, 324);
            SetTextControl(k, "SOFTWARE_ID", "Lumora Artdesk", 41);
            if (creator->szTitle[0]) SetTextControl(k, "IMAGE_ID", creator->szTitle, 256);
            break;
        }
        case eFormatTIFF: {
            const int bits = attributes->wBitCount;
            // The low 16 bits of a code name the file format and the bits above them the
            // compression. The Exif form swaps the low half alone, so 0x80028 keeps its 0x80000.
            switch (compression) {
                case 1: code = kit::kFormatTiff; break;
                case 3: code = 0x30028; break;
                case 6: code = 0x20028; break;
                case 8: code = 0x10028; break;
                default: code = 0x80028; break;
            }
            // The Exif form, whatever the compression: the photo's Exif goes into the file.
            if (hasExif && bits >= 24) code = (code & ~0xFFFF) | kit::kFormatTiffExif;
            // TIFF photometric values. The depth is tested before the colour model, so an image of
            // 1, 4 or 8 bits is never declared CMYK, and 2 remains for the deeper images that are
            // not.
            int photometric = 2;
            if (bits == 1) photometric = 0;
            else if (bits == 4 || bits == 8) photometric = attributes->bGreyscale ? 1 : 3;
            else if (parms->nColorModel == 2) photometric = 5;
            KitSaveOptionSet(2344, photometric);
            const uint64_t rowBytes = AlignedRowBytes(attributes->nWidth, uint32_t(bits));
            // Where more than one strip is used, a strip holds eight rows, rounded up: 100 rows
            // make 13 strips. A negative height counts as no rows.
            const int strips = code == 0x30028 || rowBytes >= 8192 ? 1 : (std::max(attributes->nHeight, 0) + 7) / 8;
            SetControl(kit::kFormatTiff, "NUMBER_OF_STRIPS", strips);
            SetControl(kit::kFormatTiff, "SAVE_DIFF_PREDICTOR", code == 0x80028);
            SetControl(kit::kFormatTiffExif, "SAVE_THUMBNAIL", 0);
            break;
        }
        default: return CErrorAutoThrow(eErrNotSupported);
    }
    *kitFormat = code;
    return CErrorAutoThrow();
}

// ---- Extension items ---------------------------------------------------------------

CErrorAutoThrow CImageGearEncoder::BuildExtensionItems(SImageGearSaveRecord* record) {
    // Gathers the items in a local list and gives them to the record only when all are complete,
    // so a failure leaves a count of 0. The record must not hold an array yet, as the pointer is
    // overwritten. The callbacks later hand the items out in the order built here.
    if (!record) return CErrorAutoThrow(eErrInvalidParameter);
    record->nExtItemCount = 0;
    const SCreatorData& creator = record->info.oCreatorData;
    const SEncodeParms& parms = record->info.oEncodeParms;
    std::vector<SExtensionItem> items;
    // The list holds plain pointers and frees nothing by itself, so each failure has to pass
    // through here to release the copied texts and values.
    auto fail = [&](QuorErrorCode code) {
        for (SExtensionItem& item : items) FreeItemData(item);
        return CErrorAutoThrow(code);
    };
    try {
        const char* description = creator.szDescription;
        switch (parms.nFormat) {
            case eFormatTIFF:
                // The count includes the terminating zero, as TIFF requires for text values. The
                // same holds for the description below.
                if (creator.szCopyright[0])
                    items.push_back(Item(nullptr, 33432, 2, nullptr, 2, uint32_t(std::strlen(creator.szCopyright) + 1), 0)),
                        items.back().pData = CopyText(creator.szCopyright);
                if (description[0])
                    items.push_back(Item(nullptr, 270, 2, nullptr, 2, uint32_t(std::strlen(description) + 1), 0)),
                        items.back().pData = CopyText(description);
                break;
            case eFormatJPEG: {
                // Kind 1 opens a group, kind 3 closes it under the same name and id, and kind 2
                // carries a value. The order of the list is therefore the structure the kit sees,
                // and each opening item needs its closing one.
                items.push_back(Item("JPEG-JFIF", 21, 1, nullptr, 0, 0, 1));
                if (description[0]) {
                    // The length leaves out the terminator while the item's count includes it: for
                    // a description of six characters the size item says 6 and the comment item
                    // has a count of 7.
                    const uint16_t length = static_cast<uint16_t>(std::strlen(description));
                    items.push_back(Item("COM", 65534, 1, nullptr, 0, 0, 1));
                    items.push_back(Item("APP16_DATASIZE", 60254, 2, nullptr, 24, 1, 0));
                    items.back().pData = Bytes(&length, 2);
                    items.push_back(Item("Comment", 65534, 2, nullptr, 28, uint32_t(std::strlen(description) + 1), 0));
                    items.back().pData = CopyText(description);
                    items.push_back(Item("COM", 65534, 3, nullptr, 0, 0, 1));
                }
                items.push_back(Item("JPEG-JFIF", 21, 3, nullptr, 0, 0, 1));
                break;
            }
            case eFormatGIF: {
                // Graphic control and comment extensions belong to the later GIF version. Variant
                // 40 is written as version 87 and must get none; here variant 41 alone gets them.
                if (parms.nVariant != 41) break;
                const int t = record->info.oExtendedInfo.nTransparentIndex;
                // An index outside 0 to 255, such as -1, means no transparent colour. The narrowed
                // index below is then meaningless, but it is used only inside the control block.
                // With neither transparency nor a description no items are made at all.
                const bool control = t >= 0 && t < 256;
                if (!control && !description[0]) break;
                const uint8_t zero = 0, one = 1, index = static_cast<uint8_t>(t);
                const uint16_t delay = 0;
                items.push_back(Item("GIF", 14, 1, nullptr, 0, 0, 1));
                if (control) {
                    items.push_back(Item("GraphicControlExtension", 249, 1, nullptr, 0, 0, 1));
                    items.push_back(Item("Fields", 3985, 1, nullptr, 0, 0, 1));
                    items.push_back(Item("DisposalMethod", 3986, 2, nullptr, 22, 1, 0)), items.back().pData = Bytes(&zero, 1);
                    items.push_back(Item("UserInputFlag", 3987, 2, nullptr, 27, 1, 0)), items.back().pData = Bytes(&zero, 1);
                    items.push_back(Item("TransparentColorFlag", 3988, 2, nullptr, 27, 1, 0)), items.back().pData = Bytes(&one, 1);
                    items.push_back(Item("Fields", 3985, 3, nullptr, 0, 0, 1));
                    // This value is two bytes wide, unlike its one-byte neighbours, so the copied
                    // size has to match the type given in the item.
                    items.push_back(Item("DelayTime", 3989, 2, nullptr, 24, 1, 0)), items.back().pData = Bytes(&delay, 2);
                    items.push_back(Item("TransparentColorIndex", 3990, 2, nullptr, 22, 1, 0)), items.back().pData = Bytes(&index, 1);
                    items.push_back(Item("GraphicControlExtension", 249, 3, nullptr, 0, 0, 1));
                }
                if (description[0])
                    items.push_back(Item("CommentExtension", 254, 2, nullptr, 28, uint32_t(std::strlen(description) + 1), 0)),
                        items.back().pData = CopyText(description);
                items.push_back(Item("GIF", 14, 3, nullptr, 0, 0, 1));
                break;
            }
            default: break;
        }
        // Having nothing to add is a success: the count stays 0 and no array is allocated, which
        // the callbacks read as no items.
        if (items.empty()) return CErrorAutoThrow();
        record->pExtItems = new SExtensionItem[items.size()];
    } catch (const CQException& e) {
        return fail(e.GetCode());
    } catch (...) {
        return fail(eErrOutOfMemory);
    }
    // Ownership of each item's data passes to the record here. This stands after the last step
    // that can fail, since fail would otherwise free blocks the record already points at.
    std::copy(items.begin(), items.end(), record->pExtItems);
    record->nExtItemCount = static_cast<uint16_t>(items.size());
    record->nExtItemNext = 0;
    return CErrorAutoThrow();
}

// Accepts a record without an array, so the save scope can call it at any stage. The callbacks
// must have been removed before, as they hand out pointers into these items.
void CImageGearEncoder::FreeExtensionItems(SImageGearSaveRecord* record) {
    if (!record || !record->pExtItems) return;
    for (uint16_t i = 0; i < record->nExtItemCount; ++i) FreeItemData(record->pExtItems[i]);
    delete[] record->pExtItems;
    record->pExtItems = nullptr;
    record->nExtItemCount = 0;
    record->nExtItemNext = 0;
}

// Hands out one item per call, with 0 marking the end. The texts and values are lent to the kit
// and stay the record's. The cursor is kept in the record, so a second pass finds nothing until it
// is set back to 0. For formats other than GIF and JPEG it returns 0 without moving the cursor.
int ExtensionItemNextCallback(void* priv, int kitFormat, const char** name, int* id, int* kind, BYTE** data,
                              int* type, int* count, int* kitFlag) {
    auto* record = static_cast<SImageGearSaveRecord*>(priv);
    if (!record || !name || !id || !kind || !data || !type || !count || !kitFlag) return 0;
    if (kitFormat != kit::kFormatGif && kitFormat != kit::kFormatJpeg) return 0;
    if (!record->pExtItems || record->nExtItemNext >= record->nExtItemCount) return 0;
    const SExtensionItem& item = record->pExtItems[record->nExtItemNext++];
    *name = item.pszName;
    *id = static_cast<int>(item.nId);
    *kind = static_cast<int>(item.nKind);
    *data = static_cast<BYTE*>(item.pData);
    *type = static_cast<int>(item.nType);
    *count = static_cast<int>(item.nCount);
    *kitFlag = static_cast<int>(item.nKitFlag);
    return 1;
}

// Clears bits 0x30 of the Targa image descriptor, which give the position of the first pixel, and
// keeps the low four: 0x28 becomes 0x08. The byte is changed in place and handed back. If neither
// bit is set, the outputs are left alone and the answer is still 1.
int TgaDescriptorValueCallback(void* priv, int kitFormat, int, int id, int kind, BYTE* data, int a7, int a8, int a9,
                               BYTE** outData, int* type, int* count) {
    if (!priv || !a8 || !outData || !type || !count || kind != 2 || a9 != 0) return 0;
    if (kitFormat != kit::kFormatTga || id != 13) return 0;
    if (data && (*data & 0x30)) {
        *data &= 0x0F;
        *outData = data;
        *type = a7;
        *count = 1;
    }
    return 1;
}

// The counterpart of ExtensionItemNextCallback for TIFF tags. Both advance the same cursor, but
// their format tests keep them from consuming each other's items.
int TiffExtraTagCallback(void* priv, int* tag, int* type, void** data, int* count) {
    auto* record = static_cast<SImageGearSaveRecord*>(priv);
    if (!record || !tag || !type || !data) return 0;
    if (record->info.oEncodeParms.nFormat != eFormatTIFF) return 0;
    if (!record->pExtItems || record->nExtItemNext >= record->nExtItemCount) return 0;
    const SExtensionItem& item = record->pExtItems[record->nExtItemNext++];
    *tag = static_cast<int>(item.nId);
    *data = item.pData;
    *type = static_cast<int>(item.nType);
    // The count is the one output that may be null, so it is left out of the test above.
    if (count) *count = static_cast<int>(item.nCount);
    return 1;
}

// ---- Support operations ------------------------------------------------------------

CErrorAutoThrow CImageGearEncoder::SetKitResolution(HIGEAR image, const SResolution* res) {
    if (!image || !KitImageIsValid(image) || !res) return CErrorAutoThrow(eErrInvalidParameter);
    const double d = res->dResolution;
    int num = 0, den = 1, unit = 1;
    // Converting a double outside the range of int is undefined, so the value is limited first.
    // With the factor of 10000 the limit takes effect at a resolution of about 214748.
    auto truncated = [](double v) { return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0)); };
    switch (res->nResolutionUnit) {
        case 1:
            // Values between 0 and 1 are scaled up and go out under a different unit code: 0.5
            // becomes 5 over 1 with unit 5. Others keep four decimals through the denominator:
            // 72.5 becomes 725000 over 10000. The next case works alike, with a factor of 100 and
            // unit 2.
            if (d > 0 && d < 1) num = truncated(d * 10), unit = 5;
            else num = truncated(d * 10000), den = 10000, unit = 3;
            break;
        case 2:
            if (d > 0 && d < 1) num = truncated(d * 100), unit = 2;
            else num = truncated(d * 10000), den = 10000, unit = 4;
            break;
        // Without a known unit the resolution goes out as a whole number over 1, so 72.5 becomes
        // 72.
        default: num = truncated(d); break;
    }
    return CheckKitError(KitImageResolutionSet(image, num, den, num, den, unit));
}

CErrorAutoThrow CImageGearEncoder::ApplyFormatSettings(HIGEAR image, SImageGearSaveRecord* record,
                                                       EQuorFileFormats format) {
    if (!image || !KitImageIsValid(image) || !record) return CErrorAutoThrow(eErrInvalidParameter);
    Require(SetKitResolution(image, &record->info.oAttributes.oResolution));
    // Replaces the resolution set one line earlier, so it has to come second.
    if (format == eFormat4) Require(CheckKitError(KitImageResolutionSet(image, 200, 1, 200, 1, 3)));
    if (format == eFormatGIF && record->info.oEncodeParms.nVariant != 40) {
        SCreatorData& creator = record->info.oCreatorData;
        char combined[2048] = {};
        size_t length = 0;
        for (const char* text : {creator.szDescription, creator.szTitle, creator.szArtist, creator.szCopyright}) {
            const size_t n = strnlen(text, 2047);
            // A text that does not fit is left out whole, and a later, shorter one may still go
            // in. After a description of 2000 characters a title of 100 is skipped, since 2102
            // exceeds the buffer, while an artist of 20 fits.
            if (!n || length + n + 2 >= sizeof(combined)) continue;
            if (length) std::memcpy(combined + length, "\r\n", 2), length += 2;
            std::memcpy(combined + length, text, n), length += n;
        }
        std::memcpy(creator.szDescription, combined, sizeof(combined));
        creator.szDescription[2047] = '\0';
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearEncoder::CreateKitImageFromDib(QmmHandle* dib, HIGEAR* image, bool greyscale) {
    if (!image) return CErrorAutoThrow(eErrInvalidParameter);
    *image = 0;
    if (!dib || !dib->Get()) return CErrorAutoThrow(eErrInvalidParameter);
    CLockedBlock block = CLockedBlock::Lock(dib->Get());
    // Called for its checks: the kit must not be given a block whose header, table or rows reach
    // past its end. A failure throws, and the view itself is not needed afterwards.
    const SDibView view = ViewDib(block);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block.Data());
    // A DIB header has no field that says CMYK, so four-sample pixels are marked through the
    // compression field. The mark is made in the caller's block, where the kit reads it.
    if (header->biBitCount == 32) header->biCompression = kit::kDibCmyk;
    // Taken without a copy where the kit can read the block as it is.
    const int errors = KitImageImportDibBlock(*dib, image);
    block.Reset();
    (void)view;
    if (errors > 0) {
        DeleteKitImage(*image);
        return CheckKitError(errors);
    }
    if (!*image) return CErrorAutoThrow(eErrInvalidParameter);
    if (greyscale && header->biBitCount == 8) {
        int grey = 0;
        // Converts only when the kit answers the question and the answer is no. If the query
        // itself fails, the image stays as imported.
        if (KitImageIsGrey(*image, &grey) == 0 && !grey) {
            const CErrorAutoThrow converted = CheckKitError(KitImageToGrey(*image));
            if (converted.IsError()) {
                DeleteKitImage(*image);
                return CErrorAutoThrow(converted.GetCode());
            }
        }
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearEncoder::CreateKitImageFromIterator(CDibIterator* it, HIGEAR* image, int) {
    if (!image) return CErrorAutoThrow(eErrInvalidParameter);
    *image = 0;
    if (!it || !it->IsValid()) return CErrorAutoThrow(eErrInvalidParameter);
    const int bits = it->GetBitsPerPixel();
    try {
        // As in the DIB import, 32 bits per pixel stand for CMYK; other depths are created without
        // the mark.
        Require(CheckKitError(KitImageCreate(it->GetWidth(), it->GetHeight(), bits, bits == 32 ? kit::kDibCmyk : 0, 0,
                                             image)));
        for (int y = 0; y < it->GetHeight(); ++y) {
            BYTE* row = nullptr;
            Require(it->GetRowConst(&row, y));
            const int errors = KitImageRowStore(*image, y, row, 2);
            // Released before the error test, because that test throws and would leave the row
            // held.
            it->ReleaseRow(y);
            Require(CheckKitError(errors));
        }
        if (!*image || !KitImageIsValid(*image)) ThrowQuorError(eErrInvalidParameter);
    } catch (const CQException& e) {
        // A partly filled image is of no use, so it is deleted here and the caller sees 0.
        // Exceptions other than CQException pass through, and the image is then the caller's to
        // delete.
        DeleteKitImage(*image);
        return CErrorAutoThrow(e.GetCode());
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearEncoder::MakeBilevelTransparency(QmmHandle* dib, QmmHandle* out, int) {
    if (!out) return CErrorAutoThrow(eErrInvalidParameter);
    *out = QMM_NULL;
    if (!dib || !dib->Get()) return CErrorAutoThrow(eErrInvalidParameter);
    CDibIterator source;
    Require(source.CreateFromDibHandle(*dib, CDibIterator::kWholeImage, 0, 0, ePixelNone));
    // The threshold compares one byte per pixel, so any layout other than 8-bit grey is refused.
    if (!source.IsValid() || source.GetAccessPixelFormat() != ePixelGrey8)
        return CErrorAutoThrow(eErrInvalidParameter);
    CDibIterator mask;
    Require(mask.Create(source.GetWidth(), source.GetHeight(), ePixelIndexed1));
    for (int y = 0; y < source.GetHeight(); ++y) {
        BYTE* grey = nullptr;
        BYTE* bits = nullptr;
        Require(source.GetRowConst(&grey, y));
        const CErrorAutoThrow got = mask.GetRow(&bits, y);
        if (got.IsError()) {
            // The source row is not held by a guard object, so this early return has to give it
            // back itself.
            source.ReleaseRow(y);
            return CErrorAutoThrow(got.GetCode());
        }
        // The loop below only sets bits, so the row must start at zero. Width 10 needs (10 + 7) /
        // 8 = 2 bytes, and pixel 10 of a wider row would be bit 0x20 of byte 1.
        std::memset(bits, 0, (size_t(source.GetWidth()) + 7) / 8);
        for (int x = 0; x < source.GetWidth(); ++x)
            if (grey[x] >= kBilevelThreshold) bits[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
        mask.ReleaseRow(y);
        source.ReleaseRow(y);
    }
    // The finished block passes to the caller here; until this point the output stays null, also
    // on every failure.
    mask.Detach(out, nullptr);
    return CErrorAutoThrow();
}

// A JPEG segment holds less than 64 KB, and the Exif items share theirs with the thumbnail. This
// shrinks the thumbnail, or switches it off, until both fit. It needs the finished item array and
// the thumbnail size set by SetSaveOptions, so it runs after both.
void CImageGearEncoder::FitThumbnail(HIGEAR image, SMetadataItemArray* items) {
    if (!image || !items) return;
    // The 512 bytes are a margin on top of the items. Below 32767 the thumbnail stays as set, and
    // from 65535 on there is no room for one. Between them the rest is its limit: a sum of 40000
    // leaves 25535 bytes.
    const uint64_t n = uint64_t(GetMetadataItemsSize(items)) + 512;
    if (n < 32767) return;
    const int k = kit::kFormatJpegExif;
    if (n >= 65535) {
        SetControl(k, "SAVE_THUMBNAIL", 0);
        return;
    }
    int w0 = 0, h0 = 0;
    IG_fltr_ctrl_get(k, "THUMBNAIL_WIDTH", &w0, sizeof(w0));
    IG_fltr_ctrl_get(k, "THUMBNAIL_HEIGHT", &h0, sizeof(h0));
    if (w0 <= 0 || h0 <= 0) return;
    const double r = double(h0) / w0;
    const uint64_t limit = 65535 - n;
    int w = w0, h = h0;
    uint32_t s = EstimateThumbnailSize(image, w, h);
    // The longer side loses 16 pixels a round and the other follows the original ratio: 160 by
    // 120, then 144 by 108, then 128 by 96. An estimate of 0, the answer to a failed trial, also
    // ends the loop.
    while (s > limit) {
        if (w > h) w -= 16, h = static_cast<int>(w * r + 0.5);
        else h -= 16, w = static_cast<int>(h / r + 0.5);
        if (w < 1) {
            SetControl(k, "SAVE_THUMBNAIL", 0);
            return;
        }
        if (h < 1) break;
        s = EstimateThumbnailSize(image, w, h);
    }
    // Reached with a height below 1 through the break above: such a thumbnail is switched off. The
    // controls are rewritten only when both sides have become smaller.
    if (w < 1 || h < 1) SetControl(k, "SAVE_THUMBNAIL", 0);
    else if (w < w0 && h < h0) SetControl(k, "THUMBNAIL_HEIGHT", h), SetControl(k, "THUMBNAIL_WIDTH", w);
}

// Measures by a trial: a copy of the image is scaled to the thumbnail size, and the kit is asked
// what it would take as a JPEG. The copy is made through a DIB because the resize changes the
// image it is given, and the original is still to be saved. Any failure gives 0.
uint32_t CImageGearEncoder::EstimateThumbnailSize(HIGEAR image, int width, int height) {
    if (!image || !KitImageIsValid(image) || width < 1 || height < 1) return 0;
    HIGEAR copy = 0;
    uint32_t size = 0;
    try {
        const int32_t options[6] = {};
        DWORD bytes = 0;
        if (IG_image_DIB_export_size_calc(image, &bytes, options) == 0 && bytes >= sizeof(BITMAPINFOHEADER)) {
            CLockedBlock dib = CLockedBlock::Allocate(bytes);
            if (KitImageExportDib(image, dib.Data(), bytes, options) == 0)
                KitImageFromDibMemory(0, 0, 0, reinterpret_cast<const BITMAPINFOHEADER*>(dib.Data()), &copy);
        }
        if (copy && KitImageIsValid(copy) && KitImageResize(copy, width, height, 0) == 0 && KitImageIsValid(copy)) {
            // A trial plain JPEG without the items or a thumbnail of its own.
            void* priv = nullptr;
            KitMetaValueFn value = nullptr;
            KitMetaNextFn next = nullptr;
            KitMetaAddFn add = nullptr;
            // The trial save would otherwise pull the metadata items and count them in its size.
            // The callbacks in force are remembered, taken out for the trial and put back after
            // it.
            IG_fltr_metad_callback_get(&priv, &value, &next, &add);
            IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
            SetControl(kit::kFormatJpeg, "SAVE_THUMBNAIL", 0);
            DWORD saved = 0;
            if (KitSaveSize(copy, kit::kFormatJpeg, &saved) == 0) size = saved;
            IG_fltr_metad_callback_set(priv, value, next, add);
            SetControl(kit::kFormatJpeg, "SAVE_THUMBNAIL", 1);
        }
    } catch (...) {
        size = 0;
    }
    // Stands after the handler, so the copy is deleted whether the trial succeeded or threw.
    DeleteKitImage(copy);
    return size;
}

// ---- Kit callbacks -----------------------------------------------------------------

int ImageGearSaveProgressCallback(void* priv, int unused, unsigned total) {
    auto* ctx = static_cast<SImageGearSaveProgress*>(priv);
    if (!ctx) return 1;
    // The thumbnail is encoded in a pass of its own, recognised by a total equal to its height.
    // With a thumbnail 120 rows high, calls with a total of 120 are passed over so the host's
    // progress follows the main image. A skip total of 0 turns this off.
    if (ctx->nSkipTotal != 0 && ctx->nSkipTotal == total) return 1;
    return ImageGearProgressCallback(&ctx->progress, unused, total);
}

// Answers the kit's request for one field at a time from the working record. A return of 1 means
// the id is known, even if nothing was written because the text is empty or the buffer too small;
// 0 is for ids not handled here and for null arguments.
int SaveFieldValueCallback(void* priv, unsigned id, unsigned* type, BYTE* buffer, unsigned size) {
    auto* record = static_cast<SImageGearSaveRecord*>(priv);
    if (!record || !type || !buffer) return 0;
    const SCreatorData& creator = record->info.oCreatorData;
    const SGraphicAttributes& attributes = record->info.oAttributes;
    auto text = [&](const char* value) {
        if (!value[0] || size == 0) return 1;
        *type = 2;
        // strncpy fills the rest of the buffer with zeros and never writes past the given size, so
        // a longer text is cut.
        std::strncpy(reinterpret_cast<char*>(buffer), value, size);
        return 1;
    };
    auto number = [&](uint32_t value) {
        // The four bytes are written whole or not at all.
        if (size < 4) return 1;
        std::memcpy(buffer, &value, 4);
        return 1;
    };
    auto byte = [&](uint8_t value) {
        if (size < 1) return 1;
        *buffer = value;
        return 1;
    };
    switch (id) {
        case 207:
            if (size == 0) return 1;
            // Unlike the other texts, this field is cleared and typed even when the description is
            // empty.
            std::memset(buffer, 0, size);
            *type = 2;
            std::strncpy(reinterpret_cast<char*>(buffer), creator.szDescription, size);
            return 1;
        case 400: return byte(10);
        case 401: {
            const int variant = record->info.oEncodeParms.nVariant;
            return byte(variant == 80 ? 0 : variant == 81 ? 2 : 5);
        }
        case 402: return byte(1);
        case 10269: return text(creator.szTitle);
        case 10270: return text(creator.szDescription);
        case 10282:
        case 10283: {
            // The numerator of a fraction whose denominator, given for the ids 11282 and 11283, is
            // 10000: a resolution of 72.5 goes out as 725000. The limits keep the conversion
            // within 32 bits.
            const double v = std::clamp(attributes.dResolution * 10000.0, 0.0, 4294967295.0);
            return number(static_cast<uint32_t>(v));
        }
        case 11282:
        case 11283: return number(10000);
        case 10296: {
            const uint32_t unit = attributes.nResolutionUnit;
            return number(unit == 2 ? 3 : unit == 3 ? 1 : 2);
        }
        case 10305: return text(creator.szSoftware[0] ? creator.szSoftware : "Lumora Artdesk 10.02");
        case 10306: {
            if (creator.tCreated == 0) return 1;
            const std::time_t t = static_cast<std::time_t>(creator.tCreated);
            std::tm local{};
            if (!localtime_r(&t, &local)) return 1;
            char stamp[20] = {};
            // The pattern fills exactly 19 characters, and the buffer has one more for the
            // terminator. A date that needs more room makes strftime return 0, and the field is
            // then left unwritten.
            if (std::strftime(stamp, sizeof(stamp), "%Y:%m:%d %H:%M:%S", &local) != 19) return 1;
            return text(stamp);
        }
        case 10315: return text(creator.szArtist);
        case 33432: return text(creator.szCopyright);
        default: return 0;
    }
}

// Lends the kit the profile bytes held by the parameter record, so that record must outlive the
// save. A size of 0 is returned when there is no profile.
unsigned SaveIccProfileCallback(void* profilePart, BYTE** data, unsigned* length) {
    auto* parms = static_cast<SEncodeParms*>(profilePart);
    if (!parms || !data || !length) return 0;
    *data = parms->aProfileData.Get();
    *length = parms->nProfileSize;
    return parms->nProfileSize;
}

// ---- Saves -------------------------------------------------------------------------

namespace {

// What a save holds in the kit until it returns, released on every way out.
struct SSaveScope {
    explicit SSaveScope(CImageGearEncoder* owner) : encoder(owner) {}
    SSaveScope(const SSaveScope&) = delete;
    SSaveScope& operator=(const SSaveScope&) = delete;
    CImageGearEncoder* encoder;
    // Passed by address to the functions that build the image, so one that is only partly finished
    // when a step throws is already owned here.
    HIGEAR image = 0;
    SImageGearSaveRecord record;
    SMetadataWriteHolder metadata;
    CIptcEntryList iptcEntries;
    bool itemCallbacks = false;
    ~SSaveScope() {
        // The metadata writer is reset while its array and entries still exist. Either condition
        // is enough, because the Exif route sets up an array without raising the flag.
        if (itemCallbacks || metadata.pArray) ResetMetadataWriteCallbacks(&metadata.pArray);
        // The callbacks' private values live in this scope: none may outlast it.
        RemoveSaveCallbacks();
        // Freed after the callbacks are gone, since those hand out pointers into the items.
        encoder->FreeExtensionItems(&record);
        DeleteKitImage(image);
    }
};

// The Exif tree for the Exif forms; otherwise the extension items (and the
// Targa descriptor fix) for the formats that take items.
// The record-2 text datasets of the queue, read where they are, and record
// 1's coded character set, without which UTF-8 texts read as Latin-1.
void IptcEntriesFromQueue(const std::deque<SIptcWriteRecord>& queue, CIptcEntryList& entries) {
    for (const SIptcWriteRecord& record : queue) {
        // The group writes its own record version (dataset 0).
        const bool characterSet = record.nType == 1 && record.nId == 90;
        // Keeps the datasets of record 2 and the one character set entry of record 1, and drops
        // dataset 0 of any record.
        if ((record.nType != 2 && !characterSet) || record.nId == 0) continue;
        // The declared size may exceed the bytes that are there, so the smaller one bounds the
        // read. The text also ends at its first zero, and the string built from it supplies the
        // terminator the raw bytes may lack.
        const size_t limit = std::min<size_t>(record.nBytes, record.bytes.size());
        const char* text = reinterpret_cast<const char*>(record.bytes.data());
        entries.Add(record.nId, CString(std::string(text, strnlen(text, limit)).c_str()), record.nType);
    }
}

// Takes one of two routes. With a tree and an Exif form of the format, the metadata writer
// supplies tree and IPTC together and the function returns there. Otherwise the item callbacks are
// installed for formats that need them. It relies on PrepareSave having chosen the format and
// built the items.
CErrorAutoThrow SetMetadata(SSaveScope& scope, QmmHandle* exifMain, int kitFormat, CMetadataItemList* iptc = nullptr) {
    const SImageInfo& info = scope.record.info;
    if (iptc) scope.encoder->PrepareIptcWriteQueue(iptc);
    if (exifMain && exifMain->Get() && (kitFormat == kit::kFormatJpegExif || kit::FormatOf(kitFormat) == kit::kFormatTiffExif)) {
        if (iptc) {
            IptcEntriesFromQueue(iptc->m_writeQueue, scope.iptcEntries);
            scope.metadata.pIptc = &scope.iptcEntries;
        }
        Require(SetMetadataWriteCallbacks(*exifMain, CString(info.oCreatorData.szDescription), &scope.metadata,
                                          static_cast<unsigned char>(kit::FormatOf(kitFormat))));
        // The array exists only once the writer has been set up, hence the order. A banded save
        // has no image, and the call then returns at once.
        if (kitFormat == kit::kFormatJpegExif) scope.encoder->FitThumbnail(scope.image, scope.metadata.pArray);
        return CErrorAutoThrow();
    }
    CImageGearFormat format;
    format.FileFormatToImageGear(info.oEncodeParms.nFormat);
    if (format.UsesItemCallback() || kitFormat == kit::kFormatJpeg || iptc) {
        if (iptc) {
            // The datasets are laid out as items beside the extension items;
            // the callbacks hand out the extension items only.
            IptcEntriesFromQueue(iptc->m_writeQueue, scope.iptcEntries);
            scope.metadata.pIptc = &scope.iptcEntries;
            scope.metadata.pArray = new SMetadataItemArray;
            AddIptcItems(&scope.iptcEntries, &scope.metadata.pArray, kitFormat);
        }
        IG_fltr_metad_callback_set(&scope.record, TgaDescriptorValueCallback, ExtensionItemNextCallback, nullptr);
        // Tells the scope's destructor that there is something to reset even when no array was
        // made.
        scope.itemCallbacks = true;
    }
    return CErrorAutoThrow();
}

// Each record states its own size, and a mismatch means the caller was built with another layout.
// The null tests stand first because the size tests read through the pointers.
bool RecordSizesValid(const SEncodeParms* parms, const SGraphicAttributes* attributes, const SExtendedInfo* extended,
                      const SCreatorData* creator) {
    return parms && attributes && extended && creator && parms->dwSize == sizeof(SEncodeParms) &&
           attributes->dwSize == sizeof(SGraphicAttributes) && extended->dwSize == sizeof(SExtendedInfo) &&
           creator->dwSize == sizeof(SCreatorData);
}

// The working record of a save: the caller's four records and the transparency count.
void FillSaveRecord(SImageInfo& info, const SEncodeParms& parms, const SGraphicAttributes& attributes,
                    const SExtendedInfo& extended, const SCreatorData& creator, size_t transparencies) {
    // Later steps write into this copy, for instance the merged GIF description.
    info.oEncodeParms = parms, info.oAttributes = attributes;
    info.oExtendedInfo = extended, info.oCreatorData = creator;
    info.nAlphaChannelCount = static_cast<uint32_t>(transparencies);
}

// No tree, or one that cannot be locked, counts as 0, which makes SetSaveOptions leave out the
// JFIF segment of an Exif JPEG.
uint8_t ExifFlagOf(const QmmHandle* exifMain) {
    if (!exifMain || !exifMain->Get()) return 0;
    const exif_detail::TRecordLock<SExifMain> main(exifMain->Get());
    return main ? main->bKitExifFlag : 0;
}

// The Exif colour space of the written profile, in the tree the save writes.
void SetExifColorSpace(const QmmHandle* exifMain, uint16_t space) {
    // Changes the caller's own tree, so it must run before SetMetadata passes that tree to the
    // writer. A tree without the sub record is left as it is.
    if (!exifMain || !exifMain->Get()) return;
    const exif_detail::TRecordLock<SExifMain> main(exifMain->Get());
    if (!main) return;
    const exif_detail::TRecordLock<SExifSub> sub(main->hExifSub);
    if (!sub) return;
    sub->ColorSpace.bPresent = 1;
    sub->ColorSpace.value[0] = space;
}

// Any exception of a save as its result: a kit or library error as it is,
// memory as 102, anything else as a failed write.
template <typename F>
CErrorAutoThrow Guarded(F&& body) {
    // By the time a handler runs, the save scope inside the body has been unwound, so the
    // callbacks and the kit image are already gone when the result is made.
    try {
        return body();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode());
    } catch (const std::bad_alloc&) {
        return CErrorAutoThrow(eErrOutOfMemory);
    } catch (...) {
        return CErrorAutoThrow(eErrFileWrite);
    }
}

}  // namespace

// Builds the kit image from the colours and then adds the transparencies as extra channels. On
// failure the image may be left partly built in the output, where the save scope deletes it.
CErrorAutoThrow CImageGearEncoder::MakeSaveImage(QmmHandle* dib, std::vector<QmmHandle>* transparency,
                                                 const SEncodeParms&, const SGraphicAttributes& attributes, bool cmyk,
                                                 bool bilevel, HIGEAR* image) {
    *image = 0;
    if (!cmyk) {
        Require(CreateKitImageFromDib(dib, image, attributes.bGreyscale != 0));
    } else {
        CDibIterator rgb;
        Require(rgb.CreateFromDibHandle(*dib, CDibIterator::kWholeImage, 0, 0, ePixelNone));
        CDibIterator converted;
        Require(RGBtoCMYK(nullptr, rgb, converted));
        rgb.Detach(nullptr, nullptr);
        Require(CreateKitImageFromIterator(&converted, image));
    }
    if (!transparency) return CErrorAutoThrow();
    // Each transparency becomes a channel after the colours; an empty entry keeps its place.
    int colorSpace = 0, colors = 0;
    Require(CheckKitError(IG_image_colorspace_get(*image, &colorSpace)));
    // Grey levels stored as indices of the grey ramp take their transparency as grey with alpha.
    const bool masked = std::any_of(transparency->begin(), transparency->end(), [](const QmmHandle& m) { return m.Get(); });
    int greyIndices = 0;
    if (masked && (colorSpace & 0xFF) == kit::kColorIndexed && attributes.bGreyscale &&
        KitImageIsGrey(*image, &greyIndices) == 0 && greyIndices) {
        Require(CheckKitError(KitImageToGrey(*image)));
        Require(CheckKitError(IG_image_colorspace_get(*image, &colorSpace)));
    }
    // Counted after the possible change to grey, because the number of colours decides where the
    // first extra channel goes. With three colours, entry 0 becomes channel 3 and entry 1 channel
    // 4.
    IG_util_colorspace_color_count_get(colorSpace, &colors);
    for (size_t i = 0; i < transparency->size(); ++i) {
        QmmHandle mask = (*transparency)[i];
        if (!mask.Get()) continue;
        // An indexed image has no room for a channel: refused rather than written without it.
        if ((colorSpace & 0xFF) == kit::kColorIndexed) return CErrorAutoThrow(eErrNotSupported);
        if (bilevel) {
            QmmHandle oneBit;
            Require(MakeBilevelTransparency(&mask, &oneBit));
            mask = oneBit;
        }
        HIGEAR channel = 0;
        Require(CreateKitImageFromDib(&mask, &channel, false));
        int width = 0, height = 0, bits = 0, ownWidth = 0, ownHeight = 0;
        KitImageDimensions(channel, &width, &height, &bits);
        KitImageDimensions(*image, &ownWidth, &ownHeight, &bits);
        // The -1 is a mark made here for a size mismatch. It has to be tested before
        // CheckKitError, which takes negative counts for success.
        const int errors = width == ownWidth && height == ownHeight
                               ? IG_image_channel_add(*image, colors + static_cast<int>(i), {1, 0, channel})
                               : -1;
        DeleteKitImage(channel);
        // A mask of another size is no channel of this image.
        if (errors < 0) return CErrorAutoThrow(eErrNotSupported);
        Require(CheckKitError(errors));
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearEncoder::PrepareSave(HIGEAR image, SImageGearSaveRecord& record, bool withFieldEnum,
                                               bool hasExif, uint8_t exifFlag, CStatusControl* status,
                                               SImageGearSaveProgress& progress, int* kitFormat) {
    SImageInfo& info = record.info;
    // Runs first because the chosen format code decides everything below. Its trial sizes for JPEG
    // 2000 are also taken before this save installs any callback, so they neither report progress
    // nor ask for fields.
    Require(SetSaveOptions(&info.oEncodeParms, &info.oAttributes, &info.oCreatorData, image,
                           info.nAlphaChannelCount > 0, hasExif, exifFlag, kitFormat));
    Require(BuildExtensionItems(&record));
    CImageGearFormat format;
    format.FileFormatToImageGear(info.oEncodeParms.nFormat);
    if (format.UsesMetadataCallbacks() && *kitFormat != kit::kFormatJpeg)
        KitSaveFieldCallbackSet(SaveFieldValueCallback, withFieldEnum ? TiffExtraTagCallback : nullptr, &record);
    if (status && status->m_bReport) {
        int skip = 0;
        if (*kitFormat == kit::kFormatJpegExif &&
            IG_fltr_ctrl_get(kit::kFormatJpegExif, "THUMBNAIL_HEIGHT", &skip, sizeof(skip)) > 0)
            skip = 0;
        progress = {{status, 0, static_cast<uint32_t>(std::max(status->m_nTotal, 0))},
                    static_cast<uint32_t>(std::max(skip, 0))};
        // The kit keeps the address of the progress record, which is why the caller supplies it:
        // it has to live until the encode is over.
        KitProgressCallbackSet(ImageGearSaveProgressCallback, &progress);
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearEncoder::SaveImage(const char* path, QmmHandle* dib, std::vector<QmmHandle>* transparency,
                                             SEncodeParms* parms, SGraphicAttributes* attributes,
                                             SExtendedInfo* extended, SCreatorData* creator, CMetadataItemList* iptc,
                                             QmmHandle* exifMain, CStatusControl* status) {
    return Guarded([&]() -> CErrorAutoThrow {
        if (!path || !*path) return CErrorAutoThrow(eErrNoFileName);
        if (!dib || !dib->Get() || !RecordSizesValid(parms, attributes, extended, creator))
            return CErrorAutoThrow(eErrInvalidParameter);
        SSaveScope scope(this);
        // A 16-bit Targa pixel has one bit for transparency, so the grey mask is reduced to clear
        // or opaque.
        const bool bilevel = parms->nFormat == eFormatTGA && parms->byBitDepth == 16;
        Require(MakeSaveImage(dib, transparency, *parms, *attributes, parms->nColorModel == 2, bilevel, &scope.image));
        SImageInfo& info = scope.record.info;
        FillSaveRecord(info, *parms, *attributes, *extended, *creator, transparency ? transparency->size() : 0);
        const bool hasExif = exifMain && exifMain->Get();
        int kitFormat = 0;
        SImageGearSaveProgress progress{};
        Require(PrepareSave(scope.image, scope.record, true, hasExif, ExifFlagOf(exifMain), status, progress,
                            &kitFormat));
        // Done before SetMetadata, because embedding a profile may change the colour space in the
        // Exif tree the writer is about to read.
        if ((parms->nFormat == eFormatTIFF || parms->nFormat == eFormatJPEG) && parms->szProfileName[0]) {
            BYTE* bytes = nullptr;
            int size = 0;
            CString name;
            CColorManager* manager = CColorManager::Instance();
            if (manager->GetWorkingProfile(&bytes, size, name) && bytes && size > 0) {
                // A profile the kit refuses does not stop the save. The Exif colour space is
                // changed only when the profile went in, so the two agree. The manager's bytes are
                // released in either case.
                const int errors = IG_cpm_image_profile_set(scope.image, bytes, static_cast<DWORD>(size), 0);
                CColorManager::FreeProfileData(bytes);
                if (errors == 0 && hasExif) SetExifColorSpace(exifMain, manager->GetExifColorSpace());
            } else if (bytes) {
                CColorManager::FreeProfileData(bytes);
            }
        }
        Require(SetMetadata(scope, exifMain, kitFormat, iptc));
        Require(ApplyFormatSettings(scope.image, &scope.record, parms->nFormat));

        // The kit writes the temporary file beside the target, which takes the target's place only when done.
        CQFileDisk file;
        file.SetFilePathname(path);
        COutputFile output(file);
        // Read after the output object is made, since from then on the file's path names the
        // temporary one.
        const std::string temporary = file.GetFilePathname();
        const int errors = KitSaveFile(scope.image, temporary.c_str(), kitFormat, 1, 1);
        // A failure throws past the commit below, and the target keeps what it held.
        Require(CheckKitError(errors));
        output.Commit();
        // Only a file that holds the datasets makes them saved.
        if (iptc) iptc->m_bChanged = 0;
        return CErrorAutoThrow();
    });
}

// Encodes in two passes: the kit is asked for the size, a block of that size is allocated, and the
// save goes into it. The outputs are cleared first and set last, so a failure after the clearing
// leaves a null block and size 0.
CErrorAutoThrow CImageGearEncoder::SaveImageToMemory(QmmHandle* outBlock, uint32_t* outSize, QmmHandle* dib,
                                                     std::vector<QmmHandle>* transparency, SEncodeParms* parms,
                                                     SGraphicAttributes* attributes, SExtendedInfo* extended,
                                                     SCreatorData* creator, QmmHandle* exifMain,
                                                     CStatusControl* status) {
    return Guarded([&]() -> CErrorAutoThrow {
        if (!outBlock || !outSize) return CErrorAutoThrow(eErrInvalidParameter);
        *outBlock = QMM_NULL;
        *outSize = 0;
        if (!dib || !dib->Get() || !RecordSizesValid(parms, attributes, extended, creator))
            return CErrorAutoThrow(eErrInvalidParameter);
        SSaveScope scope(this);
        // CMYK is asked for here as well: written as CMYK, never silently as RGB.
        Require(MakeSaveImage(dib, transparency, *parms, *attributes, parms->nColorModel == 2, false, &scope.image));
        SImageInfo& info = scope.record.info;
        FillSaveRecord(info, *parms, *attributes, *extended, *creator, transparency ? transparency->size() : 0);
        const bool hasExif = exifMain && exifMain->Get();
        int kitFormat = 0;
        SImageGearSaveProgress progress{};
        Require(PrepareSave(scope.image, scope.record, false, hasExif, ExifFlagOf(exifMain), status, progress,
                            &kitFormat));
        Require(SetMetadata(scope, exifMain, kitFormat));
        Require(ApplyFormatSettings(scope.image, &scope.record, parms->nFormat));

        DWORD size = 0;
        Require(CheckKitError(KitSaveSize(scope.image, kitFormat, &size)));
        if (size == 0) return CErrorAutoThrow(eErrNoEncodedBytes);
        // The size query pulled the items: the real save hands them out anew.
        scope.record.nExtItemNext = 0;
        // The size query used up the Exif writer's items as well, so the writer is set up afresh.
        // No IPTC list is passed in this save, so an array here means the Exif route was taken and
        // the tree is there.
        if (scope.metadata.pArray) {
            ResetMetadataWriteCallbacks(&scope.metadata.pArray);
            Require(SetMetadataWriteCallbacks(*exifMain, CString(info.oCreatorData.szDescription), &scope.metadata,
                                              static_cast<unsigned char>(kit::FormatOf(kitFormat))));
        }
        CLockedBlock block = CLockedBlock::Allocate(size);
        DWORD written = 0;
        const int errors = KitSaveMemory(scope.image, block.Data(), 0, size, 1, 0, kitFormat, &written);
        QmmHandle handle = block.Detach();
        Require(CheckKitError(errors));
        // The kit may write less than it announced. A size of 50000 with 48200 bytes written has
        // the block cut to 48200, so that the block and the reported size agree.
        if (written != size) {
            if (written == 0) return CErrorAutoThrow(eErrNoEncodedBytes);
            QmmHandle smaller = _QMM_GlobalRealloc(handle.Get(), written, GMEM_MOVEABLE, QMM_HERE);
            if (!smaller.Get()) return CErrorAutoThrow(eErrOutOfMemory);
            handle = smaller;
        }
        *outBlock = handle;
        *outSize = written;
        return CErrorAutoThrow();
    });
}

namespace {

// Ink rows of the colour manager come K, C, M, Y: turned by one position into the C, M, Y, K of files.
void RotateInkSamples(CRowIterator& ink) {
    const int bits = ink.GetBitsPerPixel();
    if (bits != 32 && bits != 64) ThrowQuorError(eErrUnsupportedPixelFormat);
    // One byte for a 32-bit pixel and two for a 64-bit one; the rotation must move whole samples,
    // or the bytes of a 16-bit value would be split between inks.
    const size_t sample = bits / 32;
    const size_t width = static_cast<size_t>(std::max(ink.GetWidth(), 0));
    for (int y = 0; y < ink.GetHeight(); ++y) {
        CLockedRow row(&ink, y);
        if (!row.m_pRow) ThrowQuorError(eErrInvalidParameter);
        for (size_t x = 0; x < width; ++x) {
            BYTE* p = row.m_pRow + x * 4 * sample;
            // The first sample goes to the end: 10 20 30 40, being K C M Y, becomes 20 30 40 10.
            std::rotate(p, p + sample, p + 4 * sample);
        }
    }
}

// A grey transparency as new rows that are clear or opaque only.
CErrorAutoThrow MakeBilevelRows(const CRowIterator& mask, CRowIterator* out) {
    // Unlike MakeBilevelTransparency this keeps one byte per pixel, as the banded path reads rows
    // of grey. The threshold is the same, so both saves give the same mask: 127 becomes 0 and 128
    // becomes 255.
    if (mask.m_eAccessFormat != ePixelGrey8) return CErrorAutoThrow(eErrNotSupported);
    Require(out->Create(mask.GetWidth(), mask.GetHeight(), ePixelGrey8));
    for (int y = 0; y < mask.GetHeight(); ++y) {
        CLockedConstRow in(&mask, y);
        CLockedRow row(out, y);
        if (!in.m_pRow || !row.m_pRow) return CErrorAutoThrow(eErrInvalidParameter);
        for (int x = 0; x < mask.GetWidth(); ++x) row.m_pRow[x] = in.m_pRow[x] >= kBilevelThreshold ? 255 : 0;
    }
    return CErrorAutoThrow();
}

// The profile a banded save hands the kit, released with the save.
struct SRowsProfileScope {
    // Stays false when no profile was set, and the kit's profile callback is then left untouched.
    bool installed = false;
    ~SRowsProfileScope() {
        if (installed) IG_fltr_ICC_callback_set(nullptr, nullptr, nullptr, nullptr);
    }
};

}  // namespace

// Encodes from rows through an IO context and not from a kit image. The caller's rows are
// converted or shared, the context is filled, and SaveImageThroughCallbacks does the encode.
CErrorAutoThrow CImageGearEncoder::SaveImageRows(const char* path, CRowIterator* rows,
                                                 std::vector<CRowIterator>* transparency, SEncodeParms* parms,
                                                 SGraphicAttributes* attributes, SExtendedInfo* extended,
                                                 SCreatorData* creator, CComQIPtr<IBinAccessor>* exifMain,
                                                 CStatusControl* status, bool* bHighDepth) {
    return Guarded([&]() -> CErrorAutoThrow {
        if (!path || !*path) return CErrorAutoThrow(eErrNoFileName);
        if (!rows || !rows->HasStorage() || !RecordSizesValid(parms, attributes, extended, creator))
            return CErrorAutoThrow(eErrInvalidParameter);
        // The host's transparency entries may be empty: the first that holds rows is the alpha.
        // They are read pixel for pixel beside the image's rows, so they must be as large.
        std::vector<CRowIterator> masks;
        if (transparency)
            for (const CRowIterator& mask : *transparency) {
                if (!mask.HasStorage()) continue;
                if (mask.GetWidth() != rows->GetWidth() || mask.GetHeight() != rows->GetHeight())
                    return CErrorAutoThrow(eErrInvalidParameter);
                masks.push_back(mask);
            }
        const bool highDepth = bHighDepth && *bHighDepth;
        const bool cmyk = parms->nColorModel == 2;
        CRowIterator ink;
        if (cmyk) {
            // A CMYK request is written as CMYK or not at all.
            const QuorErrorCode converted = CColorManager::Instance()->OutputFromRGBToCMYK(nullptr, *rows, ink);
            if (converted != eErrNone) return CErrorAutoThrow(converted);
            RotateInkSamples(ink);
        }

        SSaveScope scope(this);
        SImageInfo& info = scope.record.info;
        FillSaveRecord(info, *parms, *attributes, *extended, *creator, masks.size());
        const bool hasExif = exifMain && exifMain->Get();
        int kitFormat = 0;
        SImageGearSaveProgress progress{};
        // There is no kit image, so the JPEG 2000 sizes come from their fallbacks.
        Require(PrepareSave(0, scope.record, true, hasExif, ExifFlagOf(exifMain), status, progress, &kitFormat));

        SCallbackIOContext ctx;
        ctx.nFileFormat = parms->nFormat;
        // The context gets a record of its own beside the working one. The field and profile
        // callbacks read the working record, while this copy carries the Exif tree and the changes
        // to depth and Exif flag made below.
        auto second = std::make_unique<SImageInfo>(info);
        if (hasExif) second->hExifMain = *exifMain;
        ctx.pImageInfo = second.get();
        ctx.pStatus = status;
        Require(ctx.oImage.ShareStorage(cmyk ? ink : *rows));
        if (!masks.empty() && parms->nFormat == eFormatTGA && parms->byBitDepth == 16) {
            // A 16-bit Targa keeps one bit of transparency, as a save from a DIB does.
            CRowIterator bilevel;
            Require(MakeBilevelRows(masks[0], &bilevel));
            masks[0] = bilevel;
        }
        if (!masks.empty()) {
            Require(ctx.oAlpha.ShareStorage(masks[0]));
            // Taken before the move on the next line, which gives the list away.
            ctx.nExtraChannels = static_cast<uint32_t>(masks.size());
            ctx.vecExtraChannels = std::move(masks);
        }
        // A path cut to the field's width could name another file.
        if (!ctx.SetPath(path)) return CErrorAutoThrow(eErrInvalidParameter);
        ctx.nBitsPerChannel = highDepth ? 16 : 8;

        // Declared after the save scope and so destroyed before it: the profile callback is gone
        // before the record that holds the profile.
        SRowsProfileScope profileScope;
        SEncodeParms& own = info.oEncodeParms;
        // Rows of 8-bit RGB get no profile here.
        if ((highDepth || cmyk) && own.szProfileName[0]) {
            BYTE* bytes = nullptr;
            int size = 0;
            CString name;
            CColorManager* manager = CColorManager::Instance();
            const bool found = cmyk ? manager->GetRawCMYKProfile(&bytes, size, name)
                                    : manager->GetWorkingProfile(&bytes, size, name);
            if (found && bytes && size > 0) {
                // The manager's bytes are released before the encode, but the kit asks for the
                // profile during it, so the record needs a copy. The non-throwing new leaves the
                // chance to release those bytes when memory runs out.
                auto* copy = new (std::nothrow) BYTE[static_cast<size_t>(size)];
                // A copy the holder could not take is deleted by it.
                if (!copy || !own.aProfileData.Attach(copy)) {
                    CColorManager::FreeProfileData(bytes);
                    return CErrorAutoThrow(eErrOutOfMemory);
                }
                std::memcpy(copy, bytes, static_cast<size_t>(size));
                own.nProfileSize = static_cast<uint32_t>(size);
                IG_fltr_ICC_callback_set(&own, nullptr, SaveIccProfileCallback, nullptr);
                profileScope.installed = true;
                if (hasExif) SetExifColorSpace(exifMain, 0xFFFF);
            }
            if (bytes) CColorManager::FreeProfileData(bytes);
        }
        // No kit image: the Exif thumbnail is not fitted.
        Require(SetMetadata(scope, exifMain, kitFormat));

        // Set after the 16-bit Targa test, which needs the depth the caller asked for. From here
        // on the field holds bits per channel, 8 or 16.
        second->oEncodeParms.byBitDepth = static_cast<uint8_t>(ctx.nBitsPerChannel);
        if (kitFormat == kit::kFormatJpegExif || kit::FormatOf(kitFormat) == kit::kFormatTiffExif)
            second->oEncodeParms.bSaveExif = 1;
        const QuorErrorCode result = SaveImageThroughCallbacks(&ctx);
        // A cancel or want of memory says so itself; other failures by the kit's first error.
        if (result == eErrUserAbort || result == eErrOutOfMemory) return CErrorAutoThrow(result);
        // If the kit counted no error, this passes and the encode's own result is returned.
        Require(CheckKitError(static_cast<int>(ctx.nErrorCount)));
        return CErrorAutoThrow(result);
    });
}

// Copies the list's items into the queue that IptcEntriesFromQueue reads. Items with the ids 117
// and 118 are left out.
void CImageGearEncoder::PrepareIptcWriteQueue(CMetadataItemList* iptc) {
    if (!iptc) return;
    // Refilled, not added to: a list saved twice writes each dataset once.
    iptc->m_writeQueue.clear();
    for (const SMetadataListItem& item : iptc->m_items) {
        if (item.nId == 117 || item.nId == 118) continue;
        SIptcWriteRecord& record = iptc->m_writeQueue.emplace_back();
        // The declared byte count is copied as it is, while the bytes below are limited to what
        // exists. Readers of the queue must therefore take the smaller of the two.
        record.nType = item.nType, record.nId = item.nId, record.nFlags = item.nFlags, record.nBytes = item.nBytes;
        // The record's own bytes stand for the kit's array: never more than the item holds.
        record.bytes.assign(item.bytes.begin(),
                            item.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(item.nBytes, item.bytes.size())));
        std::strncpy(record.szName, "IPTC_DATA", sizeof(record.szName) - 1);
        // Points into the record's own bytes, so it is set after they are assigned. The queue is a
        // deque, in which adding records does not move the earlier ones.
        record.pData = record.bytes.empty() ? nullptr : record.bytes.data();
    }
}
