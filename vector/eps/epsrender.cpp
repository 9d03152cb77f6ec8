/*
 * Renders a document into packed DIB blocks and hands them back through two lists, one for pages
 * and one for their transparency. RenderPostScriptPages opens an interpreter context and gives it
 * to CPageRenderer, whose Run first calls SetUp and then RenderPages. That order matters: SetUp
 * unlocks the document, configures the device and fixes the rotation and transparency choice that
 * the page loop relies on. Inside the renderer a failure or cancel is thrown, and the entry
 * function turns it into an error code. The bitmap header helpers at the end decide the block
 * layout that the page loop fills.
 */
#include "vector/eps/epsrender.h"

#include <cmath>
#include <memory>
#include <cstring>
#include <new>
#include <string>

#include "pixel/DibIterator.h"
#include "pixel/DibTransform.h"
#include "platform/controls/UserInterface.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/mfc/AfxModule.h"
#include "platform/registry/Registry.h"
#include "platform/windows/Keyboard.h"

namespace {


// Ghostscript carries its own fonts, encodings, CMaps and procedure sets.
constexpr VPS_EmbeddedFileMap* kNoResources = nullptr;
constexpr int kResourceCount = 0;

// Decides whether page 1's rotation is used. Zero and odd angles such as 45 give false, so SetUp
// leaves the rotation at 0 and the pages are not turned.
bool IsQuarterTurn(int32_t degrees) {
    switch (degrees) {
        case -90:
        case 90:
        case -180:
        case 180:
        case -270:
        case 270: return true;
        default: return false;
    }
}

// Must agree with the delivery type chosen in SetUp: kind 0 is one bit, kind 1 is 8-bit grey, and
// any other value is 24-bit colour. A mismatch would make the interpreter's scan lines and the
// block's row size differ.
int BitsOfKind(int32_t kind) { return kind == 0 ? 1 : kind == 1 ? 8 : 24; }

// GetKeyState sets the high bit while a key is down, which makes its signed result negative.
bool EscapeHeld() { return GetKeyState(VK_ESCAPE) < 0; }

// Windows message texts take their inserts as %1 to %9; %% is a percent sign.
std::string FormatMessageText(const char* format, const std::string& first) {
    // Only %1 has an insert here; %2 to %9 are copied through unchanged. With the insert "5",
    // "100%% of %1" becomes "100% of 5". A null format gives an empty text.
    std::string out;
    for (const char* p = format; p && *p; ++p) {
        // Reading p[1] stays within the text, because *p is not the terminator here. The extra ++p
        // steps over the second character of the pair.
        if (*p == '%' && p[1] == '1') {
            out += first;
            ++p;
        } else if (*p == '%' && p[1] == '%') {
            out += '%';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// One page, or its transparency, as a locked block made from its header.
CLockedBlock NewPageBlock(const BITMAPINFOHEADER& header, const RGBQUAD* table) {
    // GHND asks for zeroed memory, so the padding at the end of a row is defined even where a scan
    // line does not reach it. The size comes from the header, so biSizeImage must be filled in
    // before this call.
    const QmmHandle block = _QMM_GlobalAlloc(GHND, static_cast<size_t>(EpsBlockBytes(header)), QMM_HERE);
    if (!block) ThrowQuorError(eErrOutOfMemory);
    CLockedBlock lock(block);
    if (!lock) ThrowQuorError(eErrOutOfMemory);
    std::memcpy(lock.Data(), &header, sizeof header);
    // A 24-bit page has biClrUsed 0 and its table was never filled, so nothing may be copied from
    // it.
    if (header.biClrUsed) std::memcpy(lock.Data() + sizeof header, table, 4 * size_t(header.biClrUsed));
    return lock;
}

// Turns a page block by page 1's rotation. A turn that fails ends the request:
// the page is not handed on empty.
QmmHandle Rotated(QmmHandle block, int32_t rotation) {
    // Without a turn the same block goes back, so no second copy of the page is made.
    if (rotation == 0) return block;
    CDibIterator source;
    CErrorAutoThrow err = source.CreateFromDibHandle(block, CDibIterator::kWholeImage, 0, 0, ePixelNone);
    if (err != eErrNone) ThrowQuorError(err);
    // Gives up this function's own handle once the iterator has been made from it, before the
    // turned copy is built.
    block = QMM_NULL;
    CDibIterator turned;
    // The angle is passed as a positive number and the direction as a flag: -90 becomes 90 with
    // false, 270 becomes 270 with true.
    err = RotateDib(nullptr, &source, &turned, std::fabs(double(rotation)), rotation > 0);
    if (err != eErrNone) ThrowQuorError(err);
    QmmHandle result;
    turned.Detach(&result, nullptr);
    if (!result) ThrowQuorError(eErrOutOfMemory);
    return result;
}

// Carries one request from the opened context to the finished page blocks. It keeps references to
// the caller's options and lists, so these must outlive it, and it changes both: SetUp may clear
// bWithAlpha, and blocks already appended stay in the lists when a later step throws.
class CPageRenderer {
public:
    CPageRenderer(SEpsImportOptions& options, EpsPageList& pages, EpsPageList& alpha, int pageLimit,
                  bool allowDialogs, CStatusControl* status)
        : m_oOptions(options),
          m_pages(pages),
          m_alpha(alpha),
          m_nPageLimit(pageLimit),
          m_bAllowDialogs(allowDialogs),
          m_pStatus(status),
          m_bReport(status && status->m_bReport) {}

    // The pages counted; throws the request's error.
    int Run(VordaPSContext& context, int* pageCount) {
        // SetUp and RenderPages both work through this pointer, so it has to be set before either
        // runs.
        m_pContext = &context;
        SetUp();
        const int counted = RenderPages();
        // The error path below is taken only when hitError() is zero and no page was counted. A
        // non-zero hitError() returns the count as it is, even when that is 0.
        if (context.hitError() != 0 || counted >= 1) return counted;
        *pageCount = 0;
        // The text is fetched while the context still exists; it is destroyed when the exception
        // leaves the entry function.
        StorePostScriptErrorText(context.getErrText());
        ThrowQuorError(eErrPasswordRefused);
    }

private:
    void SetUp() {
        VordaPSContext& context = *m_pContext;
        if (VordaPSContext::isBetaVersion() != 0) {
            CString text;
            {
                // Strings are loaded from this module's resources, which needs its MFC module
                // state. The inner block restores the caller's state before the message is shown.
                AFX_MANAGE_STATE(AfxGetStaticModuleState());
                text.LoadString(IDS_EPS_BETA_INTERPRETER);
            }
            ShowMessage(text.GetString());
        }
        VPS_Fileinfo file;
        context.getFileinfo(&file);
        m_nRotation = 0;
        // Only a PDF is asked for a rotation. Page 1's value is applied to all pages of the
        // request, including pages with a rotation of their own.
        if (file.nKind == kVpsKindPdf) {
            VPS_Pageinfo page;
            context.getPageinfo(&page, 1, "MediaBox");
            if (IsQuarterTurn(page.nRotation)) m_nRotation = page.nRotation;
        }
        // The password has to be accepted before the device is set up and pages are fetched.
        if (file.dwFlags & kVpsFlagProtected) AskPassword();

        // Sides no page block can take are refused before anything is rendered.
        const int32_t width = m_oOptions.nPixelWidth, height = m_oOptions.nPixelHeight;
        // The limit also keeps the later size arithmetic in range. A side of 32767 passes, 32768
        // is refused as too large, and 0 or less is an invalid parameter.
        if (width < 1 || height < 1) ThrowQuorError(eErrInvalidParameter);
        if (width > kMaxEpsPageSide || height > kMaxEpsPageSide) ThrowQuorError(eErrImageTooLarge);

        VordaPSDevSetup setup;
        setup.dLeft = m_oOptions.dLeft;
        setup.dBottom = m_oOptions.dBottom;
        setup.dRight = m_oOptions.dRight;
        setup.dTop = m_oOptions.dTop;
        setup.nPixelWidth = width;
        setup.nPixelHeight = height;
        setup.abFlags[0] = 1;
        setup.abFlags[1] = 0;
        setup.abFlags[2] = 0;
        setup.abFlags[3] = 1;
        setup.fValue = 0.75f;
        setup.nMode = m_oOptions.bDeviceMode ? kVpsModeDevice : 0;
        context.setBufferMem(kPostScriptBufferBytes);

        double backdrop[4] = {0, 0, 0, 0};
        VPS_PicType type = VPS_PicRgb;
        // The delivery type follows the same kinds as BitsOfKind. Bilevel and grey set one
        // backdrop component, while colour sets all four.
        if (m_oOptions.nColorKind == 0) {
            type = VPS_PicOneBit;
            backdrop[0] = 1.0;
            // A bilevel page has no transparency block. This changes the caller's options, and it
            // must happen before the reserve below and the page loop, which both read the flag.
            m_oOptions.bWithAlpha = 0;
        } else if (m_oOptions.nColorKind == 1) {
            type = VPS_PicGrey;
            backdrop[0] = 1.0;
        } else {
            for (double& b : backdrop) b = 1.0;
        }
        if (type == VPS_PicOneBit)
            context.setDelivery(type, 1, 8);
        else
            context.setDelivery(type, m_oOptions.bWithAlpha ? 1 : 0, 8);
        context.setInitialBackdrop(0.0, backdrop);
        context.setComposite(backdrop);
        context.setDeviceInfo(setup);

        // Only a PDF with several pages, in a mode that allows more than one, asks the question
        // and reports progress by page. Everything else reports by row.
        m_bMultiPage = m_nPageLimit > 1 && file.nPageCount > 1 && file.nKind == kVpsKindPdf;
        // The smaller of the document's count and the limit: 3000 pages with a limit of 2000 give
        // 2000, and that is also the number shown in the question.
        const int expected = file.nPageCount < m_nPageLimit ? file.nPageCount : m_nPageLimit;
        if (m_bMultiPage) AskMultiPage(expected);
        if (expected > 1) {
            m_pages.reserve(static_cast<size_t>(expected));
            if (m_oOptions.bWithAlpha) m_alpha.reserve(static_cast<size_t>(expected));
        }
    }

    void AskPassword() {
        // Nobody to type one: the empty password is tried, as without dialogs.
        if (!m_bAllowDialogs || !GetUserInterfaceProvider()) {
            // Here a refusal gives eErrPasswordRefused, whereas a typed password that is refused
            // gives eErrFileRead. The caller can tell the two apart.
            if (m_pContext->setPassword("", 1) == 0) ThrowQuorError(eErrPasswordRefused);
            return;
        }
        CString password;
        {
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            CDocumentPasswordDlg dialog(nullptr);
            // Closing the dialog in any way but OK counts as a cancel, and no password is tried.
            if (dialog.DoModal() != CDialog::IDOK_RESULT) ThrowQuorError(eErrUserAbort);
            // Copied out because the dialog is destroyed at the end of this block.
            password = dialog.m_strPassword;
        }
        // One try: a password refused ends the request.
        if (m_pContext->setPassword(password.GetString(), 1) == 0) ThrowQuorError(eErrFileRead);
    }

    void AskMultiPage(int expected) {
        if (m_bReport) {
            // The question takes one step of its own. For 3 pages the total is 4: the question is
            // step 1 and the pages are steps 2, 3 and 4, matching p + 2 in RenderPages.
            m_pStatus->SetTotal(expected + 1);
            m_pStatus->SetProgress(1);
        }
        CString count, message, heading;
        {
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            count.Format("%ld", static_cast<long>(expected));
            CString format;
            format.LoadString(IDS_EPS_MULTIPAGE_TEXT);
            message = FormatMessageText(format.GetString(), count.GetString()).c_str();
            heading.LoadString(IDS_EPS_MULTIPAGE_HEADING);
        }
        COptionalWarning warning(nullptr, 0);
        if (warning.Present(kEpsMultiPageWarning, heading.GetString(), message.GetString(), false, false, nullptr) !=
            IDYES)
            ThrowQuorError(eErrUserAbort);
    }

    // A cancel or Escape while the block is being filled: the block goes with the lock.
    void Tick(int position) {
        // Without a reporting status object nothing is polled, so rendering cannot be cancelled
        // here. m_pStatus may be null in that case.
        if (!m_bReport) return;
        if (m_bMultiPage) {
            // With several pages the bar moves by page, so a row must not overwrite its position;
            // only the key is checked. With one page the row itself is the progress, and a
            // non-zero answer means cancel.
            if (EscapeHeld()) ThrowQuorError(eErrUserAbort);
        } else if (m_pStatus->SetProgress(position)) {
            ThrowQuorError(eErrUserAbort);
        }
    }

    int RenderPages() {
        VordaPSContext& context = *m_pContext;
        int counted = 0;
        uint64_t pixelBytes = 0;
        for (int p = 0; p < m_nPageLimit; ++p) {
            // The interpreter counts pages from 1. The first page that is not ready ends the loop
            // without an error of its own, so asking for more pages than the document has is
            // normal.
            if (context.getPage(p + 1) != kVpsPageReady) break;
            BITMAPINFOHEADER header;
            RGBQUAD table[256];
            BuildPageBitmapInfo(&m_oOptions, &header, table);
            const int height = header.biHeight;
            const int width = header.biWidth;
            // All pages together are held to the one image limit.
            BITMAPINFOHEADER alphaHeader = header;
            RGBQUAD alphaTable[256];
            BuildAlphaBitmapInfo(&alphaHeader, alphaTable);
            // The sum runs over all pages and is checked before each allocation. A 100 by 100
            // colour page adds 30000 bytes, and its transparency adds 10000 more.
            if (!CheckedAdd(pixelBytes, header.biSizeImage, &pixelBytes) ||
                (m_oOptions.bWithAlpha && !CheckedAdd(pixelBytes, alphaHeader.biSizeImage, &pixelBytes)) ||
                pixelBytes > kMaxImageBytes)
                ThrowQuorError(eErrImageTooLarge);

            if (m_bReport) {
                if (!m_bMultiPage) {
                    // Transparency rows continue where the page rows stop. With a height of 400
                    // the total is 800: page rows report 0 to 399, transparency rows 400 to 799.
                    m_pStatus->SetTotal(m_oOptions.bWithAlpha ? 2 * height : height);
                    if (m_pStatus->SetProgress(0)) ThrowQuorError(eErrUserAbort);
                } else if (m_pStatus->SetProgress(p + 2)) {
                    ThrowQuorError(eErrUserAbort);
                }
            }

            {
                CLockedBlock page = NewPageBlock(header, table);
                const size_t stride = AlignedRowBytes(width, header.biBitCount);
                // The pixels follow the header and the colour table in the same block. A colour
                // page has no table, so they start right after the header.
                uint8_t* rows = page.Data() + sizeof header + 4 * size_t(header.biClrUsed);
                for (int r = 0; r < height; ++r) {
                    uint8_t* row = rows + size_t(r) * stride;
                    // The last column is inclusive, hence width - 1. Row r goes to the r-th row in
                    // memory, which is counted from the bottom in a DIB of positive height.
                    context.getScanLine(r, 0, width - 1, row);
                    // The interpreter sets black; the block's table has black first.
                    if (header.biBitCount == 1)
                        for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(~row[i]);
                    Tick(r);
                }
                // Detach gives the block up to Rotated, and the list takes what comes back. The
                // transparency below is turned the same way, so that the two keep matching sides.
                m_pages.push_back(Rotated(page.Detach(), m_nRotation));
            }

            if (m_oOptions.bWithAlpha) {
                CLockedBlock alpha = NewPageBlock(alphaHeader, alphaTable);
                const size_t stride = AlignedRowBytes(width, 8);
                uint8_t* rows = alpha.Data() + sizeof alphaHeader + 4 * size_t(alphaHeader.biClrUsed);
                for (int r = 0; r < height; ++r) {
                    context.getAlphaScanLine(r, 0, width - 1, rows + size_t(r) * stride);
                    Tick(height + r);
                }
                m_alpha.push_back(Rotated(alpha.Detach(), m_nRotation));
            }

            // The page's blocks are already in the lists here. When hitError() returns zero the
            // loop ends without counting them, so the lists can hold one page more than the
            // returned count.
            if (context.hitError() == 0) break;
            if (m_bMultiPage && m_bReport && EscapeHeld()) ThrowQuorError(eErrUserAbort);
            counted = p + 1;
        }
        return counted;
    }

    SEpsImportOptions& m_oOptions;
    EpsPageList& m_pages;
    EpsPageList& m_alpha;
    int m_nPageLimit;
    bool m_bAllowDialogs;
    CStatusControl* m_pStatus;
    // Taken once in the constructor; true only with a status object that wants reports, so it also
    // guards each use of m_pStatus.
    bool m_bReport;
    VordaPSContext* m_pContext = nullptr;
    int32_t m_nRotation = 0;
    bool m_bMultiPage = false;
};

}  // namespace

CErrorAutoThrow RenderPostScriptPages(const char* path, SEpsImportOptions* options, EpsPageList& pages,
                                      EpsPageList& alpha, int pageLimit, int* pageCount, bool allowDialogs,
                                      CStatusControl* status) {
    // Only these pointers are checked. status may be null, which turns progress and cancelling
    // off.
    if (!path || !options || !pageCount) return eErrInvalidParameter;
    try {
        std::unique_ptr<VordaPSContext> context = CreateVordaPSContext(nullptr, path, 0, nullptr);
        if (!context) return eErrFileRead;
        RegisterPostScriptResources(context.get());
        CPageRenderer renderer(*options, pages, alpha, pageLimit, allowDialogs, status);
        const int counted = renderer.Run(*context, pageCount);
        *pageCount = counted;
        return CErrorAutoThrow();
    } catch (const CQException& e) {
        // An exception carrying eErrNone must not look like success, so it is reported as a read
        // error.
        return e.GetCode() != eErrNone ? e.GetCode() : eErrFileRead;
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    } catch (...) {
        return eErrFileRead;
    }
}

void RegisterPostScriptResources(VordaPSContext* context) {
    // Registers a null table with a count of 0. A null context is ignored.
    if (context) context->addEmbeddedFiles(kNoResources, kResourceCount);
}

CString GetProductRegistryPath() {
    CString path;
    // The path is relative to a root key and has no leading backslash, as RegOpenKeyExA expects.
    path.Format("Software\\%s\\%s\\%s", "Halvo", "Lumora Artdesk", "10");
    return path;
}

CErrorAutoThrow StorePostScriptErrorText(const char* text) {
    // Starts as the failure result and is cleared only after the value has been written, so each
    // early return reports failure.
    CErrorAutoThrow result(eErrInvalidParameter);
    if (!text) return result;
    // One slash is dropped, so "/undefined" is stored as "undefined".
    if (*text == '/') ++text;
    HKEY product = nullptr;
    // The product's key is opened but not created, while the subkey below is created when it does
    // not exist.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, GetProductRegistryPath().GetString(), 0, KEY_ALL_ACCESS, &product) !=
        ERROR_SUCCESS)
        return result;
    HKEY postScript = nullptr;
    if (RegCreateKeyExA(product, "PostScript", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &postScript, nullptr) == ERROR_SUCCESS) {
        // The length of a REG_SZ value includes its terminating zero, hence the + 1.
        if (RegSetValueExA(postScript, "Error", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                           static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS)
            result = CErrorAutoThrow();
        RegCloseKey(postScript);
    }
    RegCloseKey(product);
    return result;
}

// Entry i is grey level i, so a pixel's value is its brightness. The table must have room for 256
// entries.
void FillGreyPalette(RGBQUAD* table) {
    for (int i = 0; i < 256; ++i) {
        table[i].rgbBlue = table[i].rgbGreen = table[i].rgbRed = static_cast<BYTE>(i);
        table[i].rgbReserved = 0;
    }
}

// Fills the table only as far as the depth needs: 2 entries, 256, or none for colour, where its
// contents stay undefined. The largest colour page has rows of 98304 bytes, and 32767 of them make
// 3221127168 bytes, which still fits biSizeImage.
void BuildPageBitmapInfo(const SEpsImportOptions* options, BITMAPINFOHEADER* header, RGBQUAD* table) {
    const uint32_t bits = static_cast<uint32_t>(BitsOfKind(options->nColorKind));
    std::memset(header, 0, sizeof *header);
    header->biSize = sizeof *header;
    header->biWidth = options->nPixelWidth;
    header->biHeight = options->nPixelHeight;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(bits);
    header->biCompression = BI_RGB;
    // Sides are at most 32767: the product fits 32 bits.
    header->biSizeImage = static_cast<DWORD>(AlignedRowBytes(options->nPixelWidth, bits) *
                                             static_cast<uint64_t>(options->nPixelHeight > 0 ? options->nPixelHeight : 0));
    // DIB resolutions are per metre and one inch is 0.0254 metres, so 300 dots per inch become
    // 11811.
    const LONG perMetre = static_cast<LONG>(std::lround(options->dResolutionX / 0.0254));
    header->biXPelsPerMeter = perMetre;
    header->biYPelsPerMeter = static_cast<LONG>(std::lround(options->dResolutionY / 0.0254));
    if (bits == 1) {
        header->biClrUsed = header->biClrImportant = 2;
        table[0] = RGBQUAD{0, 0, 0, 0};
        table[1] = RGBQUAD{255, 255, 255, 0};
    } else if (bits == 8) {
        header->biClrUsed = header->biClrImportant = 256;
        FillGreyPalette(table);
    }
}

// Expects a finished page header and changes only depth, size and table counts, so the
// transparency keeps the page's sides and resolution.
void BuildAlphaBitmapInfo(BITMAPINFOHEADER* header, RGBQUAD* table) {
    header->biBitCount = 8;
    header->biSizeImage = static_cast<DWORD>(AlignedRowBytes(header->biWidth, 8) *
                                             static_cast<uint64_t>(header->biHeight > 0 ? header->biHeight : 0));
    header->biClrUsed = header->biClrImportant = 256;
    FillGreyPalette(table);
}

uint64_t EpsBlockBytes(const BITMAPINFOHEADER& header) {
    // In a DIB, biClrUsed 0 with 8 bits or fewer means a full table: 8 bytes for 1 bit, 1024 for 8
    // bits. A 100 by 100 colour page needs 40 + 0 + 30000 = 30040 bytes.
    const uint64_t table = header.biClrUsed ? uint64_t(header.biClrUsed) * 4
                           : header.biBitCount <= 8 ? uint64_t(4) << header.biBitCount
                                                    : 0;
    return sizeof header + table + header.biSizeImage;
}
