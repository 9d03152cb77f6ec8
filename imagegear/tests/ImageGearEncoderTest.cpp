// The kit encoder: the format codes and save options it hands the kit, the
// extension items and field values the kit pulls while it writes, the kit
// images it makes, and whole saves to files and memory that independent tools
// open with the pixels and options asked for. A failed or cancelled save
// leaves an existing file as it was and nothing else behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <cstring>
#include <string>
#include <vector>

#include "imagegear/ImageGearEncoder.h"
#include "imagegear/tests/BridgeTestSupport.h"
#include "metadata/ExifLocks.h"
#include "metadata/ExifPrimary.h"
#include "metadata/MetaDataRead.h"
#include "pixel/DibIterator.h"
#include "pixel/PackedDib.h"
#include "platform/imagingkit/KitFake.h"
#include "platform/memory/LockedBlock.h"
#include "platform/memory/QmmTestHooks.h"
#include "platform/colormgr/ColorManager.h"
#include "tests/support/InkProfile.h"

namespace {

using bridge_test::CBridgeTest;
using bridge_test::CTickRecorder;
using kff_test::CTempDir;

// An odd width on purpose: 67 pixels of 24 bits take 201 bytes, which a DIB row pads to 204, and a
// one-bit row ends inside a byte. The Python snippets and the expected texts spell out 45 and 67
// as literals, so a change here has to be made there too.
constexpr int kW = 67, kH = 45;

// Holds one reference for its lifetime. It must not be copied, since each copy would release the
// same encoder without having added a reference of its own.
struct SEncoder {
    SEncoder() : p(new CImageGearEncoder) { p->AddRef(); }
    ~SEncoder() { p->Release(); }
    CImageGearEncoder* operator->() { return p; }
    CImageGearEncoder* p;
};

// The records of a save of `format` from a kW x kH image.
struct SRequest {
    // Starts every test from an uncompressed save at 72 per inch, so a test sets only what it is
    // about. The depth goes into the attributes alone; the DIB or rows handed over have to be made
    // to match.
    explicit SRequest(EQuorFileFormats format, int bits = 24) {
        parms.nFormat = format;
        parms.nCompression = 1;
        attributes.nWidth = kW;
        attributes.nHeight = kH;
        attributes.wBitCount = static_cast<uint16_t>(bits);
        attributes.dResolution = 72;
        attributes.nResolutionUnit = 1;
    }
    // Saves receive pointers to these four records, so the request has to live until the save
    // returns.
    SEncodeParms parms;
    SGraphicAttributes attributes;
    SExtendedInfo extended;
    SCreatorData creator;
};

// Source pixels: colour (blue, green, red), grey and a mask with every level.
uint8_t Red(int x, int) { return static_cast<uint8_t>(x * 255 / (kW - 1)); }
// Red changes along x alone and green along y alone, so swapped channels, mirrored rows and
// flipped images each show up as a difference in the pixel comparisons.
uint8_t Green(int, int y) { return static_cast<uint8_t>(y * 255 / (kH - 1)); }
// Mixes both directions and still spans the full range: the last pixel has 66 + 88 = 154 steps,
// which is the divisor, and so gets 255.
uint8_t Blue(int x, int y) { return static_cast<uint8_t>((x + 2 * y) * 255 / (kW - 1 + 2 * (kH - 1))); }
// Wraps round instead of stopping at 255: the last pixel has 198 + 220 = 418, which becomes 162.
uint8_t Grey(int x, int y) { return static_cast<uint8_t>((x * 3 + y * 5) % 256); }
// Steps of 4 put a level exactly on the threshold the bilevel tests use: x + y = 32 gives 128,
// which has to count as opaque, and 31 gives 124, which has to be clear.
uint8_t Mask(int x, int y) { return static_cast<uint8_t>((x + y) * 4 % 256); }

// Makes the source image as a DIB. With 8 bits and no grey the samples are indices from 0 to 15,
// in blocks 5 wide and 4 high, into whatever palette NewDib gives when handed none.
QmmHandle MakeDib(int bits, bool grey = false) {
    QmmHandle dib;
    EXPECT_FALSE(NewDib(&dib, kW, kH, bits, grey, nullptr, nullptr, 0).IsError());
    CDibIterator it;
    EXPECT_FALSE(it.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone).IsError());
    for (int y = 0; y < kH; ++y) {
        BYTE* row = nullptr;
        EXPECT_FALSE(it.GetRow(&row, y).IsError());
        for (int x = 0; x < kW; ++x) {
            // Colour pixels are stored blue, green, red, the DIB order; WriteRaw gives the same
            // pixels as red, green, blue for the tools.
            if (bits == 8) row[x] = grey ? Grey(x, y) : static_cast<uint8_t>((x / 5 + y / 4) % 16);
            else row[3 * x] = Blue(x, y), row[3 * x + 1] = Green(x, y), row[3 * x + 2] = Red(x, y);
        }
        // Each row taken with GetRow is given back before the next one is taken.
        it.ReleaseRow(y);
    }
    // The iterator lets go of the DIB before the handle is returned, so the save that receives it
    // finds it free.
    it.Detach(nullptr, nullptr);
    return dib;
}

// The mask is an 8-bit grey DIB of the image's own size, the form in which the tests pass a
// transparency to a save.
QmmHandle MakeMask() {
    QmmHandle dib;
    EXPECT_FALSE(NewDib(&dib, kW, kH, 8, true, nullptr, nullptr, 0).IsError());
    CDibIterator it;
    EXPECT_FALSE(it.CreateFromDibHandle(dib, CDibIterator::kWholeImage, 0, 0, ePixelNone).IsError());
    for (int y = 0; y < kH; ++y) {
        BYTE* row = nullptr;
        EXPECT_FALSE(it.GetRow(&row, y).IsError());
        for (int x = 0; x < kW; ++x) row[x] = Mask(x, y);
        it.ReleaseRow(y);
    }
    it.Detach(nullptr, nullptr);
    return dib;
}

// The source pixels as a raw file in the tools' sample order.
std::string WriteRaw(const CTempDir& dir, const std::string& kind) {
    // One sample per pixel for "L" and "A", three for anything else, top row first and without row
    // padding. That is the layout the tools' arrays are reshaped to.
    std::vector<uint8_t> raw;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (kind == "L") raw.push_back(Grey(x, y));
            else if (kind == "A") raw.push_back(Mask(x, y));
            else raw.insert(raw.end(), {Red(x, y), Green(x, y), Blue(x, y)});
        }
    const std::string path = dir.File(kind + ".raw");
    kff_test::WriteBytes(path, raw);
    return path;
}

// Builds the command line: the file, the raw samples and the mode arrive as the script's three
// arguments. They are not quoted, so the paths must be free of spaces and shell characters.
std::string dir_script(const std::string& file, const std::string& raw, const std::string& mode,
                       const std::string& extra) {
    // Samples are widened to int before the subtraction, as unsigned bytes would wrap and hide the
    // sign. The mode printed is the file's own, even where the pixels were converted for the
    // comparison. With no extra field an empty text is printed, which leaves a space at the end of
    // the line: "RGB 67x45 0 ".
    return std::string(kff_test::kPython) +
           " -c \"import sys, numpy as np; from PIL import Image; im = Image.open(sys.argv[1]); "
           "a = np.asarray(im.convert(sys.argv[3]) if sys.argv[3] != im.mode else im).astype(int); "
           "b = np.fromfile(sys.argv[2], np.uint8).astype(int).reshape(a.shape); "
           "print(im.mode, '%dx%d' % im.size, int(np.abs(a - b).max()), " +
           (extra.empty() ? std::string("''") : extra) + ")\" " + file + " " + raw + " " + mode;
}

// Pillow's view of a file against raw samples: "MODE WxH maxdiff", and any
// info fields asked for after it.
std::string PillowCompare(const std::string& file, const std::string& raw, const std::string& mode,
                          const std::string& extra = "") {
    // The result keeps the newline of the tool's print, so an expected text needs one as well.
    const std::string script = dir_script(file, raw, mode, extra);
    return kff_test::RunToolCapture(script);
}

// Pillow's view of an RGBA file against raw colour and alpha samples: "shape colour-maxdiff alpha-maxdiff".
std::string PillowAlphaCompare(const std::string& file, const std::string& rgb, const std::string& alpha) {
    // The first three channels are compared with the colours and the fourth with the mask. A file
    // without alpha has no fourth channel to index, so the script prints no result and the
    // comparison fails.
    return kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                    " -c \"import sys, numpy as np; from PIL import Image; "
                                    "a = np.asarray(Image.open(sys.argv[1])).astype(int); "
                                    "c = np.fromfile(sys.argv[2], np.uint8).reshape(45, 67, 3); "
                                    "m = np.fromfile(sys.argv[3], np.uint8).reshape(45, 67); "
                                    "print(a.shape, int(np.abs(a[..., :3] - c).max()), int(np.abs(a[..., 3] - m).max()))\" " +
                                    file + " " + rgb + " " + alpha);
}

// The largest difference between a file's alpha and the raw mask made clear or opaque at 128.
std::string BilevelAlphaDifference(const std::string& file, const std::string& alpha) {
    // Works out the expected alpha from the full mask: a level of 128 or more becomes 255 and the
    // rest 0. A save that kept intermediate levels would therefore give a difference above 0.
    return kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                    " -c \"import sys, numpy as np; from PIL import Image; "
                                    "a = np.asarray(Image.open(sys.argv[1]).convert('RGBA'))[..., 3].astype(int); "
                                    "m = np.fromfile(sys.argv[2], np.uint8).reshape(45, 67).astype(int); "
                                    "print(int(np.abs(a - np.where(m >= 128, 255, 0)).max()))\" " +
                                    file + " " + alpha);
}

