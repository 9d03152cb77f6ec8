#include "tools/kff/KffCodecs.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework/FormatDescriptions.h"
#include "raster/bmp/bmpr.h"
#include "raster/bmp/bmpw.h"
#include "raster/png/pngr.h"
#include "raster/png/pngw.h"
#include "raster/cut/cutr.h"
#include "raster/cut/cutw.h"
#include "raster/iff/iffr.h"
#include "raster/img/imgr.h"
#include "raster/img/imgw.h"
#include "raster/mac/macr.h"
#include "raster/mac/macw.h"
#include "raster/msp/mspr.h"
#include "raster/pic/picr.h"
#include "raster/pic/picw.h"
#include "raster/sct/sctr.h"
#include "raster/msp/mspw.h"

namespace kff {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::vector<std::string> Split(const std::string& list, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(separator, start), list.size());
        if (end > start) parts.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

const std::vector<SCodec>& Codecs() {
    static const std::vector<SCodec> codecs = {
        {eFormatBMP, "bmp;rle;dib", &DecodeBMP, &EncodeBMP},
        {eFormatPNG, "png", &DecodePNG, &EncodePNG},
        {eFormatCUT, "cut", &DecodeCUT, &EncodeCUT},
        {eFormatIFF, "iff;lbm;ilbm", &DecodeIFF, nullptr},
        {eFormatIMG, "img", &DecodeIMG, &EncodeIMG},
        {eFormatMAC, "mac;pntg", &DecodeMAC, &EncodeMAC},
        {eFormatMSP, "msp", &DecodeMSP, &EncodeMSP},
        {eFormatPIC, "pic", &DecodePIC, &EncodePIC},
        {eFormatSCT, "sct;ct", &DecodeSCT, &EncodeSCT},
    };
    return codecs;
}

const SCodec* FindCodec(EQuorFileFormats format) {
    for (const SCodec& codec : Codecs())
        if (codec.eFormat == format) return &codec;
    return nullptr;
}

const SCodec* FindCodecByPath(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
    const std::string extension = Lower(path.substr(dot + 1));
    for (const SCodec& codec : Codecs())
        for (const std::string& e : Split(codec.pszExtensions, ';'))
            if (e == extension) return &codec;
    return nullptr;
}

const SCodec* FindCodecByName(const std::string& name) {
    const std::string wanted = Lower(name);
    char* end = nullptr;
    const long number = std::strtol(name.c_str(), &end, 10);
    for (const SCodec& codec : Codecs()) {
        if (!name.empty() && *end == '\0' && number == codec.eFormat) return &codec;
        if (Lower(FormatName(codec.eFormat)) == wanted) return &codec;
        for (const std::string& e : Split(codec.pszExtensions, ';'))
            if (e == wanted) return &codec;
    }
    return nullptr;
}

std::string FormatName(EQuorFileFormats format) {
    char buffer[256];
    if (LoadQFFFileIDString(format, buffer, sizeof buffer)) return buffer;
    return "format " + std::to_string(static_cast<int>(format));
}

std::vector<std::string> FormatExtensions(EQuorFileFormats format) {
    char buffer[512];
    std::vector<std::string> extensions;
    if (!LoadQFFFilterString(format, buffer, sizeof buffer)) return extensions;
    const char* bar = std::strchr(buffer, '|');
    if (!bar) return extensions;
    for (std::string pattern : Split(bar + 1, ';')) {
        if (pattern.rfind("*.", 0) == 0) pattern.erase(0, 2);
        if (!pattern.empty() && pattern != "*") extensions.push_back(Lower(pattern));
    }
    return extensions;
}

}  // namespace kff
