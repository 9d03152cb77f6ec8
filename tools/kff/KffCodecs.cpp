/*
 * Builds the table of codecs and finds the row for a format value, an extension or a name. The
 * library's own rows come first; the kit then adds rows for formats they do not cover. Extensions
 * and most names come from the format descriptions through Filter, so lookups by extension depend
 * on those texts being loadable, except for rows that carry their own. Lookups return pointers
 * into the list they were given, which must outlive them and stay unchanged.
 */
#include "tools/kff/KffCodecs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework/identify/FormatDescriptions.h"
#include "framework/host/ChannelRecords.h"
#include "framework/host/FormatRecords.h"
#include "framework/host/ImageRecords.h"
#include "pixel/RowIterator.h"
#include "imagegear/ImageGearCodec.h"
#include "imagegear/ImageGearFormat.h"
#include "interchange/psd/PsdCodec.h"
#include "native/LmdCodec.h"
#include "raster/bmp/BmpCodec.h"
#include "raster/cisrle/CisRleCodec.h"
#include "raster/cut/CutCodec.h"
#include "raster/iff/IffCodec.h"
#include "raster/img/ImgCodec.h"
#include "raster/kdc/KdcCodec.h"
#include "raster/mac/MacCodec.h"
#include "raster/msp/MspCodec.h"
#include "raster/pcd/PcdCodec.h"
#include "raster/pic/PicCodec.h"
#include "raster/pict/PictCodec.h"
#include "raster/png/PngCodec.h"
#include "raster/raw/RawCodec.h"
#include "raster/sct/SctCodec.h"
#include "raster/sel/SelCodec.h"
#include "vector/cgm/CgmCodec.h"
#include "vector/eps/EpsCodec.h"
#include "vector/lpic/LpicCodec.h"
#include "vector/metafile/MetafileCodec.h"
#include "vector/wpg/WpgCodec.h"

