/*
 * Loads ICC profiles through Little CMS and keeps the program's colour settings: an RGB working
 * space, an optional CMYK profile, a monitor profile name and the current document's profile. An
 * open profile object owns its bytes and one library handle, entered in a process-wide map so that
 * functions taking a bare handle can look up its owner. CColorManager starts with a generated sRGB
 * working space; its setters for named profiles load and check the new one before replacing the
 * old. Image conversions ask it for CColorTransform objects into or from the working space, while
 * palette and single colours are converted here directly.
 */
#include "platform/colormgr/ColorManager.h"
#include "platform/colormgr/ColorTransform.h"

#include <lcms2.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QMemory.h"
#include "platform/render/ColorMath.h"

namespace {

// Device-link and LUT profiles reach a few megabytes; nothing real comes near this.
constexpr size_t kMaxProfileBytes = 64u << 20;
// Two profiles match when no sample moves by more than half an 8-bit level.
constexpr int kMatchTolerance16 = 128;
// Nine values a channel make 729 test colours; v * 65535 / 8 spreads them from 0 through 32767 to
// 65535.
constexpr int kMatchSteps = 9;

// Every handle a profile object holds, with its owner. Never destroyed:
// profile objects may be destroyed after this module's statics at exit.
std::map<void*, const CICCColorProfile*>& Handles() {
    static auto* handles = new std::map<void*, const CICCColorProfile*>;
    return *handles;
}

// Looks the handle up by address without touching what it points to, so a foreign or already
// closed handle can be turned down before it reaches the library.
const CICCColorProfile* OwnerOf(void* handle) {
    if (!handle) return nullptr;
    auto it = Handles().find(handle);
    return it == Handles().end() ? nullptr : it->second;
}

// Global memory blocks handed out with profile bytes, by their locked address.
std::map<BYTE*, HGLOBAL>& HandedOut() {
    static auto* blocks = new std::map<BYTE*, HGLOBAL>;
    return *blocks;
}

// Succeeds when the file was read to its end without error, is not empty and stays within the size
// limit. After a failed read `bytes` may hold part of the file, so callers must go by the result.
bool ReadFileBytes(const char* path, std::vector<uint8_t>& bytes) {
    if (!path || !*path) return false;
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    bytes.clear();
    uint8_t chunk[65536];
    bool ok = true;
    for (;;) {
        size_t got = std::fread(chunk, 1, sizeof chunk, file);
        if (got == 0) {
            ok = std::ferror(file) == 0;
            break;
        }
        if (bytes.size() + got > kMaxProfileBytes) {
            ok = false;
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    std::fclose(file);
    return ok && !bytes.empty();
}

// Generated once and kept as bytes, since each profile object opens its own handle from them. The
// first save with a null buffer gives the size, the second writes the data. A failure leaves an
// empty vector, which LoadFromMemory later rejects.
const std::vector<uint8_t>& BuiltinSRGB() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsUInt32Number size = 0;
        if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            out.resize(size);
            if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
        }
        if (profile) cmsCloseProfile(profile);
        return out;
    }();
    return bytes;
}

// LCS_GM_IMAGES and unknown values end in the default, perceptual.
int IntentOf(DWORD lcsIntent) {
    switch (lcsIntent) {
        case LCS_GM_BUSINESS: return INTENT_SATURATION;
        case LCS_GM_GRAPHICS: return INTENT_RELATIVE_COLORIMETRIC;
        case LCS_GM_ABS_COLORIMETRIC: return INTENT_ABSOLUTE_COLORIMETRIC;
        default: return INTENT_PERCEPTUAL;
    }
}

bool IsRGB(void* handle) { return handle && cmsGetColorSpace(handle) == cmsSigRgbData; }

// A profile that describes CMYK colours (a device link only maps them).
bool IsCMYKProfile(void* handle) {
    return handle && cmsGetColorSpace(handle) == cmsSigCmykData && cmsGetDeviceClass(handle) != cmsSigLinkClass;
}

