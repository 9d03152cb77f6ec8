// The PSD writer: header, colour-mode data, image resources, layer and mask
// information and the composite, written forward with their lengths and
// tables patched afterwards. Everything comes from the host's callbacks.
#pragma once

#include <cstdint>

#include "framework/host/FileRequest.h"
#include "framework/pixels/PackBits.h"
#include "framework/host/ImageRecords.h"
#include "interchange/psd/PsdCodec.h"
#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"
#include "pixel/RowIterator.h"

class vcQFile;
class CStatusControl;

// The writer's steps, for the tests and the benchmark.
namespace psd {

// Run-length data goes to the file through a buffer of this size.
constexpr uint32_t kRleBufferSize = 102400;
// Runs of two equal bytes are repeats already; packets stay shorter than the
// format allows (literals of 72, repeats of 73): readers of the day expect these.
constexpr SPackBitsCoding kPsdPackBits{2, 73, 72};

// Codes `count` bytes, every `step`-th from `row`, as one row of packets into
// `out` (room for PackBitsWorstBytes); `flip` is xor-ed into every value (0xFF
// for bitmap rows). Returns the bytes written.
uint32_t EncodePsdRleRow(const uint8_t* row, uint32_t count, uint32_t step, uint8_t flip, uint8_t* out);

// What the document is written as, and the file state the section writers share.
struct SPsdWriteContext {
    CStatusControl* pStatus = nullptr;  // only when the host shows progress
    uint32_t dwProgressBase = 0;
    uint32_t dwProgressStep = 0;
    uint32_t dwChannelStep = 0;
    vcQFile* pFile = nullptr;
    tSFILEREQUEST* pRequest = nullptr;
    uint16_t wMode = 0;
    uint16_t wDepth = 0;
    uint16_t wColorChannels = 0;
    int32_t nHeight = 0;
    int32_t nWidth = 0;
    bool bWriteLayers = false;
};

// The document as the host describes it.
struct SPsdFileState {
    SPsdFileState() = default;
    // The guide block came with the extended information and is ours.
    ~SPsdFileState() {
        if (ExtendedInfo.hExtEntries) ExtendedInfo.hExtEntries->Release();
    }
    SPsdFileState(const SPsdFileState&) = delete;
    SPsdFileState& operator=(const SPsdFileState&) = delete;
    SEncodeParms EncodeParms;
    SCreatorData CreatorData;
    SExtendedInfo ExtendedInfo;
    int32_t nHeight = 0;
    int32_t nWidth = 0;
    double dResolution = 0;
    uint32_t nResolutionUnit = 0;
    uint16_t wDepth = 0;
    uint16_t wBitCount = 0;
    uint16_t wColorFactor = 0;
    uint16_t wPlanes = 0;
    uint32_t nColors = 0;
    uint32_t dwFileSize = 0;
    bool bGreyscale = false;
    bool bFlatten = false;
    int32_t nActiveLayer = 0;
    uint16_t wLayerCount = 0;
    uint16_t wExtraChannels = 0;
};

// The buffered run-length output of one channel writer.
class CPsdRleOutput {
public:
    explicit CPsdRleOutput(vcQFile& file);
    // Room for one coded row of `count` bytes, the buffer written out first when needed.
    uint8_t* Reserve(uint32_t count);
    void Commit(uint32_t written) { m_nFill += written; }
    void Flush();

private:
    vcQFile* m_pFile;
    CLockedBlock m_buffer;
    uint32_t m_nFill = 0;
};

// Holds a layer fetched from the host and hands it back on every way out.
class CHostLayer {
public:
    explicit CHostLayer(tSFILECALLBACKS* host) : m_pHost(host) {}
    ~CHostLayer();
    CHostLayer(const CHostLayer&) = delete;
    CHostLayer& operator=(const CHostLayer&) = delete;
    // The next layer, into a record zeroed afresh.
    SLayerData& Fetch();
    void Release();

private:
    tSFILECALLBACKS* m_pHost;
    SLayerData m_layer;
    bool m_bHeld = false;
};

// The access format a layer's or composite's pixels are written in.
EPixelFormat DocumentPixelFormat(const SPsdWriteContext& context);

// Big-endian fields at the current position, and patches behind it.
uint32_t FilePosition(vcQFile& file);
void PutU16(vcQFile& file, uint32_t value);
void PutU32(vcQFile& file, uint32_t value);
void PutBytes(vcQFile& file, const void* bytes, uint32_t count);
void PutZeros(vcQFile& file, uint32_t count);
// Writes the u32 at `at` and returns to the end.
void PatchU32(vcQFile& file, uint32_t at, uint32_t value);
// Writes the length of what followed the u32 at `at`.
void PatchLengthFrom(vcQFile& file, uint32_t at);
// The adjustment block of an adjustment layer, after its name; nothing for kinds without one.
void WritePsdAdjustmentBlock(vcQFile& file, const SLayerData& layer);
// The type block of a text layer from the group lpfnGetShapes hands out; a
// host error patches the record's extra length at `extraAt` and is thrown.
void WritePsdTypeBlock(vcQFile& file, const SPsdFileState& state, tSFILECALLBACKS* host, uint32_t extraAt);

// Reports the writer's position; a cancel is 100.
void ReportPsdProgress(const SPsdWriteContext& context, uint32_t position);

// A packed DIB held locked for reading, checked: 1, 4, 8 or 24 bits, uncompressed.
struct SPsdDibView {
    CLockedBlock lock;
    const uint8_t* pBits = nullptr;
    uint32_t nStride = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint16_t wBitCount = 0;
    bool bTopDown = false;
};
// Locks and checks the DIB; 101 when it is none of the depths above or does not fit its block.
void OpenPsdDib(IBinAccessor* dib, SPsdDibView& view);

// Pixel rows handed out top-down to the channel writers: a DIB's, or a banded image's.
class CPsdRows {
public:
    virtual ~CPsdRows() = default;
    // Row y; valid until the next call.
    virtual const uint8_t* Row(int32_t y) = 0;
    int32_t nWidth = 0;
    int32_t nHeight = 0;
    uint16_t wBitCount = 0;
};
class CPsdDibRows : public CPsdRows {
public:
    explicit CPsdDibRows(const SPsdDibView& dib);
    const uint8_t* Row(int32_t y) override;

private:
    const SPsdDibView* m_pDib;
};
class CPsdImageRows : public CPsdRows {
public:
    // A view of `image` in `format` (1-, 4-, 8- or 24-bit); 101 when it cannot be had.
    CPsdImageRows(const CRowIterator& image, EPixelFormat format);
    const uint8_t* Row(int32_t y) override;

private:
    CRowIterator m_view;
    CLockedConstRow m_row;
};

// Bytes of one channel row of `width` pixels, and bytes per pixel, of a depth (0, 0 for others).
void PsdChannelShape(uint16_t bitCount, uint32_t width, uint32_t* rowBytes, uint32_t* pixelBytes);

// Writes the channels of `rect` (within the rows) of the rows: per byte of
// the pixel (red, green, blue for 24 bits) the compression word, the row
// table and the rows; each channel's length goes to `lengths`.
void WritePsdChannelRle(SPsdWriteContext& context, CPsdRows& rows, const RECT& rect, uint32_t* lengths);

// The sections after the header and the colour-mode data.
void WritePsdImageResources(SPsdWriteContext& context, SPsdFileState& state);
void WritePsdLayerSection(SPsdWriteContext& context, SPsdFileState& state);
void WritePsdCompositeImage(SPsdWriteContext& context, IBinAccessor* dib, SPsdFileState& state);

// The blend key of a blend mode (0 to 20); 101 for any other.
CErrorAutoThrow BlendModeToPsdKey(uint8_t blendMode, char key[5]);
// The IPTC record-2 datasets of the creator texts and date; returns their bytes.
uint32_t BuildPsdIptc(const SCreatorData& creator, uint8_t* out, uint32_t capacity);
constexpr uint32_t kIptcBufferSize = 2861;

}  // namespace psd