// The files of a folder.
std::vector<std::string> Listing(const std::string& folder) {
    // Names that start with a dot are left out, which also drops the two folder entries. The order
    // in which readdir answers is not defined, hence the sort before the comparison. A folder that
    // cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}


// A small Exif tree: IFD0 texts, an Exif IFD with exposure values and a GPS IFD.
void SetText(SExifVarField& field, const std::string& text) {
    // The terminator is part of the value: "Maker" is stored as six bytes with a count of 6.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    QmmHandle block = _QMM_AllocEX(bytes.size(), true, eQmmMethodZeroed, QMM_HERE);
    {
        CLockedBlock lock(block.Get());
        std::memcpy(lock.Data(), bytes.data(), bytes.size());
    }
    // The inner scope has ended, so the lock is gone by the time the block becomes the field's.
    exif_detail::StoreHandle(field.hData, block);
    field.nCount = static_cast<uint32_t>(bytes.size());
    field.bPresent = 1;
}

// Zeroed, so a field that no one fills in has a bPresent of 0 and does not count as part of the
// tree.
QmmHandle Record(size_t size) { return _QMM_AllocEX(size, true, eQmmMethodZeroed, QMM_HERE); }

// Builds a main record that holds the handles of its two sub-records. The caller owns the tree and
// frees it with FreePrimary once the saves are done.
QmmHandle MakeExifTree() {
    QmmHandle main = Record(sizeof(SExifMain));
    exif_detail::TRecordLock<SExifMain> m(main.Get());
    SetText(m->Make, "Maker");
    SetText(m->Model, "Model 7");
    SetText(m->Artist, "Ann");
    SetText(m->Copyright, "(c) Ann");
    m->Orientation = {1, {6}};
    QmmHandle sub = Record(sizeof(SExifSub));
    {
        exif_detail::TRecordLock<SExifSub> s(sub.Get());
        // Rationals are numerator and denominator. The Exif save test reads these back as 28/10 =
        // 2.8, 1/125 = 0.008 and 50/1 = 50.
        s->FNumber = {1, {{28, 10}}};
        s->ExposureTime = {1, {{1, 125}}};
        s->FocalLength = {1, {{50, 1}}};
        s->ExifVersion = {1, {'0', '2', '3', '0'}};
        // 20 bytes are the 19 characters of the date and time plus the terminator.
        std::memcpy(s->DateTimeOriginal.value, "2020:01:02 03:04:05", 20);
        s->DateTimeOriginal.bPresent = 1;
    }
    exif_detail::StoreHandle(m->hExifSub, sub);
    QmmHandle gps = Record(sizeof(SExifGPS));
    {
        exif_detail::TRecordLock<SExifGPS> g(gps.Get());
        g->GPSVersion = {1, {2, 2, 0, 0}};
        g->GPSLatitudeRef = {1, {'N', 0}};
        // Degrees, minutes and seconds: 51 + 30/60 + 0 is the 51.5 that exiftool reports for the
        // saved file.
        g->GPSLatitude = {1, {{51, 1}, {30, 1}, {0, 1}}};
    }
    exif_detail::StoreHandle(m->hGPS, gps);
    return main;
}

// Size is the length of the kit's whole field with its terminator, so 41 can hold 40 characters.
// The return through c_str() cuts the text at the first zero and drops the filler after it.
std::string TextControl(int format, const char* name, unsigned size) {
    std::string buffer(size, '\0');
    IG_fltr_ctrl_get(format, name, buffer.data(), size);
    return buffer.c_str();
}

class ImageGearEncoder : public CBridgeTest {};

// ---- Format codes and options ------------------------------------------------------

TEST_F(ImageGearEncoder, FormatCodesFollowFormatVariantAndCompression) {
    // The low 16 bits of a code are the kit's format and the high ones its compression: 0x30028 is
    // format 40 with compression 3. JPEG becomes 71 only when there is Exif data and bSaveExif is
    // set. A TIFF with Exif data becomes 74 at 24 bits without that flag, and stays 40 at 8 bits.
    struct Case {
        EQuorFileFormats format;
        int variant, compression, bits;
        bool exif;
        uint8_t saveExif;
        int code;
    } cases[] = {
        {eFormatJPEG, 70, 1, 24, false, 0, 21},        {eFormatJPEG, 70, 1, 24, true, 1, 71},
        {eFormatJPEG, 70, 1, 24, true, 0, 21},         {eFormatJPEG, 71, 1, 24, false, 0, 0x110015},
        {eFormatJPEG, 72, 1, 24, false, 0, 21},        {eFormatTIFF, 0, 1, 24, true, 0, 74},
        {eFormatTIFF, 0, 1, 8, true, 0, 40},           {eFormatTIFF, 0, 1, 24, false, 0, 40},
        {eFormatTIFF, 0, 3, 24, false, 0, 0x30028},    {eFormatTIFF, 0, 6, 24, false, 0, 0x20028},
        {eFormatTIFF, 0, 8, 24, false, 0, 0x10028},    {eFormatTIFF, 0, 5, 24, false, 0, 0x80028},
        {eFormatBMP, 10, 1, 24, false, 0, 2},          {eFormatBMP, 10, 8, 24, false, 0, 0x70002},
        {eFormatPPM, 90, 1, 24, false, 0, 0x17001C},   {eFormatPGM, 91, 1, 8, false, 0, 0x18001C},
        {eFormatTGA, 0, 1, 24, false, 0, 39},          {eFormatTGA, 0, 2, 24, false, 0, 0x70027},
        {eFormatGIF, 41, 1, 8, false, 0, 14},          {eFormatPCX, 0, 1, 8, false, 0, 31},
        {eFormatRAS, 0, 1, 24, false, 0, 37},          {eFormatPNG, 0, 1, 24, false, 0, 33},
        {eFormatJPEG2000, 0, 1, 24, false, 0, 100},
    };
    SEncoder encoder;
    for (const Case& c : cases) {
        SRequest r(c.format, c.bits);
        r.parms.nVariant = c.variant, r.parms.nCompression = c.compression, r.parms.bSaveExif = c.saveExif;
        // Set to -1 so that a call which left the code alone would be noticed.
        int code = -1;
        EXPECT_FALSE(encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, c.exif, 0, &code).IsError());
        EXPECT_EQ(code, c.code) << c.format << " variant " << c.variant << " compression " << c.compression;
    }
    // The format is replaced by a number the encoder has no code for. The refusal also has to
    // clear the output: the code expected afterwards is 0 and not the -1 put in.
    SRequest unknown(eFormatWMF);
    unknown.parms.nFormat = static_cast<EQuorFileFormats>(1);
    int code = -1;
    EXPECT_EQ(encoder->SetSaveOptions(&unknown.parms, &unknown.attributes, &unknown.creator, 0, false, false, 0, &code)
                  .GetCode(),
              eErrNotSupported);
    EXPECT_EQ(code, 0);
}

TEST_F(ImageGearEncoder, JpegQualitySaveTypeAndSubsampling) {
    // Quality is 100 minus the level, held between 1 and 99: level 10 gives 90, 0 gives 99 and 100
    // gives 1. Variant 72 takes 99 whatever the level. The variant also picks the save type, 70,
    // 71 and 72 giving 0, 2 and 1. A subsampling of 12 is out of range and becomes 3, while 11 is
    // still passed on.
    struct Case {
        int variant, level, subsampling;
        int saveType, quality, decimation;
    } cases[] = {
        {70, 10, 0, 0, 90, 0}, {70, 0, 2, 0, 99, 2}, {70, 100, 11, 0, 1, 11}, {70, 50, 12, 0, 50, 3},
        {71, 25, 1, 2, 75, 1}, {72, 60, 0, 1, 99, 0},
    };
    SEncoder encoder;
    for (const Case& c : cases) {
        SRequest r(eFormatJPEG);
        r.parms.nVariant = c.variant, r.parms.nCompressionLevel = static_cast<int16_t>(c.level);
        r.parms.wChromaSubsampling = static_cast<uint16_t>(c.subsampling);
        int code = 0;
        encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, false, 0, &code);
        // The controls are read under format 21 even for the progressive variant, whose code
        // carries a compression in its high bits.
        EXPECT_EQ(kit::ControlInt(21, "SAVE_TYPE", -1), c.saveType) << c.variant;
        EXPECT_EQ(kit::ControlInt(21, "QUALITY", -1), c.quality) << c.variant << "/" << c.level;
        EXPECT_EQ(kit::ControlInt(21, "DECIMATION_TYPE", -1), c.decimation) << c.subsampling;
        EXPECT_EQ(kit::ControlInt(21, "ENTROPY_OPTIMIZE", -1), 0);
    }
}

TEST_F(ImageGearEncoder, ExifJpegThumbnailSizeAndJfifSegment) {
    // The thumbnail fits the longer side to 160 and keeps the proportions: 100 by 300 becomes 100
    // * 160 / 300 = 53 by 160. An image that is already 160 by 120 gets none, and its size
    // controls stay unset. The flag column is expected back unchanged as SAVE_JFIF_SEGMENT.
    struct Case {
        int w, h;
        int saveThumbnail, tw, th;
        uint8_t flag;
    } cases[] = {{200, 100, 1, 160, 80, 0}, {100, 300, 1, 53, 160, 1}, {160, 120, 0, -1, -1, 0}, {1600, 1200, 1, 160, 120, 1}};
    SEncoder encoder;
    for (const Case& c : cases) {
        // The controls outlive a call, so without the reset the size left by an earlier row would
        // hide that the 160 by 120 row sets none. The -1 expected there is the default handed to
        // ControlInt.
        kit::ResetForTests();
        SRequest r(eFormatJPEG);
        r.parms.nVariant = 70, r.parms.bSaveExif = 1;
        r.attributes.nWidth = c.w, r.attributes.nHeight = c.h;
        int code = 0;
        encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, true, c.flag, &code);
        // Stops at once if the code is not the Exif one, since the controls below are read under
        // format 71.
        ASSERT_EQ(code, 71);
        EXPECT_EQ(kit::ControlInt(71, "SAVE_THUMBNAIL", -1), c.saveThumbnail) << c.w << "x" << c.h;
        EXPECT_EQ(kit::ControlInt(71, "THUMBNAIL_WIDTH", -1), c.tw) << c.w << "x" << c.h;
        EXPECT_EQ(kit::ControlInt(71, "THUMBNAIL_HEIGHT", -1), c.th) << c.w << "x" << c.h;
        EXPECT_EQ(kit::ControlInt(71, "THUMBNAIL_COMPRESSED", -1), 1);
        EXPECT_EQ(kit::ControlInt(71, "SAVE_JFIF_SEGMENT", -1), c.flag);
    }
}

TEST_F(ImageGearEncoder, TiffPhotometricStripsAndPredictor) {
    // Strips hold 8 rows: 100 rows make 13 strips and 9 rows make 2. The image 3000 pixels wide
    // and the one with compression 3 are kept in a single strip instead. Compression 5 is the one
    // row that turns the predictor on. Photometric numbers are those of the TIFF standard: 0 and 1
    // for bilevel and grey, 2 for RGB, 3 for a palette and 5 for separated inks.
    struct Case {
        int bits, width, height, compression, colourModel;
        bool grey;
        int photometric, strips, predictor;
    } cases[] = {
        {24, 1000, 100, 1, 1, false, 2, 13, 0}, {24, 3000, 100, 1, 1, false, 2, 1, 0},
        {24, 100, 100, 3, 1, false, 2, 1, 0},   {24, 100, 100, 5, 1, false, 2, 13, 1},
        {1, 100, 9, 1, 1, false, 0, 2, 0},      {8, 100, 8, 1, 1, true, 1, 1, 0},
        {8, 100, 8, 1, 1, false, 3, 1, 0},      {32, 100, 8, 1, 2, false, 5, 1, 0},
    };
    SEncoder encoder;
    for (const Case& c : cases) {
        SRequest r(eFormatTIFF, c.bits);
        r.attributes.nWidth = c.width, r.attributes.nHeight = c.height, r.attributes.bGreyscale = c.grey;
        r.parms.nCompression = c.compression, r.parms.nColorModel = c.colourModel;
        int code = 0;
        encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, false, 0, &code);
        // The photometric value is a numbered save option of the kit and not one of its filter
        // controls, so it is looked up in another place than the strips and the predictor.
        EXPECT_EQ(kit::GetState().saveOptions[2344], c.photometric) << c.bits;
        EXPECT_EQ(kit::ControlInt(40, "NUMBER_OF_STRIPS", -1), c.strips) << c.width << "x" << c.height;
        EXPECT_EQ(kit::ControlInt(40, "SAVE_DIFF_PREDICTOR", -1), c.predictor);
        EXPECT_EQ(kit::ControlInt(74, "SAVE_THUMBNAIL", -1), 0);
    }
}

TEST_F(ImageGearEncoder, TargaTextsAreCutToTheirFieldsAndGifVersionFollowsTheVariant) {
    SEncoder encoder;
    SRequest r(eFormatTGA);
    r.parms.byBitDepth = 16;
    // 50 characters for a field that holds 40 and a terminator; the check below expects exactly 40
    // to arrive.
    std::memset(r.creator.szArtist, 'a', 50);
    std::strcpy(r.creator.szTitle, "Title");
    r.creator.tCreated = 1;
    int code = 0;
    encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, false, 0, &code);
    EXPECT_EQ(TextControl(39, "AUTHOR_NAME", 41), std::string(40, 'a'));
    EXPECT_EQ(TextControl(39, "SOFTWARE_ID", 41), "Lumora Artdesk");
    EXPECT_EQ(TextControl(39, "IMAGE_ID", 256), "Title");
    EXPECT_EQ(TextControl(39, "AUTHOR_COMMENT", 324), "");
    EXPECT_EQ(kit::ControlInt(39, "CONV_TO_16", -1), 1);
    // The creation time above is one second into 1970, yet the stamp has a current year: it tells
    // when the file was saved and not when the image was made.
    EXPECT_GE(kit::ControlInt(39, "STAMP_YEAR", -1), 2024);

    for (int variant : {40, 41}) {
        SRequest g(eFormatGIF, 8);
        g.parms.nVariant = variant, g.parms.bInterlaced = 1;
        encoder->SetSaveOptions(&g.parms, &g.attributes, &g.creator, 0, false, false, 0, &code);
        // Variant 40 stands for GIF 87a and 41 for 89a. This choice also decides whether the save
        // may carry extension blocks, as the item test below shows.
        EXPECT_EQ(kit::ControlInt(14, "VERSION", -1), variant == 40 ? 87 : 89);
        EXPECT_EQ(kit::ControlInt(14, "INTERLACE", -1), 1);
    }
}