bool ProfilesMatch(const CICCColorProfile& a, const CICCColorProfile& b) {
    void* ha = nullptr;
    void* hb = nullptr;
    if (!a.GetProfileHandle(ha) || !b.GetProfileHandle(hb)) return false;
    // Equal bytes match in any colour space; profiles that differ are compared by their colours,
    // which is done for RGB only.
    if (a.RawData() == b.RawData()) return true;
    if (!IsRGB(ha) || !IsRGB(hb)) return false;
    // Colours go from a to b, and if both describe the same device space the numbers come out
    // almost unchanged. The flags keep the library from replacing the calculation with a
    // precomputed approximation, so the difference measured comes from the profiles.
    cmsHTRANSFORM transform = cmsCreateTransform(ha, TYPE_RGB_16, hb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!transform) return false;
    std::vector<uint16_t> samples;
    samples.reserve(kMatchSteps * kMatchSteps * kMatchSteps * 3);
    for (int r = 0; r < kMatchSteps; ++r)
        for (int g = 0; g < kMatchSteps; ++g)
            for (int b2 = 0; b2 < kMatchSteps; ++b2)
                for (int v : {r, g, b2}) samples.push_back(static_cast<uint16_t>(v * 65535 / (kMatchSteps - 1)));
    std::vector<uint16_t> out(samples.size());
    const auto count = static_cast<cmsUInt32Number>(samples.size() / 3);
    cmsDoTransform(transform, samples.data(), out.data(), count);
    cmsDeleteTransform(transform);
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::abs(int(out[i]) - int(samples[i])) > kMatchTolerance16) return false;
    return true;
}

cmsCIEXYZ Apply3(const double m[9], const cmsCIEXYZ& v) {
    return {m[0] * v.X + m[1] * v.Y + m[2] * v.Z, m[3] * v.X + m[4] * v.Y + m[5] * v.Z,
            m[6] * v.X + m[7] * v.Y + m[8] * v.Z};
}

void StoreXyY(const cmsCIEXYZ& xyz, double out[3]) {
    cmsCIExyY xyY;
    cmsXYZ2xyY(&xyY, &xyz);
    out[0] = xyY.x;
    out[1] = xyY.y;
    out[2] = xyY.Y;
}

// Primaries and white point as the profile's device sees them: the colorant
// tags hold them adapted to the D50 connection space, the adaptation tag (or,
// without it, the media white point) says how to undo that.
bool ReadMatrixShaper(void* handle, SColorSpecRGB& spec) {
    if (!IsRGB(handle) || !cmsIsMatrixShaper(handle)) return false;
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigRedColorantTag));
    const auto* green = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigGreenColorantTag));
    const auto* blue = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigBlueColorantTag));
    if (!red || !green || !blue) return false;
    const cmsCIEXYZ d50 = *cmsD50_XYZ();
    cmsCIEXYZ colorants[3] = {*red, *green, *blue};
    cmsCIEXYZ white = d50;
    // The adaptation matrix takes the device's white to D50, so its inverse applied to D50 gives
    // that white back, and applied to a colorant gives the device's own colour. A matrix that
    // cannot be inverted falls through to the media white branch; with neither, D50 and the stored
    // colorants are used as they are.
    const auto* chad = static_cast<const double*>(cmsReadTag(handle, cmsSigChromaticAdaptationTag));
    CGenMatrix undo;
    if (chad && (undo = CGenMatrix(chad)).invert()) {
        white = Apply3(undo.Values(), d50);
        for (auto& c : colorants) c = Apply3(undo.Values(), c);
    } else if (const auto* media = static_cast<const cmsCIEXYZ*>(cmsReadTag(handle, cmsSigMediaWhitePointTag))) {
        white = *media;
        for (auto& c : colorants) {
            cmsCIEXYZ adapted;
            if (cmsAdaptToIlluminant(&adapted, &d50, &white, &c)) c = adapted;
        }
    }
    // Both failing exits lie above, so `spec` is untouched when the result is false.
    spec = SColorSpecRGB{};
    spec.dwSize = sizeof(SColorSpecRGB);
    StoreXyY(colorants[0], spec.adRed);
    StoreXyY(colorants[1], spec.adGreen);
    StoreXyY(colorants[2], spec.adBlue);
    StoreXyY(white, spec.adWhite);
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int i = 0; i < 3; ++i) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(handle, curves[i]));
        // The value is negative when the curve is missing or not close to a pure power curve; 2.2
        // then stands in.
        const double gamma = curve ? cmsEstimateGamma(curve, 0.01) : -1.0;
        spec.adGamma[i] = gamma > 0 ? gamma : 2.2;
    }
    return true;
}

