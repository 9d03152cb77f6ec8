/*
 * Binds the camera driver library at run time and wraps its entry points as methods that return
 * this program's error codes. A CDC120Driver fixes its library name when it is constructed, from
 * the argument or from the process-wide setting. The library is loaded on the first call that
 * needs an entry, each entry is looked up once and kept in its slot, and the driver's status goes
 * through TranslateStatus. The destructor frees the library.
 */
#include "raster/kdc/kdcdriver.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace kdc {

namespace {

// Guards the name and its flag together, so that no thread sees the flag of one setting with the
// name of another.
std::mutex g_nameLock;
std::string g_sDriverName;
bool g_bNameSet = false;

}  // namespace

// Any status without a case of its own is reported as a read error.
QuorErrorCode TranslateStatus(int16_t status) {
    switch (status) {
        case 0:
            return eErrNone;
        case kStatusInvalidParameter:
            return eErrInvalidParameter;
        case kStatusCancelled:
            return eErrUserAbort;
        case kStatusNoMemory1:
        case kStatusNoMemory2:
        case kStatusNoMemory3:
            return eErrOutOfMemory;
        default:
            return eErrFileRead;
    }
}

// Strips one leading underscore and everything from the first '@': "_DCOpenDriver@8" becomes
// "DCOpenDriver". A plain name comes through unchanged, and null gives an empty string.
std::string PlainEntryName(const char* decorated) {
    std::string name = decorated ? decorated : "";
    if (!name.empty() && name.front() == '_') name.erase(0, 1);
    const size_t at = name.find('@');
    if (at != std::string::npos) name.erase(at);
    return name;
}

const char* DefaultDriverName() {
    // An environment variable that is set but empty counts as not set.
    const char* env = std::getenv("KFF_KDC_DRIVER");
    return env && *env ? env : "libDC120V154_32.so";
}

// Null goes back to the default name. An empty string counts as a name, and a driver constructed
// with it fails in Load. Drivers that already exist keep the name they copied.
void SetDriverName(const char* name) {
    std::lock_guard<std::mutex> lock(g_nameLock);
    g_bNameSet = name != nullptr;
    g_sDriverName = name ? name : "";
}

namespace {
std::string CurrentDriverName() {
    std::lock_guard<std::mutex> lock(g_nameLock);
    return g_bNameSet ? g_sDriverName : std::string(DefaultDriverName());
}
}  // namespace

CDC120Driver::CDC120Driver(const char* library) : m_pszLibrary(library ? library : CurrentDriverName()) {}

// Neither CloseCamera nor CloseDriver is called here, so a caller that needs them must call them
// while the object still exists.
CDC120Driver::~CDC120Driver() {
    if (m_hModule) FreeLibrary(m_hModule);
}

CErrorAutoThrow CDC120Driver::SetLibraryName(const char* name) {
    // The name can't change once the library is loaded, since the slots point into that library.
    if (m_hModule) return eErrInvalidParameter;
    m_pszLibrary = name ? name : "";
    return CErrorAutoThrow();
}

CErrorAutoThrow CDC120Driver::Load() {
    // A second load is refused; it would overwrite the only handle the destructor can free.
    if (m_hModule || m_pszLibrary.empty()) return eErrInvalidParameter;
    m_hModule = LoadLibraryA(m_pszLibrary.c_str());
    return m_hModule ? CErrorAutoThrow() : CErrorAutoThrow(eErrModuleMissing);
}

// Loads the library first if need be. lastError is written only when the library is there but
// lacks the entry; when loading fails it keeps its old value.
CErrorAutoThrow CDC120Driver::GetProc(const char* entry, FARPROC* out, uint32_t* lastError) {
    if (!entry || !*entry || !out) return eErrInvalidParameter;
    if (!m_hModule) {
        CErrorAutoThrow loaded = Load();
        if (loaded.IsError()) return loaded;
    }
    *out = GetProcAddress(m_hModule, PlainEntryName(entry).c_str());
    if (*out) return CErrorAutoThrow();
    if (lastError) *lastError = 127;  // the procedure was not found
    return eErrModuleMissing;
}

// Fills the slot on first use and afterwards only casts it. A failed lookup leaves the slot null,
// so the next call tries again. F must match the entry's real signature, as the cast checks
// nothing.
template <class F>
CErrorAutoThrow CDC120Driver::Entry(const char* name, FARPROC& slot, F*& out) {
    if (!slot) {
        CErrorAutoThrow found = GetProc(name, &slot);
        if (found.IsError()) return found;
    }
    out = reinterpret_cast<F*>(slot);
    return CErrorAutoThrow();
}

// Forms the rest of a method body and returns on every path, so nothing may follow it. When
// binding fails the driver is not called.
#define KDC_CALL(NAME, SLOT, TYPE, ...)                  \
    std::remove_pointer_t<TYPE>* fn = nullptr;           \
    CErrorAutoThrow bound = Entry(NAME, SLOT, fn);       \
    if (bound.IsError()) return bound;                   \
    return CErrorAutoThrow(TranslateStatus(fn(__VA_ARGS__)))

CErrorAutoThrow CDC120Driver::OpenDriver(SDCDriverRecord* driver) {
    // The entry takes the version by address, hence the local copy.
    uint32_t version = kDriverVersion;
    KDC_CALL("_DCOpenDriver@8", m_pfnOpenDriver, PFNOPENDRIVER, &version, driver);
}
CErrorAutoThrow CDC120Driver::CloseDriver(SDCDriverRecord* driver) {
    KDC_CALL("_DCCloseDriver@4", m_pfnCloseDriver, PFNCLOSEDRIVER, driver);
}
CErrorAutoThrow CDC120Driver::OpenCamera(SDCCameraRecord* camera) {
    KDC_CALL("_DCOpenCamera@4", m_pfnOpenCamera, PFNOPENCAMERA, camera);
}
CErrorAutoThrow CDC120Driver::CloseCamera(SDCCameraRecord* camera) {
    KDC_CALL("_DCCloseCamera@4", m_pfnCloseCamera, PFNCLOSECAMERA, camera);
}
CErrorAutoThrow CDC120Driver::ProcNativePicture(SDCCameraRecord* camera, SDCPictInfo* info, SDCSource* source,
                                                SDCWorkBuffer* work, SDCProgress* progress) {
    KDC_CALL("_DCProcNativePicture@20", m_pfnProcNativePicture, PFNPROCPICTURE, camera, info, source, work, progress);
}
CErrorAutoThrow CDC120Driver::GetNativePictInfo(SDCCameraRecord* camera, SDCSource* source, uint8_t flag,
                                                SDCPictInfo* info) {
    // The entry's fifth argument is not offered to callers and is always null.
    KDC_CALL("_DCGetNativePictInfo@20", m_pfnGetNativePictInfo, PFNGETPICTINFO, camera, source, flag, info, nullptr);
}
CErrorAutoThrow CDC120Driver::GetNativeCameraType(SDCCameraRecord* camera, SDCSource* source, uint32_t* type) {
    KDC_CALL("_DCGetNativeCameraType@12", m_pfnGetNativeCameraType, PFNGETCAMERATYPE, camera, source, type);
}

#undef KDC_CALL

}  // namespace kdc
