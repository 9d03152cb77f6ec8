// The imaging kit the bridge calls: one facade over the kit's process state
// (error list, filter controls, global items, option 7, components, callback
// registries, image and page-document handles), its image model and its back
// ends (a scriptable fake for tests, JPEG over libjpeg-turbo).
//
// Every call returns the number of errors it raised (0 = success) unless its
// answer is an out-parameter named as such. Each call that can fail starts
// with an empty error and warning list, so the first error is this call's.
// Callbacks run on the calling thread before the call returns.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory/QMemory.h"
#include "platform/windows/WinTypes.h"

// Handles of images and page documents; 0 is none.
using HIGEAR = uint32_t;
using HIGDOC = uint32_t;
struct KitDibInfo;
// The channel description of a callback load or save.
using HIGDIBINFO = KitDibInfo*;

// ---- Vocabulary -----------------------------------------------------------

namespace kit {

// Kit format ids (the low 16 bits of a format code; the high 16 bits carry a sub-type).
constexpr int kFormatUnknown = 0;
constexpr int kFormatBmp = 2;
constexpr int kFormatGif = 14;
constexpr int kFormatJpeg = 21;
constexpr int kFormatPnm = 28;
constexpr int kFormatPcx = 31;
constexpr int kFormatPng = 33;
constexpr int kFormatPsd = 36;
constexpr int kFormatRas = 37;
constexpr int kFormatTga = 39;
constexpr int kFormatTiff = 40;
constexpr int kFormatFpx = 50;
constexpr int kFormatCad = 69;
constexpr int kFormatCad2 = 70;
constexpr int kFormatJpegExif = 71;
constexpr int kFormatHpgl = 72;
constexpr int kFormatDgn = 73;
constexpr int kFormatTiffExif = 74;
constexpr int kFormatCgm = 75;
constexpr int kFormatJpeg2000 = 100;
constexpr int kFormatJpeg2000Stream = 101;
constexpr int kFormatCameraRaw = 104;
constexpr int kFormatTimeStamp = 107;
constexpr int kFormatDcx = 8;

inline int FormatOf(int formatCode) { return formatCode & 0xFFFF; }
inline int SubTypeOf(int formatCode) { return (formatCode >> 16) & 0xFFFF; }

// Flags of the format-information query.
constexpr uint32_t kInfoAvailable = 1u << 0;
constexpr uint32_t kInfoRead = 1u << 1;
constexpr uint32_t kInfoWrite = 1u << 4;

// Kit error codes. The bridge maps the first of them; the others read as
// "failed to read" or "failed to write".
constexpr int kErrOutOfMemory = -1000;
constexpr int kErrCameraUnsupported = -2001;  // a raw file whose sensor layout the kit cannot deliver
constexpr int kErrFormatUnsupported = -2010;
constexpr int kErrSaveUnsupported = -2060;
constexpr int kErrUserAbort = -2113;
constexpr int kErrImageTooLarge = -2394;
// The image needs more memory than its file's size can justify (a decompression
// bomb); the error record's module text names the limit.
constexpr int kErrImageTooLargeForFile = -2395;
constexpr int kErrFileOpen = -3440;
constexpr int kErrFileRead = -3441;
// A write the system refused (its reason noted). Not -3442, which the bridge
// reads as "cannot delete the file": a failed write is a write error.
constexpr int kErrFileWrite = -3444;
constexpr int kErrNoFileName = -3443;
constexpr int kErrInvalidHandle = -4001;
constexpr int kErrBadArgument = -4002;
constexpr int kErrCorruptData = -4100;
constexpr int kErrBufferTooSmall = -4101;
constexpr int kErrBadIccChunks = -4102;
constexpr int kErrNoSuchPage = -4103;

// Kit warning codes (a call that warns still succeeds).
constexpr int kWarnDataCorrupt = 1100;   // damaged data, decoded as far as it went
constexpr int kWarnDataEndsEarly = 1101; // the data stopped before the image did
constexpr int kWarnIccDropped = 1102;    // an embedded profile whose chunks disagree

// Colour spaces of images and channel descriptions (low byte: the family).
constexpr int kColorRgb = 1;
constexpr int kColorGrey = 2;
constexpr int kColorIndexed = 3;
constexpr int kColorCmyk = 9;

// Kinds of metadata items.
constexpr int kItemGroupStart = 1;
constexpr int kItemValue = 2;
constexpr int kItemGroupEnd = 3;

// Kit data types of metadata items.
constexpr int kTypeSByte = 21;
constexpr int kTypeByte = 22;
constexpr int kTypeSShort = 23;
constexpr int kTypeShort = 24;
constexpr int kTypeSLong = 25;
constexpr int kTypeLong = 26;
constexpr int kTypeByte2 = 27;
constexpr int kTypeAscii = 28;
constexpr int kTypeRational = 29;
constexpr int kTypeSRational = 30;
constexpr int kTypeFloat = 31;
constexpr int kTypeDouble = 32;
constexpr int kTypeUndefined = 33;
// Bytes of one element of a kit type; 0 for types the kit does not know.
int KitTypeSize(int kitType);

// Metadata group and item ids.
constexpr int kGroupIfd0 = 0;
constexpr int kGroupIfd1 = 1;
constexpr int kGroupMakerNoteEntries = 1001;
constexpr int kGroupIptc = 7168;
constexpr int kGroupExifIfd = 34665;
constexpr int kGroupGpsIfd = 34853;
constexpr int kGroupMakerNote = 37500;
constexpr int kGroupInteropIfd = 40965;
constexpr int kGroupPhotoshopResources = 34377;
constexpr int kGroupResourceIptc = 1028;
constexpr int kSegmentApp0 = 65504;
constexpr int kSegmentApp1 = 65505;
constexpr int kSegmentApp12 = 65516;
constexpr int kSegmentApp13 = 65517;
constexpr int kSegmentCom = 65534;
constexpr int kItemExifHeader = 59935;
constexpr int kItemTiffHeader = 59936;
constexpr int kItemPhotoshopHeader = 59915;
constexpr int kItemApp1Size = 60225;
constexpr int kItemApp12Size = 60236;
constexpr int kItemApp13Size = 60237;
constexpr int kItemComSize = 60254;
constexpr int kItemJfifFirst = 200;  // 200 version, 201 unit, 202 x, 203 y density, 204 thumbnail
constexpr int kItemJfifLast = 204;

// Resolution units of the resolution set and get calls, numbered as the
// bridge reads them (2 is per metre, 5 and 6 per ten inches and per ten
// centimetres; the stand-in's back ends use these three).
constexpr int kResNone = 1;
constexpr int kResInch = 3;
constexpr int kResCentimetre = 4;

// The compression value of a DIB header that carries CMYK pixels, and of 9- to 16-bit grey.
constexpr DWORD kDibCmyk = 501;
constexpr DWORD kDibGrey16 = 503;
constexpr DWORD kDibDeepColour = 2048;  // colour of 16 bits a sample

}  // namespace kit

