/*
 * Turns error codes into texts, implements the counted exception and the holder that shares it,
 * and keeps two per-thread notes about the last failure. A holder set from eErrNone is empty;
 * otherwise it points to a heap exception that counts its holders, and the last Release deletes
 * it. Throwing works on a separate copy and leaves that count alone. The notes are independent of
 * the exceptions: setting an error neither writes nor clears them.
 */
#include "platform/errors/QuorErrors.h"
#include "platform/errors/SystemError.h"

#include <atomic>
#include <string>

namespace {

// Counts every CQException object, one on the stack or in flight included; atomic because all
// threads share it.
std::atomic<int32_t> g_nLiveExceptions{0};
// Per thread, so that threads do not overwrite each other's reason. Nothing here resets it after a
// success.
thread_local int t_nSystemError = 0;

struct SCodeText {
    QuorErrorCode code;
    const char* text;
};

// eErrEncodeNotSupported and eErrRecordingContext are both 106, so one entry serves the two and
// its text has to suit both.
constexpr SCodeText kCodeTexts[] = {
    {eErrNone, "success"},
    {eErrUserAbort, "cancelled by the user"},
    {eErrInvalidParameter, "invalid parameter"},
    {eErrOutOfMemory, "out of memory"},
    {eErrNotSupported, "not supported"},
    {eErrModuleMissing, "a required module is missing"},
    {eErrEncodeNotSupported, "this format cannot be written, or a picture could not be recorded"},
    {eErrGraphicsFunctionMissing, "a drawing function the picture needs is missing"},
    {eErrPcdLibrary111, "the Photo CD library failed (111)"},
    {eErrPcdLibrary112, "the Photo CD library failed (112)"},
    {eErrPcdLibrary113, "the Photo CD library failed (113)"},
    {eErrPcdLibrary114, "the Photo CD library failed (114)"},
    {eErrPcdLibrary115, "the Photo CD library failed (115)"},
    {eErrPcdLibrary116, "the Photo CD library failed (116)"},
    {eErrPcdNoResolution, "the Photo CD file holds no resolution at or below the one wanted"},
    {eErrAlreadyOpen, "object in the wrong state"},
    {eErrUnexpected, "unexpected internal state"},
    {eErrUnsupportedPixelFormat, "pixel format not handled"},
    {eErrOperationUnsupported, "operation not supported by this object"},
    {eErrFileCreate, "cannot create or open the file for writing"},
    {eErrFileOpen, "cannot open the file"},
    {eErrFileRead, "read error or unexpected end of file"},
    {eErrFileWrite, "write error"},
    {eErrFileDelete, "cannot delete the file"},
    {eErrNoEncodedBytes, "the imaging kit wrote nothing"},
    {eErrFileSeek, "cannot read the file size or position"},
    {eErrKitFileAccess, "the imaging kit could not use the file"},
    {eErrNoFileName, "no file name"},
    {eErrResourceString, "cannot load a text from the resources"},
    {eErrNoImage, "no image could be loaded"},
    {eErrKitFileRead, "the imaging kit could not read the file"},
    {eErrCallbackFileOpen, "cannot open the file for reading"},
    {eErrNoAlphaChannel, "the image has no alpha channel"},
    {eErrBadSignature, "not a file of this format"},
    {eErrCisRleBadSignature, "not a CompuServe RLE picture"},
    {eErrIffBadSignature, "not an IFF file"},
    {eErrImgBadHeader, "invalid IMG header"},
    {eErrMspBadKey, "not an MSP file"},
    {eErrPicBadHeader, "invalid PIC header"},
    {eErrBadMetafile, "the data is not a usable metafile"},
    {eErrPsdInvalid, "invalid PSD data"},
    {eErrBadLPICSignature, "not an LPIC picture"},
    {eErrUnsupportedCGM, "CGM picture of a kind this reader does not support"},
    {eErrBadLPICOpcode, "unknown drawing code in the LPIC picture"},
    {eErrBadNativeData, "damaged document data"},
    {eErrSctBadHeader, "invalid Scitex CT header"},
    {eErrBadGradientFile, "not a valid gradient file"},
    {eErrWarnUnsupportedColorModel, "gradients of an unsupported colour model were left out"},
    {eErrUnknownBlockSkipped, "a block of an unknown kind was skipped"},
    {eErrPasswordRefused,
     "the document could not be rendered: its password was refused, or the interpreter failed before the first page "
     "was complete"},
    {eErrIffNoColorMap, "IFF file without a colour map"},
    {eErrIffNoBody, "IFF file without image data"},
    {eErrIffNoHeader, "IFF file without a bitmap header"},
    {eErrIffUnsupported, "IFF picture of a kind this reader does not support"},
    {eErrRotateFailed, "the image could not be rotated"},
    {eErrTiffDamaged, "damaged TIFF data"},
    {eErrTiffUnsupported, "TIFF data of a kind that cannot be read"},
    {eErrPsdUnsupportedLayout, "PSD image layout not supported"},
    {eErrPngInvalid, "invalid PNG file"},
    {eErrPngChunkOrder, "PNG chunks out of order"},
    {eErrPngHeaderSize, "PNG header chunk of the wrong size"},
    {eErrPngPaletteSize, "PNG palette or transparency of the wrong size"},
    {eErrPngNoHeader, "PNG image data before the header"},
    {eErrPngBadFilter, "unknown PNG row filter"},
    {eErrRawHeaderTooLarge, "the raw header is larger than the file"},
    {eErrPsdUnsupportedFeature, "PSD colour mode or feature not supported"},
    {eErrPsdUnsupportedBlock, "PSD block not supported"},
    {eErrPsdUnknownKey, "unknown PSD key"},
    {eErrUnsupportedCGM, "a CGM file in an encoding or precision that is not read"},
    {eErrPictBadHeader, "not a PICT picture: bad version header"},
    {eErrPictScaledBitmap, "PICT bitmap drawn scaled"},
    {eErrPictFrameTooLarge, "PICT picture frame too large"},
    {eErrFirstFrameOnly, "only the first frame was loaded"},
    {eErrNotRleFile, "neither a CompuServe RLE picture nor a BMP file"},
    {eErrImageTooLarge, "image too large"},
    {eErrCameraNotSupported, "camera not supported"},
    {eErrCompositeTooSmall, "the document's composite image is smaller than the document"},
    {eErrKitRefused, "the imaging kit refused the file"},
    {eErrDecodeConduitUnsupported, "callback not served by a decode conduit"},
    {eErrEncodeConduitUnsupported, "callback not served by an encode conduit"},
    {eWarnFileEndsEarly, "the file ends early; the rest of the image is blank"},
    {eWarnDamagedData, "damaged image data; part of the image is blank"},
    {eErrCompressionUnsupported, "the file's compression is not supported by this reader"},
    {eWarnDataAfterImage, "image data goes on after the image; the rest was ignored"},
    {eWarnChunkDropped, "an invalid optional part of the file was dropped"},
    {eWarnProfileIgnored, "an embedded colour profile that does not fit the image was ignored"},
    {eErrDibQueryFailed, "bitmap query failed"},
    {eErrClipboardOpen, "the clipboard cannot be opened"},
    {eErrClipboardNoData, "the clipboard holds no data for a format it offers"},
    {eErrClipboardNoFormat, "the clipboard holds no picture in a usable format"},
    {eErrNotRleCompressed, "bitmap is not RLE compressed"},
};

}  // namespace