TEST_F(ImageGearEncoder, Jpeg2000RateWithoutAnImageFallsBackToTheImageSize) {
    // With no kit image to measure, the rate is worked out from dwImageSize: level 0 gives all
    // 99001 bytes, level 50 gives 1 + 49500 and level 99 gives 1. A size mode of 1 takes the
    // target of 5000 as it is. Variant 171 sets both the filter and the rate to 0, whatever the
    // level.
    struct Case {
        int variant, sizeMode, level;
        uint32_t target;
        int filter, rate;
    } cases[] = {
        {171, 0, 50, 0, 0, 0}, {0, 1, 0, 5000, -1, 5000}, {0, 0, 50, 0, -1, 1 + 49500}, {0, 0, 0, 0, -1, 99001},
        {0, 0, 99, 0, -1, 1},
    };
    SEncoder encoder;
    for (const Case& c : cases) {
        SRequest r(eFormatJPEG2000);
        r.parms.nVariant = c.variant, r.parms.nSizeMode = c.sizeMode, r.parms.nTargetSize = c.target;
        r.parms.nCompressionLevel = static_cast<int16_t>(c.level);
        r.attributes.dwImageSize = 99001;
        int code = 0;
        encoder->SetSaveOptions(&r.parms, &r.attributes, &r.creator, 0, false, false, 0, &code);
        // The default 7 occurs in no row, so a control that was never set cannot pass for one
        // holding the expected value.
        EXPECT_EQ(kit::ControlInt(100, "WAVELET_FILTER", 7), c.filter);
        EXPECT_EQ(kit::ControlInt(100, "RATE_BYTES", 7), c.rate) << c.variant << "/" << c.level;
        EXPECT_EQ(kit::ControlInt(100, "FILE_FORMAT", 7), 1);
    }
}

// ---- Extension items and kit callbacks ---------------------------------------------

TEST_F(ImageGearEncoder, ExtensionItemsByFormat) {
    // The ids are listed in the order in which the kit receives them. GIF and JPEG lists open and
    // close with the format's own number, and a JPEG without texts still gets that pair. A GIF of
    // variant 40 gets nothing even with a text and an index. Index 300 does not fit a byte, so
    // that row has the comment but no transparency block.
    struct Case {
        EQuorFileFormats format;
        int variant, transparent;
        const char* description;
        const char* copyright;
        std::vector<int> ids;
    } cases[] = {
        {eFormatGIF, 40, 3, "text", "", {}},
        {eFormatGIF, 41, -1, "", "", {}},
        {eFormatGIF, 41, 255, "", "", {14, 249, 3985, 3986, 3987, 3988, 3985, 3989, 3990, 249, 14}},
        {eFormatGIF, 41, 300, "note", "", {14, 254, 14}},
        {eFormatJPEG, 70, -1, "", "", {21, 21}},
        {eFormatJPEG, 70, -1, "note", "", {21, 65534, 60254, 65534, 65534, 21}},
        {eFormatTIFF, 0, -1, "", "", {}},
        {eFormatTIFF, 0, -1, "about", "(c)", {33432, 270}},
        {eFormatPNG, 0, -1, "about", "(c)", {}},
    };
    SEncoder encoder;
    for (const Case& c : cases) {
        // A new record for each row: the encoder hangs the item list on it, and the callbacks get
        // the record as their context, just as the kit would pass it during a save.
        SImageGearSaveRecord record;
        record.info.oEncodeParms.nFormat = c.format, record.info.oEncodeParms.nVariant = c.variant;
        record.info.oExtendedInfo.nTransparentIndex = c.transparent;
        std::strcpy(record.info.oCreatorData.szDescription, c.description);
        std::strcpy(record.info.oCreatorData.szCopyright, c.copyright);
        ASSERT_FALSE(encoder->BuildExtensionItems(&record).IsError());
        std::vector<int> ids;
        const char* name;
        int id, kind, type, count, flag;
        BYTE* data;
        void* tagData;
        if (c.format == eFormatTIFF) {
            // A pull loop: each call hands over the next tag, and 0 ends it. TIFF texts come
            // through this callback, the items of the other formats through the one below.
            while (TiffExtraTagCallback(&record, &id, &type, &tagData, &count)) {
                ids.push_back(id);
                EXPECT_EQ(type, 2);
                // The count covers the terminator, so "about" has to be announced as 6.
                EXPECT_EQ(std::string(static_cast<const char*>(tagData)).size() + 1, size_t(count));
            }
        } else {
            const int format = c.format == eFormatGIF ? 14 : 21;
            while (ExtensionItemNextCallback(&record, format, &name, &id, &kind, &data, &type, &count, &flag)) {
                ids.push_back(id);
                // Items of kind 2 carry a value and have flag 0; the other kinds frame them and
                // have flag 1.
                EXPECT_EQ(flag, kind == 2 ? 0 : 1);
                if (id == 3990) {
                    // The transparent index travels as a single byte, which is why 255 is the
                    // largest index that can be written.
                    EXPECT_EQ(*data, 255);
                }
                if (kind == 2 && type == 28) {
                    EXPECT_STREQ(reinterpret_cast<char*>(data), c.description);
                }
            }
        }
        EXPECT_EQ(ids, c.ids) << c.format << " variant " << c.variant;
        encoder->FreeExtensionItems(&record);
        // The list pointer is cleared with the free, so the record no longer names items that are
        // gone.
        EXPECT_EQ(record.pExtItems, nullptr);
    }
}

// Each refusal answers 0, the same value that ends a pull loop, so the kit simply takes no item.
TEST_F(ImageGearEncoder, ItemCallbacksRefuseOtherFormatsAndNullPointers) {
    SEncoder encoder;
    SImageGearSaveRecord record;
    record.info.oEncodeParms.nFormat = eFormatJPEG;
    ASSERT_FALSE(encoder->BuildExtensionItems(&record).IsError());
    const char* name;
    int id, kind, type, count, flag, tag;
    BYTE* data;
    void* tagData;
    // The record is a JPEG one with items waiting, so the 0 comes from the format number 40 that
    // does not belong to it.
    EXPECT_EQ(ExtensionItemNextCallback(&record, 40, &name, &id, &kind, &data, &type, &count, &flag), 0);
    EXPECT_EQ(ExtensionItemNextCallback(nullptr, 21, &name, &id, &kind, &data, &type, &count, &flag), 0);
    EXPECT_EQ(ExtensionItemNextCallback(&record, 21, &name, &id, &kind, nullptr, &type, &count, &flag), 0);
    EXPECT_EQ(TiffExtraTagCallback(&record, &tag, &type, &tagData, &count), 0);  // not a TIFF record
    encoder->FreeExtensionItems(&record);

    // The Targa descriptor keeps only its alpha bits.
    struct Case {
        // The descriptor is cut to its low four bits: 0x28 becomes 0x08 and is handed back as a
        // changed value. 0x08 is already in that form, so the answer is still 1 but no value is
        // handed over. Each of the other rows differs from the first in one argument, format, id,
        // kind or the ninth, and leaves the byte alone.
        int format, id, kind, a9;
        BYTE before, after;
        int answer;
        bool handed;
    } cases[] = {{39, 13, 2, 0, 0x28, 0x08, 1, true}, {39, 13, 2, 0, 0x08, 0x08, 1, false},
                 {39, 12, 2, 0, 0x28, 0x28, 0, false}, {40, 13, 2, 0, 0x28, 0x28, 0, false},
                 {39, 13, 1, 0, 0x28, 0x28, 0, false}, {39, 13, 2, 1, 0x28, 0x28, 0, false}};
    for (const Case& c : cases) {
        BYTE descriptor = c.before;
        BYTE* out = nullptr;
        int outType = 0, outCount = 0;
        // The byte is changed in place, so the test looks at the descriptor as well as at the
        // returned pointer.
        EXPECT_EQ(TgaDescriptorValueCallback(&record, c.format, 0, c.id, c.kind, &descriptor, 22, 1, c.a9, &out,
                                             &outType, &outCount),
                  c.answer);
        EXPECT_EQ(descriptor, c.after);
        EXPECT_EQ(out != nullptr, c.handed);
    }
}

TEST_F(ImageGearEncoder, SaveFieldValues) {
    SImageGearSaveRecord record;
    record.info.oEncodeParms.nVariant = 81;
    // 72.5 goes out as a fraction over 10000: the numerator is 725000, the bytes 08 10 0B 00 with
    // the lowest first, and the denominator 10000, the bytes 10 27. Unit 2, per centimetre,
    // becomes 3, which is the TIFF number for it.
    record.info.oAttributes.dResolution = 72.5;
    record.info.oAttributes.nResolutionUnit = 2;
    std::strcpy(record.info.oCreatorData.szArtist, "Ann");
    std::strcpy(record.info.oCreatorData.szDescription, "About");
    struct Case {
        unsigned id;
        int answer;
        // One more byte than the value is listed where the end of a write matters: a 0xEE after it
        // shows that the callback wrote no further. An empty text or a missing time still answers
        // 1, with the buffer untouched.
        std::vector<uint8_t> bytes;  // the buffer's first bytes afterwards (0xEE untouched)
    } cases[] = {
        {400, 1, {10, 0xEE}},
        {401, 1, {2, 0xEE}},
        {402, 1, {1, 0xEE}},
        {10282, 1, {0x08, 0x10, 0x0B, 0x00}},  // 725000
        {11283, 1, {0x10, 0x27, 0, 0}},
        {10296, 1, {3, 0, 0, 0}},
        {10315, 1, {'A', 'n', 'n', 0}},
        {10269, 1, {0xEE, 0xEE}},  // an empty title writes nothing
        {10306, 1, {0xEE, 0xEE}},  // no creation time
        {10305, 1, {'L', 'u', 'm', 'o', 'r', 'a', ' ', 'A', 'r', 't', 'd', 'e', 's', 'k', ' ', '1', '0', '.', '0', '2', 0}},
        {207, 1, {'A', 'b', 'o', 'u', 't', 0, 0}},
        {12345, 0, {0xEE}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(32, 0xEE);
        unsigned type = 0;
        // An id the callback does not know answers 0, as 12345 does, and must leave the buffer as
        // it was.
        EXPECT_EQ(SaveFieldValueCallback(&record, c.id, &type, buffer.data(), 32), c.answer) << c.id;
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes) << c.id;
    }
    // A text that fills the buffer has no terminator, as strncpy leaves it.
    BYTE small[3] = {0xEE, 0xEE, 0xEE};
    unsigned type = 0;
    // The callback is told of 2 bytes while the array has 3, so the third shows whether the limit
    // is kept: "About" gives A and b, then the untouched 0xEE.
    EXPECT_EQ(SaveFieldValueCallback(&record, 10270, &type, small, 2), 1);
    EXPECT_EQ(small[0], 'A');
    EXPECT_EQ(small[1], 'b');
    EXPECT_EQ(small[2], 0xEE);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(SaveFieldValueCallback(nullptr, 10270, &type, small, 2), 0);

    // The creation time in the TIFF form.
    record.info.oCreatorData.tCreated = 86400 * 365;
    char stamp[32] = {};
    EXPECT_EQ(SaveFieldValueCallback(&record, 10306, &type, reinterpret_cast<BYTE*>(stamp), sizeof(stamp)), 1);
    EXPECT_EQ(std::strlen(stamp), 19u);
    EXPECT_EQ(stamp[4], ':');
    EXPECT_EQ(stamp[10], ' ');
}

