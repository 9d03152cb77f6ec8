// Detection, format and file information, loads and saves: the calls that
// reach a back end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/errors/SystemError.h"
#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

using namespace kit;

namespace {

// Turns files, descriptors and memory blocks into images or answers about them, and images back
// into coded bytes, through the back end that knows the format. LoadBytes picks the back end for a
// load and streams rows into a RowSink: ImageSink builds an image for a handle, the two callback
// sinks pass rows to the caller. Saves code into a byte vector through SaveBytes before a file,
// descriptor or buffer is touched. Failures are raised into the current call's errors, which
// ErrorsRaised reports. Two static caches link successive calls: the last file read and the last
// size query.
constexpr const char* kModule = "KitFacade";
// Also the test for a cut-off read in KitDetectFile: a result of exactly this length may have more
// file behind it.
constexpr size_t kDetectBytes = 65536;

// Builds the loaded image from the back end's description and rows.
class ImageSink : public RowSink {
public:
    // Must succeed before any row is accepted. The new image reaches m_image only once it is
    // created and described, so a failed start leaves no image and Complete stays false.
    bool Begin(const Image& d) override {
        int error = 0;
        auto made = std::make_unique<Image>();
        // Every row is written before the image is handed out; a layout a DIB
        // holds as it is goes straight into the DIB it is exported as.
        const bool made_ = Image::DibLayoutHolds(d.colorSpace, d.depth, d.extraChannels)
                               ? made->CreateAsDib(d.width, d.height, d.colorSpace, d.depth, &error)
                               : made->Create(d.width, d.height, d.colorSpace, d.depth, d.extraChannels, &error, false);
        if (!made_) {
            Raise(error, kModule, __LINE__);
            return false;
        }
        made->CopyDescription(d);
        m_image = std::move(made);
        m_rowsDone = 0;
        return true;
    }
    // Takes rows strictly in order, each once: after rows 0 and 1 only row 2 is accepted, and a
    // repeat or a gap returns false. That refusal raises no error itself; LoadToHandle notices the
    // missing rows through Complete.
    bool Row(int y, const uint8_t* row, size_t bytes) override {
        if (!m_image || y != m_rowsDone || y >= m_image->height) return false;
        // Decoded blue first in place.
        if (m_image->IsBlueFirst() && row == m_image->StoredRow(y)) {
            // The pixels are already in the image's own storage, so the row is only counted.
            // Without the count the finished image would look incomplete.
            ++m_rowsDone;
            return true;
        }
        uint8_t* target = m_image->Row(y);
        // A row longer than the image's is cut and a shorter one is padded: with 300 bytes to fill
        // and 200 given, 200 are copied and the last 100 set to zero.
        const size_t n = std::min(bytes, m_image->RowBytes());
        // A back end that decoded straight into Target passes the same pointer back, and memcpy
        // must not be given overlapping memory.
        if (row != target) std::memcpy(target, row, n);
        if (n < m_image->RowBytes()) std::memset(target + n, 0, m_image->RowBytes() - n);
        ++m_rowsDone;
        return true;
    }
    // Lets a back end decode into the image without a copy. It must still call Row afterwards,
    // since only Row counts the row as done.
    uint8_t* Target(int y) override {
        return m_image && y >= 0 && y < m_image->height ? m_image->Row(y) : nullptr;
    }
    // Offers the stored row for blue-first decoding, but only for 8-bit RGB without extra
    // channels. Null tells the back end to deliver the row the ordinary way.
    uint8_t* BlueFirstTarget(int y) override {
        if (!m_image || y < 0 || y >= m_image->height || m_image->colorSpace != kColorRgb || m_image->depth != 8 ||
            m_image->extraChannels != 0)
            return nullptr;
        // The byte order belongs to the whole image, so it can be chosen only at row 0 before any
        // row is stored. A back end that first asks at row 1 gets null, because the rows before it
        // are not blue first.
        if (y == 0 && m_rowsDone == 0) m_image->MarkBlueFirst();
        return m_image->IsBlueFirst() ? m_image->StoredRow(y) : nullptr;
    }
    // Rows arrive in order; an image with rows missing is not handed out.
    bool Complete() const { return m_image && m_rowsDone == m_image->height; }
    // The number of rows stored so far and, at the same time, the index of the next row that Row
    // accepts.
    int m_rowsDone = 0;
    // Owned by the sink until LoadToHandle moves it into the handle table; an abandoned load frees
    // it with the sink.
    std::unique_ptr<Image> m_image;
};

// A sink whose callbacks can stop the load: a stop is the kit's user abort.
class StoppableSink : public RowSink {
protected:
    // Returns false so that Begin and Row can hand it straight to the back end as their own
    // answer. The raised error is what makes LoadBytes report the stop as a failure.
    bool Stopped() {
        Raise(kErrUserAbort, kModule, __LINE__);
        return false;
    }
};

// Rows to the caller's channel-row callback after its description callback.
class ChannelRowSink : public StoppableSink {
public:
    ChannelRowSink(KitLoadRowFn row, KitLoadDescFn desc, void* ctx) : m_row(row), m_desc(desc), m_ctx(ctx) {}
    // The description lives as long as the sink, so the handle given to the description callback
    // stays valid while the rows are delivered.
    ~ChannelRowSink() override {
        if (m_info) FreeDibInfo(m_info);
    }
    // Either callback may be null and is then skipped; a nonzero answer from one that is set stops
    // the load.
    bool Begin(const Image& d) override {
        m_info = NewDibInfo(d);
        if (m_desc && m_desc(m_ctx, m_info) != 0) return Stopped();
        return true;
    }
    // The back end's row is passed on without a copy or conversion, together with the byte count
    // the back end gave.
    bool Row(int y, const uint8_t* row, size_t bytes) override {
        if (m_row && m_row(m_ctx, row, y, static_cast<DWORD>(bytes)) != 0) return Stopped();
        return true;
    }

private:
    KitLoadRowFn m_row;
    KitLoadDescFn m_desc;
    void* m_ctx;
    HIGDIBINFO m_info = nullptr;
};

// Rows as DIB rows (blue first) after a DIB header.
class DibRowSink : public StoppableSink {
public:
    DibRowSink(KitLoadRowFn row, KitLoadDibInfoFn info, void* ctx) : m_row(row), m_info(info), m_ctx(ctx) {}
    // Sends the header and palette before any row. The scratch image is one row high, so the
    // memory needed does not grow with the height of the picture.
    bool Begin(const Image& d) override {
        int error = 0;
        // One row of the image's layout, converted as it arrives.
        if (!m_line.Create(d.width, 1, d.colorSpace, d.depth, d.extraChannels, &error)) {
            Raise(error, kModule, __LINE__);
            return false;
        }
        m_line.CopyDescription(d);
        BITMAPINFOHEADER header;
        FillDibHeader(m_line, header);
        // The header was filled from the one-row scratch image, so height and size must be put
        // back to the full picture's: a 32-byte DIB row and 10 rows give a size of 320.
        header.biHeight = d.height;
        header.biSizeImage = static_cast<DWORD>(DibLayoutOf(m_line, nullptr, nullptr, nullptr) * d.height);
        const std::vector<RGBQUAD> palette = DibPalette(m_line);
        m_dib.assign(static_cast<size_t>(DibLayoutOf(m_line, nullptr, nullptr, nullptr)), 0);
        // An image without a palette is announced with a null palette pointer, not with a pointer
        // to no entries.
        if (m_info && m_info(m_ctx, &header, palette.empty() ? nullptr : palette.data()) != 0) return Stopped();
        return true;
    }
    // 8-bit RGB rows are decoded blue first into the DIB row itself.
    uint8_t* BlueFirstTarget(int) override {
        return m_line.colorSpace == kColorRgb && m_line.depth == 8 && m_line.extraChannels == 0 ? m_dib.data() : nullptr;
    }
    // Every row goes out through the same m_dib buffer, so the callback has to use or copy the
    // bytes before it returns; the next row overwrites them.
    bool Row(int y, const uint8_t* row, size_t bytes) override {
        // This pointer means the back end decoded into BlueFirstTarget, so the bytes are in DIB
        // order already and converting them would swap the colours back.
        if (row == m_dib.data()) {
            if (m_row && m_row(m_ctx, m_dib.data(), y, static_cast<DWORD>(m_dib.size())) != 0) return Stopped();
            return true;
        }
        std::memcpy(m_line.Row(0), row, std::min(bytes, m_line.RowBytes()));
        // Bytes the conversion does not write, such as padding at the row's end, go out as zero
        // and not as remains of the row before.
        std::fill(m_dib.begin(), m_dib.end(), 0);
        ImageRowToDib(m_line, 0, m_dib.data(), m_dib.size());
        if (m_row && m_row(m_ctx, m_dib.data(), y, static_cast<DWORD>(m_dib.size())) != 0) return Stopped();
        return true;
    }

private:
    KitLoadRowFn m_row;
    KitLoadDibInfoFn m_info;
    void* m_ctx;
    Image m_line;
    std::vector<uint8_t> m_dib;
};

// The bytes of the file last read whole, for the calls of one request that read
// the same file (its information, page count, page query, then its load): the
// file is read once. Kept while the file is unchanged (device, inode, size and
// modification time), and given up by the load, the request's last read.
struct CachedFile {
    dev_t device = 0;
    ino_t inode = 0;
    // Starts at a size no file has, although it is the null bytes pointer that marks the cache as
    // empty.
    off_t size = -1;
    struct timespec modified = {};
    // Shared and read-only: a load or a document can go on using the bytes after the cache has let
    // go of them.
    std::shared_ptr<const std::vector<uint8_t>> bytes;
};

CachedFile& LastFile() {
    static CachedFile file;
    return file;
}

// Returns the file's bytes, or null when the read fails. `keep` is true for queries, which expect
// another call on the same file, and false for loads, which take the cached bytes and empty the
// cache.
std::shared_ptr<const std::vector<uint8_t>> ReadFileOnce(const char* path, bool keep) {
    CachedFile& cache = LastFile();
    struct stat st {};
    // The stat comes before the read on purpose: a file modified between the two is cached under
    // its older size and time, so the next call finds a difference and reads again. A null or
    // empty path is left for ReadWholeFile to refuse.
    const bool known = path && *path && ::stat(path, &st) == 0;
    if (known && cache.bytes && st.st_dev == cache.device && st.st_ino == cache.inode && st.st_size == cache.size &&
        st.st_mtim.tv_sec == cache.modified.tv_sec && st.st_mtim.tv_nsec == cache.modified.tv_nsec) {
        // The reference is taken before the cache is emptied; otherwise the reset could free the
        // bytes about to be returned.
        auto bytes = cache.bytes;
        if (!keep) cache = CachedFile();
        return bytes;
    }
    // Emptied before reading, so the old file's bytes are not held beside the new ones and a
    // failed read leaves nothing behind.
    cache = CachedFile();
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (!ReadWholeFile(path, *bytes)) return nullptr;
    // Only regular files are kept. A pipe or device can give different bytes on each read while
    // its stat stays the same.
    if (keep && known && S_ISREG(st.st_mode)) {
        cache.device = st.st_dev, cache.inode = st.st_ino, cache.size = st.st_size, cache.modified = st.st_mtim;
        cache.bytes = bytes;
    }
    return bytes;
}

// `plain`: the plain loads, which give a camera-raw file's embedded preview.
int LoadBytes(const uint8_t* data, size_t size, int format, int page, RowSink& sink, bool plain = false,
              uint64_t directory = 0) {
    Backend* backend = nullptr;
    const int detected = DetectFormat(data, size, &backend);
    // Detection decides unless the caller names another format and that format's back end
    // recognises the bytes as well. A wrong name therefore does no harm: the detected back end
    // stays in place.
    if (format && detected && FormatOf(format) != detected) {
        // A format named by the caller wins when its back end knows the bytes.
        Backend* named = BackendFor(FormatOf(format));
        if (named && named->Detect(data, size)) backend = named;
    }
    if (!backend) return Raise(kErrFormatUnsupported, kModule, __LINE__);
    if (!backend->CanRead(detected ? detected : FormatOf(format)))
        return Raise(kErrFormatUnsupported, kModule, __LINE__);
    // Pages count from 1. Only the lower bound is tested here; the number of pages is known to the
    // back end.
    if (page < 1) return Raise(kErrNoSuchPage, kModule, __LINE__);
    LoadRequest request;
    request.data = data;
    request.size = size;
    request.page = page;
    request.preview = plain;
    request.directory = directory;
    // The setting is read under the detected format. Only 2, 4 and 8 are passed on; any other
    // value, 3 for example, loads at full size with 1.
    const int denom = ControlInt(detected ? detected : kFormatJpeg, "LOAD_SCALE_DENOM", 1);
    request.scaleDenom = denom == 2 || denom == 4 || denom == 8 ? denom : 1;
    // The result is taken from the raised errors, not from Load's own answer. A load that ends
    // early without raising anything thus returns 0 here, and LoadToHandle catches it by asking
    // the sink whether it is complete.
    backend->Load(request, sink);
    return ErrorsRaised();
}

// The handle is written only after an error-free load with all rows present. On failure the partly
// filled image dies with the sink and `*image` is not touched, so callers clear it beforehand.
int LoadToHandle(const uint8_t* data, size_t size, int format, int page, HIGEAR* image, bool plain = false,
                 uint64_t directory = 0) {
    ImageSink sink;
    const int errors = LoadBytes(data, size, format, page, sink, plain, directory);
    if (errors || !sink.Complete()) return errors ? errors : Raise(kErrCorruptData, kModule, __LINE__);
    *image = AddImage(std::move(sink.m_image));
    return 0;
}

int LoadFromFile(const char* path, int format, int page, HIGEAR* image, bool plain = false) {
    if (!image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    // Takes over the bytes an information call on the same file may have left, and empties the
    // cache. The local pointer keeps them alive during the decode.
    const auto bytes = ReadFileOnce(path, false);
    if (!bytes) return ErrorsRaised();
    return LoadToHandle(bytes->data(), bytes->size(), format, page, image, plain);
}

int LoadFromMemory(const BYTE* data, DWORD size, int page, HIGEAR* image, bool plain = false) {
    if (!image) return Raise(kErrBadArgument, kModule, __LINE__);
    *image = 0;
    if (!data || !size) return Raise(kErrBadArgument, kModule, __LINE__);
    return LoadToHandle(data, size, 0, page, image, plain);
}

// Detection comes first because only the back end that knows the bytes can describe them. A false
// result without an error here means the back end's own Info refused.
bool InfoOf(const uint8_t* data, size_t size, FileInfo* info) {
    Backend* backend = nullptr;
    if (!DetectFormat(data, size, &backend) || !backend) {
        Raise(kErrFormatUnsupported, kModule, __LINE__);
        return false;
    }
    return backend->Info(data, size, info);
}

// Describes the picture without its pixels, so the image size and palette fields stay zero. The
// height is positive, which in a DIB means bottom-up rows.
void HeaderFromInfo(const FileInfo& info, BITMAPINFOHEADER* header) {
    if (!header) return;
    *header = BITMAPINFOHEADER{};
    header->biSize = 40;
    header->biWidth = info.width;
    header->biHeight = info.height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<WORD>(info.bitsPerPixel);
    header->biCompression = info.colorSpace == kColorCmyk ? kDibCmyk : 0;
    // Samples of 16 bits are marked as the kit marks them: 16-bit grey, and deep colour.
    if (info.colorSpace == kColorGrey && info.bitsPerPixel == 16) header->biCompression = kDibGrey16;
    // Three 16-bit channels give 48 bits and four give 64; both are marked as deep colour unless
    // the image is CMYK or grey, which have been dealt with above.
    if (info.colorSpace != kColorCmyk && info.colorSpace != kColorGrey &&
        (info.bitsPerPixel == 48 || info.bitsPerPixel == 64))
        header->biCompression = kDibDeepColour;
}

// The information of bytes into the caller's outputs, any of which may be null.
int AnswerInfo(const uint8_t* data, size_t size, int* kitFormat, int* compression, BITMAPINFOHEADER* header,
               int* pages) {
    // The outputs are cleared before anything can fail, so a failing call leaves zeros and no
    // stale values. The header is different: it is written only once the information has been
    // read.
    if (kitFormat) *kitFormat = 0;
    if (compression) *compression = 0;
    if (pages) *pages = 0;
    if (!data || !size) return Raise(kErrBadArgument, kModule, __LINE__);
    FileInfo info;
    if (!InfoOf(data, size, &info)) return ErrorsRaised();
    if (kitFormat) *kitFormat = info.format;
    if (compression) *compression = info.compression;
    if (pages) *pages = info.pages;
    HeaderFromInfo(info, header);
    return ErrorsRaised();
}

int AnswerFileInfo(const char* path, int* kitFormat, int* compression, BITMAPINFOHEADER* header, int* pages) {
    // Keeps the bytes, since a page query or a load of the same file is likely to come next.
    const auto bytes = ReadFileOnce(path, true);
    if (!bytes) return ErrorsRaised();
    // An empty file is an unsupported format; passing it on would report a bad argument, although
    // the caller's arguments are fine.
    if (bytes->empty()) return Raise(kErrFormatUnsupported, kModule, __LINE__);
    return AnswerInfo(bytes->data(), bytes->size(), kitFormat, compression, header, pages);
}

// Codes the image into memory. Success needs both the back end's yes and a call without raised
// errors, so an error raised along the way counts even if the back end carried on.
bool SaveBytes(const Image& image, int formatCode, std::vector<uint8_t>& out) {
    Backend* backend = BackendFor(FormatOf(formatCode));
    if (!backend || !backend->CanWrite(FormatOf(formatCode))) {
        Raise(kErrSaveUnsupported, kModule, __LINE__);
        return false;
    }
    return backend->Save(image, formatCode, out) && ErrorsRaised() == 0;
}

// The bytes of the last saved-size query: the save into memory that follows it
// with the same image, settings and format takes them instead of coding the
// image a second time.
struct SavedBytes {
    HIGEAR handle = 0;
    // Compared as an address only and never followed, so it does no harm if the image is gone by
    // then.
    const Image* image = nullptr;
    // The image's write counter at the time of the save; a different count means the pixels may
    // have changed and the bytes are out of date.
    uint64_t writes = 0;
    int formatCode = 0;
    std::map<std::pair<int, std::string>, std::vector<uint8_t>> controls;
    std::map<int, int> saveOptions;
    std::vector<RGBQUAD> palette;
    int resolution[5] = {};
    std::vector<uint8_t> icc;
    std::vector<uint8_t> bytes;
    // Describe leaves this false; only KitSaveSize sets it, once the bytes are in place.
    bool valid = false;
};

SavedBytes& LastSaved() {
    static SavedBytes saved;
    return saved;
}

// Takes copies of everything the comparison looks at, so later changes to the settings, palette,
// resolution or profile show up as differences.
SavedBytes Describe(HIGEAR handle, const Image& im, int formatCode) {
    SavedBytes d;
    d.handle = handle, d.image = &im, d.writes = im.Writes(), d.formatCode = formatCode;
    for (const auto& [key, control] : GetState().controls) d.controls[key] = control.bytes;
    d.saveOptions = GetState().saveOptions;
    d.palette = im.palette;
    const int resolution[5] = {im.xResNum, im.xResDen, im.yResNum, im.yResDen, im.resUnit};
    std::copy(resolution, resolution + 5, d.resolution);
    d.icc = im.icc;
    return d;
}

// `a` must be the kept entry and `b` the fresh description, because only `a` is tested for
// validity and a fresh description is never marked valid.
bool SameSave(const SavedBytes& a, const SavedBytes& b) {
    const auto samePalette = [](const std::vector<RGBQUAD>& x, const std::vector<RGBQUAD>& y) {
        // RGBQUAD has no equality operator, so the entries are compared as bytes. Empty palettes
        // are settled first, since their data pointers may be null.
        return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(RGBQUAD)) == 0);
    };
    return a.valid && a.handle == b.handle && a.image == b.image && a.writes == b.writes &&
           a.formatCode == b.formatCode && a.controls == b.controls && a.saveOptions == b.saveOptions &&
           samePalette(a.palette, b.palette) && std::equal(a.resolution, a.resolution + 5, b.resolution) &&
           a.icc == b.icc;
}

