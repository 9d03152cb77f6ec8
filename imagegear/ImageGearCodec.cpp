#include "imagegear/ImageGearCodec.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

#include "framework/files/PathFunctions.h"
#include "imagegear/ImageGearDecoder.h"
#include "imagegear/ImageGearEncoder.h"
#include "imagegear/ImageGearFormat.h"
#include "imagegear/ImageGearProgress.h"
#include "platform/colormgr/ColorManager.h"
#include "platform/controls/UserInterface.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitRequestLock.h"
#include "platform/progress/StatusControl.h"

CImageGearCodec* CImageGearCodec::sm_pInstance = nullptr;

namespace {

struct SImageGearPlugin {
    char szName[9];
};

const SImageGearPlugin g_aPlugins[] = {{"CAD"}, {"CGM"}, {"DGN"}, {"FPX"}, {"HPGL"}, {"JPEG2K"}, {"LZW"}};
constexpr int kPluginCount = 7;

// The global defaults, in the order the kit is given them; a row with a
// component applies only when that component is attached.
struct SInitialControl {
    int nKitFormat;
    const char* pszName;
    int nValue;
    unsigned nSize;
    const char* pszComponent;
};

const SInitialControl g_aInitialControls[] = {
    {21, "KEEP_ALPHA", 0, 4, nullptr},       {21, "SAVE_THUMBNAIL", 0, 4, nullptr},
    {40, "BIG_ENDIAN", 0, 4, nullptr},       {39, "KEEP_ALPHA", 1, 4, nullptr},
    {39, "THUMB_FLAG", 0, 4, nullptr},       {21, "LOAD_SCALE_DENOM", 1, 4, nullptr},
    {71, "LOAD_SCALE_DENOM", 1, 4, nullptr}, {100, "DISCARD_LEVELS", 0, 4, "JPEG2K"},
    {69, "WIDTH", 578, 4, "CAD"},            {69, "BACKCOLOR", 255, 1, "CAD"},
    {70, "WIDTH", 578, 4, "CAD"},            {70, "BACKCOLOR", 255, 1, "CAD"},
    {75, "WIDTH", 578, 4, "CGM"},            {73, "WIDTH", 578, 4, "DGN"},
    {73, "BACKCOLOR", 255, 1, "DGN"},        {72, "WIDTH", 578, 4, "HPGL"},
    {72, "BACKCOLOR", 255, 1, "HPGL"},       {71, "SAVE_THUMBNAIL", 1, 4, nullptr},
    {74, "SAVE_THUMBNAIL", 0, 4, nullptr},
};

constexpr int kKitFormatAu = 7;
constexpr int kValueTypeText = 0x10001;
constexpr int kValueTypeInt = 10;

void SetProfilePath(const char* item, const CString& directory, const CString& name) {
    const CString path = CombinePath(directory, name);
    IG_gctrl_item_set(item, kValueTypeText, path.GetString(), static_cast<unsigned>(path.GetLength()), 0);
}

// Runs an identification form: a CQException is its result, anything else 103.
template <class Body>
CErrorAutoThrow Identify(Body&& body) {
    try {
        return body();
    } catch (const CQException& e) {
        return CErrorAutoThrow(e.GetCode() != eErrNone ? e.GetCode() : eErrNotSupported);
    } catch (...) {
        return CErrorAutoThrow(eErrNotSupported);
    }
}

}  // namespace

CErrorAutoThrow CImageGearCodec::CreateSingleton() {
    // The host calls this once; a second call must not lose the first codec.
    if (sm_pInstance) return CErrorAutoThrow(eErrAlreadyOpen);
    CImageGearCodec* codec = new (std::nothrow) CImageGearCodec;
    if (!codec) return CErrorAutoThrow(eErrOutOfMemory);
    codec->AddRef();
    sm_pInstance = codec;
    return CErrorAutoThrow();
}

CImageGearCodec* CImageGearCodec::Instance() {
    if (!sm_pInstance) ThrowQuorError(eErrAlreadyOpen);
    return sm_pInstance;
}

