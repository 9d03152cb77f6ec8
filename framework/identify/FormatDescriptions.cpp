#include "framework/identify/FormatDescriptions.h"

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "framework/host/FormatRecords.h"
#include "framework/host/ImageRecords.h"

#include "platform/mfc/AfxModule.h"
#include "platform/resources/ResourceModule.h"

namespace {
#include "framework/host/FormatRecords.inc"
}  // namespace

const SQFFFormatRecord* FindFormatRecord(EQuorFileFormats format) {
    for (const auto& record : kFormatRecords)
        if (record.nFormat == format) return &record;
    return nullptr;
}

char* LoadQFFResourceString(UINT id, char* buffer, int max) {
    if (!buffer || max < 1) return nullptr;
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return LoadStringA(AfxGetResourceHandle(), id, buffer, max) > 0 ? buffer : nullptr;
}

char* LoadQFFString(unsigned int index, char* buffer, int max) {
    if (index < 1 || index > sizeof kQFFStringIds / sizeof kQFFStringIds[0]) return nullptr;
    return LoadQFFResourceString(kQFFStringIds[index - 1], buffer, max);
}

char* LoadQFFFilterString(EQuorFileFormats format, char* buffer, int max) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    return record ? LoadQFFResourceString(record->nFilterId, buffer, max) : nullptr;
}

char* LoadQFFFileIDString(EQuorFileFormats format, char* buffer, int max) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    return record ? LoadQFFResourceString(record->nFileIdId, buffer, max) : nullptr;
}

CErrorAutoThrow GetQFFFormatData(EQuorFileFormats format, unsigned short* count, unsigned short* defaultSubtype) {
    const SQFFFormatRecord* record = FindFormatRecord(format);
    if (!record) return eErrInvalidParameter;
    if (count) *count = record->nSubtypes;
    if (defaultSubtype) *defaultSubtype = record->nDefaultSubtype;
    return CErrorAutoThrow();
}

