/*
 * Decodes a Scitex CT file into a 24-bit DIB and holds the number formats of its header. DecodeSCT
 * creates a coder whose DoDecode reads the headers, then the lines if an image is wanted, and
 * finally reports to the host. ReadHeaders fills the size and separation members that ReadLines
 * relies on and leaves the file at the first line. Three separations are copied by
 * CopySeparations, four go through a CCMYKConverter set up by AimConverter.
 */
#include "raster/sct/sctr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/pixels/CMYKConverter.h"
#include "framework/host/EntryGuard.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "raster/common/LegacyCodec.h"

namespace sct_format {

// Builds a 14-character field from the magnitude of the value, as a fraction with 8 digits and an
// exponent: 297 becomes "+.29700000E+03". Zero gives all-zero digits and exponent 0.
std::string FormatUnits(double value) {
    // The digits of the value rounded to 8 places, and where its point falls
    // counted from the first digit that is not 0.
    char fixed[400];
    // The buffer suffices for any finite double: up to 309 digits before the point, the point and
    // 8 places.
    const auto done = std::to_chars(fixed, fixed + sizeof fixed, std::fabs(value), std::chars_format::fixed, 8);
    std::string all;
    int integerDigits = 0;
    bool fraction = false;
    for (const char* p = fixed; p < done.ptr; ++p) {
        if (*p == '.') {
            fraction = true;
            continue;
        }
        all.push_back(*p);
        if (!fraction) ++integerDigits;
    }
    const size_t lead = all.find_first_not_of('0');
    std::string mantissa = "00000000";
    int exponent = 0;
    if (lead != std::string::npos) {
        const std::string digits = all.substr(lead);
        // For 297 the point falls 3 digits after the first significant one, which becomes the
        // exponent. For 0.05 it is -1: the exponent stays 0 and a zero goes in front of the
        // digits, giving "+.05000000E+00".
        const int point = integerDigits - static_cast<int>(lead);
        if (point >= 0) {
            mantissa = digits.substr(0, 8);
            exponent = point;
        } else {
            mantissa = std::string(static_cast<size_t>(-point), '0') + digits;
        }
        // Cuts or fills the digits to exactly 8, so the field keeps its width; surplus digits are
        // dropped, not rounded.
        mantissa.resize(8, '0');
    }
    std::string text = "+." + mantissa + "E+";
    char number[16];
    const auto end = std::to_chars(number, number + sizeof number, exponent);
    if (end.ptr - number < 2) text.push_back('0');
    text.append(number, end.ptr);
    return text;
}

// Gives a sign and 11 digits, zero-filled on the left: 1200 becomes "+00000001200". Negating in 64
// bits keeps the lowest int32_t value from overflowing.
std::string FormatPixels(int32_t value) {
    char digits[16];
    const auto done = std::to_chars(digits, digits + sizeof digits, value < 0 ? -int64_t(value) : int64_t(value));
    std::string text(value < 0 ? "-" : "+");
    text.append(11 - std::min<size_t>(11, static_cast<size_t>(done.ptr - digits)), '0');
    text.append(digits, done.ptr);
    return text;
}

namespace {
// The field without its leading blanks and '+', and whether it was negative.
std::string NumberText(const char* text, size_t length, bool* negative) {
    // Header fields need not end in a null, so the search for one stops at the field's length.
    std::string s(text, strnlen(text, length));
    size_t at = 0;
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    *negative = at < s.size() && s[at] == '-';
    // The sign is removed because from_chars accepts no leading '+'; callers put a minus back
    // through the flag.
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
    return s.substr(at);
}
}  // namespace

// Reads what FormatUnits writes: "+.29700000E+03" is parsed as "0.29700000E+03" and gives 297.
// Text without a number gives 0, which ReadHeaders refuses for the height.
double ParseUnits(const char* text, size_t length) {
    bool negative = false;
    std::string s = NumberText(text, length, &negative);
    // A bare point before the digits is what the header holds; from_chars wants a digit first.
    if (!s.empty() && s[0] == '.') s.insert(s.begin(), '0');
    double value = 0.0;
    const auto done = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (done.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

// Unreadable text gives 0, so ReadHeaders needs only its test for sizes of 0 or less to catch it.
int64_t ParsePixels(const char* text, size_t length) {
    bool negative = false;
    const std::string s = NumberText(text, length, &negative);
    int64_t value = 0;
    const auto done = std::from_chars(s.data(), s.data() + s.size(), value);
    if (done.ec != std::errc()) return 0;
    return negative ? -value : value;
}

}  // namespace sct_format

using namespace sct_format;

namespace {

bool EqualsNoCase(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

}  // namespace

// A line holds its separations one after another, each followed by `pad` bytes. With width 5 and
// pad 1 the step is 6, so green of pixel 2 is line[8] and goes to row[7]. The flag picks the
// direction, and the padding bytes are never touched.
void CSctFileCoder::CopySeparations(uint8_t* line, uint32_t pad, uint8_t* row, bool toRow) const {
    const uint32_t step = uint32_t(m_nWidth) + pad;
    for (int32_t x = 0; x < m_nWidth; ++x)
        for (uint32_t k = 0; k < 3; ++k) {
            // Separation k is red, green, blue; the row holds blue, green, red.
            uint8_t& sample = line[k * step + uint32_t(x)];
            uint8_t& pixel = row[3 * x + 2 - k];
            if (toRow) pixel = sample;
            else sample = pixel;
        }
}

// Points the converter at one line and one row, without copying: both buffers must outlive the
// Convert call, and each new row needs a new call. A separation the file lacks gets a null
// pointer, and a missing black also a step of 0.
void CSctFileCoder::AimConverter(CCMYKConverter& converter, uint8_t* line, uint32_t pad, uint8_t* row) const {
    uint8_t* inks[4];
    for (uint32_t k = 0; k < 4; ++k) inks[k] = k < m_wSeparations ? line + k * (uint32_t(m_nWidth) + pad) : nullptr;
    converter.m_bInvert = true;
    converter.m_nPixels = uint32_t(m_nWidth);
    converter.m_pC = inks[0], converter.m_pM = inks[1], converter.m_pY = inks[2], converter.m_pK = inks[3];
    converter.m_nStepC = converter.m_nStepM = converter.m_nStepY = 1;
    converter.m_nStepK = inks[3] ? 1 : 0;
    converter.m_pR = row + 2, converter.m_pG = row + 1, converter.m_pB = row;
    converter.m_nStepR = converter.m_nStepG = converter.m_nStepB = 3;
}

CErrorAutoThrow CSctFileCoder::DoDecode() {
    return Guarded(eErrFileRead, [&] {
        Require(CheckDecodeMode());
        ReadHeaders();
        // The lines are read before anything is reported, so a file that fails in them sends the
        // host no attributes.
        if (m_bWantImage) ReadLines();
        tSFILECALLBACKS* host = m_pRequest->pCallbacks;
        SGraphicAttributes attributes;
        attributes.nHeight = m_nHeight;
        attributes.nWidth = m_nWidth;
        // With unit byte 0 the quotient is scaled by ten to match unit 2: 2970 lines over a height
        // of 297 give 10, reported as 100. Otherwise it goes out unchanged with unit 1.
        attributes.dResolution = m_bUnits == 0 ? m_dResolution * 10.0 : m_dResolution;
        attributes.nResolutionUnit = m_bUnits == 0 ? 2 : 1;
        attributes.wBitCount = 24;
        // This describes the file, not the DIB: four separations are 32 stored bits, although the
        // image delivered has 24.
        attributes.wStoredBitCount = static_cast<uint16_t>(8 * m_wSeparations);
        attributes.wPlanes = 1;
        attributes.wStoredPlanes = m_wSeparations;
        attributes.nColors = 16777216;
        attributes.dwImageSize = legacy::DibStride(m_nWidth, 24) * uint32_t(m_nHeight);
        attributes.dwFileSize = m_dwFileSize;
        attributes.nLayerCount = 1;
        CallHost(host, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
        SEncodeParms parms;
        parms.nColorModel = m_nColorModel;
        CallHost(host, &tSFILECALLBACKS::lpfnPutEncodeParms, &parms);
        Require(PutDibToHost());
    });
}

void CSctFileCoder::ReadHeaders() {
    char text[kHeaderTextSize];
    Require(ReadBytes(kHeaderTextSize, text, nullptr));
    const size_t length = strnlen(text, sizeof text);
    // The text must have a null inside its block and end in "CT", in either case, with at least
    // one character before it.
    if (length == sizeof text || length < 3 || !EqualsNoCase(text[length - 2], 'C') || !EqualsNoCase(text[length - 1], 'T'))
        ThrowQuorError(eErrSctBadHeader);

    uint8_t p[kParameterSize];
    Require(ReadBytes(kParameterSize, p, nullptr));
    m_bUnits = p[0];
    m_wSeparations = p[1];
    m_wSeparationMask = LoadBE16(p + 2);
    if (m_bUnits > 1 || (m_wSeparations != 3 && m_wSeparations != 4)) ThrowQuorError(eErrSctBadHeader);
    m_nColorModel = m_wSeparations == 3 ? 3 : 2;
    // One bit is required for each separation, the lowest three or four; further bits in the mask
    // are tolerated.
    const uint16_t needed = m_wSeparations == 3 ? 0x7 : 0xF;
    if ((m_wSeparationMask & needed) != needed) ThrowQuorError(eErrSctBadHeader);
    // The height field comes first in the block, at 32, and the width follows at 44; swapping the
    // offsets would transpose the image size.
    const int64_t width = ParsePixels(reinterpret_cast<const char*>(p + 44), 12);
    const int64_t height = ParsePixels(reinterpret_cast<const char*>(p + 32), 12);
    if (width <= 0 || height <= 0) ThrowQuorError(eErrSctBadHeader);
    // The same side limit as the other codecs: the arithmetic below stays far from overflow.
    if (width > kMaxShortSide || height > kMaxShortSide) ThrowQuorError(eErrImageTooLarge);
    m_nWidth = static_cast<int32_t>(width);
    m_nHeight = static_cast<int32_t>(height);
    m_dHeightUnits = ParseUnits(reinterpret_cast<const char*>(p + 4), 14);
    m_dWidthUnits = ParseUnits(reinterpret_cast<const char*>(p + 18), 14);
    // A size of no units would make the resolution infinite.
    if (!(m_dHeightUnits > 0.0) || !std::isfinite(m_dHeightUnits)) ThrowQuorError(eErrSctBadHeader);
    m_bScanDirection = p[56];
    // Resolution is lines per unit of height; the width in units is stored but does not enter into
    // it.
    m_dResolution = m_nHeight / m_dHeightUnits;
    // Skips the rest of the header area, so that the next read starts at kDataOffset, where
    // ReadLines expects the first line.
    Require(SkipBytes(int32_t(kDataOffset - kHeaderTextSize - kParameterSize)));
}

void CSctFileCoder::ReadLines() {
    const uint64_t unpadded = uint64_t(m_wSeparations) * m_nWidth * m_nHeight;
    // Separations of odd width are taken as padded to an even length unless the file size matches
    // unpadded data exactly. With width 5, 4 separations and 10 lines, 200 bytes after kDataOffset
    // mean no padding; any other size is read as 6 bytes per separation, 240 in all.
    const uint32_t pad = (m_nWidth % 2 == 1 && m_dwFileSize != kDataOffset + unpadded) ? 1 : 0;
    const uint32_t line = (uint32_t(m_nWidth) + pad) * m_wSeparations;
    // Every line is read whole: a file too short for them is refused before the image is built.
    if (uint64_t(kDataOffset) + uint64_t(line) * m_nHeight > m_dwFileSize) ThrowQuorError(eErrFileRead);

    QmmHandle dib;
    Require(CreateDib(m_nWidth, m_nHeight, 24, dib));
    CLockedBlock pixels = CLockedBlock::Lock(dib);
    std::vector<uint8_t> buffer(line);
    CCMYKConverter converter;
    // The converter is attached once for the whole image and only for four separations; the Detach
    // after the loop tests the same condition and must stay paired with it.
    if (m_wSeparations == 4) Require(converter.Attach(eCMYKToRGB, true));
    const uint32_t stride = legacy::DibStride(m_nWidth, 24);
    uint8_t* rows = pixels.Data() + sizeof(BITMAPINFOHEADER);
    for (int32_t y = 0; y < m_nHeight; ++y) {
        Require(ReadBytes(line, buffer.data(), nullptr));
        // The first line of the file is the top of the picture, which a bottom-up DIB stores last.
        uint8_t* row = rows + uint64_t(m_nHeight - 1 - y) * stride;
        if (m_wSeparations == 3) {
            CopySeparations(buffer.data(), pad, row, true);
        } else {
            AimConverter(converter, buffer.data(), pad, row);
            Require(converter.Convert());
        }
    }
    if (m_wSeparations == 4) converter.Detach();
    // The lock is given up before the handle moves to m_dib. An error in the loop throws before
    // this point, so m_dib never receives a half-filled image.
    pixels.Reset();
    m_dib = std::move(dib);
}

// Each request gets its own coder, so no header values or DIB carry over from one file to the
// next.
CErrorAutoThrow DecodeSCT(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileRead, [&] {
        CSctFileCoder coder;
        return coder.Decode(request);
    });
}
