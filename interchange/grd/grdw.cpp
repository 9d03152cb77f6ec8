// The GRD writer: every gradient as RGB stops, big-endian.
#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "interchange/grd/GrdCodec.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/memory/LockedBlock.h"
#include "platform/progress/StatusControl.h"

namespace {

// The buffer size at which CGrdSink hands its bytes to the file; the check runs after each append,
// so a write can be slightly larger than this.
constexpr size_t kFlushBytes = 65536;

// Collects the file's bytes and hands them to the file in large writes.
class CGrdSink {
public:
    // The 64 spare bytes cover the overshoot of the last append: a double-word added at 65535
    // bytes gives 65539, so the vector does not regrow, and clear() keeps its capacity between
    // flushes.
    explicit CGrdSink(vcQFile& file) : m_file(file) { m_bytes.reserve(kFlushBytes + 64); }

    void Byte(uint8_t value) {
        m_bytes.push_back(value);
        if (m_bytes.size() >= kFlushBytes) Flush();
    }
    void Word(uint16_t value) { Append(value, AppendBE16); }
    void DWord(uint32_t value) { Append(value, AppendBE32); }
    template <class T>
    void Append(T value, void (*append)(std::vector<uint8_t>&, T)) {
        append(m_bytes, value);
        if (m_bytes.size() >= kFlushBytes) Flush();
    }
    // There is no flush on destruction, so the caller must call this after its last field or the
    // buffered tail is lost.
    void Flush() {
        if (m_bytes.empty()) return;
        m_file.Write(m_bytes.data(), static_cast<uint32_t>(m_bytes.size()));
        m_bytes.clear();
    }

private:
    vcQFile& m_file;
    std::vector<uint8_t> m_bytes;
};

// A gradient's stop block, locked, holding at least `count` records: 110 when
// it cannot be locked (its stops would be missing from the file), 101 when it
// is too small for its count.
CLockedBlock LockStops(IBinAccessor* block, uint16_t count, size_t recordBytes) {
    // A count of zero needs no block, so a null handle is accepted here; the callers' loops then
    // never touch the stops pointer.
    if (count == 0) return CLockedBlock();
    CLockedBlock lock(block);
    if (!lock) ThrowQuorError(eErrAlreadyOpen);
    if (lock.Size() / recordBytes < count) ThrowQuorError(eErrInvalidParameter);
    return lock;
}

// The location goes from 0..100 to 0..4096, the reverse of the reader's scaling: 25 is written as
// 1024 and read back as 25. The midpoint is stored unscaled, and both are widened to double-words
// because the reader takes the low word of each.
void WriteLocation(CGrdSink& sink, uint16_t location, uint16_t midpoint) {
    sink.DWord(ConvertGradientNumber(location, 100, 4096));
    sink.DWord(midpoint);
}

void WriteColorStop(CGrdSink& sink, const SGradientColorStop& stop) {
    WriteLocation(sink, stop.wLocation, stop.wMidpoint);
    sink.Word(0);  // RGB
    // Red, green and blue leave in that order because red sits in the low bits. Multiplying by 257
    // repeats the byte in both halves of the word, 0x80 becoming 0x8080 and 0xFF becoming 0xFFFF,
    // so the reader, which keeps the high byte, gets the same value back.
    for (int shift = 0; shift <= 16; shift += 8) sink.Word(static_cast<uint16_t>(((stop.crColor >> shift) & 0xFF) * 257));
    // Every colour takes four words whatever its model; RGB uses three, and the reader discards
    // this one.
    sink.Word(0);
    sink.Word(static_cast<uint16_t>(stop.nType));
}

void WriteGradient(CGrdSink& sink, const SGradientInfo& gradient) {
    // The length must fit one byte, and the bound also stops the scan when the name has no
    // terminator.
    const size_t length = strnlen(gradient.szName, 255);
    sink.Byte(static_cast<uint8_t>(length));
    for (size_t i = 0; i < length; ++i) sink.Byte(static_cast<uint8_t>(gradient.szName[i]));

    // The count goes out before the block is checked; if LockStops then throws, the output is
    // never committed, so the mismatched count does not reach the target.
    sink.Word(gradient.wColorStopCount);
    {
        const CLockedBlock colors = LockStops(gradient.hColorStops, gradient.wColorStopCount, sizeof(SGradientColorStop));
        const auto* stops = reinterpret_cast<const SGradientColorStop*>(colors.Data());
        for (uint16_t i = 0; i < gradient.wColorStopCount; ++i) WriteColorStop(sink, stops[i]);
    }
    sink.Word(gradient.wOpacityStopCount);
    {
        const CLockedBlock opacities =
            LockStops(gradient.hOpacityStops, gradient.wOpacityStopCount, sizeof(SGradientOpacityStop));
        const auto* stops = reinterpret_cast<const SGradientOpacityStop*>(opacities.Data());
        for (uint16_t i = 0; i < gradient.wOpacityStopCount; ++i) {
            WriteLocation(sink, stops[i].wLocation, stops[i].wMidpoint);
            // The reader skips one byte and takes the next as opacity; for 0..100 the scaled value
            // fits the low byte of this word, so 20 is written as 0x00 0x33, which is 51.
            sink.Word(ConvertGradientNumber(stops[i].bOpacity, 100, 255));
        }
    }
    for (int i = 0; i < 6; ++i) sink.Byte(0);
}

void EncodeBody(SGradientRequest& request) {
    CStatusControl* status = request.pStatus;
    if (status) {
        status->SetTotal(100);
        status->SetProgress(0);
    }
    const uint16_t count = request.wGradientCount;
    COutputFile output(*request.pFile);  // a write that does not complete leaves the target as it was
    CGrdSink sink(output.File());
    sink.DWord(0x38424752);  // "8BGR"
    sink.Word(3);
    sink.Word(count);

    const CLockedBlock list(request.hGradients);
    if (!list) ThrowQuorError(eErrAlreadyOpen);
    // Only the records the host's block holds.
    if (list.Size() / sizeof(SGradientInfo) < count) ThrowQuorError(eErrInvalidParameter);
    const auto* gradients = reinterpret_cast<const SGradientInfo*>(list.Data());
    for (uint16_t i = 0; i < count; ++i) {
        WriteGradient(sink, gradients[i]);
        // EncodeGRD has refused a count below 1, so the division is defined; three gradients
        // report 33, 66 and 100.
        if (status) status->SetProgress((i + 1) * 100 / count);
    }
    // The flush must come before Commit, since the sink may still hold the end of the file, or all
    // of a small one.
    sink.Flush();
    output.Commit();
    if (status) status->SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeGRD(SGradientRequest* request) {
    if (!request || !request->pFile || request->dwSize != sizeof(SGradientRequest) || !request->hGradients ||
        request->wGradientCount < 1)
        return CErrorAutoThrow(eErrInvalidParameter);
    return GuardService(eErrFileWrite, [&] { EncodeBody(*request); });
}
