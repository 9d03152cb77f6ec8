// The metadata the imaging kit pulls item by item while it writes a JPEG or
// TIFF file: an Exif tree, IPTC datasets and a comment flattened into one
// pre-order list of kit items (groups open and close around their values),
// served through the kit's next-item and value callbacks.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "metadata/Iptc.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"
#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

// One kit item. Its name and bytes live in the array that holds it.
struct SMetadataItem {
    const char* pszName;
    uint32_t nId;
    uint32_t nKind;  // 1 group start, 2 value, 3 group end
    uint32_t nType;  // kit data type; 0 on groups
    uint32_t nReserved;
    BYTE* pData;  // null on groups
    uint32_t nCount;
    uint32_t nKitFlag;
    uint32_t bPending;  // not yet handed to the kit
};

struct SMetadataItemArray {
    std::vector<SMetadataItem> items;
    uint32_t nNext = 0;   // where the next-item callback goes on
    uint32_t nDepth = 0;  // group depth the value callback has seen
    // Names copied from the tree and item bytes: they stay put while the kit holds their addresses.
    std::deque<std::string> names;
    std::deque<std::vector<BYTE>> data;
};

// The private value of the write callbacks.
struct SMetadataWriteHolder {
    SMetadataItemArray* pArray = nullptr;
    const CIptcEntryList* pIptc = nullptr;
    bool bFailed = false;  // an item could not be kept or handed out
};

// Fills the holder's array from the tree (and the holder's IPTC datasets and
// the comment) for kit format 71 (JPEG with Exif) or 74 (TIFF with Exif) and
// registers the callbacks; nothing for an empty tree. The tree's DateTime
// becomes the time of the write.
CErrorAutoThrow SetMetadataWriteCallbacks(QmmHandle& exifMain, const CString& comment, SMetadataWriteHolder* holder,
                                          unsigned char kitFormat);
// Unregisters the callbacks and frees the array.
CErrorAutoThrow ResetMetadataWriteCallbacks(SMetadataItemArray** array);

void AddExifItems(SMetadataItemArray** array, unsigned char kitFormat, const CIptcEntryList* iptc,
                  QmmHandle& exifMain, const CString& comment);
// The IPTC block: an APP13 Photoshop resource for JPEG, a resource group for TIFF.
int AddIptcItems(const CIptcEntryList* iptc, SMetadataItemArray** array, int kitFormat);
int AddCommentItems(const CString& comment, SMetadataItemArray** array);

// Bytes the pending items come to, as the kit writes them.
uint32_t GetMetadataItemsSize(const SMetadataItemArray* array);
// The kit's first error after a call that raised `errorCount` errors.
CErrorAutoThrow MapImageGearError(int errorCount);

int MetadataValueCallback(void* priv, int a2, int a3, int id, int kind, BYTE* a6, int a7, int a8, int a9,
                          BYTE** data, int* type, int* count);
int MetadataNextItemCallback(void* priv, int a2, const char** name, int* id, int* kind, BYTE** data, int* type,
                             int* count, int* kitFlag);
int NoMetadataValueCallback(void* priv, int a2, int a3, int id, int kind, BYTE* a6, int a7, int a8, int a9,
                            BYTE** data, int* type, int* count);