// Writes until nothing is left, because one write may take only a part: of 10000 bytes it may
// accept 4096, and the loop goes on with the other 5904. The descriptor stays open and belongs to
// the caller.
int WriteFd(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal arrived before any byte was written; the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as EIO. Treating it as progress
        // would loop for ever.
        if (n <= 0) return QuorNoteSystemError(n < 0 ? errno : EIO), Raise(kErrFileWrite, kModule, __LINE__);
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

// Decodes one page out of a document's kept bytes. It does not begin a call, so its errors count
// towards the call in progress, and `image` must not be null.
int kit::LoadPageOfDocument(const uint8_t* data, size_t size, int format, int page, uint64_t directory,
                            HIGEAR* image) {
    return LoadToHandle(data, size, format, page, image, false, directory);
}

// ---- Detection and information ---------------------------------------------------

int KitDetectMemory(const BYTE* data, DWORD size, int* kitFormat) {
    KIT_CALL(data, size, kitFormat);
    BeginCall();
    if (!kitFormat) return Raise(kErrBadArgument, kModule, __LINE__);
    *kitFormat = 0;
    if (!data || !size) return Raise(kErrBadArgument, kModule, __LINE__);
    *kitFormat = DetectFormat(data, size, nullptr);
    return *kitFormat ? 0 : Raise(kErrFormatUnsupported, kModule, __LINE__);
}

int KitDetectFile(const char* path, int* kitFormat) {
    KIT_CALL(path, kitFormat);
    BeginCall();
    if (!kitFormat) return Raise(kErrBadArgument, kModule, __LINE__);
    *kitFormat = 0;
    // A signature test needs only the start; JPEG detection also walks the first segments.
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, kDetectBytes)) return ErrorsRaised();
    *kitFormat = DetectFormat(bytes.data(), bytes.size(), nullptr);
    // A camera raw file is a TIFF file whose sensor directory may lie anywhere in it.
    if ((*kitFormat == kFormatTiff || *kitFormat == kFormatTiffExif) && bytes.size() == kDetectBytes) {
        // A start shorter than the limit was already the whole file, so only files of 65536 bytes
        // or more are read a second time.
        if (!ReadWholeFile(path, bytes)) return ErrorsRaised();
        *kitFormat = DetectFormat(bytes.data(), bytes.size(), nullptr);
    }
    return *kitFormat ? 0 : Raise(kErrFormatUnsupported, kModule, __LINE__);
}