bool InfoTypeOf(DWORD tag, cmsInfoType& info) {
    switch (tag) {
        case cmsSigProfileDescriptionTag: info = cmsInfoDescription; return true;
        case cmsSigCopyrightTag: info = cmsInfoCopyright; return true;
        case cmsSigDeviceMfgDescTag: info = cmsInfoManufacturer; return true;
        case cmsSigDeviceModelDescTag: info = cmsInfoModel; return true;
        default: return false;
    }
}

// Copies the data into a movable global block and leaves it locked, so the address stays valid
// until FreeProfileData, which uses the map to get from that address back to the block. On failure
// the outputs are null and 0. The limit of 64 MiB also keeps the cast to int in range.
bool HandOut(const std::vector<uint8_t>& data, BYTE** bytes, int& size) {
    *bytes = nullptr;
    size = 0;
    if (data.empty() || data.size() > kMaxProfileBytes) return false;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, data.size());
    if (!block) return false;
    auto* address = static_cast<BYTE*>(GlobalLock(block));
    if (!address) {
        GlobalFree(block);
        return false;
    }
    std::memcpy(address, data.data(), data.size());
    HandedOut()[address] = block;
    *bytes = address;
    size = static_cast<int>(data.size());
    return true;
}

}  // namespace

// ---- profiles ----

CICCColorProfile::CICCColorProfile() : m_hProfile(nullptr) {}

// A copy opens a handle of its own from the bytes, so no handle is shared and each is closed once.
CICCColorProfile::CICCColorProfile(const CICCColorProfile& other) : m_hProfile(nullptr) {
    if (!other.IsEmpty()) LoadFromMemory(other.m_data.data(), other.m_data.size());
}

CICCColorProfile& CICCColorProfile::operator=(const CICCColorProfile& other) {
    if (this == &other) return *this;
    if (other.IsEmpty()) {
        Close();
    } else {
        const std::vector<uint8_t> copy = other.m_data;
        LoadFromMemory(copy.data(), copy.size());
    }
    return *this;
}

CICCColorProfile::~CICCColorProfile() { Close(); }

// Removes the handle from the map before closing it, so OwnerOf does not find a closed handle.
// Copies of the handle given out earlier through GetProfileHandle or SetProfile are invalid from
// here on. A second call does nothing more.
void CICCColorProfile::Close() {
    if (m_hProfile) {
        Handles().erase(m_hProfile);
        cmsCloseProfile(m_hProfile);
        m_hProfile = nullptr;
    }
    m_data.clear();
}

// The object is emptied first, so any failure leaves it without a profile. For the same reason
// `data` must not point into this object's own m_data, which Close clears; operator= returns early
// on self-assignment. The members are set once the library has accepted the bytes.
bool CICCColorProfile::LoadFromMemory(const uint8_t* data, size_t size) {
    Close();
    if (!data || size == 0 || size > kMaxProfileBytes) return false;
    std::vector<uint8_t> bytes(data, data + size);
    cmsHPROFILE profile = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (!profile) return false;
    m_data = std::move(bytes);
    m_hProfile = profile;
    Handles()[m_hProfile] = this;
    return true;
}

bool CICCColorProfile::OpenICCProfile(char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes)) {
        Close();
        return false;
    }
    return LoadFromMemory(bytes.data(), bytes.size());
}

bool CICCColorProfile::SetProfile(void*& handle, char* path) {
    const bool ok = OpenICCProfile(path);
    handle = m_hProfile;
    return ok;
}

bool CICCColorProfile::GetProfileHandle(void*& handle) const {
    handle = m_hProfile;
    return m_hProfile != nullptr;
}