TEST_F(ImageGearEncoder, ResolutionAndKitErrors) {
    SEncoder encoder;
    HIGEAR image = 0;
    ASSERT_EQ(KitImageCreate(4, 3, 24, 0, 0, &image), 0);
    // Resolutions below 1 go out in the kit's finer units, which the kit itself refuses here: read from the log.
    struct Case {
        // From 1 up the value goes out over 10000 and is cut, not rounded: 28.34645... gives
        // 283464. Below 1 a coarser unit of length keeps the numbers whole: 0.5 per inch is 5 per
        // ten inches, unit 5, and 0.25 per centimetre is 25 per metre, unit 2. Without a unit the
        // fraction is dropped, so 300.7 becomes 300.
        double d;
        uint32_t unit;
        const char* args;
    } cases[] = {{72, 1, ",720000,10000,720000,10000,3"},
                 {0.5, 1, ",5,1,5,1,5"},
                 {28.346456692913385, 2, ",283464,10000,283464,10000,4"},
                 {0.25, 2, ",25,1,25,1,2"},
                 {300.7, 0, ",300,1,300,1,1"}};
    kit::InstallFake(kit::FakeScript());
    for (const Case& c : cases) {
        // Emptied for each row, so the call found in the log is the one this row made.
        kit::ClearFakeLog();
        SResolution res{c.d, c.unit, 0};
        encoder->SetKitResolution(image, &res);
        // The first argument is the image handle, whose number the test cannot know, so the
        // comparison starts at the comma after it.
        std::string args;
        for (const kit::FakeCall& call : kit::FakeLog())
            if (call.function == "KitImageResolutionSet") args = call.args.substr(call.args.find(','));
        EXPECT_EQ(args, c.args) << c.d;
    }
    // From here the calls have to take effect in the kit, since the resolution is read back from
    // the image and no longer from the log.
    kit::RemoveFake();
    SResolution inch{72, 1, 0};
    ASSERT_FALSE(encoder->SetKitResolution(image, &inch).IsError());
    int xn = 0, xd = 0, yn = 0, yd = 0, unit = 0;
    KitImageResolutionGet(image, &xn, &xd, &yn, &yd, &unit);
    EXPECT_EQ(xn, 720000);
    EXPECT_EQ(yd, 10000);
    EXPECT_EQ(unit, kit::kResInch);
    SResolution res{72, 1, 0};
    // Image handle 0 is refused with an error code of the library before any resolution could be
    // set.
    EXPECT_EQ(encoder->SetKitResolution(0, &res).GetCode(), eErrInvalidParameter);
    KitImageDelete(image);

    EXPECT_FALSE(encoder->CheckKitError(0).IsError());
    // The encoder has an error table of its own. Codes -2010 and -2060 both end as 103, and -2110
    // gives 203.
    struct Mapped {
        int kitCode, code;
    } mapped[] = {{-2113, 100}, {-1000, 102}, {-2010, 103}, {-2060, 103}, {-3450, 210}, {-3443, 211},
                  {-3442, 204}, {-3441, 217}, {-3440, 201}, {-2110, 203}};
    for (const Mapped& m : mapped) {
        // Each code has to be the first record in the list, as an earlier one left there could
        // decide the answer.
        KitErrorListClear();
        KitErrorRecordAdd("test", 1, m.kitCode, 0, 0);
        EXPECT_EQ(encoder->CheckKitError(1).GetCode(), m.code) << m.kitCode;
    }
    // The error list belongs to the whole process, so the last record is not left for whatever
    // runs next.
    KitErrorListClear();
}

TEST_F(ImageGearEncoder, KitImagesFromDibsAndIterators) {
    SEncoder encoder;
    QmmHandle dib;
    // 32 bits stand for four inks here, not for colour with alpha.
    ASSERT_FALSE(NewDib(&dib, 5, 4, 32, false, nullptr, nullptr, 0).IsError());
    HIGEAR image = 0;
    ASSERT_FALSE(encoder->CreateKitImageFromDib(&dib, &image, false).IsError());
    {
        // The encoder writes the CMYK mark into the caller's own DIB header, so the DIB is changed
        // by the call. The lock lasts for this block only.
        CLockedBlock lock(dib.Get());
        EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(lock.Data())->biCompression, kit::kDibCmyk);
    }
    int space = 0;
    IG_image_colorspace_get(image, &space);
    // Only the low byte names the colour space; the rest of the value is masked off before
    // comparing.
    EXPECT_EQ(space & 0xFF, kit::kColorCmyk);
    KitImageDelete(image);

    // An indexed 8-bit DIB asked for as grey becomes grey in the kit.
    QmmHandle indexed = MakeDib(8);
    // The DIB holds palette indices, and the true passed last is what asks for grey.
    ASSERT_FALSE(encoder->CreateKitImageFromDib(&indexed, &image, true).IsError());
    int grey = 0;
    KitImageIsGrey(image, &grey);
    EXPECT_TRUE(grey);
    KitImageDelete(image);

    CDibIterator it;
    ASSERT_FALSE(it.CreateFromDibHandle(MakeDib(24), CDibIterator::kWholeImage, 0, 0, ePixelNone).IsError());
    // The rows are copied through the iterator. Reading back one row and one pixel is enough to
    // show that neither the row order nor the blue-first sample order changed on the way.
    ASSERT_FALSE(encoder->CreateKitImageFromIterator(&it, &image).IsError());
    int w = 0, h = 0, bits = 0;
    KitImageDimensions(image, &w, &h, &bits);
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_EQ(bits, 24);
    // Exactly 201 bytes, the pixels of a row without DIB padding.
    BYTE row[kW * 3];
    KitImageRowGet(image, 0, 7, sizeof(row), row, 0);
    // Pixel 9 of row 7 starts at byte 27, blue first and red two bytes later.
    EXPECT_EQ(row[3 * 9], Blue(9, 7));
    EXPECT_EQ(row[3 * 9 + 2], Red(9, 7));
    KitImageDelete(image);
    it.Detach(nullptr, nullptr);

    QmmHandle none;
    // An empty handle and an iterator over nothing are both refused, and the image handle must
    // read 0 afterwards, so a caller cannot go on with the one from before.
    EXPECT_EQ(encoder->CreateKitImageFromDib(&none, &image, false).GetCode(), eErrInvalidParameter);
    CDibIterator empty;
    EXPECT_EQ(encoder->CreateKitImageFromIterator(&empty, &image).GetCode(), eErrInvalidParameter);
    EXPECT_EQ(image, 0u);
}

TEST_F(ImageGearEncoder, BilevelTransparencySetsTheBitsOfOpaquePixels) {
    SEncoder encoder;
    QmmHandle mask = MakeMask(), out;
    ASSERT_FALSE(encoder->MakeBilevelTransparency(&mask, &out).IsError());
    CDibIterator bits;
    ASSERT_FALSE(bits.CreateFromDibHandle(out, CDibIterator::kWholeImage, 0, 0, ePixelNone).IsError());
    EXPECT_EQ(bits.GetBitsPerPixel(), 1);
    int set = 0, wrong = 0;
    for (int y = 0; y < kH; ++y) {
        BYTE* row = nullptr;
        ASSERT_FALSE(bits.GetRowConst(&row, y).IsError());
        for (int x = 0; x < kW; ++x) {
            // One-bit rows have their leftmost pixel in the highest bit: x = 9 is in byte 1,
            // shifted down by 6.
            const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            set += bit;
            // Counts mismatches and checks once after the loop, so a fault gives one message and
            // not up to 3015. The set bit has to mean opaque, with 128 included.
            wrong += bit != (Mask(x, y) >= 128);
        }
        bits.ReleaseRow(y);
    }
    bits.Detach(nullptr, nullptr);
    // Proves that the mask produced opaque pixels at all, which a loop over a blank result would
    // not make plain.
    EXPECT_GT(set, 0);
    EXPECT_EQ(wrong, 0);
    QmmHandle colour = MakeDib(24);
    // A transparency must be an 8-bit grey image; a colour DIB is refused.
    EXPECT_EQ(encoder->MakeBilevelTransparency(&colour, &out).GetCode(), eErrInvalidParameter);
}

// ---- Saves that independent tools read ---------------------------------------------

class ImageGearEncoderFiles : public CBridgeTest {
protected:
    // Each call uses a new encoder, so no state of one save can help or harm the next. No IPTC
    // list and no Exif tree are passed; the tests that need them call SaveImage themselves.
    CErrorAutoThrow Save(SRequest& r, const std::string& path, QmmHandle dib, std::vector<QmmHandle>* transparency = nullptr,
                         CStatusControl* status = nullptr) {
        SEncoder encoder;
        return encoder->SaveImage(path.c_str(), &dib, transparency, &r.parms, &r.attributes, &r.extended, &r.creator,
                                  nullptr, nullptr, status);
    }
    // A save into memory; the bytes, empty after a failure.
    std::vector<uint8_t> SaveToMemory(SRequest& r, QmmHandle dib, QmmHandle* tree = nullptr) {
        // Returns a copy of the bytes, taken while the block is locked, so the result stays valid
        // after the handle is gone. Callers have to check that it is not empty, as a failure gives
        // no other sign.
        QmmHandle block;
        uint32_t size = 0;
        SEncoder encoder;
        const CErrorAutoThrow result = encoder->SaveImageToMemory(&block, &size, &dib, nullptr, &r.parms, &r.attributes,
                                                                  &r.extended, &r.creator, tree, nullptr);
        if (result.IsError()) return {};
        // The block must be exactly as large as the size reported, with no slack at its end.
        EXPECT_EQ(_QMM_GlobalSize(block.Get()), size);
        CLockedBlock lock(block.Get());
        return std::vector<uint8_t>(lock.Data(), lock.Data() + size);
    }
    // The fixture is made anew for each test, so Listing sees the files of that test alone.
    CTempDir dir;
};

TEST_F(ImageGearEncoderFiles, LosslessFormatsOpenInPillowWithTheSourcePixels) {
    // The expected samples come from the same pixel functions as the DIBs, written without the
    // encoder's help.
    const std::string rgb = WriteRaw(dir, "RGB"), grey = WriteRaw(dir, "L");
    // The expected text reads mode, size, largest difference and compression name. The difference
    // must be 0 throughout, as none of these formats loses anything. Where nothing was asked for
    // or found, the text ends with the space that print puts before an empty field.
    struct Case {
        EQuorFileFormats format;
        int variant, compression, bits;
        const char* name;
        const char* mode;
        std::string expected;
    } cases[] = {
        {eFormatTIFF, 0, 1, 24, "none.tif", "RGB", "RGB 67x45 0 raw"},
        {eFormatTIFF, 0, 3, 24, "packbits.tif", "RGB", "RGB 67x45 0 packbits"},
        {eFormatTIFF, 0, 8, 24, "deflate.tif", "RGB", "RGB 67x45 0 tiff_adobe_deflate"},
        {eFormatTIFF, 0, 5, 24, "lzw.tif", "RGB", "RGB 67x45 0 tiff_lzw"},
        // Grey is written as grey (MinIsBlack), not as a palette of grey levels.
        {eFormatTIFF, 0, 1, 8, "grey.tif", "L", "L 67x45 0 raw"},
        {eFormatPPM, 90, 1, 24, "rgb.ppm", "RGB", "RGB 67x45 0 "},
        {eFormatPGM, 91, 1, 8, "grey.pgm", "L", "L 67x45 0 "},
        {eFormatTGA, 0, 1, 24, "rgb.tga", "RGB", "RGB 67x45 0 "},
        {eFormatTGA, 0, 2, 24, "rle.tga", "RGB", "RGB 67x45 0 tga_rle"},
        {eFormatRAS, 0, 1, 24, "rgb.ras", "RGB", "RGB 67x45 0 "},
        {eFormatGIF, 41, 1, 8, "grey.gif", "L", "L 67x45 0 "},
    };
    for (const Case& c : cases) {
        SRequest r(c.format, c.bits);
        r.parms.nVariant = c.variant, r.parms.nCompression = c.compression;
        // The attributes and the DIB both have to say grey, or the 8-bit image would be treated as
        // a palette.
        r.attributes.bGreyscale = c.bits == 8;
        const std::string path = dir.File(c.name);
        ASSERT_FALSE(Save(r, path, MakeDib(c.bits, c.bits == 8)).IsError()) << c.name;
        // Pillow has no compression entry for an uncompressed Targa, so an empty text is the
        // default there; without it the word None would be printed.
        const std::string extra = c.format == eFormatTIFF ? "im.info.get('compression')"
                                  : c.format == eFormatTGA ? "im.info.get('compression', '')"
                                                           : "''";
        EXPECT_EQ(PillowCompare(path, std::string(c.mode) == "L" ? grey : rgb, c.mode, extra), c.expected + "\n")
            << c.name;
    }
}