// The answer lies in the flags, not in the return value: a format that can be read but not written
// gives kInfoAvailable and kInfoRead, and one without a back end gives 0 flags and still succeeds.
int KitFormatInfo(int kitFormat, uint32_t* flags, int r1, int r2, int r3, int r4, int r5, int r6) {
    KIT_CALL(kitFormat, flags, r1, r2, r3, r4, r5, r6);
    BeginCall();
    if (!flags) return Raise(kErrBadArgument, kModule, __LINE__);
    *flags = 0;
    const int format = FormatOf(kitFormat);
    const Backend* backend = BackendFor(format);
    if (!backend) return 0;  // known to the kit but not served: not available
    *flags |= kInfoAvailable;
    if (const_cast<Backend*>(backend)->CanRead(format)) *flags |= kInfoRead;
    if (const_cast<Backend*>(backend)->CanWrite(format)) *flags |= kInfoWrite;
    return 0;
}

int KitFileInfo(const char* path, int* kitFormat, int* compression, BITMAPINFOHEADER* header) {
    KIT_CALL(path, kitFormat, compression, header);
    BeginCall();
    return AnswerFileInfo(path, kitFormat, compression, header, nullptr);
}

int KitFileInfoMemory(const BYTE* data, DWORD size, int page, int* kitFormat, int* compression,
                      BITMAPINFOHEADER* header) {
    KIT_CALL(data, size, page, kitFormat, compression, header);
    BeginCall();
    return AnswerInfo(data, size, kitFormat, compression, header, nullptr);
}

