/*
 * Moves a colour profile between a document's profile block and SEncodeParms, which holds its
 * name, size and bytes. Reading checks the block's chunk, loads the profile bytes that follow it
 * and keeps them only if they are accepted as a profile. Writing takes the working profile from
 * the colour manager, stores it in the parms first and builds the block from there. In both
 * directions the chunk is a 4-byte length, a 2-byte name length, the name and a 4-byte profile
 * size; that length does not count the profile bytes.
 */
#include "native/lmdprofile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/colormgr/ColorManager.h"

namespace lmd {

namespace {

// One byte is kept back for the terminating zero.
constexpr uint32_t kNameCapacity = sizeof(SEncodeParms::szProfileName) - 1;

// Longer names are cut. Clearing the whole array first ends the name and leaves nothing of a
// longer earlier one.
void StoreName(SEncodeParms& parms, const char* name, uint32_t length) {
    const uint32_t n = std::min(length, kNameCapacity);
    std::memset(parms.szProfileName, 0, sizeof parms.szProfileName);
    if (n) std::memcpy(parms.szProfileName, name, n);
}

void DropProfile(SEncodeParms& parms) {
    std::memset(parms.szProfileName, 0, sizeof parms.szProfileName);
    parms.nProfileSize = 0;
    parms.aProfileData.Release();
}

// Frees the block the colour manager handed out on every way out.
class CHandedOutProfile {
public:
    explicit CHandedOutProfile(BYTE* bytes) : m_pBytes(bytes) {}
    ~CHandedOutProfile() {
        if (m_pBytes) CColorManager::FreeProfileData(m_pBytes);
    }
    // A copy would free the same block twice.
    CHandedOutProfile(const CHandedOutProfile&) = delete;
    CHandedOutProfile& operator=(const CHandedOutProfile&) = delete;

private:
    BYTE* m_pBytes;
};

}  // namespace

void ReadColorProfileBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms) {
    LoadBlockChunk(context, header);
    const QmmHandle chunk = std::move(header.hBody);
    const uint32_t chunkSize = ChunkSize(chunk);
    if (chunkSize < kProfileChunkMinimum) ThrowQuorError(eErrBadNativeData);
    char name[kNameCapacity] = {};
    uint32_t nameLength = 0;
    uint32_t size = 0;
    {
        void* address = nullptr;
        CLockAccessor lock(chunk, address, 0, 0, QMM_HERE);
        if (!address) ThrowQuorError(eErrOutOfMemory);
        const auto* c = static_cast<const uint8_t*>(address);
        nameLength = LoadLE16(c + 4);
        if (nameLength > kProfileNameLimit || chunkSize < kProfileChunkMinimum + nameLength)
            ThrowQuorError(eErrBadNativeData);
        // Only the copy is cut; nameLength stays whole because the size field follows the full
        // name. With a 5-byte name it lies at offset 11.
        std::memcpy(name, c + 6, std::min(nameLength, kNameCapacity));
        size = LoadLE32(c + 6 + nameLength);
    }
    // The chunk lies inside the body (the loader checked), so this cannot wrap.
    if (size > header.dwLength - chunkSize) ThrowQuorError(eErrBadNativeData);
    vcQFile& file = *context.pFile;
    // Tested before the allocation, so a false size cannot ask for more memory than the file has
    // bytes left.
    if (FewerBytesLeft(file, context.dwFileSize, size)) ThrowQuorError(eErrFileRead);
    std::vector<BYTE> bytes(size);
    ReadBytes(file, bytes.data(), size);
    // Done before the profile is judged, so a refused one still leaves the file at the body's end.
    MoveToBodyEnd(context, header);

    // LittleCMS opens a profile lazily: only building the transform reads its
    // tags, so the colour manager's acceptance is the check.
    CColorManager* manager = CColorManager::Instance();
    // Used only once the test below has shown that the size fits an int.
    int handed = static_cast<int>(size);
    CICCReadColorProfile check;
    const bool usable = size != 0 && size <= 0x7FFFFFFFu &&
                        (manager ? manager->SetLMDColorProfile(bytes.data(), handed)
                                 : check.CreateFromRawData(bytes.data(), size));
    // A refused profile does not fail the load: any earlier profile is cleared, a warning is noted
    // and reading goes on.
    if (!usable) {
        DropProfile(parms);
        context.oReport.Note(eWarnChunkDropped);
        return;
    }
    BYTE* array = new (std::nothrow) BYTE[size];
    if (!array) ThrowQuorError(eErrOutOfMemory);
    std::memcpy(array, bytes.data(), size);
    if (!parms.aProfileData.Attach(array)) ThrowQuorError(eErrOutOfMemory);
    parms.nProfileSize = size;
    // The uncut length is harmless here, as StoreName stops at the capacity of the local array.
    StoreName(parms, name, nameLength);
}

// False means that nothing was written to the file.
bool WriteColorProfileBlock(SLmdWriteContext& context, SEncodeParms& parms) {
    if (!parms.bEmbedProfile || parms.nVersion < 7) return false;
    CColorManager* manager = CColorManager::Instance();
    if (!manager) return false;
    BYTE* handed = nullptr;
    int size = 0;
    CString name;
    if (!manager->GetWorkingProfile(&handed, size, name) || !handed || size <= 0) return false;
    CHandedOutProfile release(handed);
    BYTE* array = new (std::nothrow) BYTE[size_t(size)];
    if (!array) ThrowQuorError(eErrOutOfMemory);
    std::memcpy(array, handed, size_t(size));
    if (!parms.aProfileData.Attach(array)) ThrowQuorError(eErrOutOfMemory);
    parms.nProfileSize = static_cast<uint32_t>(size);
    StoreName(parms, name.GetString(), static_cast<uint32_t>(name.GetLength()));

    // Measured on the stored, possibly cut name, so the length field matches the bytes written.
    // For a 4-byte name the profile size goes to offset 10.
    const uint32_t n = static_cast<uint32_t>(std::strlen(parms.szProfileName));
    std::vector<uint8_t> chunk(kProfileChunkMinimum + n);
    StoreLE32(chunk.data(), static_cast<uint32_t>(chunk.size()));
    StoreLE16(chunk.data() + 4, static_cast<uint16_t>(n));
    if (n) std::memcpy(chunk.data() + 6, parms.szProfileName, n);
    StoreLE32(chunk.data() + 6 + n, parms.nProfileSize);
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kProfileBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    WriteBytes(file, chunk.data(), static_cast<uint32_t>(chunk.size()));
    WriteBytes(file, array, parms.nProfileSize);
    EndBlock(file, start, header);
    return true;
}

}  // namespace lmd