TEST_F(ImageGearEncoderFiles, JpegQualityProgressiveAndSubsamplingAsAsked) {
    const std::string rgb = WriteRaw(dir, "RGB");
    // The info text is Pillow's progressive flag followed by the sampling factors of the first
    // component, so (2, 2) means that colour is halved both ways. The error limits grow as quality
    // falls and colour is thinned out: 12 at quality 95 and 40 at quality 50 with 4:2:0.
    struct Case {
        int variant, level, subsampling;
        int maxError;
        const char* info;
    } cases[] = {
        {70, 5, 0, 12, "False (1, 1)"},   // quality 95, no subsampling
        {70, 50, 3, 40, "False (2, 2)"},  // quality 50, 4:2:0
        {70, 30, 2, 30, "False (1, 2)"},  // 4:4:0
        {71, 10, 0, 14, "True (1, 1)"},   // progressive
        {72, 80, 1, 14, "False (2, 1)"},  // the best quality whatever the level
    };
    for (const Case& c : cases) {
        SRequest r(eFormatJPEG);
        r.parms.nVariant = c.variant, r.parms.nCompressionLevel = static_cast<int16_t>(c.level);
        r.parms.wChromaSubsampling = static_cast<uint16_t>(c.subsampling);
        const std::string path = dir.File("q" + std::to_string(c.level) + ".jpg");
        ASSERT_FALSE(Save(r, path, MakeDib(24)).IsError());
        const std::string out = PillowCompare(
            path, rgb, "RGB",
            "bool(im.info.get('progressive', 0)), im.layer[0][1:3] if hasattr(im, 'layer') else ''");
        int mode = 0, maxdiff = 999;
        char info[64] = {};
        // The literal part of the pattern also checks mode and size. Both values must be found,
        // otherwise the limits below would be compared with the starting value 999.
        ASSERT_EQ(std::sscanf(out.c_str(), "RGB 67x45 %d %63[^\n]", &maxdiff, info), 2) << out;
        (void)mode;
        EXPECT_LE(maxdiff, c.maxError) << out;
        EXPECT_EQ(std::string(info), c.info) << out;
    }
    // Quality as ImageMagick estimates it.
    SRequest r(eFormatJPEG);
    // Level 25 asks for 100 - 25 = 75, the number ImageMagick has to read from the file's tables.
    r.parms.nVariant = 70, r.parms.nCompressionLevel = 25;
    ASSERT_FALSE(Save(r, dir.File("q75.jpg"), MakeDib(24)).IsError());
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%Q' " + dir.File("q75.jpg")), "75");
}

TEST_F(ImageGearEncoderFiles, CmykTiffAndJpegAreWrittenAsCmyk) {
    for (const char* name : {"cmyk.tif", "cmyk.jpg"}) {
        // The format is taken from the end of the name, so one loop covers both.
        SRequest r(std::string(name).ends_with("tif") ? eFormatTIFF : eFormatJPEG);
        // Colour model 2 asks for CMYK although the source DIB is plain 24-bit RGB, so the
        // conversion takes place inside the save.
        r.parms.nColorModel = 2;
        r.parms.nVariant = 70;
        const std::string path = dir.File(name);
        ASSERT_FALSE(Save(r, path, MakeDib(24)).IsError()) << name;
        EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%[colorspace] %wx%h' " + path), "CMYK 67x45")
            << name;
    }
    // A CMYK save into memory is CMYK as well.
    SRequest r(eFormatTIFF);
    r.parms.nColorModel = 2;
    const std::vector<uint8_t> bytes = SaveToMemory(r, MakeDib(24));
    ASSERT_FALSE(bytes.empty());
    kff_test::WriteBytes(dir.File("mem.tif"), bytes);
    // "separated" is the word tiffinfo uses for the ink photometric.
    EXPECT_NE(kff_test::RunToolCapture("/usr/bin/tiffinfo " + dir.File("mem.tif")).find("separated"),
              std::string::npos);
}

TEST_F(ImageGearEncoderFiles, TransparencyBecomesTheAlphaChannel) {
    const std::string rgb = WriteRaw(dir, "RGB"), alpha = WriteRaw(dir, "A");
    SRequest r(eFormatTIFF);
    std::vector<QmmHandle> masks{QmmHandle(), MakeMask()};  // an empty entry first
    ASSERT_FALSE(Save(r, dir.File("rgba.tif"), MakeDib(24), &masks).IsError());
    // Four channels with no difference in either part: the empty first entry was passed over and
    // the mask behind it became the alpha.
    EXPECT_EQ(PillowAlphaCompare(dir.File("rgba.tif"), rgb, alpha), "(45, 67, 4) 0 0\n");

    // A 16-bit Targa keeps a transparency of clear or opaque only.
    SRequest t(eFormatTGA);
    t.parms.byBitDepth = 16;
    std::vector<QmmHandle> one{MakeMask()};
    ASSERT_FALSE(Save(t, dir.File("mask.tga"), MakeDib(24), &one).IsError());
    EXPECT_EQ(BilevelAlphaDifference(dir.File("mask.tga"), alpha), "0\n");

    // Every transparency is a channel of its own, after the colours, of an RGB
    // or a CMYK image; tifffile reads them all.
    const std::string inverse = dir.File("inverse.raw");
    {
        // The second mask is the inverse of the first. As 255 - m never equals m, the two differ
        // at every pixel, and channels written in the wrong order cannot go unnoticed.
        std::vector<uint8_t> bytes = kff_test::ReadBytes(alpha);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(255 - b);
        kff_test::WriteBytes(inverse, bytes);
    }
    QmmHandle second = MakeMask();
    {
        CDibIterator it;
        ASSERT_FALSE(it.CreateFromDibHandle(second, CDibIterator::kWholeImage, 0, 0, ePixelNone).IsError());
        for (int y = 0; y < kH; ++y) {
            BYTE* row = nullptr;
            ASSERT_FALSE(it.GetRow(&row, y).IsError());
            // Inverts the DIB in place, the counterpart of the raw file made above.
            for (int x = 0; x < kW; ++x) row[x] = static_cast<BYTE>(255 - row[x]);
            it.ReleaseRow(y);
        }
        it.Detach(nullptr, nullptr);
    }
    // Model 0 keeps RGB and gives 3 + 2 = 5 channels; model 2 gives 4 + 2 = 6. The masks are
    // therefore expected at the index just after the colours, 3 or 4, and the one after that.
    for (const int model : {0, 2}) {
        SRequest two(eFormatTIFF);
        two.parms.nColorModel = model;
        std::vector<QmmHandle> both{MakeMask(), second};
        const std::string path = dir.File(model == 2 ? "cmyka.tif" : "rgbaa.tif");
        ASSERT_EQ(Save(two, path, MakeDib(24), &both).GetCode(), eErrNone) << model;
        const int colours = model == 2 ? 4 : 3;
        EXPECT_EQ(kff_test::RunToolCapture(
                      std::string(kff_test::kPython) +
                      " -c \"import sys, numpy as np, tifffile; a = tifffile.imread(sys.argv[1]).astype(int); "
                      "m = np.fromfile(sys.argv[2], np.uint8).reshape(45, 67); "
                      "n = np.fromfile(sys.argv[3], np.uint8).reshape(45, 67); c = " +
                      std::to_string(colours) +
                      "; print(a.shape, int(np.abs(a[..., c] - m).max()), int(np.abs(a[..., c + 1] - n).max()))\" " +
                      path + " " + alpha + " " + inverse),
                  "(45, 67, " + std::to_string(colours + 2) + ") 0 0\n")
            << model;
    }
    if (kff_test::RunToolCapture("/usr/bin/tiffinfo " + dir.File("cmyka.tif")).find("separated") == std::string::npos)
        ADD_FAILURE() << "the CMYK file is not CMYK";

    // An indexed image has no room for a channel: refused, not written without it.
    std::vector<QmmHandle> masked{MakeMask()};
    // The request is the one that saved the masked colour image above, so what gets refused is the
    // 8-bit DIB. The next check makes sure that no file was left.
    EXPECT_EQ(Save(r, dir.File("indexed.tif"), MakeDib(8), &masked).GetCode(), eErrNotSupported);
    EXPECT_FALSE(std::filesystem::exists(dir.File("indexed.tif")));
}

TEST_F(ImageGearEncoderFiles, TextsReachTheFileThroughItemsAndFields) {
    // The resolution is not set here; the 72 read back is the request's default, written as 720000
    // over 10000.
    SRequest tiff(eFormatTIFF);
    std::strcpy(tiff.creator.szCopyright, "(c) Ann");
    std::strcpy(tiff.creator.szDescription, "A test image");
    std::strcpy(tiff.creator.szArtist, "Ann");
    ASSERT_FALSE(Save(tiff, dir.File("texts.tif"), MakeDib(24)).IsError());
    // The record the field callbacks were given is gone with the save: so are the callbacks.
    EXPECT_EQ(kit::GetState().callbacks.saveFieldValue, nullptr);
    // The kit keeps these pointers for the whole process. One left behind would be called during a
    // later save with a record that no longer exists.
    EXPECT_EQ(kit::GetState().callbacks.saveFieldEnum, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.progress, nullptr);
    EXPECT_EQ(kit::GetState().callbacks.metaNext, nullptr);
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s3 -Copyright -ImageDescription -XResolution " +
                                       dir.File("texts.tif")),
              "(c) Ann\nA test image\n72\n");

    SRequest jpeg(eFormatJPEG);
    jpeg.parms.nVariant = 70;
    std::strcpy(jpeg.creator.szDescription, "JPEG comment");
    ASSERT_FALSE(Save(jpeg, dir.File("comment.jpg"), MakeDib(24)).IsError());
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s3 -Comment " + dir.File("comment.jpg")), "JPEG comment\n");

    SRequest gif(eFormatGIF, 8);
    // Variant 41 is needed here, since variant 40 writes no extension blocks at all.
    gif.parms.nVariant = 41;
    gif.extended.nTransparentIndex = 7;
    std::strcpy(gif.creator.szDescription, "GIF comment");
    // The title is set as well but has no place in a GIF; the comment read back is the description
    // alone.
    std::strcpy(gif.creator.szTitle, "Title");
    gif.attributes.bGreyscale = 1;
    ASSERT_FALSE(Save(gif, dir.File("t.gif"), MakeDib(8, true)).IsError());
    EXPECT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                       "print(im.info.get('transparency'), im.info.get('comment'))\" " +
                                       dir.File("t.gif")),
              "7 b'GIF comment'\n");
}

