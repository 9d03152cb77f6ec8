// The contract with the host: the request record, the callback table, the
// small records the callbacks carry, and the decode report. Both main records
// are shared byte for byte with the host (sizes pinned for a 32-bit target in
// the layout check).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/progress/StatusControl.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class vcQFile;
class CRowIterator;
struct SGraphicAttributes;
struct SEncodeParms;
struct SExtendedInfo;
struct SCreatorData;
struct SLayerData;
struct SShapeData;
struct SCompositeImage;
struct SColorSpecRGB;
struct SAlphaChannelData;
struct SSelectionData;
enum EQuorFileFormats : int32_t;

// How the kit bridge reaches the file.
enum QFILE_TYPE : uint32_t { eFileTypeDisk = 1, eFileTypeMemory = 2 };

constexpr size_t kMaxRequestPath = 512;

struct SPaletteData {
    uint32_t dwSize;
    IBinAccessor* hPalette;  // one reference; whoever receives the record takes it
    uint32_t nEntries;
};

struct SRasterSize {
    uint32_t dwSize;
    int32_t nWidth;
    int32_t nHeight;
    uint16_t wBitsPerPixel;
    uint16_t wReserved;
};

// The host's option words of the decode report, by what they switch on.
enum EDecodeOptionWord : uint32_t {
    eOptionAdjustmentLayers = 0,  // the PSD reader delivers adjustment layers
    eOptionTypeLayers = 2,        // the PSD reader delivers type layers
    eOptionThumbnailFormat = 3,   // the native thumbnail conduit: the format it serves
};

struct SDecodeReport {
    uint32_t dwSize;
    uint32_t dwOptionWords[5];  // the host's, indexed by EDecodeOptionWord
    uint32_t dwOptionA;         // preset to 3
    uint32_t dwOptionB;         // preset to 3
    uint32_t nWarningMode;      // 1: collect warnings
    uint32_t nWarnings;
    uint32_t dwWarnings[5];
};

constexpr uint32_t kMaxDecodeWarnings = 5;

// Zeroed report with its size and the two presets, as decoders pass it to lpfnGetDecodeOptions.
KFF_API void InitDecodeReport(SDecodeReport& report);
// The native readers' rule: only when collecting, only a new code, at most five.
KFF_API void AddDecodeWarning(SDecodeReport& report, QuorErrorCode code);
// The kit decoder's rule: appended whatever the mode, while fewer than five are stored.
KFF_API void AppendDecodeWarning(SDecodeReport& report, QuorErrorCode code);

