// The abstract file every codec reads and writes through. The concrete disk
// and memory files live beside it.
#pragma once

#include <cstdint>

#include "platform/windows/WinTypes.h"

class CStatusControl;

class KFF_API vcQFile {
public:
    enum OpenReason : int32_t { eNotOpen = 0, eOpenRead = 1, eOpenReadWrite = 2, eOpenWrite = 3 };
    enum OriginForSeek : int32_t { eSeekBegin = 0, eSeekCurrent = 1, eSeekEnd = 2 };
    enum eByteOrder : int32_t { eLittleEndian = 0, eBigEndian = 1 };
    // Storage of a memory file; 3 behaves exactly as 2.
    enum FileMemoryMode : int32_t {
        eMemoryHeap = 0,
        eMemoryAttached = 1,
        eMemoryManaged = 2,
        eMemoryManagedAlt = 3,
        eMemoryPointer = 4,
    };

    virtual ~vcQFile() = default;
    virtual void Open(OpenReason reason) = 0;
    virtual void Write(void* const buffer, uint32_t count) = 0;
    virtual void Flush() = 0;
    virtual uint32_t Read(void* buffer, uint32_t count, bool exact) = 0;
    virtual void Close() = 0;
    virtual void Delete() = 0;
    virtual uint32_t GetFileSize() const = 0;
    virtual uint32_t Seek(int32_t offset, OriginForSeek origin) = 0;
    virtual const char* GetFilePathname() const = 0;

    uint32_t ReadDWord(eByteOrder order);
    uint16_t ReadWord(eByteOrder order);
    void WriteDWord(uint32_t value, eByteOrder order);
    void WriteWord(uint16_t value, eByteOrder order);
    void WriteByte(uint8_t value);
    // Makes this file a copy of the source; both end closed.
    void Copy(vcQFile* source, CStatusControl* status);
    // Adds the source at the current position of this file, which is open for writing and stays open.
    void Append(vcQFile* source, CStatusControl* status);
};
