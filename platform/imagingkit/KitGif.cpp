// The GIF back end over giflib. giflib reports errors through return codes
// only; they become kit error records. The record walk is the kit's own, so
// every frame is checked against the screen and the file before a row of it
// is allocated.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "platform/imagingkit/KitInternal.h"
#include "platform/limits/CheckedSize.h"

namespace kit {

namespace {

// Reads GIF data from memory into kit images and writes kit images back as one-frame GIF files.
// Reading goes through Walker::Run, which steps giflib from record to record, hands each frame to
// ReadFrame and, for pages after the first, paints frames in file order onto one RGBA canvas.
// Frames with code sizes giflib rejects are found beforehand by WideCodeSizes and decoded by
// DecodeWideLzw, with giflib kept in step on a patched copy. Load delivers page 1 as palette
// indices and later pages as rows of the canvas. Save turns the image into indices and a colour
// map, collects the metadata items, then emits the records in file order.
constexpr const char* kModule = "KitGif";
constexpr int kMaxFrames = 65535;
// LZW codes are at least 3 bits and a code stands for at most 4096 pixels.
constexpr uint64_t kPixelsPerByte = 4096 * 8 / 3;

// Read cursor over bytes owned by the caller, which must outlive it. pos never passes size, so
// size - pos cannot wrap around.
struct MemIn {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

// The giflib read callback. At the end of the data it returns fewer bytes than asked, down to 0,
// and giflib takes the short count as a read error.
int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<MemIn*>(gif->UserData);
    if (n <= 0) return 0;
    const size_t take = std::min(static_cast<size_t>(n), in->size - in->pos);
    std::memcpy(buf, in->data + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

// The giflib write callback, appending to the vector passed as user data. A failed allocation must
// not throw through giflib's C code, so it is reported as 0 bytes written, which giflib treats as
// a write error.
int WriteMem(GifFileType* gif, const GifByteType* buf, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    try {
        out->insert(out->end(), buf, buf + n);
    } catch (...) {
        return 0;
    }
    return n;
}

// Records a giflib error code as a kit error and returns false, so a failing step can end with
// "return GifFail(...)". The code may have no text, hence the fallback word.
bool GifFail(int code, int line) {
    const char* text = GifErrorString(code);
    Raise(kErrCorruptData, (std::string("giflib: ") + (text ? text : "error")).c_str(), line);
    return false;
}

// Owns a giflib decoder together with the cursor it reads from. giflib keeps the address of m_in,
// so the object must stay where it was built; copying is deleted for that reason. The positions it
// reports are those of giflib's own reading.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_in{data, size, 0} {
        int error = 0;
        // Opening already reads the signature and the screen description through ReadMem, so m_in
        // has to be filled before this call. On failure the pointer is null and the code is kept
        // for Run to report.
        m_gif = DGifOpen(&m_in, ReadMem, &error);
        m_openError = error;
    }
    ~Reader() {
        int error = 0;
        if (m_gif) DGifCloseFile(m_gif, &error);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    GifFileType* get() const { return m_gif; }
    int openError() const { return m_openError; }
    size_t Left() const { return m_in.size - m_in.pos; }
    size_t Pos() const { return m_in.pos; }

private:
    MemIn m_in;
    GifFileType* m_gif = nullptr;
    int m_openError = 0;
};

// The values of one graphic control extension. A transparent value of -1 means no index is
// transparent and matches no pixel, as indices start at 0; Save uses -2 for a moment as a further
// mark. present tells a control that was given from plain defaults, so Load reports items for it
// and Save writes it only when it is set.
struct Control {
    int disposal = 0;
    bool userInput = false;
    int delay = 0;
    int transparent = -1;
    bool present = false;
};

// Builds one metadata item. Group start and end markers get flag 1 and normally no data; values
// get flag 0 and a copy of the bytes passed in.
MetaItem Item(const char* name, int id, int kind, int type = 0, const void* data = nullptr, size_t bytes = 0,
              int count = 0) {
    MetaItem item;
    item.name = name;
    item.id = id;
    item.kind = kind;
    item.type = type;
    item.count = count;
    item.flags = kind == kItemValue ? 0 : 1;
    if (data) item.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
    return item;
}

// Appends the control extension as nested groups, so each start needs its end in the right order.
// Without a transparent colour the flag item is 0 and the index item is 0 as well; readers must
// look at the flag before using the index.
void ControlItems(const Control& c, std::vector<MetaItem>& items) {
    const uint8_t disposal = static_cast<uint8_t>(c.disposal), user = c.userInput, flag = c.transparent >= 0;
    const uint16_t delay = static_cast<uint16_t>(c.delay);
    const uint8_t index = static_cast<uint8_t>(c.transparent >= 0 ? c.transparent : 0);
    items.push_back(Item("GraphicControlExtension", 249, kItemGroupStart));
    items.push_back(Item("Fields", 3985, kItemGroupStart));
    items.push_back(Item("DisposalMethod", 3986, kItemValue, kTypeByte, &disposal, 1, 1));
    items.push_back(Item("UserInputFlag", 3987, kItemValue, kTypeByte2, &user, 1, 1));
    items.push_back(Item("TransparentColorFlag", 3988, kItemValue, kTypeByte2, &flag, 1, 1));
    items.push_back(Item("Fields", 3985, kItemGroupEnd));
    items.push_back(Item("DelayTime", 3989, kItemValue, kTypeShort, &delay, 2, 1));
    items.push_back(Item("TransparentColorIndex", 3990, kItemValue, kTypeByte, &index, 1, 1));
    items.push_back(Item("GraphicControlExtension", 249, kItemGroupEnd));
}

// ---- Frames of a code size giflib refuses -----------------------------------------

// giflib takes LZW code sizes up to 8; the format allows codes of up to 12
// bits, and encoders that fill the table at once write sizes 9 to 11 (valid
// files other readers show). Those frames are decoded here, giflib walking a
// copy of the file whose code-size bytes say 8.
constexpr int kGiflibMaxCodeSize = 8;
// Codes may grow to 12 bits, so the decoding tables have 4096 entries. A code size of 11 is the
// largest that works, because the first codes are one bit wider than the code size.
constexpr int kMaxCodeBits = 12;

// Sub-blocks from `at` (data bytes, each block led by its length) skipped; the end or SIZE_MAX.
size_t SkipSubBlocks(const uint8_t* d, size_t n, size_t at) {
    // Each step moves over a length byte and its data; a zero length ends the chain. With bytes 2,
    // A, B, 0 starting at offset 5, the walk goes to 8 and returns 9, the offset after the
    // terminator.
    while (at < n) {
        const size_t length = d[at];
        if (length == 0) return at + 1;
        // Compared by subtraction, so a block that claims more bytes than remain cannot push the
        // offset past the end.
        if (n - at - 1 < length) return SIZE_MAX;
        at += 1 + length;
    }
    return SIZE_MAX;
}

// The offsets of code-size bytes above giflib's range, with their sizes; the record
// walk stops quietly where the file does not parse (giflib then says why).
std::map<size_t, int> WideCodeSizes(const uint8_t* d, size_t n) {
    std::map<size_t, int> wide;
    if (n < 13) return wide;
    // The signature takes 6 bytes and the screen description 7, so records or the global colour
    // map start at offset 13.
    size_t at = 13;
    // The low three bits give the map size as a power of two, at three bytes a colour: a value of
    // 7 means 3 << 8 = 768 bytes, and the first record is then at 781.
    if (d[10] & 0x80) at += size_t(3) << ((d[10] & 7) + 1);
    while (at < n) {
        if (d[at] == 0x3B) break;
        if (d[at] == 0x21) {
            if (n - at < 2) break;
            // An extension is its introducer, a label byte and then sub-blocks, so the blocks
            // start two bytes on.
            at = SkipSubBlocks(d, n, at + 2);
        } else if (d[at] == 0x2C) {
            // An image description is 10 bytes with its separator; the last one holds the flags
            // for a local colour map, which would come before the code-size byte.
            if (n - at < 10) break;
            const uint8_t packed = d[at + 9];
            at += 10;
            if (packed & 0x80) at += size_t(3) << ((packed & 7) + 1);
            if (at >= n) break;
            // The key is the offset of the code-size byte itself. Run looks it up as the reader's
            // position minus one, and patches the byte at that same offset. Sizes of 12 and more
            // are not recorded and stay for giflib to refuse.
            if (d[at] > kGiflibMaxCodeSize && d[at] < kMaxCodeBits) wide[at] = d[at];
            at = SkipSubBlocks(d, n, at + 1);
        } else {
            break;
        }
        if (at == SIZE_MAX) break;
    }
    return wide;
}

// LZW data of sub-blocks from `at` into `pixels` indices (values past 255
// stand for no colour of the map and become 255); false when the data ends or
// breaks before every pixel is decoded. A full table stays as it is until a
// clear code, as the format allows.
bool DecodeWideLzw(const uint8_t* d, size_t n, size_t at, int codeSize, uint8_t* out, size_t pixels) {
    // The two codes after the single indices are reserved. For code size 9, clear is 512, end is
    // 513, the first free entry is 514 and codes start 10 bits wide.
    const int clear = 1 << codeSize, end = clear + 1;
    // Each table entry is a string kept as a link to its prefix plus its last index; first holds
    // its first index, so adding an entry needs no walk down the chain. The values need 16 bits
    // because a code size of 11 has indices up to 2047.
    std::vector<uint16_t> prefix(1 << kMaxCodeBits, 0);
    std::vector<uint16_t> suffix(1 << kMaxCodeBits, 0);
    std::vector<uint16_t> first(1 << kMaxCodeBits, 0);
    std::vector<uint16_t> stack;
    stack.reserve(1 << kMaxCodeBits);
    for (int c = 0; c < clear; ++c) suffix[c] = first[c] = static_cast<uint16_t>(c);
    int width = codeSize + 1, next = end + 1, previous = -1;
    uint32_t bits = 0;
    int held = 0;
    size_t done = 0, block = 0;
    while (done < pixels) {
        // Codes are packed from the lowest bit up and may run across sub-block borders. At most 11
        // bits are held when a byte is added, so the 32-bit buffer cannot overflow.
        while (held < width) {
            if (block == 0) {
                if (at >= n || d[at] == 0) return false;
                block = d[at++];
            }
            if (at >= n) return false;
            bits |= uint32_t(d[at++]) << held;
            held += 8;
            --block;
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        held -= width;
        // A clear code drops the added entries by moving next back; old table contents may stay,
        // since codes above next are refused and new entries overwrite them.
        if (code == clear) {
            width = codeSize + 1, next = end + 1, previous = -1;
            continue;
        }
        // A code equal to next names the entry about to be made from the previous string, so it is
        // valid only when there is one. Larger codes have no entry, and following them would read
        // stale table data.
        if (code == end || code > next || (code == next && previous < 0)) return false;
        if (previous >= 0) {
            // The new entry: the previous string and the first index of this one.
            if (next < (1 << kMaxCodeBits)) {
                prefix[next] = static_cast<uint16_t>(previous);
                // With code size 9, the codes 512, 7, 514 show the special case: 514 is not in the
                // table yet, so it becomes string 7 plus its own first index, 7 7, and three
                // sevens come out in all.
                suffix[next] = code == next ? first[previous] : first[code];
                first[next] = first[previous];
                ++next;
                // The width grows as soon as the next free entry needs another bit: at 1024
                // entries codes go from 10 to 11 bits. At 12 bits it stays.
                if (next == (1 << width) && width < kMaxCodeBits) ++width;
            }
        } else if (code >= clear) {
            return false;  // after a clear only single indices are defined
        }
        stack.clear();
        // The chain runs from the last index back to the first, so the string is stacked and
        // written in reverse. A prefix is always an older, smaller code, which makes the walk end
        // at a single index.
        for (int c = code;; c = prefix[c]) {
            stack.push_back(suffix[c]);
            if (c < clear) break;
        }
        // A last string longer than the space left is cut off, which keeps the writes inside the
        // output buffer.
        for (auto it = stack.rbegin(); it != stack.rend() && done < pixels; ++it)
            out[done++] = static_cast<uint8_t>(std::min<uint16_t>(*it, 255));
        previous = code;
    }
    return true;
}

// One frame as decoded: its place on the screen, its indices and colour map.
struct Frame {
    // The place is as the file gives it and may reach over the edge of the screen; ForArea and
    // Load do the clipping. The indices are stored top to bottom, with interlacing already undone,
    // and stay empty for a frame that was not decoded.
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;
    std::vector<GifColorType> colours;
    Control control;
};

// Walks the records; `visit` sees every frame's description and decides
// whether its pixels are decoded. Comments and controls are collected.
struct Walk {
    // Counts the frames met so far, not those in the file: when a page is asked for, the walk
    // stops at that frame. Load compares this count with the page number to notice a page that
    // does not exist.
    int frames = 0;
    int screenWidth = 0, screenHeight = 0, background = 0;
    std::vector<GifColorType> global;
    std::vector<std::string> comments;
};

// The indices of a frame giflib cannot decode, rows put in their places.
bool DecodeWide(const Reader& r, const GifImageDesc& d, size_t at, const uint8_t* original, int codeSize, Frame& f) {
    // Both sizes are checked before any buffer is allocated. A remaining byte can stand for at
    // most 10922 pixels, so with 10 bytes left the limit is 11 * 10922 = 120142: a 400 x 300 frame
    // passes, 400 x 301 is refused as corrupt.
    uint64_t pixels = 0, carried = 0;
    if (!CheckedMul(uint64_t(f.width), uint64_t(f.height), &pixels) ||
        !CheckedMul(uint64_t(r.Left()) + 1, kPixelsPerByte, &carried) || pixels > carried)
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    if (!IsImageSizeAllowed(f.width, f.height, 8)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    std::vector<uint8_t> decoded;
    try {
        decoded.assign(static_cast<size_t>(pixels), 0);
        f.indices.assign(static_cast<size_t>(pixels), 0);
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    // Whatever was decoded stays; the rest of the frame is index 0.
    if (!DecodeWideLzw(original, at + r.Left(), at, codeSize, decoded.data(), decoded.size()))
        Warn(kWarnDataCorrupt, kModule, __LINE__);
    // Counts rows in the order they were decoded, while put receives the row on the frame where
    // each belongs. put must therefore be called in file order.
    size_t row = 0;
    const auto put = [&](int y) { std::memcpy(&f.indices[size_t(y) * f.width], &decoded[row++ * f.width], f.width); };
    if (d.Interlace) {
        // Passes take rows 0, 8, 16..., then 4, 12..., then 2, 6..., then the odd ones. A frame 10
        // rows high is stored as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < f.height; y += step[pass]) put(y);
    } else {
        for (int y = 0; y < f.height; ++y) put(y);
    }
    return true;
}

// Decodes (or skips) the frame whose description giflib just read.
// `wideCodeSize`: the frame's code size when giflib cannot take it (0 otherwise);
// its data is then decoded from `original`, the file as it is.
bool ReadFrame(Reader& r, const Walk& w, bool decode, Frame& f, const uint8_t* original, int wideCodeSize) {
    GifFileType* gif = r.get();
    const GifImageDesc& d = gif->Image;
    f.left = d.Left, f.top = d.Top, f.width = d.Width, f.height = d.Height;
    f.colours.clear();
    // A frame's own colour map replaces the global one entirely. The colours are copied because
    // giflib owns its map and frees it when the reader closes, while the frame lives on in the
    // Walker.
    if (d.ColorMap && d.ColorMap->Colors) f.colours.assign(d.ColorMap->Colors, d.ColorMap->Colors + d.ColorMap->ColorCount);
    else f.colours = w.global;
    // giflib has read the code-size byte along with the image description, so this is the offset
    // of the first sub-block. The patched copy has the same length as the original, which makes
    // the offset valid in both.
    const size_t dataAt = r.Pos();
    if (!decode || f.width < 1 || f.height < 1 || wideCodeSize) {
        if (decode && f.width > 0 && f.height > 0 && !DecodeWide(r, d, dataAt, original, wideCodeSize, f)) return false;
        // The image data unread: its blocks skipped one by one.
        int codeSize = 0;
        GifByteType* block = nullptr;
        // Also needed after DecodeWide, which works on the original bytes and does not move
        // giflib. Reading the raw blocks up to the terminator leaves giflib at the next record.
        if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return GifFail(gif->Error, __LINE__);
        while (block)
            if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return GifFail(gif->Error, __LINE__);
        return true;
    }
    // The same bound as in DecodeWide: the frame may not have more pixels than the rest of the
    // file could encode, and this is settled before memory is taken.
    uint64_t pixels = 0, carried = 0;
    if (!CheckedMul(uint64_t(f.width), uint64_t(f.height), &pixels) ||
        !CheckedMul(uint64_t(r.Left()) + 1, kPixelsPerByte, &carried) || pixels > carried)
        return Raise(kErrCorruptData, kModule, __LINE__), false;
    if (!IsImageSizeAllowed(f.width, f.height, 8)) return Raise(kErrImageTooLarge, kModule, __LINE__), false;
    try {
        f.indices.assign(static_cast<size_t>(pixels), 0);
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    // Rows come in file order; interlaced frames put them in four passes.
    std::vector<int> order;
    // giflib's line calls do not undo interlacing, so the target row of each line is worked out
    // first.
    order.reserve(static_cast<size_t>(f.height));
    if (d.Interlace) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < f.height; y += step[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
        if (DGifGetLine(gif, f.indices.data() + size_t(y) * f.width, f.width) == GIF_ERROR) {
            // Whatever was decoded stays; the rest of the frame is index 0.
            Warn(gif->Error == D_GIF_ERR_EOF_TOO_SOON ? kWarnDataEndsEarly : kWarnDataCorrupt, "giflib", gif->Error);
            return true;
        }
    }
    return true;
}

// Walks up to `page` (all frames when 0), composing frames from `compose` on.

struct Walker {
    Walker(const uint8_t* d, size_t n) : data(d), size(n) {}
    const uint8_t* data;
    size_t size;
    Walk walk;
    std::vector<MetaItem> pageItems;
    Frame frame;  // the frame of the page asked for
    // The composed screen in RGBA, kept from frame 2 of a page load on.
    std::vector<uint8_t> canvas;
    // Set once the canvas is allocated and cleared to transparent black; later frames are painted
    // over what is there. A Walker serves a single Run, as the canvas, counts and disposal state
    // are not reset.
    bool composed = false;

    // With page 0 it walks the whole file and decodes no pixels, which is how Info counts frames.
    // With page 1 it decodes the first frame alone, and with a later page it decodes and composes
    // all frames up to it. It also returns true when the file ends properly before the page, so
    // the caller has to compare walk.frames.
    bool Run(int page) {
        const std::map<size_t, int> wide = WideCodeSizes(data, size);
        // Declared before the reader, which reads from it, so that it is destroyed after it. It
        // stays empty, without a copy of the file, when no frame has a wide code size.
        std::vector<uint8_t> patched;
        if (!wide.empty()) {
            patched.assign(data, data + size);
            for (const auto& entry : wide) patched[entry.first] = kGiflibMaxCodeSize;
        }
        Reader r(patched.empty() ? data : patched.data(), size);
        GifFileType* gif = r.get();
        if (!gif) return GifFail(r.openError(), __LINE__);
        walk.screenWidth = gif->SWidth, walk.screenHeight = gif->SHeight, walk.background = gif->SBackGroundColor;
        if (gif->SColorMap && gif->SColorMap->Colors)
            walk.global.assign(gif->SColorMap->Colors, gif->SColorMap->Colors + gif->SColorMap->ColorCount);
        if (walk.screenWidth < 1 || walk.screenHeight < 1) return Raise(kErrCorruptData, kModule, __LINE__), false;
        // Every page is a screen of pixels: no more than the file's codes could paint.
        if (uint64_t(walk.screenWidth) * uint64_t(walk.screenHeight) > (uint64_t(size) + 1) * kPixelsPerByte)
            return Raise(kErrCorruptData, kModule, __LINE__), false;
        // A control extension applies to the next image, so its values wait here until a frame
        // takes them. If several come before one image, the last well-formed one counts.
        Control pending;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
                // A file cut after its last whole frame still has its frames.
                if (walk.frames > 0 && (page == 0 || walk.frames >= page)) {
                    Warn(kWarnDataEndsEarly, "giflib", gif->Error);
                    return true;
                }
                return GifFail(gif->Error, __LINE__);
            }
            if (type == TERMINATE_RECORD_TYPE) return true;
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return GifFail(gif->Error, __LINE__);
                std::string comment;
                bool first = true;
                while (block) {
                    // block[0] is the data length, and the four bytes read follow it. For a flag
                    // byte of 9 the disposal is (9 >> 2) & 7 = 2, the user input bit is off and
                    // the transparent bit is on; the delay is stored low byte first.
                    if (code == GRAPHICS_EXT_FUNC_CODE && first && block[0] >= 4) {
                        pending.present = true;
                        pending.disposal = (block[1] >> 2) & 7;
                        pending.userInput = (block[1] & 2) != 0;
                        pending.delay = block[2] | block[3] << 8;
                        pending.transparent = (block[1] & 1) ? block[4] : -1;
                    } else if (code == COMMENT_EXT_FUNC_CODE && comment.size() < 65536) {
                        // The limit is tested before appending, so a comment can end a little
                        // above it: at most 65535 + 255 bytes. Further blocks are still read, to
                        // reach the next record.
                        comment.append(reinterpret_cast<const char*>(block + 1), block[0]);
                    }
                    first = false;
                    if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return GifFail(gif->Error, __LINE__);
                }
                if (code == COMMENT_EXT_FUNC_CODE && walk.comments.size() < 256) walk.comments.push_back(comment);
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif) == GIF_ERROR) return GifFail(gif->Error, __LINE__);
            ++walk.frames;
            if (walk.frames > kMaxFrames) return Raise(kErrCorruptData, kModule, __LINE__), false;
            const bool wanted = page > 0 && walk.frames <= page;
            Frame f;
            f.control = pending;
            // Cleared at once, so that a frame without its own control extension does not inherit
            // the transparency or disposal of the one before.
            pending = Control{};
            // giflib has just consumed the code-size byte, so it lies one before the current
            // position, the offset WideCodeSizes used as key.
            const auto codeSize = wide.find(r.Pos() - 1);
            if (!ReadFrame(r, walk, wanted && (page > 1 || walk.frames == 1), f, data,
                           codeSize == wide.end() ? 0 : codeSize->second))
                return false;
            if (wanted) {
                if (page > 1) {
                    // Earlier frames are composed too, since a later page may show parts of them
                    // through its transparent or uncovered areas.
                    if (!Compose(f, walk.frames == page)) return false;
                }
                if (walk.frames == page) {
                    frame = std::move(f);
                    return true;
                }
            }
            // The frame's indices are not needed once composed.
        }
    }

    // Frames drawn on the screen as a viewer shows them; the disposal of a frame
    // applies before the next one is drawn.
    std::vector<uint8_t> saved;
    // Holds the place and control of the frame drawn before, without its pixels; that is enough to
    // dispose of its area.
    Frame last;
    bool haveLast = false;

    // Disposes of the previous frame, then draws this one. It must be called for the frames in
    // order, starting with the first. isPage marks the frame at which the walk ends, for which no
    // copy for a later restore is needed.
    bool Compose(const Frame& f, bool isPage) {
        const size_t w = walk.screenWidth, h = walk.screenHeight;
        if (!composed) {
            if (!IsImageSizeAllowed(walk.screenWidth, walk.screenHeight, 32))
                return Raise(kErrImageTooLarge, kModule, __LINE__), false;
            try {
                canvas.assign(w * h * 4, 0);
            } catch (const std::bad_alloc&) {
                return Raise(kErrOutOfMemory, kModule, __LINE__), false;
            }
            composed = true;
        }
        if (haveLast) {
            // Clearing covers only the area of the previous frame. It becomes transparent if that
            // frame had a transparent index or the background index is outside the global map;
            // otherwise it gets the opaque background colour.
            if (last.control.disposal == DISPOSE_BACKGROUND) {
                uint8_t fill[4] = {0, 0, 0, 0};
                if (last.control.transparent < 0 && walk.background < static_cast<int>(walk.global.size())) {
                    const GifColorType& c = walk.global[walk.background];
                    fill[0] = c.Red, fill[1] = c.Green, fill[2] = c.Blue, fill[3] = 255;
                }
                ForArea(last, [&](size_t at, size_t) { std::memcpy(&canvas[at], fill, 4); });
            } else if (last.control.disposal == DISPOSE_PREVIOUS && saved.size() == canvas.size()) {
                canvas = saved;
            }
        }
        // The copy has to be taken after the previous frame's disposal and before this frame is
        // drawn, as this is the state that comes back when the frame is disposed of.
        if (f.control.disposal == DISPOSE_PREVIOUS && !isPage) saved = canvas;
        ForArea(f, [&](size_t at, size_t i) {
            const int index = f.indices.empty() ? 0 : f.indices[i];
            if (index == f.control.transparent) return;
            if (index < static_cast<int>(f.colours.size())) {
                const GifColorType& c = f.colours[index];
                canvas[at] = c.Red, canvas[at + 1] = c.Green, canvas[at + 2] = c.Blue;
            } else {
                canvas[at] = canvas[at + 1] = canvas[at + 2] = 0;  // an index beyond the map is black
            }
            canvas[at + 3] = 255;
        });
        last.left = f.left, last.top = f.top, last.width = f.width, last.height = f.height;
        last.control = f.control;
        haveLast = true;
        return true;
    }

    // The frame's pixels that lie on the screen: canvas offset and frame index.
    template <typename Fn>
    void ForArea(const Frame& f, Fn fn) {
        // Clips the frame to the screen, so the callback gets valid canvas offsets. With a screen
        // 10 wide and a frame at left 6 with width 8, x runs from 6 to 9 and the frame columns 0
        // to 3 are used. A frame wholly outside gives an empty loop.
        const int x0 = std::max(0, f.left), y0 = std::max(0, f.top);
        const int x1 = static_cast<int>(std::min<int64_t>(walk.screenWidth, int64_t(f.left) + f.width));
        const int y1 = static_cast<int>(std::min<int64_t>(walk.screenHeight, int64_t(f.top) + f.height));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                fn((size_t(y) * walk.screenWidth + x) * 4, size_t(y - f.top) * f.width + (x - f.left));
    }
};

// Keeps no state between calls: Info and Load each build a Walker over the caller's bytes and walk
// the file from the start.
class GifBackend : public Backend {
public:
    const char* Name() const override { return "gif"; }
    bool Serves(int format) const override { return format == kFormatGif; }
    bool CanRead(int format) const override { return Serves(format); }
    bool CanWrite(int format) const override { return Serves(format); }

