// Identification by signature over arbitrary file heads.
#include <cstddef>
#include <cstdint>

#include "framework/identify/FileFormats.h"
#include "tests/support/BytesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kff_test::CBytesFile file(data, size);
    EQuorFileFormats result = eFormatNone;
    CErrorAutoThrow err = ImageTypeByQFile(&file, &result);
    // The file is closed on every return, also after a failure.
    if (file.m_eReason != vcQFile::eNotOpen) __builtin_trap();
    (void)err;
    return 0;
}
