/*
 * Converts creator data between the host's SCreatorData record and a block of tagged fields. Two
 * lookups map field ids 0 to 7 to record members, and both directions share them, so a field is
 * read back into the member it was written from. Reading fills a fresh record from the block and
 * hands it to the host; writing takes a record such as FetchCreatorData obtains and frames its
 * fields as one block.
 */
#include "native/lmdcreator.h"

#include <algorithm>
#include <cstring>

#include "framework/host/ImageRecords.h"
#include "framework/files/QFile.h"
#include "platform/bytes/ByteOrder.h"

namespace lmd {

namespace {

// The text member of a field id, or null.
char* TextMember(SCreatorData& creator, uint16_t id, size_t* size) {
    switch (id) {
        case 0: *size = sizeof creator.szTitle; return creator.szTitle;
        case 3: *size = sizeof creator.szArtist; return creator.szArtist;
        case 4: *size = sizeof creator.szCopyright; return creator.szCopyright;
        case 5: *size = sizeof creator.szDescription; return creator.szDescription;
        default: return nullptr;
    }
}

// Must cover exactly the ids up to 7 that TextMember does not: WriteCreatorFields dereferences the
// result without a null check.
uint32_t* NumberMember(SCreatorData& creator, uint16_t id) {
    switch (id) {
        case 1: return &creator.tCreated;
        case 2: return &creator.tModified;
        case 6: return &creator.dwCreatorField6;
        case 7: return &creator.dwCreatorField7;
        default: return nullptr;
    }
}

// A member's text up to its terminator, never past the member.
const char* TextOf(const char* member, size_t size, uint32_t* length) {
    *length = uint32_t(strnlen(member, size));
    return member;
}

}  // namespace

void ReadCreatorFields(SLmdDecodeContext& context, uint32_t length, SCreatorData& creator) {
    vcQFile& file = *context.pFile;
    ReadFieldList(context, length, [&](const SLmdFieldHeader& field) {
        size_t size = 0;
        if (char* text = TextMember(creator, field.wFieldId, &size)) {
            // The record's zero after the kept bytes terminates the text; the rest is passed over.
            std::memset(text, 0, size);
            // Copies at most size - 1 bytes, so a 64-byte member would keep 63 bytes of a 100-byte
            // field; ReadFieldList then seeks over the other 37.
            ReadBytes(file, text, std::min<uint32_t>(field.dwLength, uint32_t(size - 1)));
            return true;
        }
        if (uint32_t* number = NumberMember(creator, field.wFieldId)) {
            // A number of another width would be read out of step; it is passed over.
            if (field.dwLength == 4) {
                uint8_t bytes[4];
                ReadBytes(file, bytes, 4);
                *number = LoadLE32(bytes);
            }
            // True even for a passed-over width: the id is known, so no warning 342 is noted, and
            // ReadFieldList moves to the field's end.
            return true;
        }
        return false;
    });
}

void ReadCreatorBlock(SLmdDecodeContext& context, tSFILEREQUEST& request, const SLmdBlockHeader& header) {
    SCreatorData creator;
    ReadCreatorFields(context, header.dwLength, creator);
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnPutCreatorData, &creator);
}

// The record is reset first, so members the host leaves alone hold defaults rather than the
// caller's earlier values.
void FetchCreatorData(tSFILEREQUEST& request, SCreatorData& creator) {
    creator = SCreatorData();
    CallHost(request.pCallbacks, &tSFILECALLBACKS::lpfnGetCreatorData, &creator);
}

void WriteCreatorFields(vcQFile& file, const SCreatorData& creator) {
    // The lookups return pointers to non-const members, hence the copy.
    SCreatorData copy = creator;
    for (uint16_t id = 0; id <= 7; ++id) {
        size_t size = 0;
        if (const char* member = TextMember(copy, id, &size)) {
            // A host text without its terminator ends at the member's end.
            uint32_t length = 0;
            const char* text = TextOf(member, size, &length);
            // Empty texts get no field, while numbers are written even when zero. With a 5-byte
            // title as the only text, the body is 15 + 4 * 14 = 71 bytes.
            if (length == 0) continue;
            WriteFieldHeader(file, id, length);
            WriteBytes(file, text, length);
        } else {
            WriteUInt32Field(file, id, *NumberMember(copy, id));
        }
    }
}

void WriteCreatorBlock(SLmdWriteContext& context, const SCreatorData& creator) {
    vcQFile& file = *context.pFile;
    SLmdBlockHeader header;
    InitBlockHeader(header, kCreatorBlock);
    uint32_t start = 0;
    BeginBlock(file, header, start);
    WriteCreatorFields(file, creator);
    // Must follow the last field directly, since the length is taken from the current position.
    EndBlock(file, start, header);
    StepOrAbort(context, 1);
}

}  // namespace lmd