namespace {

// One text of a description: pieces joined directly, each a text id of the
// catalogue or a literal.
struct SPiece {
    UINT id;  // 0: the literal
    std::string literal;
};
using STextPlan = std::vector<SPiece>;

STextPlan Id(UINT id) { return {{id, {}}}; }
STextPlan Text(std::string s) { return {{0, std::move(s)}}; }
STextPlan Join(STextPlan a, const STextPlan& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr UINT kUnknownText = 8983;
constexpr UINT kNoneText = 8984;

// Compression id by value from a short table; anything else is the unknown text.
UINT Pick(int32_t value, std::initializer_list<std::pair<int32_t, UINT>> table) {
    for (const auto& [v, id] : table)
        if (v == value) return id;
    return kUnknownText;
}
UINT RuleA(int32_t compression) { return Pick(compression, {{1, kNoneText}, {8, 8084}}); }
UINT RuleB(int32_t compression) { return Pick(compression, {{1, kNoneText}, {7, 8987}, {8, 8988}}); }

struct SDescriptionPlan {
    UINT nameId;
    STextPlan compression;
    STextPlan version;
};

SDescriptionPlan PlanFor(const SQFFFormatRecord& record, const SEncodeParms& p) {
    SDescriptionPlan plan{record.nFileIdId, Id(kUnknownText), Id(kUnknownText)};
    const int32_t variant = p.nVariant, compression = p.nCompression;
    const std::string version = std::to_string(p.nVersion);
    switch (record.nFormat) {
        case eFormat1:
            plan.compression = Id(Pick(compression, {{12, 8128}}));
            break;
        case eFormatLMDAlternate:
        case eFormatLMD:
            plan.version = Text(version);
            plan.compression = Id(Pick(compression, {{1, kNoneText}, {8, 8084}, {9, 8437}}));
            break;
        case eFormatBMP:
        case eFormatDIB:
            plan.version = Id(Pick(variant, {{10, 8986}, {11, 8985}}));
            plan.compression = Id(RuleB(compression));
            break;
        case eFormat4:
            plan.compression = Id(Pick(compression, {{3, 8121}, {4, 8134}}));
            break;
        case eFormat6:
            plan.compression = Id(Pick(compression, {{1, kNoneText}, {5, 8122}}));
            break;
        case eFormatCLP:
            if (variant == 30) {
                plan.version = Id(8989);
                plan.compression = Id(RuleB(compression));
            } else if (variant == 31) {
                plan.version = Id(5021);
                plan.compression = Id(kNoneText);
            }
            break;
        case eFormatCUT:
            if (p.nVersion == 0) plan.version = Text("0");
            plan.compression = Id(8084);
            break;
        case eFormatDCX:
        case eFormatPCX:
            if (p.nVersion == 0 || p.nVersion == 2 || p.nVersion == 3 || p.nVersion == 5) plan.version = Text(version);
            plan.compression = Id(RuleA(compression));
            break;
        case eFormat16:
            plan.compression = Id(kNoneText);
            break;
        case eFormatGIF:
            plan.version = Id(Pick(variant, {{40, 8085}, {41, 8086}}));
            plan.compression = Id(p.bInterlaced ? 8088 : 8087);
            break;
        case eFormatIFF:
        case eFormatLBM:
            plan.version = Id(Pick(variant, {{50, 8090}, {51, 8089}}));
            plan.compression = Id(RuleA(compression));
            break;
        case eFormatIMG:
            plan.version = Join(Id(Pick(variant, {{60, 8091}, {61, 8092}})), Id(8093));
            plan.compression = Id(8094);
            break;
        case eFormatJPEG2000:
            if (p.bCodestream) plan.nameId = 5965;
            if (!p.bCodestream) plan.version = Text(version);
            plan.compression = Id(variant == 171 ? 8135 : 8136);
            break;
        case eFormatJPEG:
            plan.version = Text("1");
            plan.compression = variant == 72 ? Id(8133)
                                             : Join(Id(Pick(compression, {{11, 8131}, {12, 8128}})),
                                                    Id(variant == 71 ? 8130 : 8129));
            break;
        case eFormat27:
            plan.compression = Id(Pick(compression, {{3, 8121}, {5, 8122}}));
            break;
        case eFormat30:
            plan.compression = Id(Pick(compression, {{3, 8121}, {4, 8134}, {5, 8122}}));
            break;
        case eFormatMAC:
            plan.version = Join(Text(version + " - "), Id(p.bFormatFlag ? 8109 : 8110));
            plan.compression = Id(8111);
            break;
        case eFormatMSP:
            if (p.nVersion == 1 || p.nVersion == 2) plan.version = Text(version);
            plan.compression = Id(RuleA(compression));
            break;
        case eFormat33:
            plan.compression = Id(Pick(compression, {{5, 8122}}));
            break;
        case eFormatPBM:
        case eFormatPGM:
        case eFormatPPM:
            plan.version = Join(Id(8112), Text(version));
            plan.compression = Id(variant == 90 ? 8113 : 8114);
            break;
        case eFormatPCD:
            plan.version = Id(8115);
            plan.compression = Id(8116);
            break;
        case eFormatPIC:
            plan.version = Id(8117);
            plan.compression = Join(Id(8118), Text(" PIC"));
            break;
        case eFormatPICT:
            plan.version = Text(version);
            break;
        case eFormatPNG:
            plan.version = Id(p.bInterlaced ? 8436 : 8435);
            plan.compression = Id(8437);
            break;
        case eFormatPSD:
            plan.compression = Id(Pick(compression, {{1, kNoneText}, {8, 8111}}));
            break;
        case eFormatRAS:
        case eFormatTGA:
            plan.version = Join(Id(8112), Text(std::to_string(p.wImageType)));
            plan.compression = Id(RuleA(compression));
            break;
        case eFormatRAW:
        case eFormatSCT:
            plan.compression = Id(kNoneText);
            break;
        case eFormat47:
            plan.version = Text("1");
            plan.compression = Id(RuleA(compression));
            break;
        case eFormatRLE:
            if (variant == 100) {
                plan.version = Id(8119);
                plan.compression = Id(8084);
            } else if (variant == 101) {
                plan.version = Id(8985);
                plan.compression = Id(RuleB(compression));
            }
            break;
        case eFormatTIFF:
            plan.version = Text("4.2");
            plan.compression = Id(Pick(compression, {{1, kNoneText}, {3, 8121}, {5, 8122}, {6, 8128}, {8, 8111}, {10, 8127}}));
            break;
        case eFormat53:
        case eFormat54:
        case eFormat57:
        case eFormat58:
        case eFormat59:
            plan.compression = Id(Pick(compression, {{1, kNoneText}}));
            break;
        case eFormatWMF:
            plan.version = Id(Pick(variant, {{120, 8985}, {121, 8124}}));
            plan.compression = Id(kNoneText);
            break;
        case eFormatWPG:
            if (variant == 130) plan.version = Text("5.0");
            if (variant == 131) plan.version = Text("5.1");
            if (variant == 132) plan.version = Text("6.0");
            plan.compression = Join(Join(Id(8118), Text(" ")), Id(8126));
            break;
        default:
            break;
    }
    return plan;
}

// Writes the planned text into field, cut to fit with its terminator; false when a text is missing.
template <size_t N>
bool Render(const STextPlan& plan, char (&field)[N]) {
    std::string text;
    for (const SPiece& piece : plan) {
        if (piece.id == 0) {
            text += piece.literal;
            continue;
        }
        char buffer[N];
        if (!LoadQFFResourceString(piece.id, buffer, static_cast<int>(N))) return false;
        text += buffer;
    }
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
    return true;
}

}  // namespace

CErrorAutoThrow LoadQFFFormatDesc(SFormatDesc* desc, SEncodeParms* parms) {
    if (!desc || desc->dwSize != sizeof(SFormatDesc) || !parms || parms->dwSize != sizeof(SEncodeParms))
        return eErrInvalidParameter;
    const SQFFFormatRecord* record = FindFormatRecord(parms->nFormat);
    if (!record) return eErrInvalidParameter;
    try {
        const SDescriptionPlan plan = PlanFor(*record, *parms);
        desc->bNameValid = desc->bCompressionValid = desc->bVersionValid = 0;
        bool failed = false;
        if (desc->bWantName) {
            if (Render(Id(plan.nameId), desc->szName))
                desc->bNameValid = 1;
            else
                failed = true;
        }
        if (desc->bWantCompression) {
            if (Render(plan.compression, desc->szCompression))
                desc->bCompressionValid = 1;
            else
                failed = true;
        }
        if (desc->bWantVersion) {
            if (Render(plan.version, desc->szVersion))
                desc->bVersionValid = 1;
            else
                failed = true;
        }
        return failed ? eErrResourceString : eErrNone;
    } catch (const std::bad_alloc&) {
        return eErrOutOfMemory;
    }
}
