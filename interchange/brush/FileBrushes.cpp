// The brush-file reader: sampled brushes only, each centred in a square tip.
#include <algorithm>
#include <cstring>
#include <new>

#include "framework/pixels/PackBits.h"
#include "interchange/brush/BrushCodec.h"
#include "interchange/common/BigEndianFields.h"
#include "pixel/ColorRef.h"
#include "pixel/PackedDib.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/errors/QuorErrors.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"
#include "platform/mfc/File.h"

namespace {

constexpr uint16_t kBrushVersion = 1;
constexpr uint16_t kSampledBrush = 2;
constexpr uint32_t kBrushEntryBytes = 6;   // type and block length
constexpr uint32_t kSampledFieldBytes = 33;  // what precedes the compression byte
constexpr size_t kDibBitsOffset = 40 + 256 * 4;

// The file read through a buffer, never past a limit (the file's end or the
// current brush's): a read the limit or the file cannot meet is 202, so no
// field ever holds bytes from before.
class CBrushSource : public TBigEndianFields<CBrushSource> {
public:
    explicit CBrushSource(CFile& file) : m_file(file), m_nLength(file.GetLength()), m_nLimit(m_nLength) {}

    uint64_t Position() const { return m_nStart + m_nNext; }
    uint64_t Length() const { return m_nLength; }
    uint64_t Left() const { return m_nLimit > Position() ? m_nLimit - Position() : 0; }
    void SetLimit(uint64_t limit) { m_nLimit = std::min(limit, m_nLength); }

    void Read(void* out, size_t count) {
        RequireFileHolds(count, Left());
        auto* to = static_cast<uint8_t*>(out);
        while (count > 0) {
            if (m_nNext == m_nValid) Fill();
            const size_t take = std::min<size_t>(count, m_nValid - m_nNext);
            std::memcpy(to, m_aBuffer + m_nNext, take);
            to += take;
            m_nNext += static_cast<uint32_t>(take);
            count -= take;
        }
    }
    // Up to `want` bytes from the position on in one piece at `*data`, fewer
    // only where the limit comes first: the PackBits decoder's window.
    uint32_t Window(uint32_t want, const uint8_t** data) {
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(want, Left()));
        if (m_nValid - m_nNext < count) {
            // The unread bytes move to the front and the file fills the rest.
            const uint32_t have = m_nValid - m_nNext;
            std::memmove(m_aBuffer, m_aBuffer + m_nNext, have);
            m_nStart += m_nNext;
            m_nNext = 0;
            m_nValid = have;
            while (m_nValid < count) {
                const UINT got = m_file.Read(m_aBuffer + m_nValid, static_cast<UINT>(sizeof m_aBuffer - m_nValid));
                if (got == 0) ThrowQuorError(eErrFileRead);  // the file shrank under us
                m_nValid += got;
            }
        }
        *data = m_aBuffer + m_nNext;
        return count;
    }
    void Advance(uint32_t count) { m_nNext += count; }
    // Skips bytes that must be there.
    void Skip(uint64_t count) {
        RequireFileHolds(count, Left());
        SeekTo(Position() + count);
    }
    void SeekTo(uint64_t position) {
        if (position >= m_nStart && position <= m_nStart + m_nValid) {
            m_nNext = static_cast<uint32_t>(position - m_nStart);
            return;
        }
        m_file.Seek(static_cast<int64_t>(position), CFile::begin);
        m_nStart = position;
        m_nValid = m_nNext = 0;
    }

private:
    void Fill() {
        m_nStart += m_nValid;
        m_nValid = m_nNext = 0;
        const uint64_t want = std::min<uint64_t>(sizeof m_aBuffer, m_nLength - std::min(m_nLength, m_nStart));
        const UINT got = want ? m_file.Read(m_aBuffer, static_cast<UINT>(want)) : 0;
        if (got == 0) ThrowQuorError(eErrFileRead);  // the file shrank under us
        m_nValid = got;
    }

    CFile& m_file;
    uint64_t m_nLength;
    uint64_t m_nLimit;
    uint64_t m_nStart = 0;  // file offset of the buffer's first byte
    uint32_t m_nValid = 0;
    uint32_t m_nNext = 0;
    uint8_t m_aBuffer[16384];
};

int16_t Signed(const uint8_t* p) { return static_cast<int16_t>(LoadBE16(p)); }

