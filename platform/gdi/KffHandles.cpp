/*
 * Turns metafile bytes or paths into handles and replaces the clipboard's contents for a host,
 * with null or false as the answer on failure. A Windows metafile named by path is read whole and
 * then takes the same road as one given as bytes. Clipboard data is copied into a global block
 * first and handed over while COpenForChange holds the clipboard open. The block belongs to the
 * clipboard once Replace succeeds; when it fails, the caller of Replace frees the block.
 */
#include "platform/gdi/KffHandles.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/bytes/ByteOrder.h"
#include "platform/gdi/Clipboard.h"
#include "platform/gdi/Metafile.h"
#include "platform/limits/CheckedSize.h"
#include "platform/memory/GlobalMemory.h"
#include "platform/memory/QMemory.h"

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7u;
constexpr uint32_t kPlaceableHeaderBytes = 22;

bool ReadWholeFile(const char* path, std::vector<uint8_t>* out) {
    if (!path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // The limit is tested before the buffer is sized, so an oversized file costs no memory. A
    // failed seek or ftell leaves size at -1.
    ok = ok && size >= 0 && uint64_t(size) <= kMaxStreamedInputBytes && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            out->resize(size_t(size));
            // An empty file counts as read and leaves the vector empty.
            ok = size == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    std::fclose(f);
    return ok;
}

// Holds the clipboard open for one change.
class COpenForChange {
public:
    COpenForChange() : m_bOpen(OpenClipboard(nullptr) != FALSE) {}
    ~COpenForChange() {
        if (m_bOpen) CloseClipboard();
    }
    COpenForChange(const COpenForChange&) = delete;
    COpenForChange& operator=(const COpenForChange&) = delete;
    bool IsOpen() const { return m_bOpen; }

private:
    bool m_bOpen;
};

HGLOBAL CopyToGlobal(const void* bytes, size_t size) {
    HGLOBAL global = GlobalAlloc(GHND, size);
    if (!global) return nullptr;
    // GHND asks for a movable block, so it has an address to copy to only while locked.
    void* address = GlobalLock(global);
    if (!address) {
        GlobalFree(global);
        return nullptr;
    }
    std::memcpy(address, bytes, size);
    GlobalUnlock(global);
    return global;
}

// Takes the clipboard's contents over with `data` as its only format.
bool Replace(UINT format, HGLOBAL data) {
    COpenForChange clipboard;
    // The order matters: emptying comes before setting, so when SetClipboardData fails the former
    // contents are already gone.
    if (!clipboard.IsOpen() || !EmptyClipboard() || !SetClipboardData(format, data)) {
        return false;
    }
    return true;
}

}  // namespace

HMETAFILE KffMetaFileFromBytes(const void* bytes, uint32_t size) {
    if (!bytes) return nullptr;
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The size test comes first, so the key is not read from fewer than 22 bytes. With the key in
    // front, 122 bytes go on as the 100 that start at offset 22.
    if (size >= kPlaceableHeaderBytes && LoadLE32(p) == kPlaceableKey) {
        p += kPlaceableHeaderBytes;
        size -= kPlaceableHeaderBytes;
    }
    return SetMetaFileBitsEx(size, p);
}

HMETAFILE KffMetaFileFromPath(const char* path) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, &bytes)) return nullptr;
    return KffMetaFileFromBytes(bytes.data(), uint32_t(bytes.size()));
}

bool KffDeleteMetaFile(HMETAFILE metafile) { return DeleteMetaFile(metafile) != FALSE; }

HENHMETAFILE KffEnhMetaFileFromBytes(const void* bytes, uint32_t size) {
    if (!bytes) return nullptr;
    return SetEnhMetaFileBits(size, static_cast<const BYTE*>(bytes));
}

HENHMETAFILE KffEnhMetaFileFromPath(const char* path) { return path ? GetEnhMetaFileA(path) : nullptr; }

bool KffDeleteEnhMetaFile(HENHMETAFILE metafile) { return DeleteEnhMetaFile(metafile) != FALSE; }

bool KffClipboardSetDib(const void* packedDib, uint32_t size) {
    if (!packedDib || size == 0) return false;
    HGLOBAL global = CopyToGlobal(packedDib, size);
    if (!global) return false;
    if (Replace(CF_DIB, global)) return true;
    GlobalFree(global);
    return false;
}

bool KffClipboardSetMetaFilePict(int32_t mapMode, int32_t xExt, int32_t yExt, HMETAFILE metafile) {
    if (!metafile) return false;
    // The block carries the metafile's handle, not its bytes, so after a success the caller must
    // not delete the metafile.
    const METAFILEPICT picture{mapMode, xExt, yExt, metafile};
    HGLOBAL global = CopyToGlobal(&picture, sizeof picture);
    if (!global) return false;
    if (Replace(CF_METAFILEPICT, global)) return true;
    GlobalFree(global);  // the metafile stays the caller's
    return false;
}

bool KffClipboardEmpty() {
    COpenForChange clipboard;
    return clipboard.IsOpen() && EmptyClipboard();
}