TEST_F(ImageGearEncoderFiles, MemorySaveIsExactlyWhatTheKitWrote) {
    SRequest r(eFormatJPEG);
    r.parms.nVariant = 70;
    std::strcpy(r.creator.szDescription, "twice");
    // The file and the memory block are compared byte for byte, which also shows that nothing in
    // this JPEG depends on the time or the place of the save.
    const std::vector<uint8_t> bytes = SaveToMemory(r, MakeDib(24));
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(Save(r, dir.File("file.jpg"), MakeDib(24)).IsError());
    // The comment went into the memory save too: the items were handed out again after the size query.
    EXPECT_EQ(bytes, kff_test::ReadBytes(dir.File("file.jpg")));
    QmmHandle dib = MakeDib(24);
    uint32_t size = 0;
    SEncoder encoder;

    SRequest none(eFormatWMF);
    // An unknown format fails before anything is written. The outputs must then read as an empty
    // handle and size 0, so a caller never sees a length without a block.
    none.parms.nFormat = static_cast<EQuorFileFormats>(1);
    QmmHandle out;
    EXPECT_EQ(encoder->SaveImageToMemory(&out, &size, &dib, nullptr, &none.parms, &none.attributes, &none.extended,
                                         &none.creator, nullptr, nullptr)
                  .GetCode(),
              eErrNotSupported);
    EXPECT_EQ(out.Get(), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST_F(ImageGearEncoderFiles, ExifJpegCarriesTheTreeValueForValue) {
    QmmHandle tree = MakeExifTree();
    SRequest r(eFormatJPEG);
    // Both the flag and a tree are needed for the Exif form. Level 10 keeps the quality at 90.
    r.parms.nVariant = 70, r.parms.bSaveExif = 1, r.parms.nCompressionLevel = 10;
    std::strcpy(r.creator.szDescription, "Exif comment");
    QmmHandle dib = MakeDib(24);
    SEncoder encoder;
    ASSERT_FALSE(encoder->SaveImage(dir.File("exif.jpg").c_str(), &dib, nullptr, &r.parms, &r.attributes, &r.extended,
                                    &r.creator, nullptr, &tree, nullptr)
                     .IsError());
    // With -n exiftool prints bare numbers, so the orientation reads 6 and the latitude 51.5
    // instead of words and degrees.
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -n -s -s -Make -Model -Artist -Copyright -Orientation "
                                       "-FNumber -ExposureTime -FocalLength -ExifVersion -DateTimeOriginal "
                                       "-GPSVersionID -GPSLatitude -GPSLatitudeRef -Comment " +
                                       dir.File("exif.jpg")),
              "Make: Maker\nModel: Model 7\nArtist: Ann\nCopyright: (c) Ann\nOrientation: 6\nFNumber: 2.8\n"
              "ExposureTime: 0.008\nFocalLength: 50\nExifVersion: 0230\nDateTimeOriginal: 2020:01:02 03:04:05\n"
              "GPSVersionID: 2 2 0 0\nGPSLatitude: 51.5\nGPSLatitudeRef: N\nComment: Exif comment\n");
    // The write stamps the tree and the file with the time of the save.
    const std::string stamp = kff_test::RunToolCapture("/usr/bin/exiftool -s3 -IFD0:ModifyDate " + dir.File("exif.jpg"));
    // 19 characters of date and time and the newline. The time itself changes with each run, so
    // only the length can be checked.
    EXPECT_EQ(stamp.size(), 20u) << stamp;
    // Mode and size only: the first ten characters stop before the pixel difference, which a lossy
    // save does not keep at 0.
    EXPECT_EQ(PillowCompare(dir.File("exif.jpg"), WriteRaw(dir, "RGB"), "RGB").substr(0, 10), "RGB 67x45 ");

    // Into memory the items are handed out in both runs: the size query and the save.
    const std::vector<uint8_t> bytes = SaveToMemory(r, dib, &tree);
    ASSERT_FALSE(bytes.empty());
    kff_test::WriteBytes(dir.File("mem.jpg"), bytes);
    // Without -n the same reference N is printed as the word North.
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s3 -Make -GPSLatitudeRef " + dir.File("mem.jpg")),
              "Maker\nNorth\n");
    // The saves only borrow the tree: it has gone through two of them and is still the test's to
    // free.
    FreePrimary(tree);
}

TEST_F(ImageGearEncoderFiles, TheWorkingProfileGoesIntoTiffAndJpeg) {
    for (const char* name : {"icc.tif", "icc.jpg"}) {
        // The profile has to reach two formats that store it in different ways, so both are saved
        // from the same settings.
        SRequest r(std::string(name).ends_with("tif") ? eFormatTIFF : eFormatJPEG);
        r.parms.nVariant = 70;
        // Asks for a profile by the name "working". The class and colour space read back show that
        // a real display profile for RGB was written and not just the name.
        std::strcpy(r.parms.szProfileName, "working");
        ASSERT_FALSE(Save(r, dir.File(name), MakeDib(24)).IsError()) << name;
        const std::string out = kff_test::RunToolCapture("/usr/bin/exiftool -s3 -ProfileClass -ColorSpaceData " +
                                                         dir.File(name));
        EXPECT_EQ(out, "Display Device Profile\nRGB\n") << name;
    }
}

// The host's IPTC list as a file read leaves it: datasets 120, 117, 118 and 25, and a record version.
void FillIptcList(CMetadataItemList& list) {
    // Each item is the record number, the dataset number, the length and the bytes. Lengths leave
    // out the terminator: 12 for "Caption text".
    const DWORD record = 2;
    const BYTE version[2] = {0, 4};
    list.AddItem(&record, 0, 2, version);
    list.AddItem(&record, 120, 12, reinterpret_cast<const BYTE*>("Caption text"));
    list.AddItem(&record, 117, 4, reinterpret_cast<const BYTE*>("skip"));
    list.AddItem(&record, 118, 7, reinterpret_cast<const BYTE*>("Contact"));
    list.AddItem(&record, 25, 7, reinterpret_cast<const BYTE*>("Keyword"));
    // Marks the list as having unsaved changes, so a test can see whether a save clears the mark.
    list.m_bChanged = 1;
}

TEST_F(ImageGearEncoderFiles, IptcDatasetsOfTheListReachAJpegWithExif) {
    CMetadataItemList list;
    FillIptcList(list);
    SEncoder encoder;
    // Called directly first, so that the queue can be looked at before a save uses it.
    encoder->PrepareIptcWriteQueue(&list);
    // Datasets 117 and 118 are never queued.
    std::vector<uint32_t> queued;
    for (const SIptcWriteRecord& record : list.m_writeQueue) queued.push_back(record.nId);
    // Stops here if the queue is not as expected, because the next two checks reach for its third
    // entry. The order is that of the list, with the two skipped datasets left out.
    ASSERT_EQ(queued, (std::vector<uint32_t>{0, 120, 25}));
    EXPECT_STREQ(list.m_writeQueue[2].szName, "IPTC_DATA");
    // The length is given explicitly, as the queued bytes need not end with a terminator.
    EXPECT_EQ(std::string(static_cast<const char*>(list.m_writeQueue[2].pData), 7), "Keyword");

    QmmHandle tree = MakeExifTree();
    SRequest r(eFormatJPEG);
    r.parms.nVariant = 70, r.parms.bSaveExif = 1;
    QmmHandle dib = MakeDib(24);
    // Saved twice with the same list: each dataset is written once, and the list keeps its queue.
    for (int round = 0; round < 2; ++round) {
        // A new encoder in each round: what carries over between the rounds is the list and the
        // tree alone.
        SEncoder save;
        ASSERT_FALSE(save->SaveImage(dir.File("iptc.jpg").c_str(), &dib, nullptr, &r.parms, &r.attributes, &r.extended,
                                     &r.creator, &list, &tree, nullptr)
                         .IsError());
    }
    // Still 3 after one direct call and two saves, so the queue is not added to each time it is
    // prepared.
    EXPECT_EQ(list.m_writeQueue.size(), 3u);
    // A finished save clears the mark set when the list was filled.
    EXPECT_EQ(list.m_bChanged, 0);
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s -s -IPTC:all -Make " + dir.File("iptc.jpg")),
              "ApplicationRecordVersion: 2\nCaption-Abstract: Caption text\nKeywords: Keyword\nMake: Maker\n");
    FreePrimary(tree);
}

TEST_F(ImageGearEncoderFiles, AFailedSaveLeavesTheIptcListChanged) {
    CMetadataItemList list;
    FillIptcList(list);
    SRequest r(eFormatTIFF);
    QmmHandle dib = MakeDib(24);
    kit::FakeScript script;
    // Scripts one failure of the kit's save, the way a full disk would show up, after the encoder
    // has already taken the list in.
    script.saveErrors = {kit::kErrFileWrite};
    kit::InstallFake(script);
    SEncoder encoder;
    EXPECT_TRUE(encoder->SaveImage(dir.File("failed.tif").c_str(), &dib, nullptr, &r.parms, &r.attributes, &r.extended,
                                   &r.creator, &list, nullptr, nullptr)
                    .IsError());
    // The script has to go before the second save, which is meant to succeed with the same list
    // and the same encoder.
    kit::RemoveFake();
    // The mark stays, so a host that looks at it still knows that the edits have not reached a
    // file.
    EXPECT_EQ(list.m_bChanged, 1);
    // The same save without the failure makes the list saved.
    EXPECT_FALSE(encoder->SaveImage(dir.File("saved.tif").c_str(), &dib, nullptr, &r.parms, &r.attributes, &r.extended,
                                    &r.creator, &list, nullptr, nullptr)
                     .IsError());
    EXPECT_EQ(list.m_bChanged, 0);
}

// A save given an IPTC list registers the item callbacks for the save, also
// for a format that takes no items otherwise; without one, such a format gets none.
TEST_F(ImageGearEncoderFiles, AnIptcListAloneRegistersTheItemCallbacks) {
    for (const bool withList : {true, false}) {
        // Filled in both rounds but passed in only one. The empty queue expected in the other
        // shows that the encoder prepares nothing for a list it was not given.
        CMetadataItemList list;
        FillIptcList(list);
        SRequest r(eFormatTIFF);
        QmmHandle dib = MakeDib(24);
        // The empty script makes no call fail; it is there for the log, which holds the order of
        // the kit calls.
        kit::InstallFake(kit::FakeScript());
        SEncoder encoder;
        ASSERT_FALSE(encoder->SaveImage(dir.File("items.tif").c_str(), &dib, nullptr, &r.parms, &r.attributes,
                                        &r.extended, &r.creator, withList ? &list : nullptr, nullptr, nullptr)
                         .IsError())
            << withList;
        // Registering counts only if it comes before KitSaveFile, since a later call would be too
        // late for the kit to pull any item. Taking the callbacks away is logged with null
        // arguments and so is not mistaken for it.
        bool registered = false, saved = false;
        for (const kit::FakeCall& call : kit::FakeLog()) {
            if (call.function == "KitSaveFile") saved = true;
            if (call.function == "IG_fltr_metad_callback_set" && call.args == "ptr,ptr,ptr,null" && !saved)
                registered = true;
        }
        kit::RemoveFake();
        EXPECT_TRUE(saved) << withList;
        EXPECT_EQ(registered, withList) << withList;
        // None outlasts the save.
        EXPECT_EQ(kit::GetState().callbacks.metaNext, nullptr) << withList;
        EXPECT_EQ(list.m_writeQueue.size(), withList ? 3u : 0u) << withList;
    }
}

// ---- Failures leave the target as it was -------------------------------------------

// Runs `save` with its n-th allocation after the call to its argument failing,
// n = 1, 2 ... until it needs none more: every such save ends with 102, after
// which `check(n)` runs; the last save succeeds.
template <class Save, class Check>
void FailEachAllocation(Save&& save, Check&& check) {
    // The save gets a function that arms the failure, so it can build its source first and spend
    // no counted allocation on it. With n = 3, the first two allocations after arming succeed and
    // the third fails.
    bool completed = false;
    int failed = 0;
    // The limit keeps a save that never completes from looping for ever; running into it shows as
    // completed still being false.
    for (int n = 1; n < 400 && !completed; ++n) {
        const CErrorAutoThrow result = save([n] { qmm_test::FailAllocationAfter(n); });
        // Disarms the hook before anything else, or an allocation made by the checks themselves
        // could be the one to fail.
        qmm_test::FailAllocationAfter(0);
        if (!result.IsError()) {
            completed = true;
            break;
        }
        ++failed;
        EXPECT_EQ(result.GetCode(), eErrOutOfMemory) << n;
        check(n);
    }
    EXPECT_TRUE(completed);
    // At least one failure must have been met. A hook that never fired would otherwise let the
    // whole run pass on its first try.
    EXPECT_GT(failed, 0);
}