// ---- Callback shapes ------------------------------------------------------

using KitMetaAddFn = int (*)(void* priv, int format, const char* name, int id, int kind, const void* data,
                             int type, int count, unsigned flags);
using KitMetaNextFn = int (*)(void* priv, int format, const char** name, int* id, int* kind, BYTE** data,
                              int* type, int* count, int* kitFlag);
using KitMetaValueFn = int (*)(void* priv, int format, int a3, int id, int kind, BYTE* current, int a7, int a8,
                               int a9, BYTE** data, int* type, int* count);
using KitIccLoadFn = DWORD (*)(void* priv, const BYTE* profile, DWORD length);
using KitIccSaveFn = unsigned (*)(void* priv, BYTE** profile, unsigned* length);
using KitProgressFn = int (*)(void* priv, int percent, unsigned total);
using KitTagFn = void (*)(void* priv, unsigned id, int type, const void* data, unsigned count);
using KitSaveFieldValueFn = int (*)(void* record, unsigned id, unsigned* type, BYTE* buffer, unsigned size);
using KitSaveFieldEnumFn = int (*)(void* record, int* tag, int* type, void** data, int* count);
// Row and description callbacks of the callback loads and saves: 0 goes on, 1 stops.
using KitLoadRowFn = int (*)(void* ctx, const BYTE* row, int rowIndex, DWORD bytes);
using KitLoadDescFn = int (*)(void* ctx, HIGDIBINFO info);
using KitLoadDibInfoFn = int (*)(void* ctx, const BITMAPINFOHEADER* header, const RGBQUAD* palette);
using KitSaveRowFn = int (*)(void* ctx, BYTE* row, int rowIndex, DWORD bytes);
using KitSaveDescFn = int (*)(void* ctx, HIGDIBINFO* info);
using KitSaveDibHeaderFn = int (*)(void* ctx, BITMAPINFOHEADER* header, RGBQUAD* palette);