    int Detect(const uint8_t* data, size_t size) const override {
        return size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0) ? kFormatGif : 0;
    }

    // Describes the file as page 1 is delivered: the screen's size, not that of the first frame,
    // at 8 bits indexed. Finding the page count takes a walk through all records, and a file
    // without frames is still reported as one page.
    bool Info(const uint8_t* data, size_t size, FileInfo* info) override {
        Walker w(data, size);
        if (!w.Run(0)) return false;
        info->format = kFormatGif;
        info->width = w.walk.screenWidth;
        info->height = w.walk.screenHeight;
        info->bitsPerPixel = 8;
        info->colorSpace = kColorIndexed;
        info->pages = std::max(1, w.walk.frames);
        return true;
    }

    bool Load(const LoadRequest& request, RowSink& sink) override {
        Walker w(request.data, request.size);
        if (!w.Run(request.page)) return false;
        if (w.walk.frames < request.page) return Raise(kErrNoSuchPage, kModule, __LINE__), false;
        const Frame& f = w.frame;
        Image d;
        int error = 0;
        const bool indexed = request.page == 1;
        // d describes the page to the sink, while the pixels follow row by row through sink.Row.
        // It is therefore created one row high and given the real height afterwards. Page 1 has
        // one index per pixel; later pages have RGB and one extra channel, matching the four bytes
        // of the canvas.
        if (!d.Create(w.walk.screenWidth, 1, indexed ? kColorIndexed : kColorRgb, 8, indexed ? 0 : 1, &error))
            return Raise(error, kModule, __LINE__), false;
        d.height = w.walk.screenHeight;
        // The page's items: its control extension and the file's comments.
        d.items.push_back(Item("GIF", kFormatGif, kItemGroupStart));
        if (f.control.present) ControlItems(f.control, d.items);
        // The count includes the terminating zero. Only comments met before the walk stopped are
        // here, so one that follows the requested frame is not reported.
        for (const std::string& c : w.walk.comments)
            d.items.push_back(Item("CommentExtension", 254, kItemValue, kTypeAscii, c.c_str(), c.size() + 1,
                                   static_cast<int>(c.size() + 1)));
        d.items.push_back(Item("GIF", kFormatGif, kItemGroupEnd));
        for (const MetaItem& item : d.items) ReportItem(kFormatGif, item, nullptr);
        if (indexed) {
            // The palette is filled up to 256 entries with black, so an index beyond the frame's
            // colour map still has an entry.
            d.palette.assign(256, RGBQUAD{0, 0, 0, 0});
            for (size_t i = 0; i < f.colours.size() && i < 256; ++i)
                d.palette[i] = {f.colours[i].Blue, f.colours[i].Green, f.colours[i].Red, 0};
        }
        if (!sink.Begin(d)) {
            // A sink that refuses may have raised its own error, which is kept; if nothing was
            // raised, the refusal is reported as an abort by the user.
            if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
            return false;
        }
        const size_t rowBytes = indexed ? size_t(d.width) : size_t(d.width) * 4;
        std::vector<uint8_t> row(rowBytes);
        for (int y = 0; y < d.height; ++y) {
            if (indexed) {
                // Outside the first frame: its transparent index, else the background index.
                const int fill = f.control.transparent >= 0 ? f.control.transparent : w.walk.background;
                const int fy = y - f.top;
                const int x0 = std::max(0, f.left);
                const int x1 = static_cast<int>(std::min<int64_t>(d.width, int64_t(f.left) + f.width));
                // The second half guards the copy below: a frame that was not decoded or lies
                // beside the screen contributes nothing, and the row is all fill.
                const bool covered = fy >= 0 && fy < f.height && !f.indices.empty() && x0 < x1;
                // The row buffer is reused, so it is refilled unless the frame spans the full
                // width; otherwise indices of the previous row would remain at the sides.
                if (!covered || x0 > 0 || x1 < d.width) std::fill(row.begin(), row.end(), static_cast<uint8_t>(fill));
                if (covered) std::memcpy(&row[x0], &f.indices[size_t(fy) * f.width + (x0 - f.left)], size_t(x1 - x0));
            } else {
                std::memcpy(row.data(), w.canvas.data() + size_t(y) * rowBytes, rowBytes);
            }
            if (!sink.Row(y, row.data(), rowBytes)) {
                if (ErrorsRaised() == 0) Raise(kErrUserAbort, kModule, __LINE__);
                return false;
            }
            if (!Progress(y + 1, static_cast<unsigned>(d.height))) return Raise(kErrUserAbort, kModule, __LINE__), false;
        }
        return true;
    }