TEST_F(ImageGearEncoderFiles, FailedOrCancelledSavesLeaveTheTargetWholeAndNoTemporaryFile) {
    const std::string target = dir.File("target.tif");
    // Contents that no save could produce, so that any write to the target shows.
    const std::vector<uint8_t> before = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    kff_test::WriteBytes(target, before);
    // Two things are checked after each failure: the old bytes are still in the target, and the
    // folder holds no other visible name, so a temporary file was removed as well.
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(kff_test::ReadBytes(target), before) << what;
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"target.tif"}) << what;
    };

    // Bad arguments.
    SRequest r(eFormatTIFF);
    SEncoder encoder;
    QmmHandle dib = MakeDib(24), none;
    // The two refusals have different codes, one for an empty name and one for an empty image, and
    // both come before the target is touched.
    EXPECT_EQ(encoder->SaveImage("", &dib, nullptr, &r.parms, &r.attributes, &r.extended, &r.creator, nullptr, nullptr,
                                 nullptr)
                  .GetCode(),
              eErrNoFileName);
    EXPECT_EQ(encoder->SaveImage(target.c_str(), &none, nullptr, &r.parms, &r.attributes, &r.extended, &r.creator,
                                 nullptr, nullptr, nullptr)
                  .GetCode(),
              eErrInvalidParameter);
    SRequest wrong(eFormatJPEG);
    // The size member tells which form of the record the caller has; a value that does not match
    // is refused.
    wrong.creator.dwSize = 12;
    EXPECT_EQ(Save(wrong, target, MakeDib(24)).GetCode(), eErrInvalidParameter);
    unchanged("bad arguments");

    // A cancel after some rows stops the kit: 100.
    for (int cancelAt : {1, 3}) {
        // The recorder cancels at the given tick, once at the first report and once after some
        // rows have gone out.
        CTickRecorder recorder(cancelAt);
        recorder.Control()->m_nTotal = 1000;
        // The abort has its own code, so a caller can tell a user's cancel from a failed write.
        EXPECT_EQ(Save(r, target, MakeDib(24), nullptr, recorder.Control()).GetCode(), eErrUserAbort) << cancelAt;
        unchanged("cancel");
    }

    // The kit's save failing, in turn with each of its errors.
    for (int code : {kit::kErrFileWrite, kit::kErrOutOfMemory, kit::kErrCorruptData}) {
        // A new script for each code, removed again before the folder is checked and the next
        // round begins.
        kit::FakeScript script;
        script.saveErrors = {code};
        kit::InstallFake(script);
        EXPECT_TRUE(Save(r, target, MakeDib(24)).IsError()) << code;
        kit::RemoveFake();
        unchanged("kit failure");
    }

    // Each allocation of the save failing in turn, until the save needs none more.
    FailEachAllocation([&](const std::function<void()>& failFromHere) {
        // The source is made before the failure is armed, so n counts the allocations of the save
        // alone.
        QmmHandle source = MakeDib(24);
        failFromHere();
        return Save(r, target, source);
    }, [&](int n) { unchanged(("allocation failure " + std::to_string(n)).c_str()); });
    // The last round did save, so the old contents are gone and the target is a real image. For
    // that reason this block comes last: the check for an unchanged target no longer holds after
    // it.
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%m %wx%h' " + target), "TIFF 67x45");
}

// ---- Saves from banded rows ---------------------------------------------------------

// 16-bit source samples that use both bytes.
uint16_t Red16(int x, int y) { return static_cast<uint16_t>((x * 977 + y * 13) % 65536); }
// Stays below 65536 for this size, as 44 * 1451 + 66 * 7 = 64306, so green never wraps. The
// multiplier spreads values over both bytes, and a save that dropped the low byte would be found
// out.
uint16_t Green16(int x, int y) { return static_cast<uint16_t>((y * 1451 + x * 7) % 65536); }
// Wraps round on purpose: the last pixel has 66 * 44 * 37 + 5 = 107453, which becomes 41917.
uint16_t Blue16(int x, int y) { return static_cast<uint16_t>((x * y * 37 + 5) % 65536); }
uint16_t Grey16(int x, int y) { return static_cast<uint16_t>((x * 977 + y * 331) % 65536); }

// Appends the low byte first, the order of the row buffers and also of the raw samples the tools
// are asked for.
void Put16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// Rows of the source pixels in the buffers' layout (blue first, 16-bit samples little-endian).
CRowIterator MakeRows(EPixelFormat format) {
    // The row-based counterpart of MakeDib. A failed creation or an unlocked row is reported, and
    // the rows come back as far as they were filled.
    CRowIterator rows;
    if (format == ePixelIndexed8) {
        // Palette entries are blue, green, red: entry 1 is 40, 239, 16. WriteExpected repeats the
        // same three formulas in red, green, blue order, so the two have to be changed together.
        std::vector<RGBQUAD> palette(16);
        for (int i = 0; i < 16; ++i)
            palette[size_t(i)] = {uint8_t(i * 40 % 256), uint8_t(255 - i * 16), uint8_t(i * 16), 0};
        EXPECT_FALSE(rows.Create(kW, kH, format, nullptr, palette.data(), 16).IsError());
    } else {
        EXPECT_FALSE(rows.Create(kW, kH, format).IsError());
    }
    for (int y = 0; y < kH; ++y) {
        std::vector<uint8_t> row;
        // Samples are gathered in a plain vector first and copied in one go, so the row needs to
        // be locked only for the copy.
        for (int x = 0; x < kW; ++x) switch (format) {
                case ePixelGrey8: row.push_back(Grey(x, y)); break;
                case ePixelIndexed8: row.push_back(uint8_t((x / 5 + y / 4) % 16)); break;
                case ePixelGrey16: Put16(row, Grey16(x, y)); break;
                case ePixelRGB48: Put16(row, Blue16(x, y)), Put16(row, Green16(x, y)), Put16(row, Red16(x, y)); break;
                default: row.insert(row.end(), {Blue(x, y), Green(x, y), Red(x, y)}); break;
            }
        // The lock belongs to this turn of the loop and ends with it, so one row is held at a
        // time.
        CLockedRow locked(&rows, y);
        EXPECT_NE(locked.m_pRow, nullptr);
        // A row that could not be locked has a null pointer; the failure is already reported
        // above, and the copy is skipped.
        if (locked.m_pRow) std::memcpy(locked.m_pRow, row.data(), row.size());
    }
    return rows;
}

// The same levels as MakeMask, held as rows, so the raw alpha file serves both kinds of save.
CRowIterator MakeMaskRows() {
    CRowIterator rows;
    EXPECT_FALSE(rows.Create(kW, kH, ePixelGrey8).IsError());
    for (int y = 0; y < kH; ++y) {
        CLockedRow locked(&rows, y);
        // The null test is part of the loop's condition, so a row that could not be locked is left
        // out.
        for (int x = 0; x < kW && locked.m_pRow; ++x) locked.m_pRow[x] = Mask(x, y);
    }
    return rows;
}

// What a tool should read from a banded save of `format`: samples in file order, 16-bit ones little-endian.
std::string WriteExpected(const CTempDir& dir, const std::string& name, EPixelFormat format, bool alpha) {
    // Writes what a tool should see, which for indexed pixels is the colour behind the index and
    // not the index itself.
    std::vector<uint8_t> raw;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            switch (format) {
                case ePixelGrey8: raw.push_back(Grey(x, y)); break;
                case ePixelIndexed8: {
                    // Index 7, for example, gives red 112, green 255 - 112 = 143 and blue 280 -
                    // 256 = 24.
                    const int i = (x / 5 + y / 4) % 16;
                    raw.insert(raw.end(), {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 40 % 256)});
                    break;
                }
                case ePixelGrey16: Put16(raw, Grey16(x, y)); break;
                case ePixelRGB48: Put16(raw, Red16(x, y)), Put16(raw, Green16(x, y)), Put16(raw, Blue16(x, y)); break;
                default: raw.insert(raw.end(), {Red(x, y), Green(x, y), Blue(x, y)}); break;
            }
            if (!alpha) continue;
            const uint8_t a = Mask(x, y);
            // An 8-bit mask beside 16-bit colours is widened by repeating the byte, so 128 becomes
            // 0x8080 and 255 becomes 0xFFFF. A plain shift would leave opaque at 0xFF00.
            if (format == ePixelRGB48 || format == ePixelGrey16) Put16(raw, uint16_t((a << 8) + a));
            else raw.push_back(a);
        }
    const std::string path = dir.File(name);
    kff_test::WriteBytes(path, raw);
    return path;
}

class ImageGearEncoderRows : public ImageGearEncoderFiles {
protected:
    // The depth flag is passed by address, so it goes through a local copy and the caller's value
    // stays as it was. The status comes before it in the encoder's call but after it here.
    CErrorAutoThrow SaveRows(SRequest& r, const std::string& path, CRowIterator& rows,
                             std::vector<CRowIterator>* transparency = nullptr, bool highDepth = false,
                             CStatusControl* status = nullptr) {
        SEncoder encoder;
        bool deep = highDepth;
        return encoder->SaveImageRows(path.c_str(), &rows, transparency, &r.parms, &r.attributes, &r.extended,
                                      &r.creator, nullptr, status, &deep);
    }
    // ImageMagick's samples of a file, in the map's order and at the depth given, against the expected bytes.
    std::string MagickDifference(const std::string& file, const std::string& map, int depth,
                                 const std::string& expected) {
        // The raw output is written next to the file itself, so two files of one test never share
        // a name.
        const std::string out = file + "." + map + ".raw";
        kff_test::RunToolCapture(std::string(kff_test::kConvert) + " " + file + " -depth " + std::to_string(depth) +
                                 " -endian LSB " + map + ":" + out);
        const std::vector<uint8_t> got = kff_test::ReadBytes(out), want = kff_test::ReadBytes(expected);
        // A size mismatch is returned as text, so the failed comparison shows both sizes and the
        // loop below cannot run past the shorter buffer.
        if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " for " + std::to_string(want.size());
        int worst = 0;
        // Steps by whole samples, two bytes at depth 16, and compares values instead of bytes:
        // 0x0100 against 0x00FF is a difference of 1.
        for (size_t i = 0; i < got.size(); i += depth / 8) {
            const int a = depth == 16 ? got[i] | got[i + 1] << 8 : got[i];
            const int b = depth == 16 ? want[i] | want[i + 1] << 8 : want[i];
            worst = std::max(worst, std::abs(a - b));
        }
        return std::to_string(worst);
    }
};