// The 82 callback entries in table order.
// X(return type, name, parameters, arguments, offset on a 32-bit target); every
// entry's first parameter is the address of the table's Context. The offsets
// are the host's; the layout check holds each entry to its own.
#define KFF_CALLBACK_ENTRIES(X)                                                                              \
    X(bool, lpfnWantAlphaChannels, (void* ctx), (ctx), 20)                                                       \
    X(bool, lpfnWantImage, (void* ctx), (ctx), 24)                                                               \
    X(bool, lpfnQueryDecodeFlag, (void* ctx), (ctx), 28)                                                         \
    X(bool, lpfnWantExtendedData, (void* ctx), (ctx), 32)                                                        \
    X(bool, lpfnWantSelection, (void* ctx), (ctx), 36)                                                           \
    X(CErrorAutoThrow, lpfnEndShapes, (void* ctx), (ctx), 40)                                                    \
    X(bool, lpfnWantThumbnail, (void* ctx), (ctx), 44)                                                           \
    X(bool, lpfnWantComposite, (void* ctx), (ctx), 48)                                                           \
    X(bool, lpfnWantVectorData, (void* ctx), (ctx), 52)                                                          \
    X(bool, lpfnQueryVectorOption, (void* ctx), (ctx), 56)                                                       \
    X(bool, lpfnWantSaveComposite, (void* ctx), (ctx), 60)                                                       \
    X(bool, lpfnQueryVectorExportOption, (void* ctx), (ctx), 64)                                                 \
    X(bool, lpfnWantSaveThumbnail, (void* ctx), (ctx), 68)                                                       \
    X(bool, lpfnWantUpdateInPlace, (void* ctx), (ctx), 72)                                                       \
    X(CErrorAutoThrow, lpfnGetTableEntryCountA, (void* ctx, uint32_t a1, uint32_t* a2), (ctx, a1, a2), 76)       \
    X(CErrorAutoThrow, lpfnGetTableEntryCountB, (void* ctx, uint32_t a1, uint32_t* a2), (ctx, a1, a2), 80)       \
    X(CErrorAutoThrow, lpfnGetTableEntryCountC, (void* ctx, uint32_t a1, uint32_t* a2), (ctx, a1, a2), 84)       \
    X(CErrorAutoThrow, lpfnGetAlphaChannelCount, (void* ctx, uint32_t a1, uint32_t* a2), (ctx, a1, a2), 88)      \
    X(bool, lpfnReservedQuery, (void* ctx), (ctx), 92)                                                           \
    X(CErrorAutoThrow, lpfnGetPalette, (void* ctx, SPaletteData* a1), (ctx, a1), 96)                             \
    X(CErrorAutoThrow, lpfnGetDIB, (void* ctx, QmmHandle* a1), (ctx, a1), 100)                                   \
    X(CErrorAutoThrow, lpfnGetDIBAndAlpha, (void* ctx, QmmHandle* a1, QmmHandle* a2), (ctx, a1, a2), 104)        \
    X(CErrorAutoThrow, lpfnGetImageRows, (void* ctx, CRowIterator* a1), (ctx, a1), 108)                          \
    X(CErrorAutoThrow, lpfnGetImageRowsAndAlpha, (void* ctx, CRowIterator* a1, CRowIterator* a2), (ctx, a1, a2), 112) \
    X(CErrorAutoThrow, lpfnGetCreatorData, (void* ctx, SCreatorData* a1), (ctx, a1), 116)                        \
    X(CErrorAutoThrow, lpfnGetExifData, (void* ctx, QmmHandle* a1), (ctx, a1), 120)                              \
    X(CErrorAutoThrow, lpfnGetMetadataObject, (void* ctx, void** a1), (ctx, a1), 124)                            \
    X(CErrorAutoThrow, lpfnGetRasterSize, (void* ctx, SRasterSize* a1), (ctx, a1), 128)                          \
    X(CErrorAutoThrow, lpfnGetEncodeParms, (void* ctx, SEncodeParms* a1), (ctx, a1), 132)                        \
    X(CErrorAutoThrow, lpfnGetExtendedInfo, (void* ctx, SExtendedInfo* a1), (ctx, a1), 136)                      \
    X(CErrorAutoThrow, lpfnGetFileFormat, (void* ctx, EQuorFileFormats* a1), (ctx, a1), 140)                     \
    X(CErrorAutoThrow, lpfnGetGraphicAttributes, (void* ctx, SGraphicAttributes* a1), (ctx, a1), 144)            \
    X(CErrorAutoThrow, lpfnGetAlphaChannel, (void* ctx, uint32_t a1, SAlphaChannelData* a2), (ctx, a1, a2), 148) \
    X(CErrorAutoThrow, lpfnGetLayer, (void* ctx, SLayerData* a1), (ctx, a1), 152)                                \
    X(CErrorAutoThrow, lpfnGetShapes, (void* ctx, SShapeData* a1), (ctx, a1), 156)                               \
    X(CErrorAutoThrow, lpfnGetTableEntryA, (void* ctx, void* a1), (ctx, a1), 160)                                \
    X(CErrorAutoThrow, lpfnGetTableEntryB, (void* ctx, void* a1), (ctx, a1), 164)                                \
    X(CErrorAutoThrow, lpfnGetTableEntryC, (void* ctx, void* a1), (ctx, a1), 168)                                \
    X(CErrorAutoThrow, lpfnGetResolutionLevel, (void* ctx, uint32_t* a1), (ctx, a1), 172)                        \
    X(CErrorAutoThrow, lpfnGetTransparencyChannel, (void* ctx, uint32_t a1, SAlphaChannelData* a2), (ctx, a1, a2), 176) \
    X(CErrorAutoThrow, lpfnGetSelection, (void* ctx, SSelectionData* a1), (ctx, a1), 180)                        \
    X(CErrorAutoThrow, lpfnGetComposite, (void* ctx, SCompositeImage* a1), (ctx, a1), 184)                       \
    X(bool, lpfnQueryImportFlag, (void* ctx), (ctx), 188)                                                        \
    X(CErrorAutoThrow, lpfnSetAlphaChannelCount, (void* ctx, uint32_t a1), (ctx, a1), 192)                       \
    X(CErrorAutoThrow, lpfnPutPalette, (void* ctx, SPaletteData* a1), (ctx, a1), 196)                            \
    X(CErrorAutoThrow, lpfnPutDIB, (void* ctx, IBinAccessor* a1), (ctx, a1), 200)                                \
    X(CErrorAutoThrow, lpfnPutDIBAndAlpha, (void* ctx, IBinAccessor* a1, IBinAccessor* a2), (ctx, a1, a2), 204)  \
    X(CErrorAutoThrow, lpfnPutImageRows, (void* ctx, CRowIterator* a1), (ctx, a1), 208)                          \
    X(CErrorAutoThrow, lpfnPutImageRowsAndAlpha, (void* ctx, CRowIterator* a1, CRowIterator* a2), (ctx, a1, a2), 212) \
    X(CErrorAutoThrow, lpfnPutCreatorData, (void* ctx, SCreatorData* a1), (ctx, a1), 216)                        \
    X(CErrorAutoThrow, lpfnPutMetadataObject, (void* ctx, void* a1), (ctx, a1), 220)                             \
    X(CErrorAutoThrow, lpfnPutExifData, (void* ctx, IBinAccessor* a1), (ctx, a1), 224)                           \
    X(CErrorAutoThrow, lpfnPutEncodeParms, (void* ctx, SEncodeParms* a1), (ctx, a1), 228)                        \
    X(CErrorAutoThrow, lpfnPutLayerFlag, (void* ctx, uint32_t a1), (ctx, a1), 232)                               \
    X(CErrorAutoThrow, lpfnPutExtendedInfo, (void* ctx, SExtendedInfo* a1), (ctx, a1), 236)                      \
    X(CErrorAutoThrow, lpfnReservedPutA, (void* ctx, void* a1), (ctx, a1), 240)                                  \
    X(CErrorAutoThrow, lpfnPutGraphicAttributes, (void* ctx, SGraphicAttributes* a1), (ctx, a1), 244)            \
    X(CErrorAutoThrow, lpfnPutAlphaChannel, (void* ctx, SAlphaChannelData* a1), (ctx, a1), 248)                  \
    X(CErrorAutoThrow, lpfnPutLayer, (void* ctx, SLayerData* a1), (ctx, a1), 252)                                \
    X(CErrorAutoThrow, lpfnPutMemoryBlock, (void* ctx, IBinAccessor* a1), (ctx, a1), 256)                        \
    X(CErrorAutoThrow, lpfnPutPageRows, (void* ctx, CRowIterator* a1), (ctx, a1), 260)                           \
    X(CErrorAutoThrow, lpfnPutDataBuffer, (void* ctx, IBinAccessor* a1, IBinAccessor* a2), (ctx, a1, a2), 264)   \
    X(CErrorAutoThrow, lpfnPutShape, (void* ctx, SShapeData* a1), (ctx, a1), 268)                                \
    X(CErrorAutoThrow, lpfnPutTableEntryA, (void* ctx, void* a1), (ctx, a1), 272)                                \
    X(CErrorAutoThrow, lpfnPutTableEntryB, (void* ctx, void* a1), (ctx, a1), 276)                                \
    X(CErrorAutoThrow, lpfnPutTableEntryC, (void* ctx, void* a1), (ctx, a1), 280)                                \
    X(CErrorAutoThrow, lpfnSetPageCount, (void* ctx, uint32_t a1), (ctx, a1), 284)                               \
    X(CErrorAutoThrow, lpfnPutSelection, (void* ctx, SSelectionData* a1), (ctx, a1), 288)                        \
    X(CErrorAutoThrow, lpfnPutComposite, (void* ctx, SCompositeImage* a1), (ctx, a1), 292)                       \
    X(CErrorAutoThrow, lpfnPutPageInfo, (void* ctx, SColorSpecRGB* a1), (ctx, a1), 296)                          \
    X(CErrorAutoThrow, lpfnReleaseAlphaChannel, (void* ctx, SAlphaChannelData* a1), (ctx, a1), 300)              \
    X(CErrorAutoThrow, lpfnReleasePalette, (void* ctx, SPaletteData* a1), (ctx, a1), 304)                        \
    X(CErrorAutoThrow, lpfnReleaseLayer, (void* ctx, SLayerData* a1), (ctx, a1), 308)                            \
    X(CErrorAutoThrow, lpfnReleaseSelection, (void* ctx, SSelectionData* a1), (ctx, a1), 312)                    \
    X(CErrorAutoThrow, lpfnReleaseComposite, (void* ctx, SCompositeImage* a1), (ctx, a1), 316)                   \
    X(CErrorAutoThrow, lpfnBeforeGetLayer, (void* ctx), (ctx), 320)                                              \
    X(CErrorAutoThrow, lpfnBeforeGetAlphaChannel, (void* ctx), (ctx), 324)                                       \
    X(bool, lpfnIsCompositeSizeSufficient, (void* ctx, SRasterSize* a1, SRasterSize* a2), (ctx, a1, a2), 328)    \
    X(CErrorAutoThrow, lpfnGetDecodeOptions, (void* ctx, SDecodeReport* a1), (ctx, a1), 332)                     \
    X(CErrorAutoThrow, lpfnPutDecodeReport, (void* ctx, SDecodeReport* a1), (ctx, a1), 336)                      \
    X(CErrorAutoThrow, lpfnReservedPutB, (void* ctx, void* a1), (ctx, a1), 340)                                  \
    X(bool, lpfnBeforeWrite, (void* ctx), (ctx), 344)

