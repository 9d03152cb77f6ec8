// Every record shared with the host, or stored with a fixed layout, has on a
// 32-bit target exactly the size and field offsets the host shares. Built
// with `g++ -m32 -fsyntax-only`; on 64-bit builds it only has to compile.
// One file per area of the library: tests/layout/<area>.cpp.
#include <cstddef>

#include "framework/pixels/CMYKConverter.h"
#include "framework/host/FileRequest.h"
#include "framework/identify/FormatDescriptions.h"
#include "platform/progress/StatusControl.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

#define KFF_OFFSET(type, field, value) static_assert(offsetof(type, field) == (value), #type "." #field)
#define KFF_SIZE(type, value) static_assert(sizeof(type) == (value), "sizeof " #type)

// Windows base records are the same on both targets.
KFF_SIZE(RECT, 16);
KFF_SIZE(POINT, 8);
KFF_SIZE(RGBQUAD, 4);
KFF_SIZE(RGBTRIPLE, 3);
KFF_SIZE(BITMAPINFOHEADER, 40);
KFF_OFFSET(BITMAPINFOHEADER, biBitCount, 14);
KFF_OFFSET(BITMAPINFOHEADER, biClrUsed, 32);
KFF_SIZE(SRasterSize, 16);
KFF_SIZE(SDecodeReport, 60);
KFF_OFFSET(SDecodeReport, dwOptionA, 24);
KFF_OFFSET(SDecodeReport, dwOptionB, 28);
KFF_OFFSET(SDecodeReport, nWarningMode, 32);
KFF_OFFSET(SDecodeReport, nWarnings, 36);
KFF_OFFSET(SDecodeReport, dwWarnings, 40);

KFF_SIZE(SFormatDesc, 212);
KFF_OFFSET(SFormatDesc, bWantName, 4);
KFF_OFFSET(SFormatDesc, bNameValid, 7);
KFF_OFFSET(SFormatDesc, szName, 8);
KFF_OFFSET(SFormatDesc, bCompressionValid, 108);
KFF_OFFSET(SFormatDesc, szCompression, 109);
KFF_OFFSET(SFormatDesc, bVersionValid, 159);
KFF_OFFSET(SFormatDesc, szVersion, 160);

#if __SIZEOF_POINTER__ == 4

KFF_SIZE(BITMAP, 24);

KFF_SIZE(CStatusControl, 84);
KFF_OFFSET(CStatusControl, m_dwHost1, 0);
KFF_OFFSET(CStatusControl, m_dwHost2, 4);
KFF_OFFSET(CStatusControl, m_bHostFlagA, 8);
KFF_OFFSET(CStatusControl, m_bHostFlagB, 9);
KFF_OFFSET(CStatusControl, m_bHostFlagC, 10);
KFF_OFFSET(CStatusControl, m_bIgnoreCancel, 11);
KFF_OFFSET(CStatusControl, m_bReport, 12);
KFF_OFFSET(CStatusControl, m_bHostFlagD, 13);
KFF_OFFSET(CStatusControl, m_wUnused, 14);
KFF_OFFSET(CStatusControl, m_pParent, 16);
KFF_OFFSET(CStatusControl, m_pChild, 20);
KFF_OFFSET(CStatusControl, m_dLastReport, 24);
KFF_OFFSET(CStatusControl, m_dStepSize, 32);
KFF_OFFSET(CStatusControl, m_nPosition, 40);
KFF_OFFSET(CStatusControl, m_nRange, 44);
KFF_OFFSET(CStatusControl, m_nStep, 48);
KFF_OFFSET(CStatusControl, m_nValue, 52);
KFF_OFFSET(CStatusControl, m_nTotal, 56);
KFF_OFFSET(CStatusControl, m_nStepBase, 60);
KFF_OFFSET(CStatusControl, m_nStepCount, 64);
KFF_OFFSET(CStatusControl, m_dwHost3, 68);
KFF_OFFSET(CStatusControl, m_pfnProgress, 72);
KFF_OFFSET(CStatusControl, m_pfnQueryCancel, 76);
KFF_OFFSET(CStatusControl, m_dwHost4, 80);

KFF_SIZE(CLockAccessorEx, 20);

KFF_SIZE(tSFILEREQUEST, 1784);
KFF_OFFSET(tSFILEREQUEST, hWndParent, 4);
KFF_OFFSET(tSFILEREQUEST, hResourceModule, 8);
KFF_OFFSET(tSFILEREQUEST, Status, 16);
KFF_OFFSET(tSFILEREQUEST, szFileName, 172);
KFF_OFFSET(tSFILEREQUEST, szDestFileName, 685);
KFF_OFFSET(tSFILEREQUEST, szResourceFolder, 1198);
KFF_OFFSET(tSFILEREQUEST, nSourceMode, 1712);
KFF_OFFSET(tSFILEREQUEST, pFile, 1720);
KFF_OFFSET(tSFILEREQUEST, pCallbacks, 1724);
KFF_OFFSET(tSFILEREQUEST, bFlagLayers, 1779);
// The request's reporting flag is its byte 28.
static_assert(offsetof(tSFILEREQUEST, Status) + offsetof(CStatusControl, m_bReport) == 28);

KFF_SIZE(tSFILECALLBACKS, 348);
KFF_OFFSET(tSFILECALLBACKS, dwSize, 0);
KFF_OFFSET(tSFILECALLBACKS, Context, 4);
// Every entry sits at the host's offset written beside it in the entry list;
// two entries swapped in the list fail here.
#define KFF_ENTRY_OFFSET(ret, name, params, args, offset) KFF_OFFSET(tSFILECALLBACKS, name, offset);
KFF_CALLBACK_ENTRIES(KFF_ENTRY_OFFSET)
#undef KFF_ENTRY_OFFSET
// The host's offsets are 4 bytes apart from 20, one for each of the entries.
#define KFF_ENTRY_COUNT(ret, name, params, args, offset) +1
static_assert(0 KFF_CALLBACK_ENTRIES(KFF_ENTRY_COUNT) == kCallbackEntryCount);
#undef KFF_ENTRY_COUNT
static_assert(20 + 4 * kCallbackEntryCount == sizeof(tSFILECALLBACKS));

KFF_SIZE(SPaletteData, 12);
KFF_OFFSET(SPaletteData, hPalette, 4);
KFF_OFFSET(SPaletteData, nEntries, 8);

KFF_SIZE(SCMYKBlock, 100);
KFF_OFFSET(SCMYKBlock, dwSize, 0);
KFF_OFFSET(SCMYKBlock, pR, 4);
KFF_OFFSET(SCMYKBlock, pG, 8);
KFF_OFFSET(SCMYKBlock, pB, 12);
KFF_OFFSET(SCMYKBlock, pC, 16);
KFF_OFFSET(SCMYKBlock, pM, 20);
KFF_OFFSET(SCMYKBlock, pY, 24);
KFF_OFFSET(SCMYKBlock, pK, 28);
KFF_OFFSET(SCMYKBlock, dwStepR, 32);
KFF_OFFSET(SCMYKBlock, dwStepG, 36);
KFF_OFFSET(SCMYKBlock, dwStepB, 40);
KFF_OFFSET(SCMYKBlock, dwStepC, 44);
KFF_OFFSET(SCMYKBlock, dwStepM, 48);
KFF_OFFSET(SCMYKBlock, dwStepY, 52);
KFF_OFFSET(SCMYKBlock, dwStepK, 56);
KFF_OFFSET(SCMYKBlock, dwInvert, 60);
KFF_OFFSET(SCMYKBlock, byModule, 64);

#endif
