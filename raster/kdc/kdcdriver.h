// The camera driver that decodes the camera's native picture files: the
// records exchanged with it, its entry points and their binding by name. The
// driver is loaded at run time; no driver ships with the library.
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors/QuorErrors.h"
#include "platform/windows/Module.h"

namespace kdc {

// The driver protocol version the reader speaks.
constexpr uint32_t kDriverVersion = 0x154;

// Driver statuses with a meaning of their own.
constexpr int16_t kStatusInvalidParameter = -1000;
constexpr int16_t kStatusCancelled = -1004;
constexpr int16_t kStatusNoMemory1 = -1011;
constexpr int16_t kStatusNoMemory2 = -1022;
constexpr int16_t kStatusNoMemory3 = -1026;

struct SDCDriverRecord {
    uint8_t byOpaque[20];
};

struct SDCCameraRecord {
    SDCDriverRecord* pDriver;
    uint8_t byOpaque[24];
};

struct SDCSource {
    const uint8_t* pData;
    uint32_t dwDataSize;
    uint32_t dwReserved;
    void* pContext;
};

struct SDCPictInfo {
    uint16_t wOpaque0;
    int16_t nThumbWidth;
    int16_t nThumbHeight;
    uint16_t wOpaque6;
    uint8_t* pPixels;
    int32_t nWidth;
    int32_t nHeight;
    uint32_t dwOpaque20;
    uint32_t dwInputBytes;
    uint32_t dwWorkBytes;
    uint8_t byOpaque32[20];
};

// Data callback: (source bytes, destination offset, byte count, context) -> TRUE.
using PFNDCDATA = int32_t (*)(const uint8_t* source, uint32_t offset, uint32_t count, void* context);
// Progress callback: (ignored, position, ignored, context) -> FALSE to stop.
using PFNDCPROGRESS = int32_t (*)(uint32_t unused1, int16_t position, uint32_t unused2, void* context);

struct SDCWorkBuffer {
    uint8_t* pBuffer;
    uint32_t dwSize;
    PFNDCDATA pfnData;
    void* pContext;
};

struct SDCProgress {
    PFNDCPROGRESS pfnProgress;
    void* pContext;
};

// The entry points, as a driver module exports them (plain C names).
extern "C" {
using PFNOPENDRIVER = int16_t (*)(uint32_t* version, SDCDriverRecord* driver);
using PFNCLOSEDRIVER = int16_t (*)(SDCDriverRecord* driver);
using PFNOPENCAMERA = int16_t (*)(SDCCameraRecord* camera);
using PFNCLOSECAMERA = int16_t (*)(SDCCameraRecord* camera);
using PFNPROCPICTURE = int16_t (*)(SDCCameraRecord* camera, SDCPictInfo* info, SDCSource* source,
                                   SDCWorkBuffer* work, SDCProgress* progress);
using PFNGETPICTINFO = int16_t (*)(SDCCameraRecord* camera, SDCSource* source, uint8_t flag, SDCPictInfo* info,
                                   void* reserved);
using PFNGETCAMERATYPE = int16_t (*)(SDCCameraRecord* camera, SDCSource* source, uint32_t* type);
}

// A driver status as the library's code.
QuorErrorCode TranslateStatus(int16_t status);

// The name an entry is exported under: the decorated name without its
// leading underscore and its argument size ("_DCOpenDriver@8" -> "DCOpenDriver"),
// since an ELF symbol cannot carry the "@".
std::string PlainEntryName(const char* decorated);

// The default module name, or the one the environment variable KFF_KDC_DRIVER gives.
const char* DefaultDriverName();
// Replaces the module name new readers use (null: back to the default).
void SetDriverName(const char* name);

// The driver module of one reader: loaded on first use, entries resolved
// lazily, each on its first call; freed with the binding.
class CDC120Driver {
public:
    explicit CDC120Driver(const char* library);
    ~CDC120Driver();
    CDC120Driver(const CDC120Driver&) = delete;
    CDC120Driver& operator=(const CDC120Driver&) = delete;

    CErrorAutoThrow SetLibraryName(const char* name);
    CErrorAutoThrow Load();
    CErrorAutoThrow GetProc(const char* entry, FARPROC* out, uint32_t* lastError = nullptr);

    CErrorAutoThrow OpenDriver(SDCDriverRecord* driver);
    CErrorAutoThrow CloseDriver(SDCDriverRecord* driver);
    CErrorAutoThrow OpenCamera(SDCCameraRecord* camera);
    CErrorAutoThrow CloseCamera(SDCCameraRecord* camera);
    CErrorAutoThrow ProcNativePicture(SDCCameraRecord* camera, SDCPictInfo* info, SDCSource* source,
                                      SDCWorkBuffer* work, SDCProgress* progress);
    CErrorAutoThrow GetNativePictInfo(SDCCameraRecord* camera, SDCSource* source, uint8_t flag, SDCPictInfo* info);
    CErrorAutoThrow GetNativeCameraType(SDCCameraRecord* camera, SDCSource* source, uint32_t* type);

private:
    template <class F>
    CErrorAutoThrow Entry(const char* name, FARPROC& slot, F*& out);

    std::string m_pszLibrary;
    HMODULE m_hModule = nullptr;
    FARPROC m_pfnOpenDriver = nullptr;
    FARPROC m_pfnCloseDriver = nullptr;
    FARPROC m_pfnOpenCamera = nullptr;
    FARPROC m_pfnCloseCamera = nullptr;
    FARPROC m_pfnProcNativePicture = nullptr;
    FARPROC m_pfnGetNativePictInfo = nullptr;
    FARPROC m_pfnGetNativeCameraType = nullptr;
};

}  // namespace kdc