TEST_F(ImageGearEncoderRows, FormatsFromRowsOpenInToolsWithTheSourcePixels) {
    // The sample map says what ImageMagick should read back, and its depth must agree with the
    // samples WriteExpected writes: 8 for the 8-bit rows and the palette, 16 for the two deep
    // formats. The info column is empty where tiffinfo has nothing to say, as the file is no TIFF.
    struct Case {
        EQuorFileFormats format;
        int variant, compression;
        EPixelFormat pixels;
        bool alpha, highDepth;
        const char* name;
        const char* map;  // ImageMagick's sample map
        int depth;
        const char* info;  // tiffinfo lines that must be there
    } cases[] = {
        {eFormatTIFF, 0, 1, ePixelRGB24, false, false, "rgb.tif", "rgb", 8, "Bits/Sample: 8"},
        {eFormatTIFF, 0, 10, ePixelRGB24, false, false, "lzw.tif", "rgb", 8, "Compression Scheme: LZW"},
        {eFormatTIFF, 0, 1, ePixelGrey8, false, false, "grey.tif", "gray", 8, "Bits/Sample: 8"},
        {eFormatTIFF, 0, 1, ePixelIndexed8, false, false, "pal.tif", "rgb", 8, "Photometric Interpretation: palette"},
        {eFormatTIFF, 0, 1, ePixelRGB48, false, true, "rgb16.tif", "rgb", 16, "Bits/Sample: 16"},
        {eFormatTIFF, 0, 1, ePixelGrey16, false, true, "grey16.tif", "gray", 16, "Bits/Sample: 16"},
        {eFormatTIFF, 0, 1, ePixelRGB24, true, false, "rgba.tif", "rgba", 8, "Extra Samples: 1<"},
        {eFormatTIFF, 0, 1, ePixelRGB48, true, true, "rgba16.tif", "rgba", 16, "Samples/Pixel: 4"},
        {eFormatTIFF, 0, 1, ePixelGrey8, true, false, "greya.tif", "graya", 8, "Samples/Pixel: 2"},
        {eFormatTGA, 0, 1, ePixelRGB24, false, false, "rgb.tga", "rgb", 8, ""},
        {eFormatTGA, 0, 1, ePixelRGB24, true, false, "rgba.tga", "rgba", 8, ""},
        {eFormatPPM, 90, 1, ePixelRGB24, false, false, "rgb.ppm", "rgb", 8, ""},
        {eFormatPGM, 91, 1, ePixelGrey8, false, false, "grey.pgm", "gray", 8, ""},
        {eFormatPCX, 0, 1, ePixelRGB24, false, false, "rgb.pcx", "rgb", 8, ""},
        {eFormatGIF, 41, 1, ePixelIndexed8, false, false, "pal.gif", "rgb", 8, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bit count of the request is derived from the row format, so the two cannot disagree.
        SRequest r(c.format, GetFormatBitsPerPixel(c.pixels));
        r.parms.nVariant = c.variant, r.parms.nCompression = c.compression;
        r.attributes.bGreyscale = c.pixels == ePixelGrey8 || c.pixels == ePixelGrey16;
        CRowIterator rows = MakeRows(c.pixels);
        // The masks are made anew for each row of the table and passed only where the case has
        // alpha; the others hand over a null pointer and not an empty list.
        std::vector<CRowIterator> masks;
        if (c.alpha) masks.push_back(MakeMaskRows());
        const std::string path = dir.File(c.name);
        ASSERT_FALSE(SaveRows(r, path, rows, c.alpha ? &masks : nullptr, c.highDepth).IsError());
        const std::string expected = WriteExpected(dir, std::string(c.name) + ".want", c.pixels, c.alpha);
        // The difference must be exactly 0, and the text form lets a wrong size show up in the
        // same comparison.
        EXPECT_EQ(MagickDifference(path, c.map, c.depth, expected), "0");
        if (c.info[0]) {
            EXPECT_NE(kff_test::RunToolCapture("/usr/bin/tiffinfo " + path).find(c.info), std::string::npos);
        }
    }
    // Pillow reads the alpha of the 8-bit files as well; an empty first
    // transparency entry leaves the alpha to the next.
    const std::string rgb = WriteRaw(dir, "RGB"), alpha = WriteRaw(dir, "A");
    SRequest r(eFormatTIFF);
    CRowIterator rows = MakeRows(ePixelRGB24);
    // One default-made iterator without pixels, followed by the real mask. The same colour rows
    // are used again for the Targa save below, so a save does not use them up.
    std::vector<CRowIterator> masks(1);
    masks.push_back(MakeMaskRows());
    ASSERT_FALSE(SaveRows(r, dir.File("second.tif"), rows, &masks).IsError());
    for (const char* name : {"rgba.tif", "rgba.tga", "second.tif"})
        EXPECT_EQ(PillowAlphaCompare(dir.File(name), rgb, alpha), "(45, 67, 4) 0 0\n") << name;

    // A 16-bit Targa keeps a transparency of clear or opaque only.
    SRequest t(eFormatTGA);
    // The field for the alpha of a 16-bit Targa pixel is a single bit, so the mask has to be cut
    // to two levels at 128.
    t.parms.byBitDepth = 16;
    std::vector<CRowIterator> one{MakeMaskRows()};
    ASSERT_FALSE(SaveRows(t, dir.File("mask.tga"), rows, &one).IsError());
    EXPECT_EQ(BilevelAlphaDifference(dir.File("mask.tga"), alpha), "0\n");
}

TEST_F(ImageGearEncoderRows, SixteenBitRowsCarryTheWorkingProfileWhenAskedFor) {
    for (bool asked : {false, true}) {
        // 48 bits with the deep flag set sends these rows through the 16-bit kind of save, whose
        // profile goes to the kit by a callback.
        SRequest r(eFormatTIFF, 48);
        if (asked) std::strcpy(r.parms.szProfileName, "working");
        CRowIterator rows = MakeRows(ePixelRGB48);
        const std::string path = dir.File(asked ? "icc16.tif" : "plain16.tif");
        ASSERT_FALSE(SaveRows(r, path, rows, nullptr, true).IsError());
        // A file without a profile makes exiftool print nothing, so the empty text is the proof
        // that none was added unasked.
        EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s3 -ProfileClass -ColorSpaceData " + path),
                  asked ? "Display Device Profile\nRGB\n" : "")
            << asked;
        // The callback that handed the profile over is gone with the save.
        EXPECT_EQ(kit::GetState().callbacks.iccSave, nullptr);
    }
}

TEST_F(ImageGearEncoderRows, CmykFromRowsIsTheInkOfTheProfileInFileOrder) {
    CColorManager* manager = CColorManager::Instance();
    // The manager is a single object shared by the whole process, so it may still hold profiles
    // from an earlier test. The refusal below depends on there being no CMYK profile.
    manager->Reset();
    SRequest r(eFormatTIFF);
    r.parms.nColorModel = 2;
    CRowIterator rows = MakeRows(ePixelRGB24);
    // Without a CMYK profile nothing is written, rather than RGB.
    EXPECT_EQ(SaveRows(r, dir.File("none.tif"), rows).GetCode(), eErrNotSupported);
    // The refusal must come without a file, so no one finds an RGB image where ink was asked for.
    EXPECT_FALSE(std::filesystem::exists(dir.File("none.tif")));

    ASSERT_TRUE(kff_test::WriteBytes(dir.File("ink.icc"), kff_test::InkModelProfile()));
    // The folder is set first, because the profile is then named by its bare file name.
    manager->SetColorDirectory(dir.Path().c_str());
    manager->SetLCSIntent(LCS_GM_GRAPHICS);
    ASSERT_TRUE(manager->SetCMYKProfileName("ink.icc"));
    // With a profile asked for, the file carries the CMYK profile its ink came from.
    std::strcpy(r.parms.szProfileName, "working");
    ASSERT_FALSE(SaveRows(r, dir.File("cmyk.tif"), rows).IsError());
    // Puts the manager back as soon as the save is done. The checks that follow read the file
    // alone and need no profile from it.
    manager->Reset();
    EXPECT_NE(kff_test::RunToolCapture("/usr/bin/tiffinfo " + dir.File("cmyk.tif")).find("separated"),
              std::string::npos);
    // The description names the ink model, so the embedded profile is the one that made the ink
    // and not the RGB one the name "working" stood for in the tests above.
    EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/exiftool -s3 -ProfileClass -ColorSpaceData -ProfileDescription " +
                                       dir.File("cmyk.tif")),
              "Output Device Profile\nCMYK\nInk model\n");
    const std::string got = dir.File("cmyk.raw");
    ASSERT_EQ(kff_test::RunToolCapture(std::string(kff_test::kPython) +
                                       " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                                       "print(im.mode); open(sys.argv[2], 'wb').write(im.tobytes())\" " +
                                       dir.File("cmyk.tif") + " " + got),
              "CMYK\n");
    const std::vector<uint8_t> ink = kff_test::ReadBytes(got);
    // Four inks for each of 67 * 45 pixels, 12060 bytes; the pointer arithmetic below relies on
    // this.
    ASSERT_EQ(ink.size(), size_t(kW) * kH * 4);
    // The ink, in the file's order, is the source colour by the model (near black the
    // inks themselves are ill-defined; the colour they make is not).
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint8_t* p = ink.data() + (size_t(y) * kW + x) * 4;
            // Bytes are scaled from 0 to 255 down to the range 0 to 1 that the model works in,
            // then the colour is scaled back for the comparison. This goes from ink to colour, so
            // different mixes of ink that look the same both pass.
            const kff_test::Rgb colour = kff_test::InkToRgb({p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0});
            const int source[3] = {Red(x, y), Green(x, y), Blue(x, y)};
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(std::lround(colour[c] * 255)) - source[c]));
        }
    // Three levels are left for the rounding of the ink and for the profile's own precision.
    EXPECT_LE(worst, 3);
}

TEST_F(ImageGearEncoderRows, FailedOrCancelledSavesLeaveTheTargetWholeAndNoTemporaryFile) {
    const std::string target = dir.File("target.tif");
    // The row-based save has to keep the same promise as the DIB-based one, so target and check
    // are built the same way.
    const std::vector<uint8_t> before = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    kff_test::WriteBytes(target, before);
    auto unchanged = [&](const std::string& what) {
        EXPECT_EQ(kff_test::ReadBytes(target), before) << what;
        EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"target.tif"}) << what;
    };
    SRequest r(eFormatTIFF);
    CRowIterator rows = MakeRows(ePixelRGB24), empty;
    SEncoder encoder;
    bool deep = false;
    // Called on the encoder directly, like the DIB-based test does, to show that the empty name is
    // told apart from a missing image, which the next call passes.
    EXPECT_EQ(encoder->SaveImageRows("", &rows, nullptr, &r.parms, &r.attributes, &r.extended, &r.creator, nullptr,
                                     nullptr, &deep).GetCode(),
              eErrNoFileName);
    EXPECT_EQ(SaveRows(r, target, empty).GetCode(), eErrInvalidParameter);
    // A path longer than the context holds is refused, not cut to another file's name.
    EXPECT_EQ(SaveRows(r, dir.File(std::string(300, 'n')), rows).GetCode(), eErrInvalidParameter);
    // A transparency of another size cannot be read beside the rows.
    std::vector<CRowIterator> small(1);
    // One column short of the image, so the mask rows could not be read for the last pixel of each
    // row.
    ASSERT_FALSE(small[0].Create(kW - 1, kH, ePixelGrey8).IsError());
    EXPECT_EQ(SaveRows(r, target, rows, &small).GetCode(), eErrInvalidParameter);
    unchanged("bad arguments");

    // A cancel after some rows stops the kit through the row callback, in both kinds of save.
    for (bool channels : {false, true})
        for (int cancelAt : {1, 3}) {
            // The recorder is made inside the loop, so the ticks counted below belong to this one
            // save.
            CTickRecorder recorder(cancelAt);
            // Rows of 48 bits together with the deep flag take the second kind of save, so both
            // kinds meet the same cancel.
            CRowIterator source = MakeRows(channels ? ePixelRGB48 : ePixelRGB24);
            EXPECT_EQ(SaveRows(r, target, source, nullptr, channels, recorder.Control()).GetCode(), eErrUserAbort)
                << cancelAt;
            // As many ticks as it took to reach the cancel and none after it: the kit stopped at
            // once and did not go on reporting rows.
            EXPECT_EQ(recorder.Ticks().size(), size_t(cancelAt));
            unchanged("cancel");
        }

    // The kit's save failing: its failed write is a write error.
    for (bool channels : {false, true}) {
        kit::FakeScript script;
        script.saveErrors = {kit::kErrFileWrite};
        kit::InstallFake(script);
        CRowIterator source = MakeRows(channels ? ePixelRGB48 : ePixelRGB24);
        // The exact code is compared here: the kit's failed write has to arrive as the library's
        // write error in both kinds of save.
        EXPECT_EQ(SaveRows(r, target, source, nullptr, channels).GetCode(), eErrFileWrite);
        kit::RemoveFake();
        unchanged("kit failure");
    }

    // Each allocation of the save failing in turn, until the save needs none more.
    for (bool channels : {false, true}) {
        FailEachAllocation([&](const std::function<void()>& failFromHere) {
            // Image rows and mask are both built before the failure is armed, so their allocations
            // are not counted among those of the save.
            CRowIterator source = MakeRows(channels ? ePixelRGB48 : ePixelRGB24);
            std::vector<CRowIterator> masks{MakeMaskRows()};
            failFromHere();
            return SaveRows(r, target, source, &masks, channels);
        }, [&](int n) { unchanged("allocation failure " + std::to_string(n)); });
        // The depth printed, 16 or 8, confirms which of the two kinds of save finally wrote the
        // file.
        EXPECT_EQ(kff_test::RunToolCapture("/usr/bin/identify -format '%wx%h %z' " + target),
                  channels ? "67x45 16" : "67x45 8");
        // The completed save replaced the old contents. They are put back because the second round
        // compares the target with the same bytes again.
        kff_test::WriteBytes(target, before);
    }
}

}  // namespace
