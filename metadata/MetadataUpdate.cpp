#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "framework/host/EntryGuard.h"
#include "framework/files/FileGuards.h"
#include "framework/files/QFileDisk.h"
#include "metadata/ExifReadCB.h"
#include "metadata/ExifWriteCB.h"
#include "metadata/MetaDataRead.h"
#include "metadata/MetadataInPlace.h"
#include "platform/errors/SystemError.h"
#include "platform/imagingkit/ImagingKit.h"
#include "platform/imagingkit/KitRequestLock.h"

namespace {

constexpr int kJpeg = kit::kFormatJpeg, kJpegExif = kit::kFormatJpegExif;
constexpr int kTiff = kit::kFormatTiff, kTiffExif = kit::kFormatTiffExif;
constexpr size_t kIptcTextLimit = 1024;

// The kit's scaled-load setting of both JPEG formats: 1 while the file is read
// whole, then put back (a value outside 1 to 8 as 1).
class CScaleDenomGuard {
public:
    CScaleDenomGuard() {
        for (int i = 0; i < 2; ++i) {
            IG_fltr_ctrl_get(kFormats[i], "LOAD_SCALE_DENOM", &m_saved[i], 4);
            IG_fltr_ctrl_set(kFormats[i], "LOAD_SCALE_DENOM", 1, 4);
        }
    }
    ~CScaleDenomGuard() {
        for (int i = 0; i < 2; ++i) {
            try {
                IG_fltr_ctrl_set(kFormats[i], "LOAD_SCALE_DENOM", m_saved[i] < 1 || m_saved[i] > 8 ? 1 : m_saved[i], 4);
            } catch (...) {
                // Out of memory on the way out: the setting stays at 1.
            }
        }
    }
    CScaleDenomGuard(const CScaleDenomGuard&) = delete;
    CScaleDenomGuard& operator=(const CScaleDenomGuard&) = delete;

private:
    static constexpr int kFormats[2] = {kJpegExif, kJpeg};
    int m_saved[2] = {1, 1};
};

// The kit's metadata callbacks for the length of a scope.
class CCallbackGuard {
public:
    CCallbackGuard(void* priv, KitMetaValueFn value, KitMetaNextFn next, KitMetaAddFn add) {
        IG_fltr_metad_callback_set(priv, value, next, add);
    }
    ~CCallbackGuard() { RemoveCallbacks(); }
    static void RemoveCallbacks() noexcept {
        try {
            IG_fltr_metad_callback_set(nullptr, nullptr, nullptr, nullptr);
        } catch (...) {
        }
    }
    CCallbackGuard(const CCallbackGuard&) = delete;
    CCallbackGuard& operator=(const CCallbackGuard&) = delete;
};

void ThrowIfFailed(const CErrorAutoThrow& result) {
    if (result.IsError()) ThrowQuorError(result.GetCode());
}

// Only a regular file is changed in place or turned: a device or a FIFO
// would be read and written at once, and opening one may wait for a peer.
void RequireRegularFile(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        QuorNoteSystemError(errno);
        ThrowQuorError(eErrFileOpen);
    }
    if (!S_ISREG(st.st_mode)) ThrowQuorError(eErrFileOpen);
}

// The kit's errors of a call that reads a file whole and then writes: a
// source whose read failed is a read error, not the code the general
// mapping gives the kit's read failure.
CErrorAutoThrow MapReadThenWriteError(int errors) {
    if (errors > 0) {
        int code = 0;
        KitErrorFirstCode(0, nullptr, 0, nullptr, &code, nullptr, nullptr);
        if (code == kit::kErrFileRead) return CErrorAutoThrow(eErrFileRead);
    }
    return MapImageGearError(errors);
}

// The datasets queued in the host's object, one for each of its items; the queue stays as it is.
void QueuedDatasets(const CIPTC& iptc, CIptcEntryList& entries) {
    const size_t n = std::min(iptc.m_items.size(), iptc.m_writeQueue.size());
    for (size_t i = 0; i < n; ++i) {
        const SIptcWriteRecord& record = iptc.m_writeQueue[i];
        // Record 1 (the character set) comes from the file's own envelope, which the update keeps.
        if (record.nBytes == 0 || record.nType == 1) continue;
        // The count may claim more than the record holds: only what it holds is read.
        const size_t limit = std::min<size_t>({record.nBytes, record.bytes.size(), kIptcTextLimit});
        const char* text = reinterpret_cast<const char*>(record.bytes.data());
        const std::string value(text, strnlen(text, limit));
        entries.Add(record.nId, CString(value.c_str()));
    }
}

