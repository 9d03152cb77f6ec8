// The kit's inside: its process state, its image model and the back-end
// interface. Only the kit's own files and its tests include this.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/imagingkit/ImagingKit.h"
#include "platform/memory/QMemory.h"

namespace kit {

// One metadata item as the kit reports or takes it (values in host byte order).
struct MetaItem {
    std::string name;
    int id = 0;
    int kind = kItemValue;
    int type = 0;
    int count = 0;
    uint32_t flags = 0;
    std::vector<uint8_t> data;
};

// A group item (its flag set) and a value item of `bytes` bytes in host order.
MetaItem MetaGroup(const char* name, int id, int kind);
MetaItem MetaValue(const char* name, int id, int type, int count, const void* data, size_t bytes);

struct ErrorRecord {
    int code = 0;
    std::string module;
    int line = 0;
};

// Pixels in the kit's channel order (red, green, blue; cyan, magenta, yellow,
// black; then the extra channels), rows top first, each row packed to whole
// bytes; 16-bit samples in host order. Memory is the memory manager's, locked
// while the image lives.
class Image {
public:
    // False (and nothing allocated) when the size is refused or memory is short;
    // `error` then holds the kit error code.
    bool Create(int width, int height, int colorSpace, int depth, int extraChannels, int* error,
                bool zeroFill = true);
    // The same, the pixels laid out as a packed DIB in one block (header and
    // table in front, rows bottom-up on 4-byte strides) so that the block can
    // be handed out as the DIB; for layouts a DIB holds as they are (8-bit RGB
    // blue first, grey and indexed). Not zero-filled.
    bool CreateAsDib(int width, int height, int colorSpace, int depth, int* error);
    static bool DibLayoutHolds(int colorSpace, int depth, int extraChannels);
    // Takes a packed DIB block of a layout CreateAsDib makes (locked for the
    // image's life) as this image's pixels, shared with its owner: the image
    // copies them before it changes them. False (nothing taken) for another layout.
    bool AdoptDib(const QmmHandle& block, int* error);
    // The block as a packed DIB (its header and table written), shared with the
    // image, when its rows are in the DIB's byte order; empty otherwise. The
    // image copies its pixels before it next changes or turns them.
    QmmHandle ShareDib();
    Image() = default;
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width = 0;
    int height = 0;
    int colorSpace = kColorRgb;
    int depth = 8;          // bits of every channel
    int extraChannels = 0;  // alpha first
    std::vector<RGBQUAD> palette;
    int xResNum = 0, xResDen = 1, yResNum = 0, yResDen = 1, resUnit = kResNone;
    std::vector<uint8_t> icc;
    std::vector<MetaItem> items;

    int ColorChannels() const;
    int Channels() const { return ColorChannels() + extraChannels; }
    int BitsPerPixel() const { return Channels() * depth; }
    size_t RowBytes() const { return m_rowBytes; }
    uint8_t* Row(int y) {
        if (m_bShared) Unshare();
        if (m_bBlueFirst) ToChannelOrder();
        ++m_nWrites;
        return RowAt(y);
    }
    const uint8_t* Row(int y) const {
        if (m_bBlueFirst) ToChannelOrder();
        return RowAt(y);
    }
    // An 8-bit RGB image without extra channels may keep the blue-first rows
    // of the DIB it was imported from, so that a back end that takes that
    // order reads them without a swap. Row() turns them into the kit's order
    // on first use; StoredRow() hands them out as they are.
    void MarkBlueFirst() { m_bBlueFirst = colorSpace == kColorRgb && depth == 8 && extraChannels == 0; }
    bool IsBlueFirst() const { return m_bBlueFirst; }
    const uint8_t* StoredRow(int y) const { return RowAt(y); }
    uint8_t* StoredRow(int y) {
        if (m_bShared) Unshare();
        ++m_nWrites;
        return RowAt(y);
    }
    // Counts the hand-outs of writable rows: unchanged, so are the pixels.
    uint64_t Writes() const { return m_nWrites; }
    // Copies header fields (not pixels) from another image.
    void CopyDescription(const Image& other);

private:
    void ToChannelOrder() const;
    // Copy on write: the shared block stays the host's, the image gets a copy.
    void Unshare() const;
    uint8_t* RowAt(int y) const {
        return m_pixels + static_cast<size_t>(m_bBottomUp ? height - 1 - y : y) * m_stride;
    }