// Works on the object that owns `handle`, which need not be this one. A null buffer asks for the
// size. If the buffer is too small, nothing is copied: for a 500-byte profile and *size 100 the
// call returns false and sets *size to 500.
bool CICCColorProfile::GetProfile(void*& handle, BYTE* buffer, DWORD* size) const {
    const CICCColorProfile* owner = OwnerOf(handle);
    if (!owner || !size) return false;
    const auto needed = static_cast<DWORD>(owner->m_data.size());
    if (!buffer) {
        *size = needed;
        return true;
    }
    if (*size < needed) {
        *size = needed;
        return false;
    }
    std::memcpy(buffer, owner->m_data.data(), needed);
    *size = needed;
    return true;
}

bool CICCColorProfile::GetTextString(void*& handle, DWORD tag, std::string& text) const {
    cmsInfoType info;
    if (!OwnerOf(handle) || !InfoTypeOf(tag, info)) return false;
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(handle, info, "en", "US", nullptr, 0);
    // The count includes the terminating zero, so 1 means an empty text.
    if (needed <= 1) return false;
    std::vector<char> buffer(needed);
    cmsGetProfileInfoASCII(handle, info, "en", "US", buffer.data(), needed);
    buffer.back() = '\0';
    text = buffer.data();
    return !text.empty();
}

uint32_t CICCColorProfile::GetColorSpaceSignature() const {
    return m_hProfile ? static_cast<uint32_t>(cmsGetColorSpace(m_hProfile)) : 0;
}

bool CICCReadColorProfile::CreateFromRawData(BYTE* data, DWORD size) { return LoadFromMemory(data, size); }

bool CICCReadColorProfile::GetDescription(CString& text) const {
    std::string description;
    void* handle = m_hProfile;
    if (!GetTextString(handle, kIccTagDescription, description)) {
        text.Empty();
        return false;
    }
    text = description.c_str();
    return true;
}

// ---- the manager ----

struct CColorManager::SDocumentProfile {
    CICCReadColorProfile profile;
    // Leads into the working space that was set when it was made, so it has to be rebuilt when
    // that space changes.
    cmsHTRANSFORM transform = nullptr;
    ~SDocumentProfile() {
        if (transform) cmsDeleteTransform(transform);
    }
};

// Never destroyed, as the host module stays loaded until the process ends.
CColorManager* CColorManager::Instance() {
    static auto* instance = new CColorManager;
    return instance;
}

CColorManager::CColorManager() { Reset(); }

CColorManager::~CColorManager() = default;

// Also does the constructor's work, so a new manager and a reset one start alike. An unset or
// empty KFF_COLOR_DIR gives the system folder. The document is dropped because its transform
// belongs to the old working space. m_bLoaded becomes false if the built-in sRGB could not be made
// or opened.
void CColorManager::Reset() {
    m_eMode = eQcmModeOn;
    m_eEmbeddedMode = eQcmEmbeddedUse;
    m_dwLCSIntent = LCS_GM_IMAGES;
    const char* folder = std::getenv("KFF_COLOR_DIR");
    m_sColorDirectory = folder && *folder ? folder : "/usr/share/color/icc";
    m_sRGBName.clear();
    m_sCMYKName.clear();
    m_sMonitorName.clear();
    m_cmyk = CICCReadColorProfile();
    m_pDocument.reset();
    const auto& srgb = BuiltinSRGB();
    m_bLoaded = m_working.CreateFromRawData(const_cast<BYTE*>(srgb.data()), static_cast<DWORD>(srgb.size()));
}

// An empty name gives an empty path, which the callers read as no file chosen, not as the folder
// itself.
std::string CColorManager::ProfilePath(const std::string& name) const {
    if (name.empty()) return std::string();
    return m_sColorDirectory + "/" + name;
}

int CColorManager::Intent() const { return IntentOf(m_dwLCSIntent); }

bool CColorManager::GetColorWorkingSpace(CString& name) const {
    if (!m_working.GetDescription(name)) name = m_sRGBName.c_str();
    return !name.IsEmpty();
}

bool CColorManager::GetWorkingProfile(BYTE** bytes, int& size, CString& name) const {
    if (!bytes) return false;
    GetColorWorkingSpace(name);
    return HandOut(m_working.RawData(), bytes, size);
}

