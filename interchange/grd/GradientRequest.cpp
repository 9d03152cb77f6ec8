// The gradient list's number scales and the freeing of what a list owns.
#include <cmath>

#include "interchange/grd/GrdCodec.h"
#include "platform/memory/LockedBlock.h"

uint16_t ConvertGradientNumber(uint16_t value, uint16_t from, uint16_t to) {
    if (from == 0 || to == 0) return 0;
    const double x = value / (static_cast<double>(from) / to);
    double result = std::floor(x);
    if (x - result >= 0.5) result += 1.0;
    // Values past the target range (a location word above 4096 written back) stay at the top.
    return result >= 65535.0 ? uint16_t(65535) : static_cast<uint16_t>(result);
}

void FreeGradientData(SGradientInfo* gradient) {
    if (!gradient) return;
    if (gradient->hColorStops) {
        _QMM_GlobalFree(gradient->hColorStops, QMM_HERE);
        gradient->wColorStopCount = 0;
    }
    if (gradient->hOpacityStops) {
        _QMM_GlobalFree(gradient->hOpacityStops, QMM_HERE);
        gradient->wOpacityStopCount = 0;
    }
}

void FreeGradientRequest(SGradientRequest* request) {
    if (!request || !request->hGradients) return;
    if (const CLockedBlock locked{request->hGradients.Get()}) {
        auto* gradients = reinterpret_cast<SGradientInfo*>(locked.Data());
        // Only the records the block holds, whatever the count says.
        const size_t held = locked.Size() / sizeof(SGradientInfo);
        const size_t count = request->wGradientCount < held ? request->wGradientCount : held;
        for (size_t i = 0; i < count; ++i) FreeGradientData(&gradients[i]);
    }
    _QMM_GlobalFree(request->hGradients, QMM_HERE);
    request->wGradientCount = 0;
}
