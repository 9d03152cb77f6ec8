/*
 * Reads a selection mask file into a row iterator, and its rectangle into the caller's. DecodeSEL
 * hands the path to DecodeBody, which takes the 48-byte header piece by piece through CPlainFile,
 * has Unpack expand the byte-run code into a memory block, and attaches that block to the mask
 * once it has passed as a packed DIB. The reads are strictly sequential, so the order of the steps
 * is the layout of the file. How far the reading got decides what the rectangle holds after a
 * failure.
 */
#include "raster/sel/selr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "pixel/PackedDib.h"
#include "pixel/RowIterator.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/LockedBlock.h"

namespace {

using namespace sel;

constexpr uint32_t kBufferSize = 65536;

// The file through the system's plain calls, buffered; closed with the object.
class CPlainFile {
public:
    explicit CPlainFile(const char* path) : m_fd(::open(path, O_RDONLY | O_CLOEXEC)), m_buffer(kBufferSize) {
        // Throwing here means the destructor does not run, so it isn't handed a negative
        // descriptor.
        if (m_fd < 0) ThrowQuorError(eErrFileOpen);
    }
    ~CPlainFile() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    CPlainFile(const CPlainFile&) = delete;
    CPlainFile& operator=(const CPlainFile&) = delete;

    uint64_t Size() const {
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || st.st_size < 0) ThrowQuorError(eErrFileRead);
        return static_cast<uint64_t>(st.st_size);
    }
    // Up to `count` bytes; fewer only at the end of the file.
    uint32_t Read(uint8_t* out, uint32_t count) {
        uint32_t got = 0;
        while (got < count) {
            // A request may span several fills: 100000 bytes from an empty buffer take at least
            // two. Fill gives false only when the system reports the end of the file.
            if (m_nPos == m_nValid && !Fill()) break;
            const uint32_t n = std::min(count - got, m_nValid - m_nPos);
            std::memcpy(out + got, m_buffer.data() + m_nPos, n);
            m_nPos += n;
            got += n;
        }
        return got;
    }
    void ReadExactly(uint8_t* out, uint32_t count) {
        if (Read(out, count) != count) ThrowQuorError(eErrFileRead);
    }

private:
    bool Fill() {
        ssize_t n;
        do {
            // A signal can interrupt the call before any byte has arrived; that is no error, so it
            // is tried again.
            n = ::read(m_fd, m_buffer.data(), kBufferSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) ThrowQuorError(eErrFileRead);
        m_nValid = static_cast<uint32_t>(n);
        m_nPos = 0;
        return n > 0;
    }

    int m_fd;
    std::vector<uint8_t> m_buffer;
    // The unread bytes lie from m_nPos up to m_nValid; when the two are equal the buffer is used
    // up.
    uint32_t m_nValid = 0;
    uint32_t m_nPos = 0;
};

// The byte-run code into exactly `size` bytes. A repeat or literal run that
// would go past them is cut there: nothing is written beyond the block.
void Unpack(CPlainFile& file, uint8_t* out, uint64_t size) {
    uint64_t done = 0;
    uint8_t control;
    while (done < size) {
        file.ReadExactly(&control, 1);
        if (control == 0) ThrowQuorError(eErrFileRead);
        const uint64_t left = size - done;
        // Control 3 copies the next three bytes, and 133 repeats the next byte 133 - 128 = 5
        // times. Zero, refused above, would make no progress.
        if (control <= 128) {
            const uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(control, left));
            file.ReadExactly(out + done, keep);
            done += keep;
        } else {
            uint8_t value;
            file.ReadExactly(&value, 1);
            const uint32_t keep = static_cast<uint32_t>(std::min<uint64_t>(control - 128u, left));
            std::memset(out + done, value, keep);
            done += keep;
        }
    }
}

CErrorAutoThrow DecodeBody(const char* path, CRect& rect, CRowIterator& mask) {
    if (!path) return eErrFileOpen;
    CPlainFile file(path);
    uint8_t head[kHeaderSize];
    file.ReadExactly(head, kSignatureSize);
    if (std::memcmp(head, kSignature, kSignatureSize) != 0) return eErrBadSignature;
    file.ReadExactly(head + kSignatureSize, 2);
    if ((head[26] | (head[27] << 8)) != kVersion) return eErrBadSignature;

    // The rectangle is kept as far as it was read.
    const uint32_t got = file.Read(head + 28, 16);
    LONG* fields[4] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
    for (uint32_t i = 0; i < got; ++i) {
        uint32_t v = static_cast<uint32_t>(*fields[i / 4]);
        const uint32_t shift = 8 * (i % 4);
        // One byte is replaced at a time, low byte first. With only 6 bytes read, left is
        // complete, top has its two low bytes from the file, and the rest keeps what the caller
        // had there.
        v = (v & ~(0xFFu << shift)) | (uint32_t(head[28 + i]) << shift);
        *fields[i / 4] = static_cast<LONG>(v);
    }
    if (got < 16) return eErrFileRead;

    // From here on a failure leaves no rectangle.
    const CErrorAutoThrow result = Guarded(eErrFileRead, [&] {
        file.ReadExactly(head + 44, 4);
        const uint64_t size = LoadLE32(head + 44);
        // No code unpacks to more than a repeat packet's 127 bytes for every two
        // bytes, and the mask must hold at least its DIB header.
        const uint64_t left = file.Size() > kHeaderSize ? file.Size() - kHeaderSize : 0;
        // Checked before the allocation, so a tiny file can't ask for a huge block: 10 packed
        // bytes allow at most 5 x 127 = 635.
        if (size > (left / 2) * kMaxRepeat) ThrowQuorError(eErrFileRead);
        if (size < sizeof(BITMAPINFOHEADER)) ThrowQuorError(eErrBadSignature);

        CLockedBlock block = CLockedBlock::Allocate(static_cast<size_t>(size));
        Unpack(file, block.Data(), size);
        SPackedDibInfo layout;
        if (ValidatePackedDib(reinterpret_cast<const BITMAPINFOHEADER*>(block.Data()), size, eDibTableWindows,
                              &layout) != eErrNone)
            ThrowQuorError(eErrBadSignature);
        QmmHandle packed = block.Detach();
        QmmHandle fixed;
        // FixDib gets the handle without a byte count, so the check against size has to come
        // first.
        const CErrorAutoThrow fix = FixDib(packed, &fixed, 0, 0, 0);
        if (fix != eErrNone) ThrowQuorError(fix);
        packed = QMM_NULL;
        const CErrorAutoThrow attach = mask.CreateFromDibHandle(CQmmBinPtr(fixed), ePixelNone);
        if (attach != eErrNone) ThrowQuorError(attach);
    });
    if (result != eErrNone) rect.SetRectEmpty();
    return result;
}

}  // namespace

CErrorAutoThrow DecodeSEL(const char* path, CRect* rect, CRowIterator& mask) {
    return GuardService(eErrFileRead, [&]() -> CErrorAutoThrow {
        CRect local;
        // Without a caller's rectangle a local one takes its place, so DecodeBody needs no null
        // checks for it.
        CRect& target = rect ? *rect : local;
        return DecodeBody(path, target, mask);
    });
}