bool CColorManager::GetRawCMYKProfile(BYTE** bytes, int& size, CString& name) const {
    if (!bytes) return false;
    name = m_sCMYKName.c_str();
    return HandOut(m_cmyk.RawData(), bytes, size);
}

// An address that HandOut did not give, or that was freed already, is ignored. The map entry goes
// last, since the block is read from it.
void CColorManager::FreeProfileData(BYTE* bytes) {
    auto it = HandedOut().find(bytes);
    if (it == HandedOut().end()) return;
    GlobalUnlock(it->second);
    GlobalFree(it->second);
    HandedOut().erase(it);
}

bool CColorManager::GetCMYKProfile(CString& path) const {
    path = ProfilePath(m_sCMYKName).c_str();
    return !path.IsEmpty();
}

bool CColorManager::GetRGBProfileName(CString& name) const {
    name = m_sRGBName.c_str();
    return !name.IsEmpty();
}

bool CColorManager::GetCMYKProfileName(CString& name) const {
    name = m_sCMYKName.c_str();
    return !name.IsEmpty();
}

bool CColorManager::GetColorDirectoryA(CString& folder) const {
    folder = m_sColorDirectory.c_str();
    return !folder.IsEmpty();
}

bool CColorManager::GetDefaultMonitorProfile(CString& path) const {
    path = ProfilePath(m_sMonitorName).c_str();
    return !path.IsEmpty();
}

// The file is opened anew on each call, so a changed folder or file shows at the next one. Without
// a monitor name the result is sRGB.
bool CColorManager::GetMonitorProfile(CICCReadColorProfile& profile) const {
    std::string path = ProfilePath(m_sMonitorName);
    if (!path.empty()) return profile.OpenICCProfile(path.data());
    const auto& srgb = BuiltinSRGB();
    return profile.CreateFromRawData(const_cast<BYTE*>(srgb.data()), static_cast<DWORD>(srgb.size()));
}

bool CColorManager::GetColorSpecRGB(SColorSpecRGB& spec) const {
    void* handle = nullptr;
    if (m_working.GetProfileHandle(handle) && ReadMatrixShaper(handle, spec)) return true;
    // A working space given as tables has no primaries of its own: describe sRGB.
    CICCReadColorProfile srgb;
    const auto& bytes = BuiltinSRGB();
    if (!srgb.CreateFromRawData(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))) return false;
    // The handle belongs to the local profile; ReadMatrixShaper copies what it needs into `spec`
    // before that is destroyed.
    srgb.GetProfileHandle(handle);
    return ReadMatrixShaper(handle, spec);
}

uint16_t CColorManager::GetExifColorSpace() const {
    CICCReadColorProfile srgb;
    const auto& bytes = BuiltinSRGB();
    if (!srgb.CreateFromRawData(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())))
        return kExifColorSpaceUncalibrated;
    return ProfilesMatch(m_working, srgb) ? kExifColorSpaceSRGB : kExifColorSpaceUncalibrated;
}

bool CColorManager::CompareProfileVersusWorkingSpace(CICCReadColorProfile& profile) const {
    return ProfilesMatch(profile, m_working);
}

bool CColorManager::TransformPaletteColors(void* handle, RGBQUAD* colors, int count) const {
    void* working = nullptr;
    if (!OwnerOf(handle) || !IsRGB(handle) || !colors || count < 1 || !m_working.GetProfileHandle(working))
        return false;
    // RGBQUAD lies in memory as blue, green, red and a fourth byte, which is the BGRA layout. The
    // flag carries the fourth byte over, and equal input and output sizes let the colours be
    // converted in place.
    cmsHTRANSFORM transform =
        cmsCreateTransform(handle, TYPE_BGRA_8, working, TYPE_BGRA_8, Intent(), cmsFLAGS_COPY_ALPHA);
    if (!transform) return false;
    cmsDoTransform(transform, colors, colors, static_cast<cmsUInt32Number>(count));
    cmsDeleteTransform(transform);
    return true;
}

