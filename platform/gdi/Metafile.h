// Metafile objects of the drawing-interface stand-in: Windows metafiles and
// enhanced metafiles held as their bytes, enumerated record by record with a
// handle table, and played into a context. Records are checked before they
// are used: a record that does not fit the bytes, or whose counts, offsets
// and lengths do not fit the record, stops the enumeration or playback with
// failure; nothing is read past the bytes.
#pragma once

#include <cstdint>

#include "platform/gdi/Gdi.h"

struct HMETAFILE__;
struct HENHMETAFILE__;
using HMETAFILE = HMETAFILE__*;
using HENHMETAFILE = HENHMETAFILE__*;
using LPARAM = intptr_t;

// A Windows metafile record: rdSize counts 16-bit words, the whole record
// included. Enumeration hands each record over at a 4-byte aligned copy.
struct METARECORD {
    DWORD rdSize;
    WORD rdFunction;
    WORD rdParm[1];
};

struct ENHMETARECORD {
    DWORD iType;
    DWORD nSize;  // bytes, a multiple of 4
    DWORD dParm[1];
};

// The objects a metafile's records create, by the index the records name.
struct HANDLETABLE {
    HGDIOBJ objectHandle[1];
};

// The enhanced metafile's header record, as its bytes hold it (88, 100 or 108 bytes of it).
struct ENHMETAHEADER {
    DWORD iType;  // 1
    DWORD nSize;
    RECT rclBounds;  // device pixels of the reference device, inclusive
    RECT rclFrame;   // 0.01 mm, inclusive
    DWORD dSignature;  // " EMF" = 0x464D4520
    DWORD nVersion;
    DWORD nBytes;
    DWORD nRecords;
    WORD nHandles;
    WORD sReserved;
    DWORD nDescription;  // UTF-16 units
    DWORD offDescription;
    DWORD nPalEntries;
    SIZE szlDevice;       // reference device, pixels
    SIZE szlMillimeters;  // reference device, millimetres
    DWORD cbPixelFormat;
    DWORD offPixelFormat;
    DWORD bOpenGL;
    SIZE szlMicrometers;
};

constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;

// Continue with a non-zero result, stop with 0.
using MFENUMPROC = int (*)(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data);
using ENHMFENUMPROC = int (*)(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data);

// --- Windows metafiles ----------------------------------------------------

// `size` bytes (an even count) beginning with a METAHEADER (type 1 or 2,
// nine header words, version 0x100 or 0x300); the bytes are copied and the
// header's size becomes theirs, as some writers count a placeable header in
// it. Placeable headers are the caller's to strip.
HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* bits);
// The metafile's bytes (with null `bits` their count); 0 when `size` is too small.
UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void* bits);
// A memory copy (null path); a file path writes the bytes there as well.
HMETAFILE CopyMetaFile(HMETAFILE metafile, LPCSTR path);
BOOL DeleteMetaFile(HMETAFILE metafile);

// Calls `proc` for every record in turn, the end record included; the
// handle table (mtNoObjects entries) starts empty and holds what the played
// creation records made, at the lowest free index; those objects are
// deleted at the end. The context's pen, brush, font and palette are
// selected back at the end. 0 when a callback returns 0 or a record does not fit.
BOOL EnumMetaFile(HDC dc, HMETAFILE metafile, MFENUMPROC proc, LPARAM data);
// Plays every record; FALSE at the first record that does not fit.
BOOL PlayMetaFile(HDC dc, HMETAFILE metafile);
// Plays one record; `objects` entries of `table` may be used. FALSE for a
// record whose contents do not fit its size.
BOOL PlayMetaFileRecord(HDC dc, HANDLETABLE* table, const METARECORD* record, UINT objects);

// --- Enhanced metafiles ---------------------------------------------------

// The file's bytes as an enhanced metafile; null when it is not one.
HENHMETAFILE GetEnhMetaFileA(LPCSTR path);
HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits);
UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* bits);
// Copies min(size, header size) bytes of the header; with null `header`
// the header's size; 0 for an unknown handle.
UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header);
// The description in the ANSI code page: with null `text` its length in
// characters, else the characters copied (at most `count`); 0 when there
// is none, GDI_ERROR for an unknown handle.
UINT GetEnhMetaFileDescriptionA(HENHMETAFILE metafile, UINT count, LPSTR text);
// The palette of the end record: with null `entries` its count, else the entries copied.
UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE metafile, UINT count, PALETTEENTRY* entries);
BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);

// Calls `proc` for every record from the header to the end record. Entry 0
// of the handle table (nHandles entries) is the metafile. With a context,
// its state is saved first and restored at the end, and the picture frame
// is mapped onto `rect` (logical units of the context; null: the frame as
// recorded) while the records' own mapping applies inside it.
BOOL EnumEnhMetaFile(HDC dc, HENHMETAFILE metafile, ENHMFENUMPROC proc, LPARAM data, const RECT* rect);
// Plays every record into `rect`, stretched without keeping the aspect ratio.
BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);
BOOL PlayEnhMetaFileRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, UINT objects);

// --- Recording ------------------------------------------------------------

// A context whose calls become Windows metafile records: into memory (null
// path) or a file, which takes the bytes whole on close or not at all.
// Calls the format has no record for (curves, the "To" calls, coordinates
// past 16 bits, pattern brushes) fail and record nothing.
HDC CreateMetaFileA(LPCSTR path);
// The metafile recorded (also when written to a file); null when the file
// could not be written, the context gone either way.
HMETAFILE CloseMetaFile(HDC dc);
// A context whose calls become enhanced metafile records. The header takes
// the reference device's size (null: the screen), the frame in 0.01 mm
// (null: the bounds drawn, through the device's millimetres) and the
// description, "application\0picture\0\0" (both NULs required) or null.
HDC CreateEnhMetaFileA(HDC reference, LPCSTR path, const RECT* frame, LPCSTR description);
HENHMETAFILE CloseEnhMetaFile(HDC dc);