// ---- Functions by name ----------------------------------------------------

// Filter controls keyed by (kit format, name); a value is up to 4 bytes by
// value (size 1, 2 or 4) or a buffer (text controls, larger sizes).
int IG_fltr_ctrl_set(int kitFormat, const char* name, intptr_t value, unsigned size);
int IG_fltr_ctrl_get(int kitFormat, const char* name, void* out, unsigned size);
int IG_fltr_metad_callback_set(void* priv, KitMetaValueFn value, KitMetaNextFn next, KitMetaAddFn add);
int IG_fltr_metad_callback_get(void** priv, KitMetaValueFn* value, KitMetaNextFn* next, KitMetaAddFn* add);
int IG_fltr_ICC_callback_set(void* priv, KitIccLoadFn load, KitIccSaveFn save, void* reserved);
int IG_gctrl_item_set(const char* name, int type, const void* value, unsigned size, int reserved);
bool IG_comm_comp_check(const char* name);
int IG_comm_comp_attach(const char* name);
int IG_comm_function_call(const char* name);
int IG_load_FD_CB_ex(int fd, long offset, int page, int reserved, KitLoadRowFn row, KitLoadDescFn desc, void* ctx);
int IG_save_FD_CB_ex(int fd, int a2, int a3, int formatCode, KitSaveRowFn row, KitSaveDescFn desc, void* ctx);
// Reads `source` and writes `target` with the metadata items the next-item callback
// hands out for `kitFormat` (JPEG: APP1, APP13 and COM rebuilt, everything else copied
// byte for byte; TIFF: the first directory rewritten, pixel data untouched). The target
// is replaced only once it is whole.
int IG_fltr_metad_update_file(const char* source, const char* target, int kitFormat, int reserved);

int IG_DIB_info_create(HIGDIBINFO* info, int width, int height, int colorSpace, int channels, const int* depths);
int IG_DIB_height_get(HIGDIBINFO info);
int IG_DIB_width_get(HIGDIBINFO info);
int IG_DIB_channel_count_get(HIGDIBINFO info);
int IG_DIB_channel_depths_get(HIGDIBINFO info, int channels, int* depths);
int IG_DIB_colorspace_get(HIGDIBINFO info);
int IG_DIB_palette_length_get(HIGDIBINFO info);
const RGBQUAD* IG_DIB_palette_pointer_get(HIGDIBINFO info);

// Export-option record: {flag, 0, 0, 0, width, height}; the kit exports the image as it is
// (CMYK as 501, 16-bit grey as 503), whatever the record says.
int IG_image_DIB_export_size_calc(HIGEAR image, DWORD* bytes, const int32_t options[6]);
struct KitChannelRef {
    HIGEAR image;
    int channel;  // numbered from 1 over the colour channels, then the extra channels
};
int IG_image_channel_copy_create(KitChannelRef source, HIGEAR* out);
int IG_image_colorspace_get(HIGEAR image, int* colorSpace);
int IG_image_channel_count_get(HIGEAR image, int* channels);
struct KitChannelAdd {
    int type;            // 1 alpha
    int fill;            // the new channel's value, when there is no source
    HIGEAR source = 0;   // a one-channel image of the same size whose grey becomes the channel
};
int IG_image_channel_add(HIGEAR image, int position, KitChannelAdd what);
int IG_util_colorspace_extra_count_get(int colorSpace, int* count);
int IG_util_colorspace_alpha_count_get(int colorSpace, int* count);
int IG_util_colorspace_color_count_get(int colorSpace, int* count);
// Asked with a null `data` for the size, then with a buffer of at least `*length` bytes.
int IG_cpm_image_profile_get(HIGEAR image, int* a2, int* a3, char name[255], DWORD* length, BYTE* data);
int IG_cpm_image_profile_set(HIGEAR image, const BYTE* data, DWORD length, int reserved);
int IG_vector_data_to_dib(HIGEAR image, int reserved);