constexpr int kCallbackEntryCount = 82;

struct tSFILECALLBACKS {
    uint32_t dwSize;
    // Owned by the table's builder; its address is every callback's first argument.
    union {
        uint8_t bytes[16];
        struct {
            uint32_t dwMagic;
            void* pObject;
        } conduit;
    } Context;
#define KFF_DECLARE_ENTRY(ret, name, params, args, offset) ret(*name) params;
    KFF_CALLBACK_ENTRIES(KFF_DECLARE_ENTRY)
#undef KFF_DECLARE_ENTRY
};

// Xlib defines Status as a macro; the record keeps its field's name, so the
// macro is set aside while the record is declared and put back afterwards.
#pragma push_macro("Status")
#undef Status
struct tSFILEREQUEST {
    // Zero-filled as a request built here must be, the control's host words
    // too (a root control leaves them as they are).
    tSFILEREQUEST() {
        Status.m_dwHost2 = 0;
        Status.m_dwHost4 = 0;
    }
    tSFILEREQUEST(const tSFILEREQUEST&) = delete;
    tSFILEREQUEST& operator=(const tSFILEREQUEST&) = delete;

    uint32_t dwSize = sizeof(tSFILEREQUEST);
    HWND hWndParent = nullptr;
    HMODULE hResourceModule = nullptr;
    uint32_t dwReserved12 = 0;
    CStatusControl Status;
    uint8_t byReserved100[72] = {};
    char szFileName[kMaxRequestPath + 1] = {};
    char szDestFileName[kMaxRequestPath + 1] = {};
    char szResourceFolder[kMaxRequestPath + 1] = {};
    uint8_t byAlign1711 = 0;
    QFILE_TYPE nSourceMode = static_cast<QFILE_TYPE>(0);
    uint32_t dwReserved1716 = 0;
    vcQFile* pFile = nullptr;
    tSFILECALLBACKS* pCallbacks = nullptr;
    uint8_t byReserved1728[51] = {};
    uint8_t bFlagLayers = 0;
    uint32_t dwReserved1780 = 0;
};
#pragma pop_macro("Status")

