// Header and block 0 against an independent reading of the layout: Python's
// struct module, given only the field table, parses what the writer wrote
// and packs documents that the reader must deliver.
#include <gtest/gtest.h>

#include <string>

#include "framework/host/ImageRecords.h"
#include "native/lmdr.h"
#include "native/lmdw.h"
#include "native/tests/LmdTestSupport.h"
#include "tests/support/Tools.h"

using namespace lmd_test;
using kff_test::CTestHost;

namespace {

// Little-endian, packed: '<' takes no alignment.
const char* const kLayout = "'<IiidBHHHIBIiHI'";

// The script goes between double quotes on the command line, so it must hold no double quote
// itself. Python strings inside it use single quotes, and kLayout brings its own pair for the same
// reason.
std::string Python(const std::string& script, const std::string& args) {
    return kff_test::RunToolCapture(std::string(kff_test::kPython) + " -c \"" + script + "\" " + args);
}

}  // namespace

TEST(LmdInterop, WrittenDocumentsParseByTheTable) {
    // The expected text is the file header's two shorts, the block magic test, block number and
    // length, then the fourteen fields of kLayout, which add up to 46 bytes. Compression 9, 8 and
    // 1 are stored as 2, 1 and 0. The second case also shows that 16-bit grey with 65536 colours
    // is written as 8 bits with 256 colours.
    const struct {
        uint16_t version;
        int32_t compression;
        uint16_t bits;
        uint8_t grey;
        uint32_t colors;
        const char* expected;  // what Python reads
    } cases[] = {
        {8, 9, 24, 0, 16777216, "8 0 True 0 46 46 300 -7 96.5 2 2 24 1 16777216 0 0 -1 0 2147483649"},
        {7, 8, 16, 1, 65536, "7 0 True 0 46 46 300 -7 96.5 2 1 8 1 256 1 0 -1 0 2147483649"},
        {6, 1, 8, 1, 256, "6 0 True 0 46 46 300 -7 96.5 2 0 8 1 256 1 0 -1 0 2147483649"},
    };
    for (const auto& c : cases) {
        kff_test::CTempDir dir;
        const std::string path = dir.File("doc.lmd");
        CQFileDisk file(path.c_str());
        CTestHost host;
        host.Request().pFile = &file;
        SGraphicAttributes a;
        a.nWidth = 300;
        // A negative height and the active layer of -1 below show that both fields are stored
        // signed.
        a.nHeight = -7;
        a.dResolution = 96.5;
        a.nResolutionUnit = 2;
        a.wBitCount = c.bits;
        a.wPlanes = 1;
        a.bGreyscale = c.grey;
        a.nColors = c.colors;
        a.nActiveLayer = -1;
        // The top bit is set so that a signed reading would show: Python must print 2147483649.
        a.dwContentFlags = 0x80000001;
        ServeEncode(host, c.version, c.compression, a);
        ServePalette(host, {1, 2, 3, 0});
        ASSERT_EQ(EncodeLMD(&host.Request()), eErrNone) << c.version;
        // Block 0's header starts at 36 and its fields at 46, so the next block must start at 46 +
        // 46 = 92. In that block's header, '\x008' is a zero byte followed by the character '8', a
        // length of 56. The last ten bytes must be a bare header of block 3 with length 0. A
        // failed assert stops the script before it prints, so the comparison below fails as well.
        const std::string script = std::string("import struct,sys; d=open(sys.argv[1],'rb').read(); ") +
                                   "assert d[92:102]==b'~BK\\x00\\x01\\x008\\x00\\x00\\x00' and d[-10:]==b'~BK\\x00\\x03\\x00\\x00\\x00\\x00\\x00' and d[:28]==b'Lumora Artdesk Image File\\n\\x1a\\x00'; " +
                                   "h=struct.unpack_from('<HH',d,32); b=struct.unpack_from('<4sHI',d,36); " +
                                   "f=struct.unpack_from(" + kLayout + ",d,46); " +
                                   "print(*h, b[0]==b'~BK\\x00', b[1], b[2], *f)";
        EXPECT_EQ(Python(script, "'" + path + "'"), std::string(c.expected) + "\n") << c.version;
    }
}

TEST(LmdInterop, PackedDocumentsAreDelivered) {
    kff_test::CTempDir dir;
    const std::string path = dir.File("packed.lmd");
    // A 50-byte chunk: four bytes more than the reader knows.
    const std::string script =
        std::string("import struct,sys; c=struct.pack(") + kLayout +
        ",50,1234,567,300.25,2,1,16,1,65536,1,2800512,4,9,0x00800002)+b'\\xff'*4; " +
        "h=b'Lumora Artdesk Image File\\n\\x1a\\x00'+b'\\x01\\x02\\x03\\x04'+struct.pack('<HH',8,0); " +
        "open(sys.argv[1],'wb').write(h+b'~BK\\x00'+struct.pack('<HI',0,len(c))+c+b'~BK\\x00'+struct.pack('<HI',77,0))";
    // The script only writes the file and prints nothing, so any captured output is a failure.
    ASSERT_EQ(Python(script, "'" + path + "'"), "");
    CQFileDisk file(path.c_str());
    CTestHost host;
    host.Request().pFile = &file;
    SGraphicAttributes a;
    SEncodeParms parms;
    host.On(&tSFILECALLBACKS::lpfnPutGraphicAttributes,
            [&](SGraphicAttributes* delivered) {
                // The record is copied inside the callback, so the checks after DecodeLMD don't
                // depend on how long the reader keeps its own.
                a = *delivered;
                return CErrorAutoThrow();
            });
    host.On(&tSFILECALLBACKS::lpfnPutEncodeParms, [&](SEncodeParms* p) {
                parms = *p;
                return CErrorAutoThrow();
            });
    // Nine layers promised and no layer bank: the document ends early.
    SDecodeReport report{};
    CollectWarnings(host, report);
    host.SetAnswer(&tSFILECALLBACKS::lpfnWantImage, true);
    ASSERT_EQ(DecodeLMD(&host.Request()), eErrNone);
    // The order counts: block 77 is met and skipped first, and only then does the file run out.
    // Neither warning turns the result into an error.
    ASSERT_EQ(report.nWarnings, 2u);
    EXPECT_EQ(report.dwWarnings[0], uint32_t(eErrUnknownBlockSkipped));
    EXPECT_EQ(report.dwWarnings[1], uint32_t(eWarnFileEndsEarly));
    EXPECT_EQ(a.nWidth, 1234);
    EXPECT_EQ(a.nHeight, 567);
    EXPECT_EQ(a.dResolution, 300.25);
    EXPECT_EQ(a.nResolutionUnit, 2u);
    EXPECT_EQ(a.wBitCount, 16);
    EXPECT_EQ(a.nColors, 65536u);
    EXPECT_EQ(a.bGreyscale, 1);
    EXPECT_EQ(a.dwImageSize, 2800512u);
    EXPECT_EQ(a.nActiveLayer, 4);
    EXPECT_EQ(a.nLayerCount, 9u);
    EXPECT_EQ(a.dwContentFlags, 0x00800002u);
    // File header, block header, the 50-byte chunk with its four unknown bytes, and the empty
    // block's header: 106 bytes.
    EXPECT_EQ(a.dwFileSize, 36u + 10 + 50 + 10);
    EXPECT_EQ(parms.nVersion, 8);
    // The packed value 1 comes back as 8, the reverse of the writer's mapping in the test above.
    EXPECT_EQ(parms.nCompression, 8);
}