bool CImageGearCodec::InstanceExists() { return sm_pInstance != nullptr; }

void CImageGearCodec::DeleteSingleton() {
    if (!sm_pInstance) return;
    CImageGearCodec* codec = sm_pInstance;
    sm_pInstance = nullptr;
    codec->Release();
}

HRESULT CImageGearCodec::CreateInstance(IImageGearCodec** codec) {
    if (!codec) return E_POINTER;
    *codec = nullptr;
    CImageGearCodec* made = new (std::nothrow) CImageGearCodec;
    if (!made) return E_OUTOFMEMORY;
    made->AddRef();
    *codec = made;
    return S_OK;
}

const _SInterfaceEntry* CImageGearCodec::GetClassInterfaceTable() {
    static const _SInterfaceEntry table[] = {
        {&IID_IImageGearCodec, OffsetEntry(), InterfaceOffset<CImageGearCodec, IImageGearCodec>()},
        {nullptr, nullptr, 0},
    };
    return table;
}

CErrorAutoThrow CImageGearCodec::Initialize() {
    const kit::CRequestLock lock;
    CErrorAutoThrow result = LoadPlugins();
    if (result.IsError()) return result;

    // The kit's answers to its set-up calls are not examined: a missing
    // component or profile leaves that part of the kit at its own default.
    CColorManager* colors = CColorManager::Instance();
    CString directory, cmykName, rgbName;
    if (colors) {
        colors->GetColorDirectoryA(directory);
        colors->GetCMYKProfileName(cmykName);
        colors->GetRGBProfileName(rgbName);
    }
    SetProfilePath("CPM.RGB_PROFILE_PATH", directory, rgbName);
    SetProfilePath("CPM.CMYK_PROFILE_PATH", directory, cmykName);
    const int32_t on = 1;
    IG_gctrl_item_set("CPM.ENABLE_PROFILES", kValueTypeInt, &on, sizeof(on), 0);
    IG_gctrl_item_set("CPM.ENABLE_RENDERING_INTENT", kValueTypeInt, &on, sizeof(on), 0);

    KitGlobalOptionSet(7, 1);

    for (const SInitialControl& control : g_aInitialControls) {
        if (control.pszComponent && !IG_comm_comp_check(control.pszComponent)) continue;
        IG_fltr_ctrl_set(control.nKitFormat, control.pszName, control.nValue, control.nSize);
    }

    KitProgressCallbackSet(nullptr, nullptr);
    KitTagCallbackSet(nullptr, nullptr);
    IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);

    KitFormatCall(kit::kFormatCameraRaw, 1);
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearCodec::Shutdown() {
    const kit::CRequestLock lock;
    if (IG_comm_comp_check("FPX")) IG_comm_function_call("FPX.IG_FPX_shutdown");
    return UnloadPlugins();
}