// The standard entry check: a request of the right size with a file object and
// a callback table of the right size. Anything else is 101, before any callback.
KFF_API bool IsValidFileRequest(const tSFILEREQUEST* request);

// Copies a path into a request field, at most 512 characters; false when it does not fit.
KFF_API bool SetRequestPath(char (&field)[kMaxRequestPath + 1], const char* path);

// --- Calling the host by the table's rules for absent entries ---------------

template <class... P>
using CallbackQuestion = bool (*tSFILECALLBACKS::*)(void*, P...);
template <class... P>
using CallbackEntry = CErrorAutoThrow (*tSFILECALLBACKS::*)(void*, P...);

template <class R, class... P>
bool HasCallback(const tSFILECALLBACKS* table, R (*tSFILECALLBACKS::*entry)(void*, P...)) {
    return table && table->*entry != nullptr;
}

// A question: an absent entry counts as false.
template <class... P, class... A>
bool AskHost(tSFILECALLBACKS* table, CallbackQuestion<P...> entry, A&&... args) {
    if (!HasCallback(table, entry)) return false;
    return (table->*entry)(&table->Context, static_cast<A&&>(args)...);
}

// A question whose absence counts as true (only the kit decoder's decode flag).
template <class... P, class... A>
bool AskHostDefaultTrue(tSFILECALLBACKS* table, CallbackQuestion<P...> entry, A&&... args) {
    if (!HasCallback(table, entry)) return true;
    return (table->*entry)(&table->Context, static_cast<A&&>(args)...);
}