// ---- Rotation state ----------------------------------------------------------------

// Where the rotation's item walk stands; all clear between rotations.
bool g_bTopStarted = false;
bool g_bTopEnded = false;
bool g_bApp1Started = false;
bool g_bApp1Ended = false;
int g_nOpenSegment = 0;  // the IPTC or comment segment being kept, 0 outside

bool IsRotateTop(int id) { return id == kJpegExif || id == kJpeg; }

// Whether the rotation keeps an item of the source's walk: the top group and
// the segments the kit writes from items (Exif, IPTC, comment).
bool KeepForRotation(int id, int kind) {
    if (IsRotateTop(id) && kind == kit::kItemGroupStart && !g_bTopStarted) return g_bTopStarted = true;
    if (IsRotateTop(id) && kind == kit::kItemGroupEnd && g_bTopStarted && !g_bTopEnded) return g_bTopEnded = true;
    if (!g_bTopStarted || g_bTopEnded) return false;
    if (id == kit::kSegmentApp1 && kind == kit::kItemGroupStart && !g_bApp1Started && !g_nOpenSegment)
        return g_bApp1Started = true;
    if (id == kit::kSegmentApp1 && kind == kit::kItemGroupEnd && g_bApp1Started && !g_bApp1Ended)
        return g_bApp1Ended = true;
    if (id == kit::kItemApp1Size || id == kit::kSegmentApp1) return false;
    const bool inApp1 = g_bApp1Started && !g_bApp1Ended;
    if (!inApp1 && !g_nOpenSegment && kind == kit::kItemGroupStart &&
        (id == kit::kSegmentApp13 || id == kit::kSegmentCom)) {
        g_nOpenSegment = id;
        return true;
    }
    if (g_nOpenSegment && kind == kit::kItemGroupEnd && id == g_nOpenSegment) {
        g_nOpenSegment = 0;
        return true;
    }
    return inApp1 || g_nOpenSegment;
}

// An empty maker note (its kind and no bytes) from `at` on.
bool IsEmptyMakerNote(const SMetadataItemArray& a, size_t at) {
    if (at + 4 > a.items.size()) return false;
    const SMetadataItem* m = &a.items[at];
    return m[0].nId == uint32_t(kit::kGroupMakerNote) && m[0].nKind == uint32_t(kit::kItemGroupStart) &&
           m[1].nId == 1 && m[2].nId == 1000 && m[2].nCount == 0 && m[3].nId == uint32_t(kit::kGroupMakerNote) &&
           m[3].nKind == uint32_t(kit::kItemGroupEnd);
}

}  // namespace

// ---- Kit callbacks -----------------------------------------------------------------

int UpdateAddTagCallback(void* priv, int format, const char* name, int id, int kind, const void* data, int type,
                         int count, unsigned flags) {
    auto* tags = static_cast<CMetadataTagList*>(priv);
    if (!tags) return 0;
    try {
        tags->AddTag(format, name, id, kind, static_cast<const BYTE*>(data), type, count, static_cast<int>(flags));
    } catch (...) {
        tags->m_bFailed = true;
    }
    return 0;
}

int UpdateNextTagCallback(void* priv, int format, const char** name, int* id, int* kind, BYTE** data, int* type,
                          int* count, int* kitFlag) {
    auto* tags = static_cast<CMetadataTagList*>(priv);
    if (!tags || !name || !id || !kind || !data || !type || !count || !kitFlag || tags->IsEmpty()) return 0;
    try {
        return tags->NextTag(format, name, id, kind, data, type, count, kitFlag) ? 1 : 0;
    } catch (...) {
        // The kit takes the walk as ended; the update must not keep what it writes.
        tags->m_bFailed = true;
        return 0;
    }
}