// ---- Functions by role (what callers reach by ordinal) -------------------

// Control and errors.
int KitGlobalOptionGet(int option, int* value);
int KitGlobalOptionSet(int option, int value);
int KitFormatCall(int kitFormat, int value);
int KitProgressCallbackSet(KitProgressFn fn, void* priv);
int KitTagCallbackSet(KitTagFn fn, void* priv);
int KitSaveFieldCallbackSet(KitSaveFieldValueFn value, KitSaveFieldEnumFn enumerate, void* priv);
// Record `index` of the error list; a missing record answers code 0. Any pointer may be null.
int KitErrorRecordGet(int index, char* module, int moduleSize, int* line, int* code, int* r1, int* r2);
// The first error's code through the same shape: (0, 0, 0, 0, &code, 0, 0).
int KitErrorFirstCode(int index, char* module, int moduleSize, int* line, int* code, int* r1, int* r2);
int KitErrorListClear();
int KitErrorRecordAdd(const char* module, int line, int code, int r1, int r2);
int KitErrorCount();
// Warnings of the last call.
int KitWarningCount();
int KitWarningRecordGet(int index, char* module, int moduleSize, int* line, int* code);

// Detection and information.
int KitDetectMemory(const BYTE* data, DWORD size, int* kitFormat);
int KitDetectFile(const char* path, int* kitFormat);
int KitFormatInfo(int kitFormat, uint32_t* flags, int r1, int r2, int r3, int r4, int r5, int r6);
int KitFileInfo(const char* path, int* kitFormat, int* compression, BITMAPINFOHEADER* header);
int KitFileInfoMemory(const BYTE* data, DWORD size, int page, int* kitFormat, int* compression,
                      BITMAPINFOHEADER* header);
int KitPageCountFile(const char* path, int* pages);
int KitPageCountFileFormat(int kitFormat, const char* path, int* pages);
int KitPageCountMemory(const BYTE* data, DWORD size, int* pages);

// Loads (pages from 1). A camera-raw file gives its undeveloped sensor samples
// (16-bit grey, the colour filter array and levels as items 2001-2023 of format
// 104); the plain loads give its embedded preview instead when it has one.
int KitLoadPageFile(const char* path, int page, HIGEAR* image);
int KitLoadPageFileFormat(int kitFormat, const char* path, int page, HIGEAR* image);
int KitLoadFile(const char* path, HIGEAR* image);
int KitLoadPageMemory(const BYTE* data, DWORD size, int page, int reserved, HIGEAR* image);
int KitLoadMemory(const BYTE* data, DWORD size, HIGEAR* image);
int KitLoadDocument(const char* path, HIGDOC doc, int kitFormat, int reserved);
// Whether a page needs its own load options: two values, 0 for pages the kit loads as they are.
int KitPageQuery(const char* path, int page, int* v1, int* v2);
struct KitLoadOptions {
    int kind;  // 1
    int v1;
    int v2;
};
int KitLoadPageOptions(const char* path, int page, KitLoadOptions options, HIGEAR* image);
// Rows as DIB rows (bottom-up order of a DIB is not used: row n is image row n, top first).
int KitLoadDibCallbacks(int fd, int a2, int a3, int a4, KitLoadRowFn row, KitLoadDibInfoFn info, void* ctx);
int KitSaveDibCallbacks(int fd, int a2, int a3, int formatCode, KitSaveRowFn row, KitSaveDibHeaderFn header,
                        void* ctx);