// Red is the lowest byte: 0x00112233 is taken apart as 0x33, 0x22, 0x11. The top byte is kept, and
// without a document profile the colour is unchanged.
bool CColorManager::TransformColor(DWORD& color) {
    if (!m_pDocument || !m_pDocument->transform) return false;
    uint8_t rgb[3] = {static_cast<uint8_t>(color), static_cast<uint8_t>(color >> 8),
                      static_cast<uint8_t>(color >> 16)};
    cmsDoTransform(m_pDocument->transform, rgb, rgb, 1);
    color = (color & 0xFF000000u) | DWORD(rgb[0]) | (DWORD(rgb[1]) << 8) | (DWORD(rgb[2]) << 16);
    return true;
}

// ---- the transform core of the image conversions ----

namespace {

cmsUInt32Number LayoutOf(EColorSamples samples) {
    switch (samples) {
        case eColorSamplesBGR8: return TYPE_BGR_8;
        case eColorSamplesBGRA8: return TYPE_BGRA_8;
        case eColorSamplesBGR16: return TYPE_BGR_16;
        case eColorSamplesBGRA16: return TYPE_BGRA_16;
        case eColorSamplesCMYK8: return TYPE_CMYK_8;
        case eColorSamplesKCMY8: return TYPE_KCMY_8;
        case eColorSamplesKCMY16: return TYPE_KCMY_16;
    }
    return 0;
}

cmsHTRANSFORM CreateTransform(void* from, EColorSamples in, void* to, EColorSamples out, int intent) {
    const cmsUInt32Number input = LayoutOf(in);
    const cmsUInt32Number output = LayoutOf(out);
    if (!from || !to || input == 0 || output == 0) return nullptr;
    // Alpha is copied when both layouts have the extra channel, such as BGRA8 to BGRA16; for BGRA8
    // to CMYK8 it is skipped.
    const cmsUInt32Number flags = T_EXTRA(input) && T_EXTRA(output) ? cmsFLAGS_COPY_ALPHA : 0;
    return cmsCreateTransform(from, input, to, output, intent, flags);
}

}  // namespace

CColorTransform::~CColorTransform() {
    if (m_hTransform) cmsDeleteTransform(m_hTransform);
}

CColorTransform::CColorTransform(CColorTransform&& other) noexcept : m_hTransform(other.m_hTransform) {
    other.m_hTransform = nullptr;
}

CColorTransform& CColorTransform::operator=(CColorTransform&& other) noexcept {
    if (this != &other) {
        if (m_hTransform) cmsDeleteTransform(m_hTransform);
        m_hTransform = other.m_hTransform;
        other.m_hTransform = nullptr;
    }
    return *this;
}

// `count` is in pixels, not bytes. An empty transform leaves `out` unwritten, so callers must
// check for one beforehand.
void CColorTransform::Apply(const void* in, void* out, uint32_t count) const {
    if (m_hTransform) cmsDoTransform(m_hTransform, in, out, count);
}

// A profile passed in wins over the one set in the manager. A foreign handle gives
// eErrInvalidParameter, and no profile at all eErrNotSupported. The ownership test has to precede
// IsCMYKProfile, which passes the handle to the library.
QuorErrorCode CColorManager::CMYKSourceProfile(void* profile, void*& cmyk) const {
    cmyk = profile;
    if (cmyk) {
        if (!OwnerOf(cmyk)) return eErrInvalidParameter;
    } else if (!m_cmyk.GetProfileHandle(cmyk)) {
        return eErrNotSupported;
    }
    return IsCMYKProfile(cmyk) ? eErrNone : eErrInvalidParameter;
}

QuorErrorCode CColorManager::CMYKTargetProfile(void*& cmyk) const {
    if (!m_cmyk.GetProfileHandle(cmyk)) return eErrNotSupported;
    // SetCMYKProfileName looks at the colour space alone, so a CMYK device link can be set there
    // and is turned down here.
    return IsCMYKProfile(cmyk) ? eErrNone : eErrInvalidParameter;
}

bool CColorManager::CanConvertFromRGB(void* handle) const {
    void* working = nullptr;
    return handle && OwnerOf(handle) && IsRGB(handle) && m_working.GetProfileHandle(working);
}

