/*
 * Runs one Ghostscript job over a PostScript, EPS or PDF document and reports the outcome as
 * tagged records on a descriptor: PDF facts, a bounding box, rendered pages or their alpha.
 * RunPsJob picks the job, which builds an argument list, starts a CGsSession and gives it a small
 * PostScript program. That program answers through "%%KFF " lines on its output, which the session
 * passes to the job's marker callback. Rendered pages go through CRowSender into the shared memory
 * of CPageSink, which announces a page and then waits for the host's byte before the next one may
 * overwrite it. A done record with an optional error text closes a job, unless the descriptor or
 * the page hand-over has failed.
 */
#include "platform/postscript/GhostscriptJobs.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/postscript/GhostscriptApi.h"
#include "platform/postscript/VordaPS.h"

namespace {

// Ghostscript's "quit" code: the job ended as asked.
constexpr int kGsQuit = -101;
// What is kept of the interpreter's messages.
constexpr size_t kMaxMessageBytes = 256 * 1024;
// The largest side an interpreter raster may have (the library's image limit).
constexpr int64_t kMaxRasterSide = int64_t(1) << 20;
// Bytes of one page's PNG stream the transparency job accepts.
constexpr uint64_t kMaxPngBytes = uint64_t(1) << 32;

// write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
// where it stopped. False means the descriptor is unusable; part of the data may already have gone
// out.
bool WriteAll(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

// The head's length covers the record and the extra bytes together, so the reader knows from the
// head alone how much follows. The three parts go out in separate writes, so two threads must not
// write records to one descriptor at once.
template <class T>
bool WriteRecord(int fd, EPsRecord tag, const T& record, const void* extra = nullptr, uint32_t extraBytes = 0) {
    const SPsRecordHead head{tag, static_cast<uint32_t>(sizeof(T) + extraBytes)};
    return WriteAll(fd, &head, sizeof head) && WriteAll(fd, &record, sizeof record) &&
           (extraBytes == 0 || WriteAll(fd, extra, extraBytes));
}

// A PostScript string of any bytes, as hexadecimal.
std::string HexString(const std::string& text) {
    // Hexadecimal spares any escaping: parentheses and backslashes in a path would otherwise end
    // or alter the string. For example "a(" becomes <6128>.
    static const char digits[] = "0123456789ABCDEF";
    std::string out = "<";
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out + ">";
}

// Nine significant digits keep resolutions and offsets accurate well below a pixel, while whole
// values stay short: 300.0 gives "300".
std::string Number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Leaves *value alone on failure, and refuses infinities and NaN. Text after the number is
// ignored.
bool ParseDouble(std::string_view text, double* value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // from_chars takes no leading plus sign, so the sign is read by hand.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || !std::isfinite(v)) return false;
    *value = negative ? -v : v;
    return true;
}

// A rotation in degrees as one of 0, 90, 180 and 270 (PDF allows multiples of 90 only).
int32_t QuarterTurns(double degrees) {
    // The bound keeps lround within the range of long on every platform.
    if (!std::isfinite(degrees) || std::fabs(degrees) > 1e6) return 0;
    const long whole = std::lround(degrees);
    // Anything but a whole multiple of 90 counts as unturned, so 45 or 90.5 gives 0.
    if (whole != degrees || whole % 90 != 0) return 0;
    // The remainder of a negative number is negative in C++, hence the added 360: -90 becomes 270,
    // and 450 becomes 90.
    return static_cast<int32_t>(((whole % 360) + 360) % 360);
}

// ---- A raster and the rows the host wants from it -------------------------

struct SRaster {
    // Borrowed: the pixels belong to the interpreter, the shared area or a vector of the caller,
    // and must outlive the SRaster.
    const uint8_t* pData = nullptr;
    int nWidth = 0;
    int nHeight = 0;
    size_t nStride = 0;
    int nBits = 24;  // 1, 8 or 24
    bool bBottomFirst = true;

    // Turns a row counted from the top into its place in memory. With 100 rows stored bottom
    // first, row 0 is found at 99 strides from the start.
    const uint8_t* TopRow(int y) const {
        return pData + static_cast<size_t>(bBottomFirst ? nHeight - 1 - y : y) * nStride;
    }
};

// Rounds up to whole bytes: 13 one-bit pixels take (13 + 7) / 8 = 2 bytes, 10 pixels of 24 bits
// take 30. There is no padding beyond that.
size_t RowBytes(int width, int bits) { return (static_cast<size_t>(width) * bits + 7) / 8; }

// The shared area pages are handed over in: after a page's record the
// process waits for the host's byte, so that nothing is written over rows
// the host is still reading.
class CPageSink {
public:
    // The shared area is split in two: the first rasterBytes are for the interpreter's own raster,
    // the rest for rows built by CRowSender. The minimum keeps the subtraction in Rows from
    // wrapping below zero.
    CPageSink(int fd, uint8_t* shared, size_t bytes, size_t rasterBytes)
        : m_nFd(fd), m_pShared(shared), m_nBytes(bytes), m_nRasterBytes(std::min(rasterBytes, bytes)) {}

    // Room for turned or cut rows, after the raster's; null when too small.
    uint8_t* Rows(size_t bytes) const {
        return m_pShared && bytes <= m_nBytes - m_nRasterBytes ? m_pShared + m_nRasterBytes : nullptr;
    }
    // The raster's part, for the interpreter to render into.
    uint8_t* Raster() const { return m_pShared && m_nRasterBytes ? m_pShared : nullptr; }
    size_t RasterBytes() const { return m_nRasterBytes; }
    const uint8_t* Base() const { return m_pShared; }

    // Sends the page's record and blocks until the host has answered with one byte. End of file or
    // a read error gives false, which the jobs treat as the end of the hand-over.
    bool Publish(const SPsPageRecord& record) {
        if (!WriteRecord(m_nFd, ePsRecordPage, record)) return false;
        uint8_t token = 0;
        for (;;) {
            const ssize_t n = read(m_nFd, &token, 1);
            if (n == 1) return true;
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    int Fd() const { return m_nFd; }

private:
    int m_nFd;
    uint8_t* m_pShared;
    size_t m_nBytes;
    size_t m_nRasterBytes;
};

// Hands the raster over as `width` x `height` rows, the bottom one first:
// the raster is first turned back by `rotation` (the degrees the interpreter
// turned the page clockwise), then the rows and columns from the offsets
// (counted from the lower left corner) are taken; what lies outside is `fill`.
class CRowSender {
public:
    CRowSender(int width, int height, int bits, uint8_t fill)
        : m_nWidth(width), m_nHeight(height), m_nBits(bits), m_nFill(fill), m_nRowBytes(RowBytes(width, bits)) {}

    // There are two ways out: a raster that already is the wanted page is announced in place
    // without a copy, anything else is rebuilt row by row behind the raster area. False means
    // either too little room for the rows or a host that no longer answers.
    bool Send(CPageSink& sink, int page, const SRaster& g, int rotation, int64_t ox, int64_t oy) {
        // A raster that is the page itself, in the shared area, is read where it is.
        if (rotation == 0 && ox == 0 && oy == 0 && g.nWidth == m_nWidth && g.nHeight == m_nHeight &&
            g.nBits == m_nBits && g.pData >= sink.Base() && g.pData < sink.Base() + sink.RasterBytes() &&
            g.nStride >= m_nRowBytes) {
            // The offset and stride describe the interpreter's own layout, padding included, and
            // the last field tells the host whether the top row comes first.
            const SPsPageRecord record{page,
                                       m_nWidth,
                                       m_nHeight,
                                       static_cast<uint32_t>(m_nRowBytes),
                                       static_cast<uint64_t>(g.pData - sink.Base()),
                                       g.nStride,
                                       g.bBottomFirst ? 0 : 1};
            return sink.Publish(record);
        }
        uint8_t* rows = sink.Rows(m_nRowBytes * static_cast<size_t>(m_nHeight));
        if (!rows) return false;
        // uw and uh are the sides of the page after turning it back, so a quarter turn swaps them:
        // a 300 x 200 raster turned by 90 stands for a page 200 wide and 300 high.
        const bool quarter = rotation == 90 || rotation == 270;
        const int uw = quarter ? g.nHeight : g.nWidth;
        const int uh = quarter ? g.nWidth : g.nHeight;
        for (int r = 0; r < m_nHeight; ++r) {
            uint8_t* row = rows + static_cast<size_t>(r) * m_nRowBytes;
            // Output rows count from the bottom, raster rows from the top. With uh = 100 and oy =
            // 10, r = 0 reads row 89 and r = 1 reads row 88. Values outside 0..uh-1 are possible
            // and leave the row filled.
            const int64_t yU = int64_t(uh) - 1 - (oy + r);
            if (rotation == 0)
                StraightRow(g, yU, ox, uw, row);
            else
                TurnedRow(g, rotation, yU, ox, uw, uh, row);
        }
        // These rows were built bottom first and without padding, so the stride equals the row
        // size and the last field is 0.
        return sink.Publish(SPsPageRecord{page, m_nWidth, m_nHeight, static_cast<uint32_t>(m_nRowBytes),
                                          static_cast<uint64_t>(rows - sink.Base()), m_nRowBytes, 0});
    }

private:
    // In the one-bit case a bit is set but not cleared, so the target must already hold 0 there.
    void Put(uint8_t* out, int x, const uint8_t* pixel) const {
        if (m_nBits == 24) {
            std::memcpy(out + 3 * size_t(x), pixel, 3);
        } else if (m_nBits == 8) {
            out[x] = *pixel;
        } else if (*pixel) {
            out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
        }
    }
    // The pixel at (x, y) of the raster, top-down, as one byte (one bit: 0 or 1) or three.
    static const uint8_t* Get(const SRaster& g, int x, int y, uint8_t* bit) {
        const uint8_t* row = g.TopRow(y);
        if (g.nBits == 24) return row + 3 * size_t(x);
        if (g.nBits == 8) return row + x;
        *bit = (row[x / 8] >> (7 - x % 8)) & 1;
        return bit;
    }
    // Fills the whole row first, so that the copying code below can simply leave out pixels that
    // have no source.
    void Clear(uint8_t* out) const {
        if (m_nBits == 1)
            std::memset(out, m_nFill ? 0xFF : 0, m_nRowBytes);
        else
            std::memset(out, m_nFill, m_nRowBytes);
        ClearTail(out);
    }
    // Bits past the last pixel stay clear.
    void ClearTail(uint8_t* out) const {
        // With 13 pixels the last byte carries 5 of them: 0xFF << 3 keeps the upper five bits and
        // drops the three unused ones.
        if (m_nBits == 1 && m_nWidth % 8) out[m_nRowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - m_nWidth % 8));
    }
    // Here y is already a raster row counted from the top, and the raster must have the same pixel
    // depth as the output, since whole runs are copied without conversion.
    void StraightRow(const SRaster& g, int64_t y, int64_t ox, int uw, uint8_t* out) const {
        Clear(out);
        if (y < 0 || y >= g.nHeight) return;
        // x0 to x1 is the part of the output row that has a source. With ox = -5, uw = 100 and an
        // output width of 120 that is 5 to 105: five pixels on the left and fifteen on the right
        // keep the fill.
        const int64_t x0 = std::max<int64_t>(0, -ox);
        const int64_t x1 = std::min<int64_t>(m_nWidth, int64_t(uw) - ox);
        if (x0 >= x1) return;
        const uint8_t* row = g.TopRow(static_cast<int>(y));
        if (m_nBits != 1) {
            const size_t pixel = m_nBits / 8;
            std::memcpy(out + x0 * pixel, row + (x0 + ox) * pixel, static_cast<size_t>(x1 - x0) * pixel);
        } else if (ox == 0 && x0 == 0) {
            const size_t bytes = RowBytes(static_cast<int>(x1), 1);
            std::memcpy(out, row, bytes);
            // The last copied byte may carry source bits beyond x1, such as padding; they are
            // masked off before the fill is set again.
            if (x1 % 8) out[bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - x1 % 8));
            if (m_nFill) {
                // The mask above also removed the fill's bits in that byte, so fill pixels from x1
                // to the row's end are put back, and then the unused tail is cleared once more.
                for (int64_t x = x1; x < m_nWidth; ++x) out[x / 8] = static_cast<uint8_t>(out[x / 8] | (0x80 >> (x % 8)));
                ClearTail(out);
            }
        } else {
            for (int64_t x = x0; x < x1; ++x) {
                uint8_t bit = 0;
                const uint8_t* p = Get(g, static_cast<int>(x + ox), static_cast<int>(y), &bit);
                // Clears the bit before setting it, because the fill may have left a 1 where the
                // source has a 0.
                out[x / 8] = static_cast<uint8_t>((out[x / 8] & ~(0x80 >> (x % 8))) | (*p ? 0x80 >> (x % 8) : 0));
            }
        }
    }
    // Walks the output pixels and looks up where each one lies in the turned raster, so no output
    // pixel is missed or written twice. xU and yU are coordinates on the upright page, yU from the
    // top.
    void TurnedRow(const SRaster& g, int rotation, int64_t yU, int64_t ox, int uw, int uh, uint8_t* out) const {
        Clear(out);
        if (yU < 0 || yU >= uh) return;
        for (int x = 0; x < m_nWidth; ++x) {
            const int64_t xU = x + ox;
            if (xU < 0 || xU >= uw) continue;
            int64_t gx = 0, gy = 0;
            // A page turned clockwise by 90 has its upper left corner at the raster's upper right:
            // (0, 0) reads gx = uh - 1, the raster's last column, and gy = 0.
            if (rotation == 90) {
                gx = uh - 1 - yU;
                gy = xU;
            } else if (rotation == 180) {
                gx = uw - 1 - xU;
                gy = uh - 1 - yU;
            } else {
                // Turned by 270, the page's upper left corner lies at the raster's lower left: (0,
                // 0) reads gx = 0 and gy = uw - 1.
                gx = yU;
                gy = uw - 1 - xU;
            }
            uint8_t bit = 0;
            const uint8_t* p = Get(g, static_cast<int>(gx), static_cast<int>(gy), &bit);
            if (m_nBits == 1) {
                // Put is passed over here because a fill of ones needs bits cleared as well as
                // set.
                out[x / 8] = static_cast<uint8_t>((out[x / 8] & ~(0x80 >> (x % 8))) | (*p ? 0x80 >> (x % 8) : 0));
            } else {
                Put(out, x, p);
            }
        }
    }

    int m_nWidth;
    int m_nHeight;
    int m_nBits;
    uint8_t m_nFill;
    size_t m_nRowBytes;
};

// ---- One Ghostscript instance and what it says ---------------------------

class CGsSession {
public:
    explicit CGsSession(const SGhostscriptApi* api) : m_pApi(api) {}
    ~CGsSession() {
        if (m_pInstance) {
            // Ghostscript wants exit before delete_instance once init_with_args has been called,
            // whether or not that call succeeded.
            if (m_bInitialised) m_pApi->exit(m_pInstance);
            m_pApi->delete_instance(m_pInstance);
        }
    }

    // Creates the instance with its arguments; file writing and command
    // execution are then taken away, and only `document` is added to what it may read.
    bool Start(const std::vector<std::string>& arguments, const std::string& document, gs_callout callout,
               void* calloutHandle) {
        // `this` goes along as the handle, so the session must stay at the same address while the
        // instance lives.
        if (m_pApi->new_instance(&m_pInstance, this) < 0) {
            m_pInstance = nullptr;
            return Fail("the interpreter cannot be started");
        }
        m_pApi->set_stdio_with_handle(m_pInstance, &StdIn, &StdOut, &StdErr, this);
        // The display device asks for its callbacks when it is opened, which happens during
        // init_with_args, so the callout has to be registered before.
        if (callout) m_pApi->register_callout(m_pInstance, callout, calloutHandle);
        m_pApi->set_arg_encoding(m_pInstance, GS_ARG_ENCODING_UTF8);
        // The interface takes writable char pointers, so the arguments are copied. argv points
        // into `args`, which must not change until the call is over.
        std::vector<std::string> args = arguments;
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        const int code = m_pApi->init_with_args(m_pInstance, static_cast<int>(argv.size()), argv.data());
        m_bInitialised = true;
        if (code < 0 && code != kGsQuit) return Fail("the interpreter cannot be set up");
        // This comes after the set-up, so that the interpreter's own start, with its output
        // device, is over by the time the permissions shrink.
        m_pApi->purge_control_paths(m_pInstance, GS_PERMIT_FILE_WRITING);
        m_pApi->purge_control_paths(m_pInstance, GS_PERMIT_FILE_CONTROL);
        m_pApi->add_control_path(m_pInstance, GS_PERMIT_FILE_READING, document.c_str());
        return true;
    }

    // Runs a document's PostScript: an error stops it, and the interpreter's
    // own handler says which (as the interpreter's command line does); false then.
    bool RunDocument(const std::string& code) {
        // Since `stopped` catches the error, run_string itself reports success; the failure comes
        // back through the printed "%%KFF failed" line, which Line turns into m_bFailed. The flush
        // makes sure that it has arrived before the flag is tested.
        return Run("{ " + code + " } stopped { handleerror (%%KFF failed\\n) print flush } if\n") && !m_bFailed;
    }

    // Runs PostScript; false after an error.
    bool Run(const std::string& code) {
        int exitCode = 0;
        const int result = m_pApi->run_string_with_length(m_pInstance, code.data(), static_cast<unsigned>(code.size()),
                                                          0, &exitCode);
        // The last line may lack its newline and would otherwise stay unseen, along with any
        // marker or error text in it.
        FlushLines();
        if (result < 0 && result != kGsQuit) {
            m_bFailed = true;
            return false;
        }
        return true;
    }

    bool Failed() const { return m_bFailed; }
    const std::string& ErrorText() const { return m_sError; }
    const std::string& FirstFailure() const { return m_sFirstFailure; }
    bool MentionedPassword() const { return m_bPassword; }
    const std::string& Messages() const { return m_sMessages; }

    // Lines the program prints that begin with "%%KFF " go here, without it.
    std::function<void(std::string_view)> m_fnMarker;
    // Every line the interpreter writes to its error stream goes here too.
    std::function<void(std::string_view)> m_fnErrorLine;

private:
    bool Fail(const char* why) {
        m_bFailed = true;
        if (m_sError.empty()) m_sError = why;
        return false;
    }

    // Zero bytes mean end of input, so a program that reads standard input goes on instead of
    // waiting.
    static int StdIn(void*, char*, int) { return 0; }
    static int StdOut(void* handle, const char* text, int length) {
        auto* session = static_cast<CGsSession*>(handle);
        session->Take(session->m_sOutLine, text, length, false);
        return length;
    }
    static int StdErr(void* handle, const char* text, int length) {
        auto* session = static_cast<CGsSession*>(handle);
        session->Take(session->m_sErrLine, text, length, true);
        return length;
    }

    // Text arrives in arbitrary pieces, so a line is gathered across calls until its newline.
    // Characters past 4096 are dropped, which bounds memory for a document that prints without
    // line ends.
    void Take(std::string& line, const char* text, int length, bool error) {
        for (int i = 0; i < length; ++i) {
            if (text[i] == '\n') {
                Line(line, error);
                line.clear();
            } else if (line.size() < 4096) {
                line += text[i];
            }
        }
    }
    void FlushLines() {
        if (!m_sOutLine.empty()) Line(m_sOutLine, false);
        if (!m_sErrLine.empty()) Line(m_sErrLine, true);
        m_sOutLine.clear();
        m_sErrLine.clear();
    }
    // Markers are taken from standard output alone and kept out of the messages. Any other line is
    // stored and searched for a password request, a PostScript error and a PDF error; for both
    // errors the first one wins, as later ones tend to be its consequences.
    void Line(const std::string& line, bool error) {
        if (!error && line.rfind("%%KFF ", 0) == 0) {
            const std::string_view marker = std::string_view(line).substr(6);
            if (marker == "failed")
                m_bFailed = true;
            else if (m_fnMarker)
                m_fnMarker(marker);
            return;
        }
        if (error && m_fnErrorLine) m_fnErrorLine(line);
        if (m_sMessages.size() < kMaxMessageBytes) m_sMessages += line + "\n";
        std::string lower = line;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which bytes above 127 would give where char is signed.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.find("password") != std::string::npos) m_bPassword = true;
        const std::string text = PsErrorText(line);
        if (!text.empty() && m_sError.empty()) m_sError = text;
        if (m_sFirstFailure.empty() && line.find("**** Error") != std::string::npos) {
            std::string failure = line.substr(line.find("**** Error") + 10);
            while (!failure.empty() && (failure.front() == ':' || failure.front() == ' ')) failure.erase(0, 1);
            m_sFirstFailure = failure;
        }
    }

    const SGhostscriptApi* m_pApi;
    void* m_pInstance = nullptr;
    bool m_bInitialised = false;
    bool m_bFailed = false;
    bool m_bPassword = false;
    std::string m_sMessages;
    std::string m_sError;
    std::string m_sFirstFailure;
    // The line each stream is writing.
    std::string m_sOutLine;
    std::string m_sErrLine;
};

std::vector<std::string> BaseArguments() {
    return {"gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT", "-dQUIET"};
}

void AddPassword(const SPsJob& job, std::vector<std::string>& args) {
    if (job.bPassword) args.push_back("-sPDFPassword=" + job.sPassword);
}

// The PostScript that runs a PostScript or EPS document. An EPS picture
// paints inside a saved state with showpage disarmed; the page it paints
// is then shown once.
std::string RunDocumentCode(const SPsJob& job) {
    const std::string path = HexString(job.sPath);
    if (job.nKind == kVpsKindEps || job.nKind == kVpsKindDosEps) {
        // The order of the clean-up matters: restore fails while the stacks hold objects newer
        // than the save, so operands are cleared and leftover dictionaries closed first. If the
        // count was 3, `begin` makes it 4, and a picture that leaves one open makes it 5, so `end`
        // runs twice. After the restore showpage works again and shows the page.
        return "/KFFsave save def /KFFdicts countdictstack def userdict begin /showpage {} def " + path +
               " run clear countdictstack KFFdicts sub dup 0 gt { { end } repeat } { pop } ifelse "
               "KFFsave restore showpage\n";
    }
    return path + " run\n";
}

// The displacement that brings the box's lower left corner to the page's.
std::string BeginPageCode(const SPsRenderSettings& r) {
    // The box is in inches and PostScript counts in points: a left edge of 0.5 gives a shift of
    // -36. BeginPage runs at the start of every page with the page count on the stack, which `pop`
    // removes.
    return "<< /BeginPage { pop " + Number(-r.adBox[0] * 72.0) + " " + Number(-r.adBox[1] * 72.0) +
           " translate } bind >> setpagedevice\n";
}

// A PostScript error is preferred to a "**** Error" line of the PDF interpreter, and the fallback
// is used when neither was seen.
std::string DoneText(const CGsSession& session, const std::string& fallback) {
    if (!session.ErrorText().empty()) return session.ErrorText();
    if (!session.FirstFailure().empty()) return session.FirstFailure();
    return fallback;
}

bool WriteDone(int fd, bool error, std::string text) {
    // Cut to the limit shared with the reader. The text is sent for errors only; without one the
    // length in the record is 0.
    if (text.size() > kMaxPsErrorText) text.resize(kMaxPsErrorText);
    const SPsDoneRecord done{error ? 1 : 0, error ? static_cast<uint32_t>(text.size()) : 0};
    return WriteRecord(fd, ePsRecordDone, done, text.data(), done.nTextBytes);
}

// ---- Jobs ------------------------------------------------------------------

int PdfInfoJob(const SGhostscriptApi* api, const SPsJob& job, int fd) {
    CGsSession session(api);
    SPsInfoRecord info{};
    info.nStatus = kPsOpenFailed;
    session.m_fnMarker = [&](std::string_view marker) {
        double v = 0;
        // The range check comes before the cast, since converting a double that does not fit into
        // int32_t is undefined.
        if (marker.rfind("pages ", 0) == 0 && ParseDouble(marker.substr(6), &v) && v >= 0 && v <= 1e7) {
            info.nPages = static_cast<int32_t>(v);
        } else if (marker.rfind("rotate ", 0) == 0 && ParseDouble(marker.substr(7), &v)) {
            info.nRotation = QuarterTurns(v);
        } else if (marker.rfind("box", 0) == 0) {
            std::string_view rest = marker.substr(3);
            double box[4];
            int n = 0;
            while (n < 4 && !rest.empty()) {
                while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
                // find gives npos for the last number, and the minimum turns that into the rest of
                // the text.
                const size_t end = std::min(rest.find(' '), rest.size());
                if (!ParseDouble(rest.substr(0, end), &box[n])) return;
                ++n;
                rest.remove_prefix(end);
            }
            // PDF boxes may name any two opposite corners, so just the size is kept and the origin
            // moved to 0: [10 20 605 862] and [605 862 10 20] both give 0 0 595 842. A box without
            // width or height is ignored.
            if (n == 4 && box[2] != box[0] && box[3] != box[1]) {
                info.bHasBox = 1;
                info.adBox[0] = 0;
                info.adBox[1] = 0;
                info.adBox[2] = std::fabs(box[2] - box[0]);
                info.adBox[3] = std::fabs(box[3] - box[1]);
            }
        }
    };
    std::vector<std::string> args = BaseArguments();
    args.push_back("-dNODISPLAY");
    AddPassword(job, args);
    if (session.Start(args, job.sPath, nullptr, nullptr)) {
        const std::string page = std::to_string(job.nPage);
        // The count is printed before the page is touched, so it survives an error further on;
        // `stopped pop` drops such an error without marking the session as failed. A page number
        // beyond the count skips the box and rotation.
        session.Run("{ " + HexString(job.sPath) +
                    " (r) file runpdfbegin pdfpagecount dup (%%KFF pages ) print =only (\\n) print flush " + page +
                    " ge { " + page + " pdfgetpage dup /" + job.sBox +
                    " pget { (%%KFF box) print { ( ) print =only } forall (\\n) print } if "
                    "dup /Rotate pget { (%%KFF rotate ) print =only (\\n) print } if pop flush } if runpdfend "
                    "} stopped pop\n");
    }
    // A positive page count is the sign of success. Without one, a mention of a password in the
    // messages tells a locked document from a damaged one.
    info.nStatus = info.nPages > 0 ? kPsOpened : session.MentionedPassword() ? kPsNeedsPassword : kPsOpenFailed;
    if (!WriteRecord(fd, ePsRecordInfo, info)) return 1;
    return WriteDone(fd, info.nStatus != kPsOpened, DoneText(session, "the document cannot be opened")) ? 0 : 1;
}

// The bbox device writes its result to the error stream when a page is shown, so the answer is
// picked out of that stream while the document is still running.
int BoundingBoxJob(const SGhostscriptApi* api, const SPsJob& job, int fd) {
    CGsSession session(api);
    bool sent = false;
    session.m_fnErrorLine = [&](std::string_view line) {
        if (sent || line.rfind("%%HiResBoundingBox:", 0) != 0) return;
        std::string_view rest = line.substr(19);
        SPsBoxRecord box{};
        for (double& v : box.adBox) {
            while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
            const size_t end = std::min(rest.find(' '), rest.size());
            if (!ParseDouble(rest.substr(0, end), &v)) return;
            rest.remove_prefix(end);
        }
        // An empty page gives a box without area, which is reported as not found although the job
        // itself succeeded.
        box.bFound = box.adBox[2] > box.adBox[0] && box.adBox[3] > box.adBox[1];
        sent = true;
        // Page 1's box is all that is asked: the rest of the document need not run.
        const bool written = WriteRecord(fd, ePsRecordBox, box) && WriteDone(fd, false, "");
        // Ends the whole process from inside the interpreter's callback, without destructors or
        // the code below. The job therefore has to run in a process of its own, and both records
        // must be written before this line.
        _exit(written ? 0 : 1);
    };
    std::vector<std::string> args = BaseArguments();
    args.push_back("-sDEVICE=bbox");
    // Room for large pictures; what lies below or left of the origin is not seen.
    args.push_back("-dDEVICEWIDTHPOINTS=14400");
    args.push_back("-dDEVICEHEIGHTPOINTS=14400");
    args.push_back("-dFIXEDMEDIA");
    if (session.Start(args, job.sPath, nullptr, nullptr)) session.RunDocument(RunDocumentCode(job));
    // Reached when no complete box line was seen, for instance because the document failed or
    // showed no page. An empty box record still precedes the done record, so the order stays the
    // same for the reader.
    const SPsBoxRecord none{};
    if (!WriteRecord(fd, ePsRecordBox, none)) return 1;
    return WriteDone(fd, session.Failed(), DoneText(session, "the document cannot be run")) ? 0 : 1;
}

// What the interpreter renders into, and the rows it sends.
struct SDisplayState {
    const SPsJob* pJob = nullptr;
    CPageSink* pSink = nullptr;
    SRaster raster;
    int nPages = 0;          // shown so far
    int nNextPage = 0;       // PDF: the page the program says comes next
    int nNextRotation = 0;   // ... and its rotation
    uint64_t nBudget = 0;    // bytes a page raster may take elsewhere
    bool bRasterLent = false;  // the shared raster area is the interpreter's
    bool bWriteFailed = false;
};

int DisplayOpen(void*, void*) { return 0; }
int DisplayPreclose(void*, void*) { return 0; }
int DisplayClose(void*, void*) { return 0; }
// A nonzero result refuses the size before memory is asked for.
int DisplayPresize(void*, void*, int width, int height, int, unsigned int) {
    return width > 0 && height > 0 && width <= kMaxRasterSide && height <= kMaxRasterSide ? 0 : -1;
}
// Called whenever the raster is set up anew, so the pointer is valid until the next change of
// size. The pixel depth is filled in later by DisplayPage.
int DisplaySize(void* handle, void*, int width, int height, int raster, unsigned int, unsigned char* image) {
    auto* s = static_cast<SDisplayState*>(handle);
    s->raster.pData = image;
    s->raster.nWidth = width;
    s->raster.nHeight = height;
    s->raster.nStride = static_cast<size_t>(raster);
    return 0;
}
int DisplaySync(void*, void*) { return 0; }
int DisplayUpdate(void*, void*, int, int, int, int) { return 0; }
// The page raster goes into the shared area when it fits, so that the host
// reads the rows where they are rendered.
void* DisplayAlloc(void* handle, void*, size_t size) {
    auto* s = static_cast<SDisplayState*>(handle);
    // The shared area can serve one raster at a time. A second request while it is lent, or one
    // too large for it, falls back to malloc within the budget; such pages are then copied by
    // CRowSender.
    if (!s->bRasterLent && s->pSink->Raster() && size <= s->pSink->RasterBytes()) {
        s->bRasterLent = true;
        return s->pSink->Raster();
    }
    if (size > s->nBudget) return nullptr;
    return std::malloc(size);
}
int DisplayFree(void* handle, void*, void* memory) {
    auto* s = static_cast<SDisplayState*>(handle);
    // The address tells the two sources apart: memory from the shared area must not reach free and
    // is just marked as available again.
    if (memory && memory == s->pSink->Raster())
        s->bRasterLent = false;
    else
        std::free(memory);
    return 0;
}

int PixelBits(int32_t picType) { return picType == VPS_PicOneBit ? 1 : picType == VPS_PicGrey ? 8 : 24; }

// The offsets of the box in a raster that starts at the page's lower left corner.
void BoxOffsets(const SPsRenderSettings& r, int64_t* ox, int64_t* oy) {
    const double rx = r.nWidth / (r.adBox[2] - r.adBox[0]);
    const double ry = r.nHeight / (r.adBox[3] - r.adBox[1]);
    *ox = std::llround(r.adBox[0] * rx);
    *oy = std::llround(r.adBox[1] * ry);
}

bool SendPage(SDisplayState& s, const SRaster& raster, int page, int rotation, int bits, uint8_t fill) {
    const SPsRenderSettings& r = s.pJob->render;
    int64_t ox = 0, oy = 0;
    // A PostScript page is rendered on the box itself; a PDF page on its own media.
    if (s.pJob->nKind == kVpsKindPdf) BoxOffsets(r, &ox, &oy);
    CRowSender sender(r.nWidth, r.nHeight, bits, fill);
    return sender.Send(*s.pSink, page, raster, rotation, ox, oy);
}

// Called when a page is complete. PDF pages carry the number from the marker printed just before,
// other documents are counted here.
int DisplayPage(void* handle, void*, int, int) {
    auto* s = static_cast<SDisplayState*>(handle);
    const bool pdf = s->pJob->nKind == kVpsKindPdf;
    const int page = pdf ? s->nNextPage : ++s->nPages;
    // Earlier PostScript pages must still be run, since later ones may depend on them, but they
    // are not sent.
    if (!pdf && page < s->pJob->render.nFirstPage) return 0;
    const int bits = PixelBits(s->pJob->render.nPicType);
    SRaster raster = s->raster;
    raster.nBits = bits;
    // Must agree with the DISPLAY_TOPFIRST flag in DisplayFormat; changing one without the other
    // turns pages upside down.
    raster.bBottomFirst = false;
    if (!raster.pData || !SendPage(*s, raster, page, pdf ? s->nNextRotation : 0, bits, bits == 1 ? 0 : 255)) {
        // The flag lets RenderJob tell a broken hand-over from an error in the document, while -1
        // makes the interpreter stop instead of rendering pages nobody takes.
        s->bWriteFailed = true;
        return -1;
    }
    return 0;
}

// The size and version at the front tell Ghostscript which layout it gets, and the order of the
// entries is fixed by its header. The null entries are callbacks that are not supplied.
display_callback g_display = {
    sizeof(display_callback), DISPLAY_VERSION_MAJOR, DISPLAY_VERSION_MINOR, &DisplayOpen, &DisplayPreclose,
    &DisplayClose, &DisplayPresize, &DisplaySize, &DisplaySync, &DisplayPage, &DisplayUpdate, &DisplayAlloc,
    &DisplayFree, nullptr, nullptr, nullptr};

// The handle registered in Start comes back here and is passed on as caller_handle, which is how
// the display callbacks get their SDisplayState. Other devices and requests are declined with -1,
// and the size is checked before `data` is written to.
int DisplayCallout(void*, void* handle, const char* device, int id, int size, void* data) {
    if (!device || std::strcmp(device, "display") != 0) return -1;
    if (id != DISPLAY_CALLOUT_GET_CALLBACK || size < static_cast<int>(sizeof(gs_display_get_callback_t))) return -1;
    auto* get = static_cast<gs_display_get_callback_t*>(data);
    get->callback = &g_display;
    get->caller_handle = handle;
    return 0;
}

// Rows top first, as the interpreter's file devices have them: halftone
// cells then fall where they fall in the pages those devices write.
unsigned DisplayFormat(int32_t picType) {
    const auto u = [](auto flag) { return static_cast<unsigned>(flag); };
    if (picType == VPS_PicOneBit) return u(DISPLAY_COLORS_NATIVE) | u(DISPLAY_DEPTH_1) | u(DISPLAY_TOPFIRST);
    if (picType == VPS_PicGrey) return u(DISPLAY_COLORS_GRAY) | u(DISPLAY_DEPTH_8) | u(DISPLAY_TOPFIRST);
    // Little-endian order puts the blue byte first, so a pixel is blue, green, red without a
    // fourth byte, as the 24-bit rows expect.
    return u(DISPLAY_COLORS_RGB) | u(DISPLAY_ALPHA_NONE) | u(DISPLAY_DEPTH_8) | u(DISPLAY_LITTLEENDIAN) |
           u(DISPLAY_TOPFIRST);
}

// The arguments shared by the colour and the transparency renderings.
std::vector<std::string> RenderArguments(const SPsJob& job) {
    const SPsRenderSettings& r = job.render;
    std::vector<std::string> args = BaseArguments();
    const double rx = r.nWidth / (r.adBox[2] - r.adBox[0]);
    const double ry = r.nHeight / (r.adBox[3] - r.adBox[1]);
    // The resolution follows from the wanted pixels and the box in inches: 2100 pixels over 7
    // inches give 300. The two directions may differ.
    args.push_back("-r" + Number(rx) + "x" + Number(ry));
    // PostScript pages get exactly the box's size in pixels, and FIXEDMEDIA keeps the document
    // from changing it. PDF pages keep their own media size and are cut to the box in SendPage.
    if (job.nKind != kVpsKindPdf) {
        args.push_back("-g" + std::to_string(r.nWidth) + "x" + std::to_string(r.nHeight));
        args.push_back("-dFIXEDMEDIA");
    }
    // One bit means no smoothing, four bits blend edges in up to 16 levels.
    const char* smoothing = r.nMode == kVpsModeDevice ? "1" : "4";
    args.push_back(std::string("-dTextAlphaBits=") + smoothing);
    args.push_back(std::string("-dGraphicsAlphaBits=") + smoothing);
    AddPassword(job, args);
    return args;
}

// PDF pages are shown one by one, each announced with its number and rotation.
std::string RunPdfPagesCode(const SPsJob& job) {
    // Each marker is flushed before pdfshowpage, so the number and rotation are known by the time
    // the page arrives. A page without /Rotate prints 0, and a first page beyond the count makes
    // the loop run zero times.
    return "/KFFfirst " + std::to_string(std::max(1, job.render.nFirstPage)) + " def " + HexString(job.sPath) +
           " (r) file runpdfbegin KFFfirst 1 pdfpagecount { dup (%%KFF page ) print =only ( ) print "
           "dup pdfgetpage dup /Rotate pget not { 0 } if =only (\\n) print flush pdfshowpage pop } for runpdfend\n";
}

std::string RenderCode(const SPsJob& job) {
    if (job.nKind == kVpsKindPdf) return RunPdfPagesCode(job);
    return BeginPageCode(job.render) + RunDocumentCode(job);
}

// A PDF page announcement: "page N R".
bool ParsePageMarker(std::string_view marker, int* page, int* rotation) {
    if (marker.rfind("page ", 0) != 0) return false;
    marker.remove_prefix(5);
    const size_t space = marker.find(' ');
    double p = 0, r = 0;
    if (space == std::string_view::npos || !ParseDouble(marker.substr(0, space), &p) ||
        !ParseDouble(marker.substr(space + 1), &r) || p < 1 || p > 1e7)
        return false;
    *page = static_cast<int>(p);
    *rotation = QuarterTurns(r);
    return true;
}

uint64_t RasterBudget(const SPsRenderSettings& r) {
    // Room for the page however it is turned, and for a page somewhat larger than the box.
    const uint64_t side = static_cast<uint64_t>(std::max(r.nWidth, r.nHeight)) + 64;
    // Three bytes per pixel plus 64 per row, doubled, plus 64 MiB. For 1000 x 800 the side is
    // 1064: 1064 * 3256 * 2 + 67108864 = 74037632 bytes. The larger side is used for both
    // directions because a quarter turn swaps them.
    return side * (side * 3 + 64) * 2 + (uint64_t(64) << 20);
}

int RenderJob(const SGhostscriptApi* api, const SPsJob& job, CPageSink& sink) {
    const int fd = sink.Fd();
    SDisplayState state;
    state.pJob = &job;
    state.pSink = &sink;
    state.nBudget = RasterBudget(job.render);
    CGsSession session(api);
    session.m_fnMarker = [&](std::string_view marker) {
        ParsePageMarker(marker, &state.nNextPage, &state.nNextRotation);
    };
    std::vector<std::string> args = RenderArguments(job);
    args.push_back("-sDEVICE=display");
    args.push_back("-dDisplayFormat=" + std::to_string(DisplayFormat(job.render.nPicType)));
    if (session.Start(args, job.sPath, &DisplayCallout, &state)) session.RunDocument(RenderCode(job));
    // Without a working hand-over there is no use in a done record; the result 1 is the only sign
    // left.
    if (state.bWriteFailed) return 1;
    return WriteDone(fd, session.Failed(), DoneText(session, "the document cannot be rendered")) ? 0 : 1;
}

// ---- The transparency: pngalpha's pages, read back ------------------------

class CPngPages {
public:
    // Reads one PNG stream from `fd` whole; false at the end or on damage.
    bool ReadOne(int fd, std::vector<uint8_t>* png) {
        png->clear();
        static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        uint8_t signature[8];
        if (!ReadExact(fd, signature, 8) || std::memcmp(signature, kSignature, 8) != 0) return false;
        png->insert(png->end(), signature, signature + 8);
        for (;;) {
            uint8_t head[8];
            if (!ReadExact(fd, head, 8)) return false;
            const uint32_t length = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
            // PNG limits a chunk's length to 2^31 - 1, which also keeps length + 4 below from
            // overflowing 32 bits. The 12 covers the length, type and checksum around the data.
            if (length > 0x7FFFFFFF || png->size() + 12 + uint64_t(length) > kMaxPngBytes) return false;
            const size_t at = png->size();
            // Room for the head, the data and the checksum: the 13 data bytes of an IHDR chunk
            // take 8 + 13 + 4 = 25.
            png->resize(at + 8 + length + 4);
            std::memcpy(png->data() + at, head, 8);
            if (!ReadExact(fd, png->data() + at + 8, length + 4)) return false;
            if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        }
    }

private:
    // A pipe hands over data in pieces, so reading goes on until the count is reached. An end of
    // the stream before that is a failure.
    static bool ReadExact(int fd, uint8_t* out, size_t bytes) {
        while (bytes > 0) {
            const ssize_t n = read(fd, out, bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            out += n;
            bytes -= static_cast<size_t>(n);
        }
        return true;
    }
};

struct SPngSource {
    const std::vector<uint8_t>* pBytes;
    size_t nAt;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* source = static_cast<SPngSource*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in AlphaOfPng.
    if (source->nAt + length > source->pBytes->size()) png_error(png, "short");
    std::memcpy(out, source->pBytes->data() + source->nAt, length);
    source->nAt += length;
}

// The alpha of a PNG page, top row first; false when it cannot be read.
bool AlphaOfPng(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* alpha, int* width, int* height) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    SPngSource source{&bytes, 0};
    // Declared before the setjmp, like `source`, so that a jump out of libpng does not skip a
    // destructor. `ok` turns true after the last row is read, so it is still false after such a
    // jump.
    std::vector<uint8_t> row;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, &PngRead);
        png_read_info(png, info);
        const png_uint_32 w = png_get_image_width(png, info);
        const png_uint_32 h = png_get_image_height(png, info);
        if (w > 0 && h > 0 && w <= kMaxRasterSide && h <= kMaxRasterSide) {
            // These conversions bring every kind of PNG to four bytes per pixel, red, green, blue
            // and alpha, which is why the alpha is found at 4 * x + 3. An image without alpha gets
            // 0xFF and counts as opaque. png_read_update_info has to follow them before the first
            // row is read.
            png_set_strip_16(png);
            png_set_expand(png);
            png_set_gray_to_rgb(png);
            png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
            png_read_update_info(png, info);
            row.resize(size_t(w) * 4);
            alpha->resize(size_t(w) * h);
            for (png_uint_32 y = 0; y < h; ++y) {
                png_read_row(png, row.data(), nullptr);
                for (png_uint_32 x = 0; x < w; ++x) (*alpha)[size_t(y) * w + x] = row[4 * size_t(x) + 3];
            }
            *width = static_cast<int>(w);
            *height = static_cast<int>(h);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

// The interpreter runs in a second thread while this one empties the pipe. In a single thread the
// device would block as soon as the pipe was full, with nobody left to read it.
int AlphaJob(const SGhostscriptApi* api, const SPsJob& job, CPageSink& sink) {
    const int fd = sink.Fd();
    // The device writes its PNG stream on standard output: a pipe read here.
    int internal[2];
    if (pipe(internal) != 0 || dup2(internal[1], 1) < 0) return 1;
    // Descriptor 1 is now the write end. The duplicate has to go, or the reader would not see the
    // end of the stream once descriptor 1 is replaced.
    close(internal[1]);
    std::mutex lock;
    std::deque<std::pair<int, int>> announced;  // PDF: page and rotation, in order
    bool failed = false;
    std::string errorText;
    std::thread interpreter([&] {
        CGsSession session(api);
        session.m_fnMarker = [&](std::string_view marker) {
            int page = 0, rotation = 0;
            if (ParsePageMarker(marker, &page, &rotation)) {
                // Filled by the interpreter's thread and emptied by the reading one, hence the
                // lock.
                std::lock_guard<std::mutex> guard(lock);
                announced.emplace_back(page, rotation);
            }
        };
        // The same arguments and program as for the colours, so both renderings have the same size
        // and page order.
        std::vector<std::string> args = RenderArguments(job);
        args.push_back("-sDEVICE=pngalpha");
        args.push_back("-sOutputFile=-");
        args.push_back("-dMaxBitmap=" + std::to_string(std::max<int64_t>(job.render.nBufferMem, 1 << 20)));
        if (session.Start(args, job.sPath, nullptr, nullptr)) session.RunDocument(RenderCode(job));
        {
            std::lock_guard<std::mutex> guard(lock);
            failed = session.Failed();
            errorText = DoneText(session, "the document cannot be rendered");
        }
        // The stream ends here (the instance has closed its output).
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        // Replacing descriptor 1 closes the pipe's last write end, which is what lets the reading
        // loops below finish.
        dup2(null, 1);
        close(null);
    });
    CPngPages pages;
    std::vector<uint8_t> png, alpha;
    int shown = 0;
    bool writeFailed = false;
    while (!writeFailed && pages.ReadOne(internal[0], &png)) {
        int page = ++shown, rotation = 0;
        if (job.nKind == kVpsKindPdf) {
            std::lock_guard<std::mutex> guard(lock);
            if (!announced.empty()) {
                // A page is announced before its PNG is written and both come in document order,
                // so the front entry belongs to the stream just read.
                page = announced.front().first;
                rotation = announced.front().second;
                announced.pop_front();
            }
        } else if (page < job.render.nFirstPage) {
            continue;
        }
        int width = 0, height = 0;
        if (!AlphaOfPng(png, &alpha, &width, &height)) break;
        // One alpha byte per pixel, top row first and without padding. The data lies outside the
        // shared area, so CRowSender always copies it.
        SRaster raster{alpha.data(), width, height, static_cast<size_t>(width), 8, false};
        // Just a carrier for the job and the sink, which are all that SendPage needs from it.
        SDisplayState state;
        state.pJob = &job;
        state.pSink = &sink;
        // Fill 0 makes everything outside the rendered page transparent.
        writeFailed = !SendPage(state, raster, page, rotation, 8, 0);
    }
    // Whatever the interpreter still writes is let through to the end.
    char rest[65536];
    // If the loop above stopped early, the interpreter may be blocked writing to a full pipe;
    // without this the join would wait forever.
    while (read(internal[0], rest, sizeof rest) > 0) {
    }
    interpreter.join();
    close(internal[0]);
    if (writeFailed) return 1;
    // `failed` and `errorText` can be read without the lock, because the join has ended the thread
    // that sets them.
    return WriteDone(fd, failed, errorText) ? 0 : 1;
}

}  // namespace

// Gives the first error in the text, without its prefix, or an empty string. Both forms end up
// alike: "Error: /undefined in foo" and "Unrecoverable error: undefined in foo" give "/undefined
// in foo".
std::string PsErrorText(const std::string& messages) {
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string::npos) end = messages.size();
        const std::string_view line(messages.data() + start, end - start);
        if (line.rfind("Error: ", 0) == 0) return std::string(line.substr(7));
        // The interpreter's own report of an error no handler took: "name in operator".
        if (line.rfind("Unrecoverable error: ", 0) == 0) return "/" + std::string(line.substr(21));
        start = end + 1;
    }
    return "";
}