namespace kff {
namespace {

// The text id a format record holds for a text it does not set.
constexpr uint32_t kNoText = 8984;

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Split(const std::string& list, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        // The last part has no separator after it, so npos is clamped to the list's size; start
        // then passes the size and ends the loop. Empty parts are dropped: "a;;b" gives a and b.
        const size_t end = std::min(list.find(separator, start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The format's filter, "name (*.ext)|*.ext", or "" when it has none.
std::string Filter(EQuorFileFormats format) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    if (!record || record->nFilterId == kNoText) return "";
    char buffer[512];
    if (!LoadQFFFilterString(format, buffer, sizeof buffer)) return "";
    // A text without a bar counts as no filter, so a result that is not empty can be split at its
    // bar.
    return std::strchr(buffer, '|') ? buffer : "";
}

bool HasExtension(EQuorFileFormats format, const std::string& extension) {
    const std::vector<std::string> extensions = FormatExtensions(format);
    // The comparison is exact and FormatExtensions gives lower case, so the caller must pass lower
    // case.
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
}

// An ".rle" file is a CompuServe picture or a BMP with RLE code.
CErrorAutoThrow DecodeRleFile(tSFILEREQUEST* request) {
    unsigned char type = 0;
    const CErrorAutoThrow picked = PickRLEType(request, &type);
    // A failed pick is returned as it is, before either decoder touches the request.
    if (picked != eErrNone) return picked;
    return type == 10 ? DecodeCISRLE(request) : DecodeBMP(request);
}

// A selection-mask file has a flat entry point only: the mask it gives is
// served to the host as a request's decoder serves an image (its size, the
// mask as grey rows, and the selection's rectangle).
CErrorAutoThrow DecodeSelectionMask(tSFILEREQUEST* request) {
    if (!request || !request->pCallbacks) return eErrInvalidParameter;
    CRect rect;
    CRowIterator mask;
    CErrorAutoThrow err = DecodeSEL(request->szFileName, &rect, mask);
    if (err.IsError()) return err;
    tSFILECALLBACKS* table = request->pCallbacks;
    SGraphicAttributes attributes;
    attributes.nWidth = mask.GetWidth();
    attributes.nHeight = mask.GetHeight();
    attributes.wBitCount = attributes.wStoredBitCount = static_cast<uint16_t>(mask.GetBitsPerPixel());
    attributes.wPlanes = attributes.wStoredPlanes = 1;
    attributes.bGreyscale = 1;
    // The number of values a pixel can take: 2 for 1 bit, 256 for 8. The cap at 24 keeps the shift
    // within 32 bits for deeper pixels.
    attributes.nColors = 1u << std::min(attributes.wBitCount, uint16_t(24));
    attributes.nLayerCount = 1;
    // The host gets the attributes before any rows, so it knows the size first. A host that
    // declines the image skips the rows but is still offered the selection below.
    err = TryCallHostOptional(table, &tSFILECALLBACKS::lpfnPutGraphicAttributes, &attributes);
    if (!err.IsError() && AskHost(table, &tSFILECALLBACKS::lpfnWantImage))
        err = TryCallHost(table, &tSFILECALLBACKS::lpfnPutImageRows, &mask);
    if (err.IsError()) return err;
    SSelectionData selection;
    selection.rcSelection = rect;
    err = selection.itSelection.ShareStorage(mask);
    return err.IsError() ? err : TryCallHostOptional(table, &tSFILECALLBACKS::lpfnPutSelection, &selection);
}

// The formats of the kit's map that the kit serves and no codec of the list
// reads or writes already, in the map's order: they go through the kit's
// entry points, read and written as far as the kit does either.
void AddKitCodecs(CodecList& codecs) {
    // Without a running kit no rows are added. BuiltInCodecs keeps its first result, so the kit
    // must exist before that first call.
    if (!CImageGearCodec::InstanceExists()) return;
    for (const SImageGearFormatPair& row : g_aImageGearFormatMap) {
        const EQuorFileFormats format = row.nFormat;
        // FindCodec sees the rows added so far, so a format repeated in the map gets one row. A
        // row with one direction counts as well: WPG, which is only written here, does not gain a
        // reader from the kit.
        if (format == eFormatNone || FindCodec(codecs, format)) continue;
        CImageGearFormat kit;
        kit.FileFormatToImageGear(format);
        bool read = false, write = false;
        if (!kit.IsAvailable() || CImageGearCodec::Instance()->GetFormatSupport(format, read, write).IsError())
            continue;
        // A direction the kit does not serve stays null, and a format with neither gets no row.
        if (read || write)
            codecs.push_back({format, read ? &DecodeImageGear : nullptr, write ? &EncodeImageGear : nullptr});
    }
}

}  // namespace

// Order matters where rows share an extension or a name, since the searches take the first match.
// Rows with eFormatNone must carry their own name and extension, because FindCodec never returns
// them. EPS, PostScript and PDF share one reader but need a row each, as such a row holds a single
// extension.
CodecList OwnCodecs() {
    // A device-independent bitmap file is a BMP file under another extension.
    return {
        {eFormatBMP, &DecodeBMP, &EncodeBMP},
        {eFormatDIB, &DecodeBMP, &EncodeBMP},
        {eFormatPNG, &DecodePNG, &EncodePNG},
        {eFormatLMD, &DecodeLMD, &EncodeLMD},
        {eFormatPICT, &DecodePICT, nullptr},
        {eFormatRLE, &DecodeRleFile, &EncodeCISRLE},
        {eFormatRAW, &DecodeRAW, &EncodeRAW},
        {eFormatCUT, &DecodeCUT, &EncodeCUT},
        {eFormatIFF, &DecodeIFF, nullptr},
        {eFormatIMG, &DecodeIMG, &EncodeIMG},
        {eFormatMAC, &DecodeMAC, &EncodeMAC},
        {eFormatMSP, &DecodeMSP, &EncodeMSP},
        {eFormatPIC, &DecodePIC, &EncodePIC},
        {eFormatSCT, &DecodeSCT, &EncodeSCT},
        {eFormatPSD, &DecodePSD, &EncodePSD},
        {eFormatPCD, &DecodePCD, nullptr},
        {eFormatWPG, nullptr, &EncodeWPG},
        {eFormatCGM, &DecodeCGM, nullptr},
        {eFormatLPIC, &DecodeLPIC, nullptr},
        {eFormatWMF, nullptr, &EncodeWMF},
        {eFormatNone, &DecodeKDC, nullptr, "Kodak DC120 camera picture", "kdc"},
        {eFormatNone, &DecodeSelectionMask, nullptr, "Selection mask", kSelectionMaskExtension},
        {eFormatNone, &DecodeEPS, &EncodeEPS, "Encapsulated PostScript", "eps"},
        {eFormatNone, &DecodeEPS, nullptr, "PostScript", "ps"},
        {eFormatNone, &DecodeEPS, nullptr, "Portable Document Format", "pdf"},
        {eFormatNone, nullptr, &EncodeEMF, "Enhanced Metafile", "emf"},
    };
}

bool DrawsShapes(const SCodec* codec) {
    // The entry points are compared, not the format values, because the enhanced metafile's row
    // has none.
    return codec && (codec->pfnEncode == &EncodeWMF || codec->pfnEncode == &EncodeEMF);
}

const CodecList& BuiltInCodecs() {
    // Built once, on the first call, and never changed afterwards, so pointers to its rows stay
    // valid until the program ends.
    static const CodecList codecs = [] {
        CodecList list = OwnCodecs();
        AddKitCodecs(list);
        return list;
    }();
    return codecs;
}

const SCodec* FindCodec(const CodecList& codecs, EQuorFileFormats format) {
    // Identification names a CompuServe picture by its own value; it is read as the RLE file type.
    if (format == eFormatCISRLE) format = eFormatRLE;
    // Several rows hold eFormatNone, so the value cannot tell which one is meant.
    if (format == eFormatNone) return nullptr;
    for (const SCodec& codec : codecs)
        if (codec.eFormat == format) return &codec;
    return nullptr;
}

const SCodec* FindCodecByExtension(const CodecList& codecs, const std::string& extension) {
    const std::string wanted = Lower(extension);
    if (wanted.empty()) return nullptr;
    // The format an extension names first wins over one that lists it beside its
    // own: ".rle" is a CompuServe picture, though BMP files may carry the name too.
    for (const SCodec& codec : codecs) {
        const std::vector<std::string> extensions =
            codec.pszExtension ? std::vector<std::string>{codec.pszExtension} : FormatExtensions(codec.eFormat);
        if (!extensions.empty() && extensions.front() == wanted) return &codec;
    }
    // Rows with their own extension are skipped here: the first pass has already compared the only
    // one they have.
    for (const SCodec& codec : codecs)
        if (!codec.pszExtension && HasExtension(codec.eFormat, wanted)) return &codec;
    return nullptr;
}

const SCodec* FindCodecByName(const CodecList& codecs, const std::string& name) {
    const std::string wanted = Lower(name);
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 10);
    for (const SCodec& codec : codecs) {
        // The whole name must be a number: "3" matches format 3, "3x" does not. The check for an
        // empty name is needed because strtol leaves end at the terminator there too, with the
        // value 0.
        if (!name.empty() && *end == '\0' && codec.eFormat != eFormatNone && number == codec.eFormat) return &codec;
        if (Lower(CodecName(codec)) == wanted) return &codec;
    }
    // Extensions come last, so a format's number or full name in any row wins over an extension
    // spelled the same.
    return FindCodecByExtension(codecs, name);
}

std::string PathExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot <= start) return "";
    return path.substr(dot + 1);
}

