// Metafile objects: their bytes in the handle table, copies, files and the
// enhanced metafile's header, description and palette.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/files/FileReplacement.h"
#include "platform/gdi/MetafileInternal.h"
#include "platform/render/CodePages.h"

namespace gdi {

namespace {

// The enumerations running on this thread, innermost last. The pointers are not owned, and being
// per thread the list needs no lock.
thread_local std::vector<SEnumeration*> t_aEnumerations;

template <class T>
T* FindObject(const void* handle, DWORD type) {
    return Table().Find<T>(handle, type);
}

CBytes CopyBytes(const BYTE* bits, size_t size) {
    try {
        return std::make_shared<const std::vector<uint8_t>>(bits, bits + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The bytes of the end record that hold the palette, when the record holds them.
bool EndRecordPalette(const CEnhMetaFileObject& metafile, const uint8_t** entries, uint32_t* count) {
    const std::vector<uint8_t>& bytes = *metafile.m_pBytes;
    // The end record is the last one; its last word repeats its size.
    if (bytes.size() < 20) return false;
    // The record is found from its end. With two palette entries it takes 28 bytes: type, size,
    // count and offset (16), the entries (8) and the closing size (4). The last word says 28, so
    // the record starts 28 bytes before the end, where its second word must say 28 too. Without
    // entries 20 bytes remain, the least accepted.
    const uint32_t sizeLast = LoadLE32(bytes.data() + bytes.size() - 4);
    if (sizeLast < 20 || sizeLast > bytes.size() || sizeLast % 4 != 0) return false;
    const uint8_t* record = bytes.data() + bytes.size() - sizeLast;
    if (LoadLE32(record) != EMR_EOF || LoadLE32(record + 4) != sizeLast) return false;
    CRecordReader r(record, sizeLast);
    const uint32_t n = r.U32(8), offset = r.U32(12);
    // Without entries the offset is not looked at and *entries stays unset, so callers must test
    // the count first.
    if (n == 0) {
        *count = 0;
        return true;
    }
    if (!r.FitsArray(offset, n, 4)) return false;
    *entries = record + offset;
    *count = n;
    return true;
}

}  // namespace

// Keeps the address of the enumeration, which must therefore outlive the scope.
CEnumerationScope::CEnumerationScope(SEnumeration& enumeration) : m_rEnumeration(enumeration) {
    t_aEnumerations.push_back(&enumeration);
}

CEnumerationScope::~CEnumerationScope() {
    // Searches from the back and removes one entry, its own, so enumerations nested around this
    // one stay listed.
    for (auto it = t_aEnumerations.end(); it != t_aEnumerations.begin();) {
        --it;
        if (*it == &m_rEnumeration) {
            t_aEnumerations.erase(it);
            break;
        }
    }
}

SEnumeration* FindEnumeration(const HANDLETABLE* table) {
    // A null table is turned away before the search, so it cannot match an enumeration whose own
    // table is null.
    if (!table) return nullptr;
    // Backwards, so the innermost enumeration wins if two share a table.
    for (auto it = t_aEnumerations.rbegin(); it != t_aEnumerations.rend(); ++it) {
        if ((*it)->Table() == table) return *it;
    }
    return nullptr;
}

// The lock covers only the lookup. The returned pointer shares ownership, so the bytes stay valid
// after the lock is gone, even when another thread deletes the handle meanwhile. On null the
// header is left unwritten.
CBytes MetaFileBytes(HMETAFILE handle, SMetaHeader* header) {
    CGdiLock lock;
    CMetaFileObject* metafile = FindObject<CMetaFileObject>(handle, OBJ_METAFILE);
    if (!metafile) return nullptr;
    *header = metafile->m_oHeader;
    return metafile->m_pBytes;
}

CBytes EnhMetaFileBytes(HENHMETAFILE handle, ENHMETAHEADER* header) {
    CGdiLock lock;
    CEnhMetaFileObject* metafile = FindObject<CEnhMetaFileObject>(handle, OBJ_ENHMETAFILE);
    if (!metafile) return nullptr;
    *header = metafile->m_oHeader;
    return metafile->m_pBytes;
}

}  // namespace gdi

using namespace gdi;

namespace {

// Keeps all the bytes given, in a copy that is still writable because the size word is patched
// before the bytes become const and shared.
HMETAFILE AddMetaFile(const BYTE* bits, size_t size) {
    SMetaHeader header;
    if (!ReadMetaHeader(bits, size, &header)) return nullptr;
    std::vector<uint8_t> copy;
    try {
        copy.assign(bits, bits + size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The size word tells what the bytes hold.
    StoreLE32(copy.data() + 6, header.nSizeWords);
    CBytes bytes = std::make_shared<const std::vector<uint8_t>>(std::move(copy));
    CGdiLock lock;
    return static_cast<HMETAFILE>(Table().Add(std::make_unique<CMetaFileObject>(std::move(bytes), header)));
}

HENHMETAFILE AddEnhMetaFile(const BYTE* bits, size_t size) {
    ENHMETAHEADER header;
    if (!ReadEnhHeader(bits, size, &header)) return nullptr;
    // Only the nBytes the header declares are kept; whatever follows them in the input is dropped.
    CBytes bytes = CopyBytes(bits, header.nBytes);
    if (!bytes) return nullptr;
    CGdiLock lock;
    return static_cast<HENHMETAFILE>(Table().Add(std::make_unique<CEnhMetaFileObject>(std::move(bytes), header)));
}

// Through a replacement, so that a failed write leaves a file already there whole.
bool WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    CFileReplacement file;
    // Commit is reached only after the whole write succeeded.
    return file.Begin(path) && file.Write(bytes.data(), bytes.size()) && file.Commit();
}

}  // namespace

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* bits) { return AddMetaFile(bits, size); }

UINT GetMetaFileBitsEx(HMETAFILE handle, UINT size, void* bits) {
    SMetaHeader header;
    CBytes bytes = MetaFileBytes(handle, &header);
    if (!bytes) return 0;
    if (!bits) return UINT(bytes->size());
    // A buffer that is too small gets nothing: for a metafile of 100 bytes and a size of 60 the
    // answer is 0. GetEnhMetaFileBits would copy the first 60 instead.
    if (size < bytes->size()) return 0;
    std::memcpy(bits, bytes->data(), bytes->size());
    return UINT(bytes->size());
}

HMETAFILE CopyMetaFile(HMETAFILE handle, LPCSTR path) {
    SMetaHeader header;
    CBytes bytes = MetaFileBytes(handle, &header);
    if (!bytes) return nullptr;
    // The file is written before the new handle is made, so a failed write leaves no handle
    // behind, and the lock is not held during the write.
    if (path && !WriteFile(path, *bytes)) return nullptr;
    CGdiLock lock;
    // Both handles share the same constant bytes, and either can be deleted without harm to the
    // other.
    return static_cast<HMETAFILE>(Table().Add(std::make_unique<CMetaFileObject>(bytes, header)));
}

BOOL DeleteMetaFile(HMETAFILE handle) {
    CGdiLock lock;
    CMetaFileObject* metafile = Table().Find<CMetaFileObject>(handle, OBJ_METAFILE);
    if (!metafile) return FALSE;
    // Drops the object's share of the bytes; a call that already fetched them through
    // MetaFileBytes keeps its own.
    Table().Remove(metafile);
    return TRUE;
}

HENHMETAFILE GetEnhMetaFileA(LPCSTR path) {
    if (!path) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::vector<uint8_t> bytes;
    // The header says how much to read; nothing past nBytes is kept.
    uint8_t head[kEnhHeaderMinBytes];
    HENHMETAFILE result = nullptr;
    ENHMETAHEADER header;
    if (std::fread(head, 1, sizeof head, f) == sizeof head && LoadLE32(head + 40) == ENHMETA_SIGNATURE) {
        const uint32_t total = LoadLE32(head + 48);
        if (std::fseek(f, 0, SEEK_END) == 0) {
            const long fileSize = std::ftell(f);
            // The declared size is held against the real one before memory is taken for it. A
            // header declaring 5000 bytes fails in a file of 3000; in a file of 6000 the first
            // 5000 are read.
            if (fileSize >= 0 && uint64_t(fileSize) >= total && total >= sizeof head &&
                std::fseek(f, 0, SEEK_SET) == 0) {
                try {
                    bytes.resize(total);
                } catch (const std::bad_alloc&) {
                    // An empty vector differs from total, which is at least the header's size, so
                    // the test below fails and the file still gets closed.
                    bytes.clear();
                }
                if (bytes.size() == total && std::fread(bytes.data(), 1, total, f) == total &&
                    ReadEnhHeader(bytes.data(), bytes.size(), &header)) {
                    CBytes shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
                    CGdiLock lock;
                    result = static_cast<HENHMETAFILE>(
                        Table().Add(std::make_unique<CEnhMetaFileObject>(std::move(shared), header)));
                }
            }
        }
    }
    std::fclose(f);
    return result;
}

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits) { return AddEnhMetaFile(bits, size); }

UINT GetEnhMetaFileBits(HENHMETAFILE handle, UINT size, BYTE* bits) {
    ENHMETAHEADER header;
    CBytes bytes = EnhMetaFileBytes(handle, &header);
    if (!bytes) return 0;
    if (!bits) return UINT(bytes->size());
    // A short buffer receives the leading part, and the result tells how many bytes were written.
    const size_t n = size < bytes->size() ? size : bytes->size();
    std::memcpy(bits, bytes->data(), n);
    return UINT(n);
}

UINT GetEnhMetaFileHeader(HENHMETAFILE handle, UINT size, ENHMETAHEADER* out) {
    ENHMETAHEADER header;
    CBytes bytes = EnhMetaFileBytes(handle, &header);
    if (!bytes) return 0;
    // Copying stops at the smaller of the record's own header size and the structure's, and the
    // returned count tells how far the output was filled.
    const UINT held = header.nSize < sizeof header ? header.nSize : UINT(sizeof header);
    if (!out) return header.nSize < sizeof header ? UINT(sizeof header) : header.nSize;
    const UINT n = size < held ? size : held;
    // Fields the record does not hold read as zero.
    std::memcpy(out, &header, n);
    return n;
}

UINT GetEnhMetaFileDescriptionA(HENHMETAFILE handle, UINT count, LPSTR text) {
    ENHMETAHEADER header;
    CBytes bytes = EnhMetaFileBytes(handle, &header);
    if (!bytes) return GDI_ERROR;
    // No description is 0, while a description that cannot be read is GDI_ERROR; callers have to
    // tell the two apart.
    if (header.nDescription == 0 || header.offDescription == 0) return 0;
    // The description lies inside the header record.
    CRecordReader r(bytes->data(), header.nSize);
    if (!r.FitsArray(header.offDescription, header.nDescription, 2)) return GDI_ERROR;
    std::vector<char16_t> wide(header.nDescription);
    for (uint32_t i = 0; i < header.nDescription; ++i) wide[i] = char16_t(r.U16(header.offDescription + 2 * size_t(i)));
    // The two strings and their zeros are characters too.
    const int needed = WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return GDI_ERROR;
    std::vector<char> converted(static_cast<size_t>(needed));
    WideCharToMultiByte(CP_ACP, 0, wide.data(), int(wide.size()), converted.data(), needed, nullptr, nullptr);
    if (!text) return UINT(needed);
    // A shorter buffer cuts the text off with no closing zero added.
    const UINT n = count < UINT(needed) ? count : UINT(needed);
    std::memcpy(text, converted.data(), n);
    return n;
}

UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE handle, UINT count, PALETTEENTRY* entries) {
    // Held to the end, because EndRecordPalette returns a pointer into the object's bytes and no
    // share of them is taken here.
    CGdiLock lock;
    CEnhMetaFileObject* metafile = Table().Find<CEnhMetaFileObject>(handle, OBJ_ENHMETAFILE);
    if (!metafile) return GDI_ERROR;
    const uint8_t* bytes = nullptr;
    uint32_t n = 0;
    if (!EndRecordPalette(*metafile, &bytes, &n)) return GDI_ERROR;
    // Without a buffer the answer is the full number of entries; with one it is the number copied,
    // so 256 entries and a count of 16 give 16.
    if (!entries || n == 0) return n;
    const uint32_t copied = count < n ? count : n;
    for (uint32_t i = 0; i < copied; ++i) {
        entries[i] = PALETTEENTRY{bytes[4 * i], bytes[4 * i + 1], bytes[4 * i + 2], bytes[4 * i + 3]};
    }
    return copied;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE handle) {
    CGdiLock lock;
    CEnhMetaFileObject* metafile = Table().Find<CEnhMetaFileObject>(handle, OBJ_ENHMETAFILE);
    if (!metafile) return FALSE;
    Table().Remove(metafile);
    return TRUE;
}
