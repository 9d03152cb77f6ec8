// The PostScript render driver: one interpreter context over a document,
// its pages pulled row by row into packed DIBs (and, when asked, 8-bit
// transparency DIBs), turned by page 1's rotation; the document's password,
// the multi-page question, progress and cancel; and the interpreter's last
// error text kept in the registry when nothing could be rendered.
#pragma once

#include <vector>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/mfc/CString.h"
#include "platform/postscript/VordaPS.h"
#include "platform/progress/StatusControl.h"
#include "platform/windows/WinTypes.h"
#include "vector/eps/epsdlg.h"

using EpsPageList = std::vector<QmmHandle>;

// Every interpreter buffer the driver asks for.
constexpr long kPostScriptBufferBytes = 104857600;
// The largest side of a rendered page.
constexpr int32_t kMaxEpsPageSide = 32767;
// The multi-page question's text (one insert: the page count) and its heading.
constexpr UINT IDS_EPS_MULTIPAGE_TEXT = 9040;
constexpr UINT IDS_EPS_MULTIPAGE_HEADING = 9041;
constexpr int kEpsMultiPageWarning = 10;
// Said once a request when the interpreter is a beta version.
constexpr UINT IDS_EPS_BETA_INTERPRETER = 9042;

// Renders up to `pageLimit` pages of the document at `path` with `options`,
// appending each page's block to `pages` (and its transparency to `alpha`).
// `pageCount` gets the pages rendered on success, 0 with error 343; it is
// left as it was otherwise. Dialogs (the password) only when `allowDialogs`.
CErrorAutoThrow RenderPostScriptPages(const char* path, SEpsImportOptions* options, EpsPageList& pages,
                                      EpsPageList& alpha, int pageLimit, int* pageCount, bool allowDialogs,
                                      CStatusControl* status);

// Hands the interpreter the resource files the library holds for it
// (Ghostscript brings its own: the table is empty).
void RegisterPostScriptResources(VordaPSContext* context);
// Keeps the interpreter's error text (without a leading "/") as the value
// "Error" of the product's key's subkey "PostScript"; nothing without a text
// or when the product's key does not exist. 0 when it was written, else 101.
CErrorAutoThrow StorePostScriptErrorText(const char* text);
// "Software\Halvo\Lumora Artdesk\10".
CString GetProductRegistryPath();

// The header and colour table of a page block for the options' size and colour kind.
void BuildPageBitmapInfo(const SEpsImportOptions* options, BITMAPINFOHEADER* header, RGBQUAD* table);
// The page header made into its transparency's: 8 bits, the grey table.
void BuildAlphaBitmapInfo(BITMAPINFOHEADER* header, RGBQUAD* table);
void FillGreyPalette(RGBQUAD* table);
// Bytes of the block a header and its table need.
uint64_t EpsBlockBytes(const BITMAPINFOHEADER& header);