const char* QuorErrorText(QuorErrorCode code) {
    for (const auto& entry : kCodeTexts)
        if (entry.code == code) return entry.text;
    // Reached by a value without an entry, such as 105 cast to the enum.
    return "error";
}

int32_t QuorLiveExceptionCount() { return g_nLiveExceptions.load(); }

int QuorLastSystemError() { return t_nSystemError; }

void QuorNoteSystemError(int error) { t_nSystemError = error; }

namespace {
thread_local std::string t_sErrorDetail;
}

// The pointer leads into this thread's string: use or copy it before the next QuorNoteErrorDetail
// on the thread, which may overwrite or move the text.
const char* QuorLastErrorDetail() { return t_sErrorDetail.c_str(); }

// Null clears the note, as a std::string cannot be assigned from a null pointer.
void QuorNoteErrorDetail(const char* text) { t_sErrorDetail = text ? text : ""; }

// The count starts at 1 for the creator, so code that stores a new exception must not also call
// AddRef.
CQException::CQException(QuorErrorCode code, uint32_t value2, bool flag1, bool flag2, uint32_t value3)
    : m_eCode(code),
      m_dwValue2(value2),
      m_bFlag1(flag1),
      m_bFlag2(flag2),
      m_dwValue3(value3),
      m_pszMessage(nullptr),
      m_dwTrailing{0, 0, 0},
      m_nRefCount(1) {
    ++g_nLiveExceptions;
}