// Images.
bool KitImageIsValid(HIGEAR image);
int KitImageDelete(HIGEAR image);
// bpp 1/4/8 indexed (grey palette), 16 grey 16-bit, 24 RGB, 32 RGB + alpha or CMYK (kDibCmyk),
// 48 RGB 16-bit, 64 RGB + alpha or CMYK (kDibCmyk) 16-bit.
int KitImageCreate(int width, int height, int bitsPerPixel, DWORD compression, int reserved, HIGEAR* image);
int KitImageCopy(HIGEAR source, HIGEAR* copy);
int KitImageDimensions(HIGEAR image, int* width, int* height, int* bitsPerPixel);
int KitImageIsGrey(HIGEAR image, int* grey);
// In place to `bitsPerPixel` (8 or 16 bits a channel); 0 is to 8 bits a channel.
int KitImageConvertDepth(HIGEAR image, int bitsPerPixel = 0);
// Scales to exactly that size (nearest sample); the fill is for areas the image does not cover.
int KitImageResize(HIGEAR image, int width, int height, int reserved, COLORREF fill = 0xFFFFFF);
int KitImageToGrey(HIGEAR image);
int KitImageExportDib(HIGEAR image, BYTE* buffer, DWORD size, const int32_t options[6]);
// The header an export would write, without the pixels.
int KitImageDibHeader(HIGEAR image, BITMAPINFOHEADER* header);
// The image's own block as the packed DIB an export would write, without a
// copy, when its pixels are stored that way (8-bit RGB decoded blue first,
// grey, indexed); an empty handle otherwise, and the caller exports. The
// block is shared: the image copies its pixels before it changes them.
int KitImageShareDib(HIGEAR image, QmmHandle* block);
int KitImageImportDib(const BITMAPINFOHEADER* dib, HIGEAR* image);
// The same from a packed DIB block: 24-bit and indexed pixels are taken as
// they are, the block shared with the caller (the image copies them before it
// changes them); other layouts are imported as a copy.
int KitImageImportDibBlock(const QmmHandle& block, HIGEAR* image);
int KitImageFromDibMemory(int a1, int a2, int a3, const BITMAPINFOHEADER* dib, HIGEAR* image);
// Rows in DIB layout (blue, green, red; colour channels only), row 0 at the top.
int KitImageRowGet(HIGEAR image, int a2, int row, DWORD bytes, BYTE* buffer, int form);
int KitImageRowSet(HIGEAR image, int a2, int row, DWORD bytes, const BYTE* buffer, int form);
int KitImageRowStore(HIGEAR image, int row, const BYTE* buffer, int form);
int KitImagePaletteEntrySet(HIGEAR image, int index, RGBQUAD entry);
int KitImageResolutionSet(HIGEAR image, int xNum, int xDen, int yNum, int yDen, int unit);
int KitImageResolutionGet(HIGEAR image, int* xNum, int* xDen, int* yNum, int* yDen, int* unit);

// Page documents (page index from 0).
int KitDocCreate(int pages, HIGDOC* doc);
int KitDocDelete(HIGDOC doc);
bool KitDocIsValid(HIGDOC doc);
int KitDocPageCount(HIGDOC doc, int* pages);
bool KitDocPagePresent(HIGDOC doc, int page);
int KitDocPageProperties(HIGDOC doc, int page, int* v1, int* v2);
int KitDocPageGet(HIGDOC doc, int page, HIGEAR* image);
int KitDocPageSet(HIGDOC doc, int page, HIGEAR image);

// Saves.
int KitSaveFile(HIGEAR image, const char* path, int formatCode, int a4, int a5);
int KitSaveMemory(HIGEAR image, BYTE* buffer, int a3, DWORD size, int a5, int a6, int formatCode, DWORD* written);
int KitSaveSize(HIGEAR image, int formatCode, DWORD* size);
int KitSaveOptionSet(int option, int value);
// Lossless file-to-file JPEG transform: the source's items go to the add-item
// callback, the target's come from the next-item callback. Transform codes:
// 0 none, 1 rotate 90 degrees clockwise, 2 rotate 180, 3 rotate 270, 4 flip
// left to right, 5 flip top to bottom, 6 transpose, 7 transverse. Edge blocks
// that cannot be transformed are trimmed, as jpegtran -trim does; the target is
// replaced only once it is whole.
int KitJpegTransform(const char* source, const char* target, int a3, unsigned long transform, int a5);