EToolResource ToolResourceOfPath(const std::string& path) {
    const std::string extension = Lower(PathExtension(path));
    if (extension == "grd") return EToolResource::eGradients;
    if (extension == "abr") return EToolResource::eBrushes;
    return EToolResource::eNone;
}

std::string FormatName(EQuorFileFormats format) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    char buffer[256];
    if (record && record->nFileIdId != kNoText && LoadQFFFileIDString(format, buffer, sizeof buffer)) return buffer;
    const std::string filter = Filter(format);
    const size_t open = filter.find(" (");
    // The name is what stands before " (": "Windows Bitmap (*.bmp)|*.bmp" gives "Windows Bitmap".
    // A filter that starts with " (" has no name and falls through to the number.
    if (open != std::string::npos && open > 0) return filter.substr(0, open);
    return "format " + std::to_string(static_cast<int>(format));
}

std::string CodecName(const SCodec& codec) { return codec.pszName ? codec.pszName : FormatName(codec.eFormat); }

std::vector<std::string> FormatExtensions(EQuorFileFormats format) {
    std::vector<std::string> extensions;
    const std::string filter = Filter(format);
    const size_t bar = filter.find('|');
    if (bar == std::string::npos) return extensions;
    // Only the part after the bar holds the patterns: "*.BMP;*.rle" gives bmp and rle. "*.*" is
    // cut to "*" and dropped, so a format that matches all files ends up with no extensions, which
    // is what HasFileExtensions reports.
    for (std::string pattern : Split(filter.substr(bar + 1), ';')) {
        if (pattern.rfind("*.", 0) == 0) pattern.erase(0, 2);
        if (!pattern.empty() && pattern != "*") extensions.push_back(Lower(pattern));
    }
    return extensions;
}

bool HasFileExtensions(EQuorFileFormats format) { return !FormatExtensions(format).empty(); }

}  // namespace kff