// The result tells whether the report could be written, not whether the document was good: a
// failed document still gives 0, with its error in the done record.
int RunPsJob(const SPsJob& job, int fd, uint8_t* shared, size_t sharedBytes) {
    const char* why = nullptr;
    const SGhostscriptApi* api = GhostscriptApi(&why);
    if (!api) {
        // Without an interpreter the info and bounding box jobs still send their own record first,
        // so the host reads the same sequence as usual.
        if (job.eJob == EPsJob::ePdfInfo) {
            SPsInfoRecord info{};
            info.nStatus = kPsOpenFailed;
            WriteRecord(fd, ePsRecordInfo, info);
        } else if (job.eJob == EPsJob::eBoundingBox) {
            WriteRecord(fd, ePsRecordBox, SPsBoxRecord{});
        }
        return WriteDone(fd, true, why ? why : "no interpreter") ? 0 : 1;
    }
    switch (job.eJob) {
        case EPsJob::ePdfInfo: return PdfInfoJob(api, job, fd);
        case EPsJob::eBoundingBox: return BoundingBoxJob(api, job, fd);
        case EPsJob::eRender:
        case EPsJob::eAlpha: {
            // The alpha job renders outside the shared area, so it reserves no raster part and
            // leaves the whole area to the rows.
            CPageSink sink(fd, shared, sharedBytes, job.eJob == EPsJob::eRender ? job.render.nRasterAreaBytes : 0);
            return job.eJob == EPsJob::eRender ? RenderJob(api, job, sink) : AlphaJob(api, job, sink);
        }
    }
    return 1;
}