int KitPageCountFile(const char* path, int* pages) {
    KIT_CALL(path, pages);
    BeginCall();
    return AnswerFileInfo(path, nullptr, nullptr, nullptr, pages);
}

// The format is found from the file's bytes just as in KitPageCountFile, which also begins the
// call.
int KitPageCountFileFormat(int kitFormat, const char* path, int* pages) {
    KIT_CALL(kitFormat, path, pages);
    return KitPageCountFile(path, pages);
}

int KitPageCountMemory(const BYTE* data, DWORD size, int* pages) {
    KIT_CALL(data, size, pages);
    BeginCall();
    return AnswerInfo(data, size, nullptr, nullptr, nullptr, pages);
}

// ---- Loads ------------------------------------------------------------------------------

int KitLoadPageFile(const char* path, int page, HIGEAR* image) {
    KIT_CALL(path, page, image);
    BeginCall();
    return LoadFromFile(path, 0, page, image);
}

int KitLoadPageFileFormat(int kitFormat, const char* path, int page, HIGEAR* image) {
    KIT_CALL(kitFormat, path, page, image);
    BeginCall();
    return LoadFromFile(path, kitFormat, page, image);
}

// Differs from KitLoadPageFile with page 1: the plain flag asks the back end for a camera-raw
// file's preview.
int KitLoadFile(const char* path, HIGEAR* image) {
    KIT_CALL(path, image);
    BeginCall();
    return LoadFromFile(path, 0, 1, image, true);
}