int RotateAddItemCallback(void* priv, int, const char* name, int id, int kind, const void* data, int type, int count,
                          unsigned flags) {
    auto* holder = static_cast<SMetadataWriteHolder*>(priv);
    if (!holder || !holder->pArray) return 0;
    if (!KeepForRotation(id, kind)) return 0;
    try {
        SMetadataItemArray& a = *holder->pArray;
        SMetadataItem item{};
        // Names and bytes are copied: the kit's own go away with its read.
        a.names.emplace_back(name ? name : "");
        item.pszName = a.names.back().c_str();
        item.nId = static_cast<uint32_t>(id);
        item.nKind = static_cast<uint32_t>(kind);
        item.nType = static_cast<uint32_t>(type);
        item.nCount = static_cast<uint32_t>(count < 0 ? 0 : count);
        item.nKitFlag = flags;
        const uint32_t element = TiffTypeSize(KitToTiffType(type));
        if (data && count > 0 && element > 0) {
            const auto* bytes = static_cast<const BYTE*>(data);
            a.data.emplace_back(bytes, bytes + size_t(count) * element);
            item.pData = a.data.back().data();
        }
        item.bPending = 1;
        a.items.push_back(item);
    } catch (...) {
        holder->bFailed = true;
    }
    return 0;
}

int RotateNextItemCallback(void* priv, int format, const char** name, int* id, int* kind, BYTE** data, int* type,
                           int* count, int* kitFlag) {
    auto* holder = static_cast<SMetadataWriteHolder*>(priv);
    if (!holder || !holder->pArray || !name || !id || !kind || !data || !type || !count || !kitFlag) return 0;
    try {
        SMetadataItemArray& a = *holder->pArray;
        size_t i = a.nNext;
        while (i < a.items.size() && !a.items[i].bPending) ++i;
        if (i < a.items.size() && IsEmptyMakerNote(a, i + 1))
            for (size_t k = i + 1; k < i + 5; ++k) a.items[k].bPending = 0;
        if (!MetadataNextItemCallback(holder, format, name, id, kind, data, type, count, kitFlag)) return 0;
        SMetadataItem& item = a.items[a.nNext - 1];
        const size_t size = size_t(item.nCount) * TiffTypeSize(KitToTiffType(static_cast<int>(item.nType)));
        if (item.nId == 306 && item.nCount > 18 && item.pData && size >= 19) {
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            char text[20];
            if (localtime_r(&now, &local) && std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local) == 19)
                std::memcpy(item.pData, text, 19);
        } else if (item.nId == 274 && item.pData && size >= 2) {
            uint16_t orientation = 0;
            std::memcpy(&orientation, item.pData, 2);
            if (orientation != 1) {
                orientation = 1;
                std::memcpy(item.pData, &orientation, 2);
            }
        }
        return 1;
    } catch (...) {
        holder->bFailed = true;
        return 0;
    }
}

void FreeRotateItems(SMetadataItemArray* items) {
    if (!items) return;
    items->items.clear();
    items->names.clear();
    items->data.clear();
    items->nNext = 0;
}

void ResetRotateState() {
    g_bTopStarted = g_bTopEnded = g_bApp1Started = g_bApp1Ended = false;
    g_nOpenSegment = 0;
}

// ---- The update --------------------------------------------------------------------

CErrorAutoThrow ReadMetadataTags(const char* path, CMetadataTagList& tags, int* kitFormat) {
    const kit::CRequestLock lock;
    if (kitFormat) *kitFormat = 0;
    if (!path || !*path) return CErrorAutoThrow(eErrNoFileName);
    return GuardService(eErrFileRead, [&] {
        CScaleDenomGuard scale;
        int format = 0, second = 0;
        BITMAPINFOHEADER info{};
        int errors = 0;
        {
            CCallbackGuard callbacks(&tags, nullptr, nullptr, UpdateAddTagCallback);
            errors = KitFileInfo(path, &format, &second, &info);
        }
        ThrowIfFailed(MapImageGearError(errors));
        if (tags.m_bFailed) ThrowQuorError(eErrOutOfMemory);
        if (kitFormat) *kitFormat = kit::FormatOf(format);
    });
}