// A required entry, as a result: 101 when absent, else the host's code.
template <class... P, class... A>
CErrorAutoThrow TryCallHost(tSFILECALLBACKS* table, CallbackEntry<P...> entry, A&&... args) {
    if (!HasCallback(table, entry)) return CErrorAutoThrow(eErrInvalidParameter);
    return (table->*entry)(&table->Context, static_cast<A&&>(args)...);
}

// An optional entry, as a result: success when absent, else the host's code.
template <class... P, class... A>
CErrorAutoThrow TryCallHostOptional(tSFILECALLBACKS* table, CallbackEntry<P...> entry, A&&... args) {
    if (!HasCallback(table, entry)) return CErrorAutoThrow();
    return (table->*entry)(&table->Context, static_cast<A&&>(args)...);
}

// A required entry inside a codec body: throws 101 when absent, or the host's nonzero code.
template <class... P, class... A>
void CallHost(tSFILECALLBACKS* table, CallbackEntry<P...> entry, A&&... args) {
    const QuorErrorCode code = TryCallHost(table, entry, static_cast<A&&>(args)...);
    if (code != eErrNone) ThrowQuorError(code);
}

// An optional entry inside a codec body: skipped when absent, throws the host's nonzero code.
template <class... P, class... A>
void CallHostOptional(tSFILECALLBACKS* table, CallbackEntry<P...> entry, A&&... args) {
    const QuorErrorCode code = TryCallHostOptional(table, entry, static_cast<A&&>(args)...);
    if (code != eErrNone) ThrowQuorError(code);
}