    bool Save(const Image& image, int formatCode, std::vector<uint8_t>& out) override;
};

// Indices and colour map of an image: its own palette, grey levels, or the
// colours of an RGB image (exact up to 256 colours, else quantised).
bool Indices(const Image& im, std::vector<uint8_t>& indices, std::vector<GifColorType>& map) {
    // Results are one index per pixel, row by row without padding, and a map with at most 256
    // colours for grey and RGB images. Colour spaces other than indexed, grey and RGB return
    // false, which Save reports as unsupported.
    const size_t w = im.width, h = im.height;
    indices.assign(w * h, 0);
    if (im.colorSpace == kColorIndexed) {
        for (const RGBQUAD& q : im.palette) map.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue});
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) indices[y * w + x] = Sample8(im, int(y), int(x), 0);
        return true;
    }
    auto sample = [&](size_t y, size_t x, int c) { return Sample8(im, int(y), int(x), c); };
    if (im.colorSpace == kColorGrey) {
        for (int i = 0; i < 256; ++i) map.push_back({uint8_t(i), uint8_t(i), uint8_t(i)});
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) indices[y * w + x] = sample(y, x, 0);
        return true;
    }
    if (im.colorSpace != kColorRgb) return false;
    // Maps a packed RGB value to its index. Indices are given in order of first appearance, in
    // step with the entries pushed to map, so the two must grow together.
    std::map<uint32_t, uint8_t> seen;
    bool exact = true;
    for (size_t y = 0; y < h && exact; ++y)
        for (size_t x = 0; x < w; ++x) {
            const uint32_t key = uint32_t(sample(y, x, 0)) << 16 | uint32_t(sample(y, x, 1)) << 8 | sample(y, x, 2);
            auto it = seen.find(key);
            if (it == seen.end()) {
                // A 257th colour has no index left in a byte. The exact attempt is dropped, and
                // the quantiser below overwrites both the map and the indices filled so far.
                if (seen.size() == 256) {
                    exact = false;
                    break;
                }
                it = seen.emplace(key, static_cast<uint8_t>(seen.size())).first;
                map.push_back({uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
            }
            indices[y * w + x] = it->second;
        }
    if (exact) return true;
    std::vector<uint8_t> r(w * h), g(w * h), b(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            r[y * w + x] = sample(y, x, 0), g[y * w + x] = sample(y, x, 1), b[y * w + x] = sample(y, x, 2);
    int size = 256;
    map.assign(256, GifColorType{0, 0, 0});
    if (GifQuantizeBuffer(unsigned(w), unsigned(h), &size, r.data(), g.data(), b.data(), indices.data(), map.data()) ==
        GIF_ERROR)
        return false;
    // The quantiser writes back how many colours it really made, so the unused end of the map is
    // cut off.
    map.resize(static_cast<size_t>(std::clamp(size, 1, 256)));
    return true;
}

bool GifBackend::Save(const Image& image, int, std::vector<uint8_t>& out) {
    // Width and height are 16-bit fields in the file, so larger images cannot be stored.
    if (image.width > 65535 || image.height > 65535) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    std::vector<uint8_t> indices;
    std::vector<GifColorType> map;
    try {
        if (!Indices(image, indices, map)) return Raise(kErrSaveUnsupported, kModule, __LINE__), false;
    } catch (const std::bad_alloc&) {
        return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    }
    // The extension items of the save: control extension values and a comment.
    Control control;
    std::string comment;
    // The items may come in any order. Any one of the control items sets present, and fields
    // without an item keep their defaults.
    for (const MetaItem& item : PullItems(kFormatGif)) {
        if (item.kind != kItemValue || item.data.empty()) continue;
        switch (item.id) {
            case 3986: control.disposal = item.data[0] & 7, control.present = true; break;
            case 3987: control.userInput = item.data[0] != 0, control.present = true; break;
            // A zero flag must win over an index item whether that comes before or after. The mark
            // -2 does this: it replaces an index already read and keeps a later one out, and it is
            // turned into -1 after the loop.
            case 3988: if (!item.data[0]) control.transparent = -2; control.present = true; break;
            case 3989:
                if (item.data.size() >= 2) control.delay = item.data[0] | item.data[1] << 8;
                control.present = true;
                break;
            case 3990: if (control.transparent != -2) control.transparent = item.data[0]; control.present = true; break;
            case 254:
                // The comment ends at the first zero byte, since it is passed to giflib as a C
                // string.
                comment.assign(item.data.begin(), std::find(item.data.begin(), item.data.end(), uint8_t(0)));
                break;
            default: break;
        }
    }
    if (control.transparent == -2) control.transparent = -1;
    const bool interlace = ControlInt(kFormatGif, "INTERLACE", 0) != 0;
    // Control and comment extensions belong to version 89a, so having either overrides a request
    // for 87.
    const bool gif89 = ControlInt(kFormatGif, "VERSION", 89) != 87 || control.present || !comment.empty();

    // A colour map in the file has a power of two entries, and giflib makes no map of another
    // size. Five colours give bits = 3 and are padded with black to 8; a map of one colour still
    // gets 1 bit and 2 entries.
    int bits = 1;
    while ((1 << bits) < static_cast<int>(map.size())) ++bits;
    map.resize(size_t(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* colours = GifMakeMapObject(1 << bits, map.data());
    if (!colours) return Raise(kErrOutOfMemory, kModule, __LINE__), false;
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteMem, &error);
    if (!gif) {
        GifFreeMapObject(colours);
        return Raise(kErrFileWrite, kModule, __LINE__), false;
    }
    // Has to come before the screen description, because that call writes the signature with the
    // version.
    EGifSetGifVersion(gif, gif89);
    // giflib keeps its own copy of the colour map, so the one made here remains ours to free on
    // each way out.
    bool ok = EGifPutScreenDesc(gif, image.width, image.height, bits, 0, colours) != GIF_ERROR;
    if (ok && !comment.empty()) ok = EGifPutComment(gif, comment.c_str()) != GIF_ERROR;
    // The control extension must stand before the image it applies to, so it is written ahead of
    // the image description.
    if (ok && control.present) {
        GraphicsControlBlock gcb{control.disposal, control.userInput, control.delay, control.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_ERROR;
    }
    if (ok) ok = EGifPutImageDesc(gif, 0, 0, image.width, image.height, interlace, nullptr) != GIF_ERROR;
    std::vector<int> order;
    // giflib sets the interlace flag but writes lines as they come, so the rows have to be passed
    // in pass order here.
    if (interlace) {
        static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < image.height; y += step[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < image.height; ++y) order.push_back(y);
    }
    for (size_t i = 0; ok && i < order.size(); ++i)
        ok = EGifPutLine(gif, indices.data() + size_t(order[i]) * image.width, image.width) != GIF_ERROR;
    // Closing frees the gif object, so its error is read first. Closing also writes the end of the
    // file, which means a failure there fails the save as well; the earlier error is preferred
    // when there is one.
    const int putError = gif->Error;
    if (EGifCloseFile(gif, &error) == GIF_ERROR) ok = false;
    GifFreeMapObject(colours);
    if (!ok) return GifFail(putError ? putError : error, __LINE__);
    return true;
}

}  // namespace

std::unique_ptr<Backend> MakeGifBackend() { return std::make_unique<GifBackend>(); }

}  // namespace kit