int KitLoadPageMemory(const BYTE* data, DWORD size, int page, int reserved, HIGEAR* image) {
    KIT_CALL(data, size, page, reserved, image);
    BeginCall();
    return LoadFromMemory(data, size, page, image);
}

int KitLoadMemory(const BYTE* data, DWORD size, HIGEAR* image) {
    KIT_CALL(data, size, image);
    BeginCall();
    return LoadFromMemory(data, size, 1, image, true);
}

// Everything that can fail is done before the document is changed, so a file that cannot be loaded
// leaves the old pages in place.
int KitLoadDocument(const char* path, HIGDOC doc, int kitFormat, int reserved) {
    KIT_CALL(path, doc, kitFormat, reserved);
    BeginCall();
    Document* d = FindDocument(doc);
    if (!d) return Raise(kErrInvalidHandle, kModule, __LINE__);
    const auto bytes = ReadFileOnce(path, false);
    if (!bytes) return ErrorsRaised();
    FileInfo info;
    if (!InfoOf(bytes->data(), bytes->size(), &info)) return ErrorsRaised();
    // The first page is decoded now, so that a file that cannot be read fails here;
    // the others when they are asked for, each in place of the one before.
    HIGEAR first = 0;
    if (LoadToHandle(bytes->data(), bytes->size(), kitFormat, 1, &first)) return ErrorsRaised();
    Backend* backend = nullptr;
    DetectFormat(bytes->data(), bytes->size(), &backend);
    std::vector<uint64_t> directories;
    // Looked up once for multi-page files and kept, so that a later page can be given its
    // directory.
    if (backend && info.pages > 1) directories = backend->PageDirectories(bytes->data(), bytes->size());
    d = FindDocument(doc);
    // The new file is known to load by now, so the document's old images can be dropped from the
    // handle table.
    for (HIGEAR old : d->pages) GetState().images.erase(old);
    // A handle of 0 stands for a page not decoded yet. At least one entry is made even if the back
    // end reports no pages, because the first page has just been loaded.
    d->pages.assign(static_cast<size_t>(std::max(info.pages, 1)), 0);
    d->pages[0] = first;
    d->lazy.assign(d->pages.size(), true);
    // The document shares ownership of the file's bytes; the later pages are decoded from them and
    // not from the path, which may have changed by then.
    d->bytes = bytes;
    d->format = kitFormat;
    d->directories = std::move(directories);
    return 0;
}

