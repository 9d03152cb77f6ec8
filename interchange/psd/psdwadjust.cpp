// The PSD writer's adjustment blocks, from the settings of an adjustment layer.
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/files/QFile.h"
#include "interchange/psd/psdr.h"
#include "interchange/psd/psdw.h"

namespace psd {
namespace {

// Builds the data of an adjustment layer's block in memory, then writes it behind a signature, a
// key and a length. AdjustmentData picks the key by kind, loads the matching settings record from
// the layer's raw parameter bytes and appends its fields in file order, high byte first. Since the
// data is complete before anything is written, its length is known and needs no patch.
struct SBlockData {
    std::vector<uint8_t> bytes;
    void Byte(uint32_t v) { bytes.push_back(uint8_t(v)); }
    // The low 16 bits of a setting; negative ones in two's complement.
    void Word(int64_t v) {
        // Byte keeps the low 8 bits, so -100 goes out as FF 9C.
        Byte(uint32_t(v) >> 8);
        Byte(uint32_t(v));
    }
    void Long(uint32_t v) {
        Word(v >> 16);
        Word(v & 0xFFFF);
    }
};

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// Settings must be trivially copyable and no larger than abAdjustmentParams.
template <class Settings>
Settings Load(const SLayerData& layer) {
    Settings s;
    std::memcpy(&s, layer.abAdjustmentParams, sizeof s);
    return s;
}

// The key and data of one kind; false for kinds that have no block.
bool AdjustmentData(const SLayerData& layer, const char** key, SBlockData& d) {
    switch (layer.dwAdjustmentKind) {
        case 1: {
            *key = "levl";
            const auto l = Load<SPsdLevels>(layer);
            d.Word(2);
            for (int k = 0; k < 4; ++k) {
                d.Word(l.anLevelInLow[k]);
                d.Word(l.anLevelInHigh[k]);
                d.Word(l.anLevelOutLow[k]);
                d.Word(l.anLevelOutHigh[k]);
                d.Word(std::llround(l.adLevelGamma[k] * 100));  // rounded: 0.29 * 100 is below 29
            }
            // The resize appends zeros: 25 empty records of 10 bytes after the four real ones, 292
            // bytes in all with the leading word.
            d.bytes.resize(d.bytes.size() + 25 * 10);
            return true;
        }
        case 2: {
            *key = "curv";
            const auto c = Load<SPsdCurves>(layer);
            d.Byte(0);
            d.Word(1);
            d.Long(15);
            for (const SPsdCurve& curve : c.aCurves) {
                // A record holds no more points than its array.
                const uint32_t count = curve.nPointCount < kMaxCurvePoints ? curve.nPointCount : kMaxCurvePoints;
                d.Word(count);
                for (uint32_t j = 0; j < count; ++j) {
                    // Element 1 of a point goes out before element 0, the reverse of their order
                    // in the record.
                    d.Word(curve.abPoints[j][1]);
                    d.Word(curve.abPoints[j][0]);
                }
            }
            // The 7 bytes in front and the even-sized curves make an odd total; this byte makes it
            // even.
            d.Byte(0);
            return true;
        }
        case 3: {
            *key = "brit";
            const auto b = Load<SPsdBrightness>(layer);
            d.Word(b.nBrightness);
            d.Word(b.nContrast);
            d.Word(127);
            d.Word(0);
            return true;
        }
        case 4: {
            *key = "blnc";
            const auto b = Load<SPsdColorBalance>(layer);
            for (const int32_t* row : {b.anBalanceShadows, b.anBalanceMidtones, b.anBalanceHighlights})
                for (int i = 0; i < 3; ++i) d.Word(row[i]);
            d.Byte(b.bPreserveLuminosity);
            d.Byte(0);
            return true;
        }
        case 5: {
            *key = "hue2";
            const auto h = Load<SPsdHueSaturation>(layer);
            d.Word(2);
            d.Byte(h.bColorize ? 1 : 0);
            d.Byte(0);
            for (int32_t v : h.anHueColorize) d.Word(v);
            for (int32_t v : h.anHueMaster) d.Word(v);
            for (const SPsdHueRange& r : h.aHueRanges) {
                for (int32_t v : r.anRangeBounds) d.Word(v);
                for (int32_t v : r.anRangeSettings) d.Word(v);
            }
            return true;
        }
        case 6: {
            *key = "mixr";
            const auto m = Load<SPsdChannelMixer>(layer);
            d.Word(1);
            d.Word(m.bMonochrome ? 1 : 0);
            // A zero word goes between the third and fourth values: 100, 0, 0, 5 is written as
            // 100, 0, 0, 0, 5.
            for (const int32_t* out : {m.anMixRed, m.anMixGreen, m.anMixBlue}) {
                d.Word(out[0]);
                d.Word(out[1]);
                d.Word(out[2]);
                d.Word(0);
                d.Word(out[3]);
            }
            // Zeros for one more row of five words, which brings the data to 44 bytes.
            d.bytes.resize(d.bytes.size() + 10);
            return true;
        }
        case 7:
            *key = "nvrt";
            // True with no data: the block is still written, with a length of 0.
            return true;
        case 8:
        case 9: {
            *key = layer.dwAdjustmentKind == 8 ? "thrs" : "post";
            // The setting is the first four bytes of the parameters, of which the low 16 bits are
            // written.
            d.Word(Load<uint32_t>(layer));
            d.Word(0);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void WritePsdAdjustmentBlock(vcQFile& file, const SLayerData& layer) {
    const char* key = nullptr;
    SBlockData data;
    if (!AdjustmentData(layer, &key, data)) return;
    PutBytes(file, "8BIM", 4);
    PutBytes(file, key, 4);
    PutU32(file, uint32_t(data.bytes.size()));
    // The kind without data stops after its length, and data() of an empty vector, which may be
    // null, is not passed on.
    if (!data.bytes.empty()) PutBytes(file, data.bytes.data(), uint32_t(data.bytes.size()));
}

}  // namespace psd
