// The settings of the adjustment layers, read from their blocks.
#include <cstring>

#include "interchange/psd/psdr.h"

namespace psd {
namespace {

// The cast to int16_t makes the top bit a sign before widening: 0xFFFF becomes -1, not 65535.
int32_t Signed16(SPsdCursor& c) { return static_cast<int16_t>(c.U16()); }

void ExpectVersion(SPsdCursor& c, uint16_t version) {
    if (c.U16() != version) ThrowQuorError(eErrPsdInvalid);
}

// Copies the raw bytes of the structure, so `params` must have room for the whole of the settings
// type that the adjustment selects, and that type must be trivially copyable.
template <class Settings>
void Store(const Settings& settings, uint8_t* params) {
    std::memcpy(params, &settings, sizeof settings);
}

// The curve that changes nothing: two points, (0, 0) from the zeroed record and (255, 255), with a
// table that maps each value to itself.
SPsdCurve IdentityCurve() {
    SPsdCurve curve{};
    curve.nCurveMode = 0;
    curve.nPointCount = 2;
    curve.abPoints[1][0] = curve.abPoints[1][1] = 255;
    for (int i = 0; i < 256; ++i) curve.abCurveTable[i] = uint8_t(i);
    return curve;
}

// The file gives the whole 256-byte table here, so the points are sampled from it: inputs 0, 18,
// 36 and so on up to 252, then 255 on its own so that the end of the range is always a point.
void ReadMapCurve(SPsdCursor& c, SPsdCurve& curve) {
    curve.nCurveMode = 1;
    c.Take(curve.abCurveTable, 256);
    for (int i = 0; i < 15; ++i) {
        curve.abPoints[i][0] = uint8_t(18 * i);
        curve.abPoints[i][1] = curve.abCurveTable[18 * i];
    }
    curve.abPoints[15][0] = 255;
    curve.abPoints[15][1] = curve.abCurveTable[255];
    curve.nPointCount = 16;
}

void ReadPointCurve(SPsdCursor& c, SPsdCurve& curve) {
    const uint16_t stated = c.U16();
    const uint32_t count = stated < kMaxCurvePoints ? stated : kMaxCurvePoints;
    int32_t points[kMaxCurvePoints][2];
    for (uint32_t i = 0; i < count; ++i) {
        // The file puts the output before the input, while both point arrays hold the input first.
        // The two reads are separate declarators, so their order is fixed.
        const uint16_t output = c.U16(), input = c.U16();
        points[i][0] = input;
        points[i][1] = output;
        curve.abPoints[i][0] = uint8_t(input);
        curve.abPoints[i][1] = uint8_t(output);
    }
    // Points past those a record holds are passed over, so the next curve starts where the file puts it.
    c.Take(nullptr, 4u * (stated - count));
    curve.nCurveMode = 0;
    curve.nPointCount = count;
    CToneCurve model;
    model.SetPoints(int(count), points);
    model.CollectActivePoints();
    model.BuildCurve();
    model.FillTables();
    int32_t table[256][2];
    model.GetTable(table);
    // Only the second column of each table row is kept, as the output for input i.
    for (int i = 0; i < 256; ++i) curve.abCurveTable[i] = uint8_t(table[i][1]);
}

// One leading byte picks the form of all the curves, and it comes before the version word. Curves
// are stored only for the set bits, one after another: with a mask of 5 the first stored curve
// goes to entry 0 and the second to entry 2. Bits above the fourth are ignored.
SPsdCurves ReadCurves(SPsdCursor& c) {
    const bool map = c.Byte() != 0;
    ExpectVersion(c, 1);
    const uint32_t present = c.U32();
    SPsdCurves curves;
    // Curves whose bit is clear have no data in the block, so they must already hold a neutral
    // curve.
    for (SPsdCurve& curve : curves.aCurves) curve = IdentityCurve();
    for (int i = 0; i < 4; ++i) {
        if (!(present & (1u << i))) continue;
        if (map)
            ReadMapCurve(c, curves.aCurves[i]);
        else
            ReadPointCurve(c, curves.aCurves[i]);
    }
    return curves;
}

SPsdLevels ReadLevels(SPsdCursor& c) {
    ExpectVersion(c, 2);
    SPsdLevels levels{};
    for (int k = 0; k < 4; ++k) {
        levels.anLevelInLow[k] = c.U16();
        levels.anLevelInHigh[k] = c.U16();
        levels.anLevelOutLow[k] = c.U16();
        levels.anLevelOutHigh[k] = c.U16();
        // Gamma is stored in hundredths, so 100 means 1.0.
        levels.adLevelGamma[k] = c.U16() * 0.01;
    }
    return levels;
}

SPsdColorBalance ReadColorBalance(SPsdCursor& c) {
    SPsdColorBalance balance{};
    // Nine signed words, three per tone range, in the order shadows, midtones, highlights.
    for (int32_t* row : {balance.anBalanceShadows, balance.anBalanceMidtones, balance.anBalanceHighlights})
        for (int i = 0; i < 3; ++i) row[i] = Signed16(c);
    balance.bPreserveLuminosity = c.Byte() == 1;
    return balance;
}

// Hue in the older layout runs to 180 where the newer runs to 330.
int32_t ScaleOldHue(int32_t hue) { return static_cast<int32_t>(hue * 1.83333); }

// Both layouts start with the version, the colorize flag and the colorize values, then differ.
// Version 2 holds the master values followed by each range's bounds and settings together; version
// 1 stores no bounds and groups its settings by component.
SPsdHueSaturation ReadHueSaturation(SPsdCursor& c) {
    const uint16_t version = c.U16();
    if (version != 1 && version != 2) ThrowQuorError(eErrPsdInvalid);
    SPsdHueSaturation hue{};
    hue.bColorize = c.U16() != 0;
    for (int32_t& v : hue.anHueColorize) v = Signed16(c);
    if (version == 2) {
        for (int32_t& v : hue.anHueMaster) v = Signed16(c);
        for (SPsdHueRange& range : hue.aHueRanges) {
            for (int32_t& v : range.anRangeBounds) v = Signed16(c);
            for (int32_t& v : range.anRangeSettings) v = Signed16(c);
        }
        return hue;
    }
    // The old hue is brought to the newer scale and truncated toward zero: 100 becomes 183 and
    // -100 becomes -183.
    hue.anHueColorize[0] = ScaleOldHue(hue.anHueColorize[0]);
    // For each component the file gives the master value and then that component for every range,
    // so the ranges are filled across, not one at a time.
    for (int j = 0; j < 3; ++j) {
        const int32_t master = Signed16(c);
        hue.anHueMaster[j] = j == 0 ? ScaleOldHue(master) : master;
        for (SPsdHueRange& range : hue.aHueRanges) range.anRangeSettings[j] = Signed16(c);
    }
    // The older layout has fixed sectors, 60 degrees wide with 30-degree ramps.
    for (int k = 0; k < 6; ++k) {
        const int32_t centre = 60 * k;
        // Adding 360 keeps the remainder non-negative and wraps the range around red: k = 0 gives
        // 315, 345, 15, 45, and k = 1 gives 15, 45, 75, 105.
        for (int i = 0; i < 4; ++i) hue.aHueRanges[k].anRangeBounds[i] = (centre - 45 + 30 * i + 360) % 360;
    }
    return hue;
}

SPsdChannelMixer ReadChannelMixer(SPsdCursor& c) {
    ExpectVersion(c, 1);
    SPsdChannelMixer mixer{};
    mixer.bMonochrome = c.U16() == 1;
    for (int32_t* out : {mixer.anMixRed, mixer.anMixGreen, mixer.anMixBlue}) {
        // Each output row has five words in the file but four places in the record: the fourth
        // word is read only to keep the cursor in step, and the fifth lands in out[3].
        int32_t v[5];
        for (int32_t& x : v) x = Signed16(c);
        out[0] = v[0];
        out[1] = v[1];
        out[2] = v[2];
        out[3] = v[4];
    }
    return mixer;
}

}  // namespace

// Each case decodes into a local value before Store runs, so an error thrown while reading leaves
// `params` unchanged. The caller has to know from the type which structure was written.
void DecodePsdAdjustment(uint32_t adjustmentType, const uint8_t* data, uint32_t length, uint8_t* params) {
    SPsdCursor c{data, length};
    switch (adjustmentType) {
        case 1:
            Store(ReadLevels(c), params);
            break;
        case 2:
            Store(ReadCurves(c), params);
            break;
        case 3: {
            SPsdBrightness b{};
            b.nBrightness = Signed16(c);
            b.nContrast = Signed16(c);
            Store(b, params);
            break;
        }
        case 4:
            Store(ReadColorBalance(c), params);
            break;
        case 5:
            Store(ReadHueSaturation(c), params);
            break;
        case 6:
            Store(ReadChannelMixer(c), params);
            break;
        case 7:
            // This type has no settings to read, so `params` stays as the caller passed it.
            break;
        case 8:
        case 9: {
            // The word is widened first, so Store writes four bytes rather than two.
            const uint32_t value = c.U16();
            Store(value, params);
            break;
        }
        default:
            ThrowQuorError(eErrPsdUnsupportedBlock);
    }
}

}  // namespace psd
