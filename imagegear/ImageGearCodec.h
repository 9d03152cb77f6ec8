// The imaging kit's entry points, as a host calls them: the process-wide kit
// codec, which attaches the kit's components, sets its global defaults once,
// answers the host's format questions through the kit and hands out one
// decoder per file (the host creates, initialises, shuts down and deletes the
// singleton while no request runs), and the entry points of every format the
// library reads and writes through the kit.
#pragma once

#include <cstdint>

#include "framework/identify/FileFormats.h"
#include "framework/host/FileRequest.h"
#include "framework/files/QFile.h"
#include "framework/identify/UnknownImpl.h"
#include "platform/errors/QuorErrors.h"
#include "platform/windows/WinTypes.h"

inline constexpr IID IID_IImageGearCodec = {0xCA1909A8, 0xC9A0, 0x415E,
                                            {0xA7, 0xF3, 0xB8, 0xC0, 0xFE, 0x0A, 0x14, 0x85}};
inline constexpr IID IID_IImageGearDecoder = {0x81F07BDE, 0x76C7, 0x4384,
                                              {0xAD, 0xCF, 0x31, 0xBC, 0x61, 0x61, 0x12, 0x48}};
inline constexpr IID IID_IImageGearEncoder = {0x2118BC3D, 0x997A, 0x4ABA,
                                              {0x94, 0x08, 0xEB, 0xE1, 0x93, 0x7F, 0x90, 0x34}};

struct IImageGearDecoder;
struct IImageGearEncoder;

struct IImageGearCodec : IUnknown {
    virtual CErrorAutoThrow Initialize() = 0;
    virtual CErrorAutoThrow Shutdown() = 0;
    virtual CErrorAutoThrow GetDecoder(IImageGearDecoder** decoder) = 0;
    virtual CErrorAutoThrow GetEncoder(IImageGearEncoder** encoder) = 0;
    virtual CErrorAutoThrow IdentifyFile(BYTE* data, uint32_t size, EQuorFileFormats& format) = 0;
    virtual CErrorAutoThrow IdentifyFile(const char* path, EQuorFileFormats& format) = 0;
    virtual CErrorAutoThrow IdentifyFile(vcQFile* file, EQuorFileFormats& format) = 0;
    virtual CErrorAutoThrow GetFormatSupport(EQuorFileFormats format, bool& read, bool& write) = 0;

protected:
    // Destroyed through Release only.
    virtual ~IImageGearCodec() = default;
};

class KFF_API CImageGearCodec : public TUnknownImpl<CImageGearCodec, IImageGearCodec> {
public:
    CImageGearCodec() = default;
    CImageGearCodec(const CImageGearCodec& other) = default;
    CImageGearCodec& operator=(const CImageGearCodec& other) = default;
    ~CImageGearCodec() override = default;

    // One reference, kept in the singleton; 102 when it cannot be made. A
    // second call keeps the first singleton and answers 110.
    static CErrorAutoThrow CreateSingleton();
    // Throws 110 when there is no singleton.
    static CImageGearCodec* Instance();
    static bool InstanceExists();
    static void DeleteSingleton();
    // A further codec, not the singleton, with one reference.
    static HRESULT CreateInstance(IImageGearCodec** codec);
    static const _SInterfaceEntry* GetClassInterfaceTable();

    CErrorAutoThrow Initialize() override;
    CErrorAutoThrow Shutdown() override;
    CErrorAutoThrow GetDecoder(IImageGearDecoder** decoder) override;
    CErrorAutoThrow GetEncoder(IImageGearEncoder** encoder) override;
    CErrorAutoThrow IdentifyFile(BYTE* data, uint32_t size, EQuorFileFormats& format) override;
    CErrorAutoThrow IdentifyFile(const char* path, EQuorFileFormats& format) override;
    CErrorAutoThrow IdentifyFile(vcQFile* file, EQuorFileFormats& format) override;
    CErrorAutoThrow GetFormatSupport(EQuorFileFormats format, bool& read, bool& write) override;

private:
    virtual CErrorAutoThrow LoadPlugins();
    virtual CErrorAutoThrow UnloadPlugins();

    static CImageGearCodec* sm_pInstance;
};

// The host names the format with lpfnGetFileFormat (decoding) or in its encode
// parameters (encoding); the file is read or written by name (source mode 1)
// or in a memory file (source mode 2). Requests from several threads are taken
// one at a time.
//
// Delivers the description records and, as the host asks, the metadata, the
// pages of a multi-page file, or the image with its transparency and separate
// alpha channels, or a thumbnail. A host that refuses the main image or a page
// ends the request with its code. A multi-frame GIF delivers its first frame
// and warning 597 in the decode report.
KFF_API CErrorAutoThrow DecodeImageGear(tSFILEREQUEST* request);
// Pulls the records, metadata, image, transparency and alpha channels from
// the host and writes them, as packed DIBs or, for deep, CMYK or
// multi-channel images and when a DIB cannot be had, as banded rows.
KFF_API CErrorAutoThrow EncodeImageGear(tSFILEREQUEST* request);
// The width and height the kit reports for the request's file, each taken as a
// signed 16-bit value; 0 x 0 for a file the kit cannot read. Always success.
KFF_API CErrorAutoThrow GetHGLDimension(tSFILEREQUEST* request, int* width, int* height);