int KitPageQuery(const char* path, int page, int* v1, int* v2) {
    KIT_CALL(path, page, v1, v2);
    BeginCall();
    if (v1) *v1 = 0;
    if (v2) *v2 = 0;
    int pages = 0;
    // The information call leaves the file's bytes in the cache, so a load of the same unchanged
    // file right after this query reads nothing again.
    if (AnswerFileInfo(path, nullptr, nullptr, nullptr, &pages)) return ErrorsRaised();
    if (page < 1 || page > pages) return Raise(kErrNoSuchPage, kModule, __LINE__);
    return 0;
}

int KitLoadPageOptions(const char* path, int page, KitLoadOptions options, HIGEAR* image) {
    KIT_CALL(path, page, options, image);
    BeginCall();
    // The stand-in's formats take no per-page options.
    return LoadFromFile(path, 0, page, image);
}

int IG_load_FD_CB_ex(int fd, long offset, int page, int reserved, KitLoadRowFn row, KitLoadDescFn desc, void* ctx) {
    KIT_CALL(fd, offset, page, reserved, row, desc, ctx);
    BeginCall();
    std::vector<uint8_t> bytes;
    if (!ReadWholeFd(fd, bytes)) return ErrorsRaised();
    // An offset equal to the size passes and leaves no bytes at all; only one beyond the end is a
    // bad argument.
    if (offset < 0 || static_cast<uint64_t>(offset) > bytes.size()) return Raise(kErrBadArgument, kModule, __LINE__);
    // Drops what lies before the offset, so the image starts at byte 0 for detection: offset 100
    // in 1000 bytes leaves 900.
    bytes.erase(bytes.begin(), bytes.begin() + offset);
    ChannelRowSink sink(row, desc, ctx);
    return LoadBytes(bytes.data(), bytes.size(), 0, page, sink);
}

