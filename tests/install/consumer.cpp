// A host program built against the installed library only: decodes a PNG
// held in memory and writes the image as a BMP, then prints the PNG filter
// text from the installed catalogue.
#include <KelmFileFormats.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

static int Fail(const char* what, const CErrorAutoThrow& err) {
    std::fprintf(stderr, "%s: error %d: %s\n", what, static_cast<int>(err.GetCode()), QuorErrorText(err.GetCode()));
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer IN.png OUT.bmp\n");
        return 2;
    }
    if (!FileFormatsCheckVersion(10, 1, 0, 0, true)) return 1;

    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    CQFileMemory file;
    file.SetPointerMemoryMode(png.data(), static_cast<uint32_t>(png.size()));
    CDibIterator colour, transparency;
    short transparent = 0;
    bool interlaced = false;
    CErrorAutoThrow err = DecodeFlatPNGFromMemFile(&file, colour, transparency, &transparent, &interlaced);
    if (err.IsError()) return Fail("decode", err);
    err = EncodeFlatBMP(argv[2], colour, 0);
    if (err.IsError()) return Fail("encode", err);

    char filter[256];
    if (!LoadQFFFilterString(eFormatPNG, filter, sizeof filter)) {
        std::fprintf(stderr, "no texts: the catalogue was not found\n");
        return 1;
    }
    std::printf("%s\n", filter);
    return 0;
}
