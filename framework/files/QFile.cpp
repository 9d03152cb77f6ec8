#include "framework/files/QFile.h"

#include <climits>
#include <vector>

#include "framework/files/QFileDisk.h"
#include "framework/files/SameDiskFile.h"
#include "platform/bytes/ByteOrder.h"
#include "platform/progress/StatusControl.h"
#include "platform/errors/QuorErrors.h"

namespace {

constexpr uint32_t kCopyBlock = 32767;

// Progress values are ints: sizes of 2 GiB and more are halved, total and count alike.
int ProgressValue(uint64_t value, int shift) { return static_cast<int>(value >> shift); }

// Copies the source (open for reading) block by block to the file's current
// position, ticking the control with the running count.
void CopyBlocks(vcQFile& target, vcQFile& source, CStatusControl& control, int shift) {
    std::vector<uint8_t> block(kCopyBlock);
    uint64_t copied = 0;
    for (;;) {
        const uint32_t n = source.Read(block.data(), kCopyBlock, false);
        target.Write(block.data(), n);
        copied += n;
        TickOrAbort(control, ProgressValue(copied, shift));
        if (n < kCopyBlock) break;
    }
}

void CloseQuietly(vcQFile& file) noexcept {
    try {
        file.Close();
    } catch (...) {
    }
}

}  // namespace

uint32_t vcQFile::ReadDWord(eByteOrder order) {
    uint8_t b[4];
    Read(b, 4, true);
    return order != eLittleEndian ? LoadBE32(b) : LoadLE32(b);
}

uint16_t vcQFile::ReadWord(eByteOrder order) {
    uint8_t b[2];
    Read(b, 2, true);
    return order != eLittleEndian ? LoadBE16(b) : LoadLE16(b);
}

void vcQFile::WriteDWord(uint32_t value, eByteOrder order) {
    uint8_t b[4];
    order != eLittleEndian ? StoreBE32(b, value) : StoreLE32(b, value);
    Write(b, 4);
}

void vcQFile::WriteWord(uint16_t value, eByteOrder order) {
    uint8_t b[2];
    order != eLittleEndian ? StoreBE16(b, value) : StoreLE16(b, value);
    Write(b, 2);
}

void vcQFile::WriteByte(uint8_t value) { Write(&value, 1); }

void vcQFile::Copy(vcQFile* source, CStatusControl* status) {
    if (!source) ThrowQuorError(eErrInvalidParameter);
    CStatusControl control(status);
    source->Open(eOpenRead);
    try {
        // Opening for writing truncates: a copy onto the source itself would empty it.
        if (IsSameDiskFile(*source, *this)) ThrowQuorError(eErrFileCreate);
        Open(eOpenWrite);
        const uint32_t size = source->GetFileSize();
        const int shift = size > INT_MAX ? 1 : 0;
        control.SetTotal(ProgressValue(size, shift));
        CopyBlocks(*this, *source, control, shift);
        source->Close();
        Close();
    } catch (const CQException&) {
        CloseQuietly(*source);
        CloseQuietly(*this);
        throw;
    }
}

void vcQFile::Append(vcQFile* source, CStatusControl* status) {
    if (!source) ThrowQuorError(eErrInvalidParameter);
    CStatusControl control(status);
    source->Open(eOpenRead);
    try {
        // Reading a file while appending it to itself never reaches its end.
        if (IsSameDiskFile(*source, *this)) ThrowQuorError(eErrFileOpen);
        const uint32_t size = source->GetFileSize();
        const int shift = size > INT_MAX ? 1 : 0;
        control.SetTotal(ProgressValue(size, shift));
        CopyBlocks(*this, *source, control, shift);
        source->Close();
    } catch (const CQException&) {
        CloseQuietly(*source);
        CloseQuietly(*this);
        throw;
    }
}
