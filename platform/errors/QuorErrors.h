// Error codes, the exception thrown inside the library and the error object
// every entry point and callback returns.
#pragma once

#include <cstdint>
#include <exception>

#include "platform/windows/WinTypes.h"

enum QuorErrorCode : int32_t {
    eErrNone = 0,
    eErrUserAbort = 100,
    eErrInvalidParameter = 101,
    eErrOutOfMemory = 102,
    eErrNotSupported = 103,
    eErrModuleMissing = 104,
    eErrEncodeNotSupported = 106,
    eErrRecordingContext = 106,  // the vector codecs: no recording device context
    eErrAlreadyOpen = 110,
    // Failures the Photo CD library reports.
    eErrPcdLibrary111 = 111,
    eErrPcdLibrary112 = 112,
    eErrPcdLibrary113 = 113,
    eErrPcdLibrary114 = 114,
    eErrPcdLibrary115 = 115,
    eErrPcdLibrary116 = 116,
    eErrGraphicsFunctionMissing = 117,  // looked up by name and not found
    eErrUnexpected = 118,
    eErrUnsupportedPixelFormat = 120,
    eErrOperationUnsupported = 124,
    eErrFileCreate = 200,
    eErrFileOpen = 201,
    eErrFileRead = 202,
    eErrFileWrite = 203,
    eErrFileDelete = 204,
    eErrNoEncodedBytes = 207,   // the kit's save produced nothing
    eErrFileSeek = 208,
    eErrKitFileAccess = 210,    // the kit's own file failure
    eErrNoFileName = 211,
    eErrResourceString = 212,
    eErrNoImage = 213,          // no image was loaded, or the kit refused one that large
    eErrKitFileRead = 217,      // the kit could not read the file
    eErrCallbackFileOpen = 222, // the file behind the kit's callback reads cannot be opened
    eErrNoAlphaChannel = 223,
    eErrBadSignature = 300,
    eErrCisRleBadSignature = 301,
    eErrIffBadSignature = 306,
    eErrImgBadHeader = 307,
    eErrMspBadKey = 311,
    eErrPcdNoResolution = 313,
    eErrPicBadHeader = 315,
    eErrBadMetafile = 319,
    eErrPsdInvalid = 325,
    eErrBadLPICSignature = 329,
    eErrBadNativeData = 331,
    eErrUnsupportedCGM = 332,  // a CGM encoding or precision the reader does not take
    eErrPictBadHeader = 333,
    eErrSctBadHeader = 335,
    eErrBadGradientFile = 339,
    eErrWarnUnsupportedColorModel = 340,  // gradients left out, the others delivered
    eErrPictScaledBitmap = 341,
    eErrUnknownBlockSkipped = 342,  // warning only
    eErrPasswordRefused = 343,
    eErrIffNoColorMap = 504,
    eErrIffNoBody = 505,
    eErrIffNoHeader = 506,
    eErrIffUnsupported = 507,
    eErrRotateFailed = 512,
    eErrTiffDamaged = 531,
    eErrTiffUnsupported = 537,
    eErrPsdUnsupportedLayout = 543,
    eErrPngInvalid = 551,
    eErrPngChunkOrder = 552,
    eErrPngHeaderSize = 553,
    eErrPngPaletteSize = 554,
    eErrPngNoHeader = 555,
    eErrPngBadFilter = 556,
    eErrBadLPICOpcode = 559,
    eErrPsdUnsupportedFeature = 562,
    eErrPsdUnsupportedBlock = 563,
    eErrPsdUnknownKey = 565,
    eErrRawHeaderTooLarge = 569,
    eErrKitRefused = 596,
    eErrFirstFrameOnly = 597,       // warning only
    eErrNotRleFile = 600,
    eErrImageTooLarge = 602,
    eErrCameraNotSupported = 603,
    eErrCompositeTooSmall = 604,  // a composite the host refused as too small; never leaves the LMD reader
    eErrDecodeConduitUnsupported = 650,
    eErrEncodeConduitUnsupported = 651,
    // Shared by every codec that can deliver part of a damaged image.
    eWarnFileEndsEarly = 730,       // warning only
    eWarnDamagedData = 731,         // warning only
    eErrCompressionUnsupported = 732,
    eWarnDataAfterImage = 733,      // warning only
    eWarnChunkDropped = 734,        // warning only
    eWarnProfileIgnored = 735,      // warning only
    eErrDibQueryFailed = 801,
    eErrClipboardOpen = 803,
    eErrClipboardNoData = 804,    // announced, but no data for it
    eErrClipboardNoFormat = 805,  // no picture in a usable format
    eErrNotRleCompressed = 806,
    eErrPictFrameTooLarge = 5302,
};