// The copy starts with one reference of its own. Had it taken over a source's count of 3, its
// single holder's Release would leave 2 and the copy would never be deleted.
CQException::CQException(const CQException& other)
    : std::exception(other),
      m_eCode(other.m_eCode),
      m_dwValue2(other.m_dwValue2),
      m_bFlag1(other.m_bFlag1),
      m_bFlag2(other.m_bFlag2),
      m_dwValue3(other.m_dwValue3),
      m_pszMessage(other.m_pszMessage),
      m_dwTrailing{other.m_dwTrailing[0], other.m_dwTrailing[1], other.m_dwTrailing[2]},
      m_nRefCount(1) {
    ++g_nLiveExceptions;
}

CQException& CQException::operator=(const CQException& other) {
    m_eCode = other.m_eCode;
    m_dwValue2 = other.m_dwValue2;
    m_bFlag1 = other.m_bFlag1;
    m_bFlag2 = other.m_bFlag2;
    m_dwValue3 = other.m_dwValue3;
    m_pszMessage = other.m_pszMessage;
    for (int i = 0; i < 3; ++i) m_dwTrailing[i] = other.m_dwTrailing[i];
    return *this;  // the reference count belongs to this object
}

CQException::~CQException() { --g_nLiveExceptions; }

const char* CQException::what() const noexcept { return m_pszMessage ? m_pszMessage : QuorErrorText(m_eCode); }

// Throws a copy with its own count, so the exception in flight can outlive the holder it came
// from. The copy has the static type: a derived class that does not override this arrives as a
// plain CQException.
void CQException::Throw() const { throw *this; }

// Only for objects made with new, as the last release deletes the object itself. The result is
// kept in a local because no member may be read after that: a count of 2 returns 1, a count of 1
// deletes and returns 0.
uint32_t CQException::Release() {
    const uint32_t remaining = --m_nRefCount;
    if (remaining == 0) delete this;
    return remaining;
}

// Copies to the heap because the argument may be a local or a caught exception, which Release must
// not delete.
CErrorAutoThrow::CErrorAutoThrow(const CQException& exception) : m_pException(new CQException(exception)) {}

CErrorAutoThrow::~CErrorAutoThrow() {
    if (m_pException) m_pException->Release();
}

// Makes a new exception instead of changing the code in place, so other holders of the old one
// keep their error. The file, text and line are ignored.
void CErrorAutoThrow::SetError(QuorErrorCode code, const char*, const char*, int) {
    if (m_pException) {
        m_pException->Release();
        // Cleared before the allocation below: if new throws, the destructor finds null and does
        // not release a second time.
        m_pException = nullptr;
    }
    if (code != eErrNone) m_pException = new CQException(code);
}

CErrorAutoThrow& CErrorAutoThrow::operator=(const CErrorAutoThrow& other) {
    // Takes the new reference before giving up the old. On self-assignment a count of 1 goes to 2
    // and back to 1; the other order would delete the exception and then keep its pointer.
    if (other.m_pException) other.m_pException->AddRef();
    if (m_pException) m_pException->Release();
    m_pException = other.m_pException;
    return *this;
}

CErrorAutoThrow& CErrorAutoThrow::operator=(CErrorAutoThrow&& other) noexcept {
    // A move takes over the other holder's reference, so the count stays as it is. Without this
    // test a self-move would release the exception and end up empty.
    if (this != &other) {
        if (m_pException) m_pException->Release();
        m_pException = other.m_pException;
        other.m_pException = nullptr;
    }
    return *this;
}

// Assigning eErrNone empties the holder.
CErrorAutoThrow& CErrorAutoThrow::operator=(QuorErrorCode code) {
    SetError(code, nullptr, nullptr, 0);
    return *this;
}