// One PackBits row of `width` bytes. A run that passes the row is cut there:
// the rest of a repeat is dropped, the rest of a literal read and dropped; a
// row the brush's data cannot finish is 202.
void UnpackBitsRow(CBrushSource& source, uint8_t* row, int width) {
    SPackBitsRow packed{row, static_cast<uint32_t>(width)};
    if (!DecodePackBitsRow<kPackBitsDropCut>(source, packed)) ThrowQuorError(eErrFileRead);
}

// The sampled brush whose fields start at the source's position, into `tip`;
// false when it is not loaded (too large, empty, or no memory for it).
bool LoadSampledBrush(CBrushSource& source, CRowIterator& tip, int* value) {
    uint8_t fields[kSampledFieldBytes];
    source.Read(fields, sizeof fields);
    *value = Signed(fields + 4);
    const int top = Signed(fields + 7), left = Signed(fields + 9);
    const int bottom = Signed(fields + 11), right = Signed(fields + 13);
    const int height = bottom - top, width = right - left;
    if (height > kMaxBrushTipSide || width > kMaxBrushTipSide) return false;
    if (height <= 0 || width <= 0) return false;
    const uint8_t compression = source.Byte();

    const int side = std::max(width, height);
    QmmHandle dib;
    const CColorRef black(0, 0, 0, 255);
    if (NewDib(&dib, side, side, 8, true, &black, nullptr, -1) != eErrNone) return false;
    {
        const CLockedBlock lock(dib);
        const size_t stride = size_t(AlignedRowBytes(side, 8));
        if (!lock || lock.Size() < kDibBitsOffset + stride * side) return false;
        // Centred: the shorter side is placed at half the difference.
        const int firstRow = width > height ? (width - height) / 2 : 0;
        const int firstColumn = width > height ? 0 : (height - width) / 2;
        // Rows run from the top; the DIB holds them bottom-up.
        const auto rowAt = [&](int row) {
            return lock.Data() + kDibBitsOffset + static_cast<size_t>(side - 1 - (firstRow + row)) * stride +
                   firstColumn;
        };
        if (compression == 0) {
            for (int row = 0; row < height; ++row) source.Read(rowAt(row), static_cast<size_t>(width));
        } else {
            source.Skip(uint64_t(height) * 2);  // the row lengths, not needed to decode
            for (int row = 0; row < height; ++row) UnpackBitsRow(source, rowAt(row), width);
        }
    }
    const CErrorAutoThrow err = tip.CreateFromDibHandle(CQmmBinPtr(dib), ePixelGrey8);
    _QMM_GlobalFree(dib, QMM_HERE);
    if (err != eErrNone || !tip.HasStorage()) {
        tip.FreeStorage();
        return false;
    }
    return true;
}

}  // namespace

int LoadBrushesFromFile(CString path, CRowIterator** tips, int** values) {
    if (!tips || !values) return kBrushFileError;
    CRowIterator* tipArray = nullptr;
    int* valueArray = nullptr;
    try {
        CFile file(path, CFile::modeRead | CFile::shareDenyWrite);
        CBrushSource source(file);
        if (source.Word() != kBrushVersion) return kBrushFileWrongVersion;
        const int declared = static_cast<int16_t>(source.Word());
        const int count = std::max(declared, 0);
        // Each brush takes its entry at least: a count the file cannot hold allocates nothing.
        RequireFileHolds(uint64_t(count) * kBrushEntryBytes, source.Left());
        tipArray = new CRowIterator[count];
        valueArray = new int[count]();
        int loaded = 0;
        for (int i = 0; i < count; ++i) {
            const uint16_t type = source.Word();
            const uint32_t length = source.DWord();
            RequireFileHolds(length, source.Left());
            // The block's length is what places the next brush, whatever its fields say.
            const uint64_t blockEnd = source.Position() + length;
            if (type == kSampledBrush) {
                source.SetLimit(blockEnd);
                int value = 0;
                if (LoadSampledBrush(source, tipArray[loaded], &value)) valueArray[loaded++] = value;
                source.SetLimit(source.Length());
            }
            source.SeekTo(blockEnd);
        }
        file.Close();
        *tips = tipArray;
        *values = valueArray;
        return loaded;
    } catch (...) {
        // Open and seek failures, a file that ends early, and no memory for the arrays alike.
        delete[] tipArray;
        delete[] valueArray;
        *tips = nullptr;
        *values = nullptr;
        return kBrushFileError;
    }
}