// `from` is checked for null only, so the caller has to validate it first, for instance with
// CanConvertFromRGB. The transform keeps the working space of this moment; a later change does not
// affect it.
CColorTransform CColorManager::TransformIntoWorkingSpace(void* from, EColorSamples in, EColorSamples out) const {
    void* working = nullptr;
    if (!m_working.GetProfileHandle(working)) return CColorTransform();
    return CColorTransform(CreateTransform(from, in, working, out, Intent()));
}

CColorTransform CColorManager::TransformFromWorkingSpace(EColorSamples in, void* to, EColorSamples out) const {
    void* working = nullptr;
    if (!m_working.GetProfileHandle(working)) return CColorTransform();
    return CColorTransform(CreateTransform(working, in, to, out, Intent()));
}

// The previous document is dropped first, so after a failure TransformColor returns false. `data`
// therefore must not point into that document's bytes. The new object is stored once its transform
// exists.
bool CColorManager::SetLMDColorProfile(BYTE* data, int& size) {
    m_pDocument.reset();
    if (!data || size < 1) return false;
    auto document = std::make_unique<SDocumentProfile>();
    void* handle = nullptr;
    void* working = nullptr;
    if (!document->profile.CreateFromRawData(data, static_cast<DWORD>(size)) ||
        !document->profile.GetProfileHandle(handle) || !IsRGB(handle) || !m_working.GetProfileHandle(working))
        return false;
    document->transform = cmsCreateTransform(handle, TYPE_RGB_8, working, TYPE_RGB_8, Intent(), 0);
    if (!document->transform) return false;
    m_pDocument = std::move(document);
    return true;
}

void CColorManager::ResetLMDColorProfile() { m_pDocument.reset(); }

void CColorManager::SetColorDirectory(const char* folder) { m_sColorDirectory = folder ? folder : ""; }

bool CColorManager::SetWorkingProfileName(const char* name) {
    CICCReadColorProfile profile;
    std::string path = ProfilePath(name ? name : "");
    if (path.empty()) {
        const auto& srgb = BuiltinSRGB();
        if (!profile.CreateFromRawData(const_cast<BYTE*>(srgb.data()), static_cast<DWORD>(srgb.size())))
            return false;
    } else {
        void* handle = nullptr;
        if (!profile.SetProfile(handle, path.data()) || !IsRGB(handle)) return false;
    }
    // Reached once the new profile is loaded and known to be RGB, so a bad name leaves the old
    // setting in place. The assignment reopens the profile, giving m_working a handle of its own.
    m_working = profile;
    m_sRGBName = name ? name : "";
    if (m_pDocument) {
        // The document's colours now go into the new working space.
        std::vector<uint8_t> bytes = m_pDocument->profile.RawData();
        // SetLMDColorProfile frees the document before it reads its input, which is why the bytes
        // are copied first.
        int size = static_cast<int>(bytes.size());
        SetLMDColorProfile(bytes.data(), size);
    }
    return true;
}

bool CColorManager::SetCMYKProfileName(const char* name) {
    std::string path = ProfilePath(name ? name : "");
    if (path.empty()) {
        // An empty name removes the CMYK profile; unlike the working space, it has no built-in one
        // to fall back on.
        m_cmyk = CICCReadColorProfile();
        m_sCMYKName.clear();
        return true;
    }
    CICCReadColorProfile profile;
    void* handle = nullptr;
    if (!profile.SetProfile(handle, path.data()) || cmsGetColorSpace(handle) != cmsSigCmykData) return false;
    m_cmyk = profile;
    m_sCMYKName = name;
    return true;
}

bool CColorManager::SetMonitorProfileName(const char* name) {
    std::string path = ProfilePath(name ? name : "");
    // The profile is loaded here just as a test; the name is what is kept.
    if (!path.empty()) {
        CICCReadColorProfile profile;
        void* handle = nullptr;
        if (!profile.SetProfile(handle, path.data()) || !IsRGB(handle)) return false;
    }
    m_sMonitorName = name ? name : "";
    return true;
}
