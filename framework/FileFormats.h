// The format vocabulary shared by identification, the format descriptions,
// the imaging-kit bridge and the host, and identification by signature.
#pragma once

#include <cstdint>

#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

class vcQFile;

// Value 23 is not used.
enum EQuorFileFormats : int32_t {
    eFormatNone = 0,
    eFormat1 = 1,
    eFormatLMDAlternate = 2,
    eFormatBMP = 3,
    eFormat4 = 4,
    eFormatCameraRaw = 5,
    eFormat6 = 6,
    eFormatCGM = 7,
    eFormatCISRLE = 8,
    eFormatCLP = 9,
    eFormat10 = 10,
    eFormatCUT = 11,
    eFormatDCX = 12,
    eFormatDGN = 13,
    eFormatDIB = 14,
    eFormatCAD69 = 15,
    eFormat16 = 16,
    eFormat17 = 17,
    eFormatFPX = 18,
    eFormatGIF = 19,
    eFormat20 = 20,
    eFormatIFF = 21,
    eFormatIMG = 22,
    eFormatJPEG2000 = 24,
    eFormatJPEG = 25,
    eFormat26 = 26,
    eFormat27 = 27,
    eFormatLBM = 28,
    eFormatLPIC = 29,
    eFormat30 = 30,
    eFormatMAC = 31,
    eFormatMSP = 32,
    eFormat33 = 33,
    eFormatPBM = 34,
    eFormatPCD = 35,
    eFormatPCX = 36,
    eFormat37 = 37,
    eFormatPGM = 38,
    eFormatPIC = 39,
    eFormatPICT = 40,
    eFormatPNG = 41,
    eFormatPPM = 42,
    eFormatPSD = 43,
    eFormatLMD = 44,
    eFormatRAS = 45,
    eFormatRAW = 46,
    eFormat47 = 47,
    eFormatRLE = 48,
    eFormatSCT = 49,
    eFormat50 = 50,
    eFormatTGA = 51,
    eFormatTIFF = 52,
    eFormat53 = 53,
    eFormat54 = 54,
    eFormatWMF = 55,
    eFormatWPG = 56,
    eFormat57 = 57,
    eFormat58 = 58,
    eFormat59 = 59,
    eFormat60 = 60,
    eFormat61 = 61,
    eFormat62 = 62,
    eFormat63 = 63,
    eFormat64 = 64,
    eFormat65 = 65,
    eFormat66 = 66,
    eFormat67 = 67,
    eFormat68 = 68,
    eFormat69 = 69,
    eFormat100 = 100,
    eFormat101 = 101,
    eFormatFLC = 102,
    eFormatFLI = 103,
    eFormat104 = 104,
    eFormat105 = 105,
    eFormatMPEGAudio = 106,
    eFormat107 = 107,
    eFormat108 = 108,
    eFormat500 = 500,
    eFormat501 = 501,
    eFormat502 = 502,
    eFormatCAD70 = 503,
    eFormat504 = 504,
    eFormatHPGL = 505,
    eFormat506 = 506,
    eFormat32765 = 32765,
    eFormat32766 = 32766,
};

// Reads the head of a closed file and answers its format (0 when nothing
// matches). The file is closed again on return; a file that was already open
// is refused with its own error and left as it was.
KFF_API CErrorAutoThrow ImageTypeByQFile(vcQFile* file, EQuorFileFormats* result);
KFF_API CErrorAutoThrow ImageTypeByFilename(const char* path, EQuorFileFormats* result);

// Checks one 4-byte MPEG audio frame header; true and the frame length in bytes when valid.
bool ParseMpegAudioHeader(const uint8_t* header, uint32_t* frameLength);
