// Gradient files (GRD) as a host calls them: the request and gradient records
// shared with the host, the reader and writer, and the functions that free
// what a decoded list owns.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

class CStatusControl;
class vcQFile;

// 22 bytes on a 32-bit target, which needs 2-byte packing (the count follows
// the last pointer); with 8-byte pointers every field keeps its natural place
// (0, 4, 8, 16, 24, 32) and no member sits misaligned.
#if __SIZEOF_POINTER__ == 4
#pragma pack(push, 2)
#endif
struct SGradientRequest {
    SGradientRequest()
        : dwSize(sizeof(SGradientRequest)), dwReserved4(0), pStatus(nullptr), pFile(nullptr), wGradientCount(0) {}

    uint32_t dwSize;
    uint32_t dwReserved4;
    CStatusControl* pStatus;  // null: no progress reports
    vcQFile* pFile;           // opened and closed by the codec
    QmmHandle hGradients;     // wGradientCount consecutive SGradientInfo records
    uint16_t wGradientCount;
};
#if __SIZEOF_POINTER__ == 4
#pragma pack(pop)
#endif

// One gradient; each handle holds one reference to its block of stops.
struct SGradientInfo {
    char szName[256];  // the file's bytes, zero-terminated
    IBinAccessor* hColorStops;
    IBinAccessor* hOpacityStops;
    uint16_t wColorStopCount;
    uint16_t wOpacityStopCount;
};

struct SGradientColorStop {
    uint32_t crColor;    // red in bits 0-7, green 8-15, blue 16-23
    uint32_t nType;      // the file's colour-type word
    uint16_t wLocation;  // 0..100
    uint16_t wMidpoint;  // the file's word
};

#pragma pack(push, 1)
struct SGradientOpacityStop {
    uint8_t bOpacity;    // 0..100
    uint16_t wLocation;  // 0..100
    uint16_t wMidpoint;
};
#pragma pack(pop)

// Reads the request's file into a new list in hGradients (the handle the
// request held is dropped, not freed: free a list before decoding into its
// request). 0, or 340 when gradients of an unsupported colour model were left
// out; any other error leaves the request without a list, except 101 for a
// refused request, which leaves it untouched.
KFF_API CErrorAutoThrow DecodeGRD(SGradientRequest* request);
// Writes the request's gradients to its file, as RGB.
KFF_API CErrorAutoThrow EncodeGRD(SGradientRequest* request);
// `value` rescaled from 0..from to 0..to, rounded half up; 0 when either range is 0.
KFF_API uint16_t ConvertGradientNumber(uint16_t value, uint16_t from, uint16_t to);
// Frees the stop blocks of one gradient; the name stays.
KFF_API void FreeGradientData(SGradientInfo* gradient);
// Frees every gradient of the request and its list.
KFF_API void FreeGradientRequest(SGradientRequest* request);