int KitLoadDibCallbacks(int fd, int a2, int a3, int a4, KitLoadRowFn row, KitLoadDibInfoFn info, void* ctx) {
    KIT_CALL(fd, a2, a3, a4, row, info, ctx);
    BeginCall();
    std::vector<uint8_t> bytes;
    if (!ReadWholeFd(fd, bytes)) return ErrorsRaised();
    DibRowSink sink(row, info, ctx);
    return LoadBytes(bytes.data(), bytes.size(), 0, 1, sink);
}

// ---- Saves ---------------------------------------------------------------------------------

int KitSaveFile(HIGEAR image, const char* path, int formatCode, int a4, int a5) {
    KIT_CALL(image, path, formatCode, a4, a5);
    BeginCall();
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!path || !*path) return Raise(kErrNoFileName, kModule, __LINE__);
    std::vector<uint8_t> bytes;
    // The image is coded completely before the path is touched, so a failed save leaves an
    // existing file as it was.
    if (!SaveBytes(*im, formatCode, bytes)) return ErrorsRaised();
    ReplaceWholeFile(path, bytes);
    return ErrorsRaised();
}

int KitSaveMemory(HIGEAR image, BYTE* buffer, int a3, DWORD size, int a5, int a6, int formatCode, DWORD* written) {
    KIT_CALL(image, buffer, a3, size, a5, a6, formatCode, written);
    BeginCall();
    if (written) *written = 0;
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    if (!buffer) return Raise(kErrBadArgument, kModule, __LINE__);
    std::vector<uint8_t> bytes;
    SavedBytes& last = LastSaved();
    // Describing the image again costs copies of the settings and profile, but no coding. Any
    // difference from the size query discards the kept bytes and codes afresh.
    if (SameSave(last, Describe(image, *im, formatCode))) {
        // The kept bytes are handed over once and the entry is cleared, so the memory is not held
        // after the save.
        bytes.swap(last.bytes);
        last = SavedBytes();
    } else {
        last = SavedBytes();
        if (!SaveBytes(*im, formatCode, bytes)) return ErrorsRaised();
    }
    // Tested before anything is copied: the buffer is untouched and `written` stays 0 when the
    // image does not fit.
    if (bytes.size() > size) return Raise(kErrBufferTooSmall, kModule, __LINE__);
    std::memcpy(buffer, bytes.data(), bytes.size());
    if (written) *written = static_cast<DWORD>(bytes.size());
    return 0;
}

int KitSaveSize(HIGEAR image, int formatCode, DWORD* size) {
    KIT_CALL(image, formatCode, size);
    BeginCall();
    if (size) *size = 0;
    const Image* im = FindImage(image);
    if (!im) return Raise(kErrInvalidHandle, kModule, __LINE__);
    SavedBytes& last = LastSaved();
    // Cleared before coding, so a failed query cannot leave an older result for the next save into
    // memory.
    last = SavedBytes();
    std::vector<uint8_t> bytes;
    if (!SaveBytes(*im, formatCode, bytes)) return ErrorsRaised();
    if (size) *size = static_cast<DWORD>(bytes.size());
    // Kept for the save into memory that usually follows; the settings are taken after the save.
    last = Describe(image, *im, formatCode);
    last.bytes = std::move(bytes);
    last.valid = true;
    return 0;
}

int IG_save_FD_CB_ex(int fd, int a2, int a3, int formatCode, KitSaveRowFn row, KitSaveDescFn desc, void* ctx) {
    KIT_CALL(fd, a2, a3, formatCode, row, desc, ctx);
    BeginCall();
    if (fd < 0 || !desc || !row) return Raise(kErrBadArgument, kModule, __LINE__);
    HIGDIBINFO info = nullptr;
    if (desc(ctx, &info) != 0) return Raise(kErrUserAbort, kModule, __LINE__);
    int error = 0;
    std::unique_ptr<Image> im = ImageFromDibInfo(info, &error);
    // The description made by the callback passes to this function and is freed whether or not an
    // image could be built from it.
    if (info) FreeDibInfo(info);
    if (!im) return Raise(error, kModule, __LINE__);
    // The callback fills the image's own rows from the top down, so no second pixel buffer is
    // needed. A nonzero answer ends the save before anything is written to the descriptor.
    for (int y = 0; y < im->height; ++y)
        if (row(ctx, im->Row(y), y, static_cast<DWORD>(im->RowBytes())) != 0)
            return Raise(kErrUserAbort, kModule, __LINE__);
    std::vector<uint8_t> bytes;
    if (!SaveBytes(*im, formatCode, bytes)) return ErrorsRaised();
    return WriteFd(fd, bytes);
}