    mutable QmmHandle m_block;
    mutable uint8_t* m_pixels = nullptr;
    size_t m_rowBytes = 0;  // packed
    size_t m_stride = 0;    // from one row to the next
    size_t m_pixelOffset = 0;  // where the rows start in the block
    bool m_bBottomUp = false;
    bool m_bDibBlock = false;  // CreateAsDib's layout
    mutable bool m_bShared = false;
    bool m_bAdopted = false;  // the block came from outside: never handed on
    mutable bool m_bBlueFirst = false;
    uint64_t m_nWrites = 0;
};

// Channel `ch` of pixel (x, y) in 8 bits: 16-bit samples by their high byte,
// 1-bit grey as 0 or 255, indexed pixels as their index.
uint8_t Sample8(const Image& im, int y, int x, int ch);

// An 8-bit indexed image whose palette is the grey ramp: its indices are grey levels.
bool IsGreyRampIndexed(const Image& im);

// The DIB form of an image: its row stride and header fields, rows and table.
uint64_t DibLayoutOf(const Image& im, int* bits, DWORD* compression, int* paletteEntries);
void FillDibHeader(const Image& im, BITMAPINFOHEADER& header);
std::vector<RGBQUAD> DibPalette(const Image& im);
void ImageRowToDib(const Image& im, int y, uint8_t* out, size_t bytes);
void DibToImageRow(Image& im, int y, const uint8_t* in, size_t bytes);
// Channel descriptions of the callback loads and saves.
HIGDIBINFO NewDibInfo(const Image& im);
void FreeDibInfo(HIGDIBINFO info);
std::unique_ptr<Image> ImageFromDibInfo(HIGDIBINFO info, int* error);

struct Document {
    std::vector<HIGEAR> pages;  // 0 for a page not loaded
    // A loaded file's pages are decoded when asked for, one at a time: the
    // file's bytes, its format and where each page's directory starts (0 when
    // the back end finds pages by their number).
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    int format = 0;
    std::vector<uint64_t> directories;
    std::vector<bool> lazy;  // the page is the document's own, decoded on demand
};

// What a load asks of a back end.
struct LoadRequest {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int page = 1;
    int scaleDenom = 1;  // 1, 2, 4 or 8
    uint64_t directory = 0;  // TIFF: where the page's directory starts, 0 to walk to it
    bool preview = false;  // camera raw: the embedded preview in place of the sensor samples
};

// Rows handed out as they are decoded, in the kit's channel order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once before the rows with the decoded image's description (no pixels);
    // false stops the load.
    virtual bool Begin(const Image& description) = 0;
    virtual bool Row(int y, const uint8_t* row, size_t bytes) = 0;
    // Where row y may be decoded in place (then handed to Row at that address), or null.
    virtual uint8_t* Target(int) { return nullptr; }
    // The same for 8-bit RGB rows decoded blue first (a back end that can do so
    // asks for every row this way, or for none); null when the sink takes
    // only the kit's channel order.
    virtual uint8_t* BlueFirstTarget(int) { return nullptr; }
};

struct FileInfo {
    int format = 0;
    int compression = 0;
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int colorSpace = 0;
    int pages = 1;
};

int Raise(int code, const char* module, int line);

class Backend {
public:
    virtual ~Backend() = default;
    virtual const char* Name() const = 0;
    // True when this back end serves the kit format id.
    virtual bool Serves(int format) const = 0;
    virtual bool CanRead(int format) const = 0;
    virtual bool CanWrite(int format) const = 0;
    // The format id by signature, or 0.
    virtual int Detect(const uint8_t* data, size_t size) const = 0;
    // Each raises its own errors and warnings; false on failure.
    virtual bool Info(const uint8_t* data, size_t size, FileInfo* info) = 0;
    // Decodes into `sink`; metadata items go to the add-item callback as met.
    virtual bool Load(const LoadRequest& request, RowSink& sink) = 0;
    virtual bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) = 0;
    // The file transformed losslessly, its metadata as for UpdateMetadata.
    virtual bool Transform(const uint8_t*, size_t, unsigned long, std::vector<uint8_t>&) {
        Raise(kErrFormatUnsupported, Name(), __LINE__);
        return false;
    }
    // Where each page's directory starts, in one walk; empty when pages are found by number.
    virtual std::vector<uint64_t> PageDirectories(const uint8_t*, size_t) { return {}; }
    // The file rewritten with the metadata items pulled for `format`, pixels untouched.
    virtual bool UpdateMetadata(const uint8_t*, size_t, int, std::vector<uint8_t>&) {
        Raise(kErrFormatUnsupported, Name(), __LINE__);
        return false;
    }
};

// ---- Process state ----------------------------------------------------------

struct Control {
    std::vector<uint8_t> bytes;  // as set; a by-value control keeps its `size` low bytes
};

struct Callbacks {
    void* metaPriv = nullptr;
    KitMetaValueFn metaValue = nullptr;
    KitMetaNextFn metaNext = nullptr;
    KitMetaAddFn metaAdd = nullptr;
    void* iccPriv = nullptr;
    KitIccLoadFn iccLoad = nullptr;
    KitIccSaveFn iccSave = nullptr;
    KitProgressFn progress = nullptr;
    void* progressPriv = nullptr;
    KitTagFn tag = nullptr;
    void* tagPriv = nullptr;
    KitSaveFieldValueFn saveFieldValue = nullptr;
    KitSaveFieldEnumFn saveFieldEnum = nullptr;
    void* saveFieldPriv = nullptr;
};

struct GlobalItem {
    int type = 0;
    std::vector<uint8_t> bytes;
};