// Static text for a code (never null); unknown codes get a generic text.
KFF_API const char* QuorErrorText(QuorErrorCode code);

class KFF_API CQException : public std::exception {
public:
    explicit CQException(QuorErrorCode code = eErrNone, uint32_t value2 = 0, bool flag1 = false,
                         bool flag2 = false, uint32_t value3 = 0);
    CQException(const CQException& other);
    CQException& operator=(const CQException& other);
    ~CQException() override;

    const char* what() const noexcept override;
    [[noreturn]] virtual void Throw() const;

    QuorErrorCode GetCode() const { return m_eCode; }

    // Reference counting of a heap copy held by error objects.
    void AddRef() { ++m_nRefCount; }
    uint32_t Release();

private:
    QuorErrorCode m_eCode;
    uint32_t m_dwValue2;
    bool m_bFlag1;
    bool m_bFlag2;
    uint32_t m_dwValue3;
    const char* m_pszMessage;  // static text, owned by the error module
    uint32_t m_dwTrailing[3];
    uint32_t m_nRefCount;
};

[[noreturn]] inline void ThrowQuorError(QuorErrorCode code) { throw CQException(code); }

class KFF_API CErrorAutoThrow {
public:
    CErrorAutoThrow() noexcept : m_pException(nullptr) {}
    CErrorAutoThrow(const CErrorAutoThrow& other) : m_pException(nullptr) {
        if (other.m_pException) *this = other;
    }
    CErrorAutoThrow(CErrorAutoThrow&& other) noexcept : m_pException(other.m_pException) {
        other.m_pException = nullptr;
    }
    // Implicit so that `return eErrFileRead;` reads naturally in callbacks.
    CErrorAutoThrow(QuorErrorCode code, const char* file = nullptr, const char* text = nullptr, int line = 0)
        : m_pException(nullptr) {
        if (code != eErrNone) SetError(code, file, text, line);
    }
    explicit CErrorAutoThrow(const CQException& exception);
    ~CErrorAutoThrow();

    void SetError(QuorErrorCode code, const char* file, const char* text, int line);

    CErrorAutoThrow& operator=(const CErrorAutoThrow& other);
    CErrorAutoThrow& operator=(CErrorAutoThrow&& other) noexcept;
    CErrorAutoThrow& operator=(QuorErrorCode code);

    bool operator==(QuorErrorCode code) const { return GetCode() == code; }
    bool operator!=(QuorErrorCode code) const { return !(*this == code); }
    bool operator!() const { return GetCode() == eErrNone; }
    operator QuorErrorCode() const { return GetCode(); }

    bool IsError() const { return m_pException != nullptr && m_pException->GetCode() != eErrNone; }
    QuorErrorCode GetCode() const { return m_pException ? m_pException->GetCode() : eErrNone; }

    // For callers that relied on an unread error raising itself: check and throw explicitly.
    void ThrowIfError() const {
        if (IsError()) throw CQException(GetCode());
    }

    // Test support: the shared exception (null when empty).
    const CQException* GetException() const { return m_pException; }

private:
    CQException* m_pException;
};

// Debug counter of live heap exceptions, so tests can prove every holder released once.
KFF_API int32_t QuorLiveExceptionCount();