int KitSaveDibCallbacks(int fd, int a2, int a3, int formatCode, KitSaveRowFn row, KitSaveDibHeaderFn header,
                        void* ctx) {
    KIT_CALL(fd, a2, a3, formatCode, row, header, ctx);
    BeginCall();
    if (fd < 0 || !header || !row) return Raise(kErrBadArgument, kModule, __LINE__);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD palette[256];
    } dib{};
    if (header(ctx, &dib.h, dib.palette) != 0) return Raise(kErrUserAbort, kModule, __LINE__);
    const BITMAPINFOHEADER h = dib.h;
    if (h.biBitCount > 8) dib.h.biClrUsed = 0;
    else if (h.biClrUsed == 0 || h.biClrUsed > (1u << h.biBitCount)) dib.h.biClrUsed = 1u << h.biBitCount;
    dib.h.biSize = 40;
    // The header alone describes the image: import an empty DIB of its shape, then fill its rows.
    const uint64_t stride = AlignedRowBytes(h.biWidth, h.biBitCount);
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (!stride || !IsImageSizeAllowed(h.biWidth, height, h.biBitCount))
        return Raise(kErrImageTooLarge, kModule, __LINE__);
    std::vector<uint8_t> packed;
    try {
        packed.assign(40 + 4 * size_t(dib.h.biClrUsed) + stride, 0);  // one row: the import reads the header
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__);
    }
    std::memcpy(packed.data(), &dib.h, 40);
    std::memcpy(packed.data() + 40, dib.palette, 4 * size_t(dib.h.biClrUsed));
    BITMAPINFOHEADER one = dib.h;
    // The import sees a single empty row, which is all the packed buffer holds; the real height is
    // used when the full image is created.
    one.biHeight = 1;
    std::memcpy(packed.data(), &one, 40);
    HIGEAR probe = 0;
    if (KitImageImportDib(reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()), &probe)) return ErrorsRaised();
    // Points into the probe image owned by the handle table, so it must not be used after the
    // probe is erased.
    Image* line = FindImage(probe);
    int error = 0;
    auto im = std::make_unique<Image>();
    if (!im->Create(line->width, height, line->colorSpace, line->depth, line->extraChannels, &error)) {
        GetState().images.erase(probe);
        return Raise(error, kModule, __LINE__);
    }
    im->CopyDescription(*line);
    GetState().images.erase(probe);
    std::vector<uint8_t> buffer(stride, 0);
    for (int y = 0; y < height; ++y) {
        // A callback that fills only part of a row leaves zeros in the rest, not pixels of the row
        // before.
        std::fill(buffer.begin(), buffer.end(), 0);
        if (row(ctx, buffer.data(), y, static_cast<DWORD>(stride)) != 0) return Raise(kErrUserAbort, kModule, __LINE__);
        // Rows with an extra channel are copied by hand to keep their fourth byte. DIB pixels are
        // blue first, so the outer two colours change places: 10, 20, 30, 40 becomes 30, 20, 10,
        // 40.
        if (im->extraChannels) {
            uint8_t* out = im->Row(y);
            for (int x = 0; x < im->width; ++x) {
                out[4 * x] = buffer[4 * x + 2];
                out[4 * x + 1] = buffer[4 * x + 1];
                out[4 * x + 2] = buffer[4 * x];
                out[4 * x + 3] = buffer[4 * x + 3];
            }
        } else {
            DibToImageRow(*im, y, buffer.data(), buffer.size());
        }
    }
    BeginCall();
    std::vector<uint8_t> bytes;
    if (!SaveBytes(*im, formatCode, bytes)) return ErrorsRaised();
    return WriteFd(fd, bytes);
}

// The source is read whole and the result built in memory before the target is replaced, so a
// failed transform leaves the target unchanged.
int KitJpegTransform(const char* source, const char* target, int a3, unsigned long transform, int a5) {
    KIT_CALL(source, target, a3, transform, a5);
    BeginCall();
    if (!target || !*target) return Raise(kErrNoFileName, kModule, __LINE__);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(source, bytes)) return ErrorsRaised();
    Backend* jpeg = BackendFor(kFormatJpeg);
    if (!jpeg || !jpeg->Detect(bytes.data(), bytes.size())) return Raise(kErrFormatUnsupported, kModule, __LINE__);
    std::vector<uint8_t> out;
    if (!jpeg->Transform(bytes.data(), bytes.size(), transform, out)) return ErrorsRaised();
    ReplaceWholeFile(target, out);
    return ErrorsRaised();
}

int IG_fltr_metad_update_file(const char* source, const char* target, int kitFormat, int reserved) {
    KIT_CALL(source, target, kitFormat, reserved);
    BeginCall();
    if (!target || !*target) return Raise(kErrNoFileName, kModule, __LINE__);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(source, bytes)) return ErrorsRaised();
    Backend* backend = nullptr;
    // The named format must be one served by the back end that recognised the bytes; naming a
    // format of another back end is refused.
    if (!DetectFormat(bytes.data(), bytes.size(), &backend) || !backend || !backend->Serves(FormatOf(kitFormat)))
        return Raise(kErrFormatUnsupported, kModule, __LINE__);
    std::vector<uint8_t> out;
    if (!backend->UpdateMetadata(bytes.data(), bytes.size(), FormatOf(kitFormat), out)) return ErrorsRaised();
    ReplaceWholeFile(target, out);
    return ErrorsRaised();
}