CErrorAutoThrow CImageGearCodec::LoadPlugins() {
    // FlashPix is attached on demand, when the host names that format.
    for (int i = 0; i < kPluginCount; ++i)
        if (std::string_view(g_aPlugins[i].szName) != "FPX") IG_comm_comp_attach(g_aPlugins[i].szName);
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearCodec::UnloadPlugins() { return CErrorAutoThrow(); }

CErrorAutoThrow CImageGearCodec::GetDecoder(IImageGearDecoder** decoder) {
    if (!decoder) return CErrorAutoThrow(eErrInvalidParameter);
    *decoder = nullptr;
    try {
        auto* made = new CImageGearDecoder;
        made->AddRef();
        *decoder = made;
    } catch (...) {
        return CErrorAutoThrow(eErrOutOfMemory);
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearCodec::GetEncoder(IImageGearEncoder** encoder) {
    if (!encoder) return CErrorAutoThrow(eErrInvalidParameter);
    *encoder = nullptr;
    try {
        auto* made = new CImageGearEncoder;
        made->AddRef();
        *encoder = made;
    } catch (...) {
        return CErrorAutoThrow(eErrOutOfMemory);
    }
    return CErrorAutoThrow();
}

CErrorAutoThrow CImageGearCodec::IdentifyFile(BYTE* data, uint32_t size, EQuorFileFormats& format) {
    const kit::CRequestLock lock;
    format = eFormatNone;
    return Identify([&] {
        if (!data || size == 0) return CErrorAutoThrow(eErrInvalidParameter);
        int kitFormat = 0;
        if (KitDetectMemory(data, size, &kitFormat) != 0) return CErrorAutoThrow();
        format = CImageGearFormat(kitFormat).ImageGearToFileFormat();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CImageGearCodec::IdentifyFile(const char* path, EQuorFileFormats& format) {
    const kit::CRequestLock lock;
    format = eFormatNone;
    return Identify([&] {
        if (!path || !*path) return CErrorAutoThrow(eErrNoFileName);
        int kitFormat = 0;
        if (KitDetectFile(path, &kitFormat) != 0) return CErrorAutoThrow();
        // The kit takes too many files for this one; only the extension confirms it.
        if (kitFormat == kKitFormatAu && strcasecmp(GetPathExtension(path).GetString(), "au") != 0) kitFormat = 0;
        const CImageGearFormat kit(kitFormat);
        if (kitFormat != 0 && kit.IsAvailable()) format = kit.ImageGearToFileFormat();
        return CErrorAutoThrow();
    });
}

CErrorAutoThrow CImageGearCodec::IdentifyFile(vcQFile* file, EQuorFileFormats& format) {
    format = eFormatNone;
    return Identify([&] {
        if (!file) return CErrorAutoThrow(eErrNoFileName);
        const char* path = file->GetFilePathname();
        if (!path || !*path) return CErrorAutoThrow(eErrNotSupported);
        return IdentifyFile(path, format);
    });
}

CErrorAutoThrow CImageGearCodec::GetFormatSupport(EQuorFileFormats format, bool& read, bool& write) {
    const kit::CRequestLock lock;
    read = false;
    write = false;
    return Identify([&] {
        // The FlashPix component is attached only when asked for, so the kit cannot answer yet.
        if (format == eFormatFPX) {
            read = write = true;
            return CErrorAutoThrow();
        }
        CImageGearFormat kit;
        kit.FileFormatToImageGear(format);
        uint32_t flags = 0;
        if (KitFormatInfo(kit.m_nFormat, &flags, 0, 0, 0, 0, 0, 0) == 0) {
            read = (flags & kit::kInfoRead) != 0;
            write = (flags & kit::kInfoWrite) != 0;
        }
        return CErrorAutoThrow();
    });
}

// ---- What the kit is handed ------------------------------------------------------

void ShowImageGearError(int count, bool show) {
    for (int i = 0; i < count; ++i) {
        char module[513] = {};
        int line = 0;
        int code = 0;
        KitErrorRecordGet(i, module, 512, &line, &code, nullptr, nullptr);
        if (code == 0 || code == kit::kErrUserAbort) return;
        char text[640];
        std::snprintf(text, sizeof(text), "AccuSoft ImageGear Error %d in Module %s at Line %d\n", code, module, line);
        if (show) ShowMessage(text);
    }
}

int ImageGearProgressCallback(void* priv, int, unsigned total) {
    auto* progress = static_cast<SImageGearProgress*>(priv);
    if (!progress || !progress->pStatus || total == 0) return 1;
    const uint32_t n = ++progress->nCalls;
    if (n % 10 == 0 || n == total) {
        // 64 bits: a range times a large total overflows 32.
        uint64_t position = static_cast<uint64_t>(progress->nRange) * n / total;
        if (position > progress->nRange) position = progress->nRange;
        // The control counts in int.
        if (position > INT32_MAX) position = INT32_MAX;
        return progress->pStatus->SetProgress(static_cast<int>(position)) ? 0 : 1;
    }
    return IsEscapePressed() ? 0 : 1;
}
