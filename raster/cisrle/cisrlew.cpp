#include "raster/cisrle/cisrlew.h"

#include <cstring>
#include <vector>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFile.h"
#include "platform/progress/StatusControl.h"
#include "raster/cisrle/cisrler.h"
#include "raster/common/HostDib.h"

namespace {

using namespace cisrle;

// The longest run the writer puts: the printable bytes end at 0x7E.
constexpr uint32_t kMaxRun = 94;

// Output bytes collected in one buffer and written whenever it is full.
class CStreamWriter {
public:
    explicit CStreamWriter(vcQFile& file) : m_file(file) { m_buffer.reserve(kBufferSize); }
    void Put(uint8_t b) {
        m_buffer.push_back(b);
        if (m_buffer.size() == kBufferSize) Flush();
    }
    void Flush() {
        if (!m_buffer.empty()) m_file.Write(m_buffer.data(), static_cast<uint32_t>(m_buffer.size()));
        m_buffer.clear();
    }

private:
    vcQFile& m_file;
    std::vector<uint8_t> m_buffer;
};

void EncodeBody(tSFILEREQUEST& request) {
    CStatusControl& status = request.Status;
    const bool report = status.m_bReport != 0;
    status.SetTotal(100);

    const SFetchedDib dib(request.pCallbacks);
    const auto* bih = dib.Header();
    const bool large = bih->biWidth == 256 && bih->biHeight == 192;
    const bool medium = bih->biWidth == 128 && bih->biHeight == 96;
    if (bih->biBitCount != 1 || bih->biCompression != BI_RGB || !(large || medium))
        ThrowQuorError(eErrInvalidParameter);
    const uint32_t width = static_cast<uint32_t>(bih->biWidth);
    const uint32_t height = static_cast<uint32_t>(bih->biHeight);
    const uint8_t* rows = dib.Pixels();

    // Only a DIB that passed is written, so a refused one leaves an existing file as it was.
    COutputFile output(*request.pFile);
    CStreamWriter out(output.File());
    out.Put(kEsc);
    out.Put('G');
    out.Put(large ? kLarge : kMedium);

    bool white = false;  // the kind of the current run, black first
    uint32_t count = 0;
    for (uint32_t y = 0; y < height; ++y) {
        if (report) TickOrAbort(status, static_cast<int>((y + 1) * 100 / height));
        const uint8_t* row = rows + (height - 1 - y) * dib.layout.nStride;
        for (uint32_t x = 0; x < width; ++x) {
            const bool bit = (row[x / 8] & (0x80 >> (x % 8))) != 0;
            if (bit == white) {
                if (++count == kMaxRun) {
                    // A full run, then an empty one of the other kind, and the same kind goes on.
                    out.Put(kRunBase + kMaxRun);
                    out.Put(kRunBase);
                    count = 0;
                }
            } else {
                out.Put(static_cast<uint8_t>(kRunBase + count));
                white = bit;
                count = 1;
            }
        }
    }
    if (count != 0) {
        out.Put(static_cast<uint8_t>(kRunBase + count));
        if (!white) out.Put(kRunBase);
    }
    out.Put(0x07);
    out.Put(kEsc);
    out.Put('G');
    out.Put(kEnd);
    out.Flush();
    output.Commit();
    status.SetProgress(100);
}

}  // namespace

CErrorAutoThrow EncodeCISRLE(tSFILEREQUEST* request) {
    return RunFileEntryPoint(request, eErrFileWrite, [&] { EncodeBody(*request); });
}