CErrorAutoThrow UpdateMetaDataInPlace(const char* path, const COleDateTime* date, const CIPTC* iptc) {
    const kit::CRequestLock lock;
    // Whatever happens, in this order: the lists go, the callbacks are removed, the setting is put back.
    return GuardService(eErrFileWrite, [&] {
        if (!path || !*path) ThrowQuorError(eErrNoFileName);
        RequireRegularFile(path);
        CScaleDenomGuard scale;
        struct SCallbacksRemoved {
            ~SCallbacksRemoved() { CCallbackGuard::RemoveCallbacks(); }
        } removed;
        CIptcEntryList entries;
        CMetadataTagList tags;
        if (iptc) {
            QueuedDatasets(*iptc, entries);
            if (!entries.m_entries.empty()) tags.m_pIptc = &entries;
        }
        tags.m_pDate = date;
        // The new file is made beside the original and takes its place only when whole;
        // the kit writes it through its name.
        CQFileDisk file(path);
        COutputFile output(file);
        const std::string temp = file.GetFilePathname();
        IG_fltr_ctrl_set(kJpegExif, "SAVE_THUMBNAIL", 1, 4);

        int format = 0;
        ThrowIfFailed(ReadMetadataTags(path, tags, &format));
        if (date && date->m_dt > 0) {
            if (format == kJpeg) format = kJpegExif;
            if (format == kTiff) format = kTiffExif;
        }
        if (format != kJpegExif && format != kTiffExif && format != kJpeg && format != kTiff)
            ThrowQuorError(eErrInvalidParameter);

        int errors = 0;
        {
            CCallbackGuard callbacks(&tags, NoMetadataValueCallback, UpdateNextTagCallback, nullptr);
            errors = IG_fltr_metad_update_file(path, temp.c_str(), format, 1);
        }
        ThrowIfFailed(MapReadThenWriteError(errors));
        // A tag lost on the way: what the kit wrote is not the file's metadata.
        if (tags.m_bFailed) ThrowQuorError(eErrOutOfMemory);
        struct stat st;
        if (::stat(temp.c_str(), &st) != 0) ThrowQuorError(eErrFileWrite);
        output.Commit();
    });
}

CErrorAutoThrow UpdateExifMetaData(const char* path, const COleDateTime& date) {
    return UpdateMetaDataInPlace(path, &date, nullptr);
}

CErrorAutoThrow UpdateIptcMetaData(const char* path, const CIPTC& iptc) {
    return UpdateMetaDataInPlace(path, nullptr, &iptc);
}

// ---- The rotation ------------------------------------------------------------------

CErrorAutoThrow RotateJPG(const char* source, const char* destination, unsigned long transform) {
    const kit::CRequestLock lock;
    // The kept items' array first: without it nothing is changed.
    std::unique_ptr<SMetadataItemArray> items;
    try {
        items = std::make_unique<SMetadataItemArray>();
    } catch (...) {
        return CErrorAutoThrow(eErrOutOfMemory);
    }
    return GuardService(eErrRotateFailed, [&] {
        CScaleDenomGuard scale;
        struct SRotationClosed {
            SMetadataItemArray* items;
            ~SRotationClosed() {
                ResetRotateState();
                FreeRotateItems(items);
                CCallbackGuard::RemoveCallbacks();
            }
        } closed{items.get()};
        if (!source || !*source || !destination || !*destination) ThrowQuorError(eErrNoFileName);
        RequireRegularFile(source);
        SMetadataWriteHolder holder;
        holder.pArray = items.get();
        IG_fltr_metad_callback_set(&holder, NoMetadataValueCallback, RotateNextItemCallback, RotateAddItemCallback);
        KitTagCallbackSet(nullptr, nullptr);
        KitProgressCallbackSet(nullptr, nullptr);
        // Written beside the destination, which may be the source, and put in its place when whole.
        CQFileDisk file(destination);
        COutputFile output(file);
        const std::string temp = file.GetFilePathname();
        const int errors = KitJpegTransform(source, temp.c_str(), 0, transform, 1);
        ResetRotateState();
        ThrowIfFailed(MapReadThenWriteError(errors));
        // The transform went on without some of the items: what it wrote lacks them.
        if (holder.bFailed) ThrowQuorError(eErrOutOfMemory);
        output.Commit();
    });
}