struct State {
    std::vector<ErrorRecord> errors;
    std::vector<ErrorRecord> warnings;
    std::map<std::pair<int, std::string>, Control> controls;
    std::map<std::string, GlobalItem> globalItems;
    std::map<int, int> options;     // global options (7 starts at 1)
    std::map<int, int> saveOptions; // numbered save options
    std::map<int, int> formatCalls; // per-format call values
    std::vector<std::string> attached;
    Callbacks callbacks;
    std::map<uint32_t, std::unique_ptr<Image>> images;
    std::map<uint32_t, Document> documents;
    uint32_t nextHandle = 1;
    std::unique_ptr<Backend> fake;  // a test's scripted back end, served first
};

State& GetState();

// Raises an error record of this call; answers 1 (one error raised).
int Raise(int code, const char* module, int line);
void Warn(int code, const char* module, int line);
// Starts a call: empties the error and warning lists.
void BeginCall();
// Errors raised since BeginCall.
int ErrorsRaised();

Image* FindImage(HIGEAR handle);
// Decodes one page (from 1) of a document's bytes into a new image; the errors raised.
int LoadPageOfDocument(const uint8_t* data, size_t size, int format, int page, uint64_t directory, HIGEAR* image);
HIGEAR AddImage(std::unique_ptr<Image> image);
Document* FindDocument(HIGDOC handle);

// A control's value as an integer (by-value controls), `fallback` when unset.
int ControlInt(int format, const char* name, int fallback);
int GlobalOption(int option);

// The back end for a format id, or null; the test's fake comes first.
Backend* BackendFor(int format);
// The format id of bytes by signature, over every back end (fake first); 0 when none knows them.
int DetectFormat(const uint8_t* data, size_t size, Backend** backend);

// Hands one item to the registered add-item callback (when there is one) and
// keeps it on `image` when that is not null.
void ReportItem(int format, const MetaItem& item, Image* image);
// Pulls every item the next-item callback has for `format`.
std::vector<MetaItem> PullItems(int format);
// Hands one tag to the tag callback (TIFF field types: 2 text, 3 short, 5 rational; count in bytes).
void ReportTag(unsigned id, int tiffType, const void* data, unsigned bytes);
// Hands a loaded profile to the ICC callback.
void ReportIcc(const std::vector<uint8_t>& icc);
// The profile the ICC save callback offers, empty when none.
std::vector<uint8_t> PullIcc();
// Progress of a long call; false when the callback asked to stop.
bool Progress(int done, unsigned total);

// Reads a whole file (or its first `limit` bytes) into memory; raises on failure.
bool ReadWholeFile(const char* path, std::vector<uint8_t>& out, uint64_t limit = UINT64_MAX);
bool ReadWholeFd(int fd, std::vector<uint8_t>& out, uint64_t limit = UINT64_MAX);
// Writes a whole file through the one file replacement: a failure at any step
// leaves an existing target as it was and no file behind; a device or a pipe
// is written through. The system's reason of a failure is noted.
bool ReplaceWholeFile(const char* path, const std::vector<uint8_t>& bytes);

// Back ends.
std::unique_ptr<Backend> MakeJpegBackend();
std::unique_ptr<Backend> MakeTiffBackend();
std::unique_ptr<Backend> MakeGifBackend();
std::unique_ptr<Backend> MakePnmBackend();
std::unique_ptr<Backend> MakeTgaBackend();
std::unique_ptr<Backend> MakeRasBackend();
std::unique_ptr<Backend> MakeRawBackend();
std::unique_ptr<Backend> MakePngBackend();
std::unique_ptr<Backend> MakeBmpBackend();
std::unique_ptr<Backend> MakePcxBackend();
std::unique_ptr<Backend> MakeJpeg2000Backend();
// The fake's saves keep what they pulled, for the tests.
void NoteFakeSave(std::vector<MetaItem> items);

}  // namespace kit

// ---- The call log (kept only while a fake is installed) ----------------------

#include <sstream>
#include <type_traits>

namespace kit {

bool LogEnabled();
void LogBegin(const char* function, std::string args);
void LogEnd();

inline void AppendArg(std::ostringstream& out, const char* text) { out << (text ? text : "null"); }
inline void AppendArg(std::ostringstream& out, char* text) { out << (text ? "buf" : "null"); }
template <typename T>
void AppendArg(std::ostringstream& out, const T& value) {
    if constexpr (std::is_pointer_v<T> || std::is_member_pointer_v<T> || std::is_null_pointer_v<T>)
        out << (value ? "ptr" : "null");
    else if constexpr (std::is_enum_v<T>)
        out << static_cast<long long>(value);
    else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>)
        out << +value;
    else
        out << "rec";
}

// Logs one facade call: the arguments and the state before, the state and the
// errors raised after.
class CallScope {
public:
    template <typename... A>
    explicit CallScope(const char* function, const A&... args) {
        if (!LogEnabled()) return;
        std::ostringstream out;
        bool first = true;
        ((out << (first ? "" : ","), AppendArg(out, args), first = false), ...);
        LogBegin(function, out.str());
        m_bLogged = true;
    }
    ~CallScope() {
        if (m_bLogged) LogEnd();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    bool m_bLogged = false;
};

}  // namespace kit

#define KIT_CALL(...) ::kit::CallScope kitCallScope_(__func__ __VA_OPT__(, ) __VA_ARGS__)
