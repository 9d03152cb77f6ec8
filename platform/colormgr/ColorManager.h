// Stand-in for the host's colour-manager module over LittleCMS 2: an RGB
// working space (the built-in sRGB unless the host picks a profile of the
// colour directory), an optional CMYK and monitor profile, embedded profiles
// read from memory or from files, the native document's profile, and
// conversions of palettes and single colours into the working space.
//
// The colour directory is the one given to SetColorDirectory, else the value
// of the environment variable KFF_COLOR_DIR, else /usr/share/color/icc.
// Profile handles (`void*`) are the handles that the profile objects hold;
// a handle the module does not know is refused, never dereferenced.
//
// The members that convert whole images walk pixel buffers: they are defined
// above the pixel library, in framework/pixels/ColorManagerImages.cpp, over the
// pixel-free transform core of this module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors/QuorErrors.h"
#include "platform/mfc/CString.h"
#include "platform/windows/WinTypes.h"

class CRowIterator;
class CDibIterator;
class CStatusControl;

// The working RGB space as the pixel services and the host take it. No
// pointers: 160 bytes on every target.
struct SColorSpecRGB {
    uint32_t dwSize;        // sizeof(SColorSpecRGB), set by whoever fills it
    uint32_t dwReserved;    // 0
    double adRed[3];        // CIE x, y, Y of the red primary (Y of the three sums to 1)
    double adGreen[3];
    double adBlue[3];
    double adWhite[3];      // CIE x, y, Y of the white point (Y = 1)
    double adGamma[3];      // tone-curve exponent of red, green, blue
    uint8_t abReserved[32]; // 0
};

enum QCM_MODE : int32_t {
    eQcmModeOff = 0,  // colour management switched off by the user
    eQcmModeOn = 1,
};

// What happens to profiles embedded in files.
enum QCM_EMBEDDED : int32_t {
    eQcmEmbeddedUse = 0,     // convert from the embedded profile
    eQcmEmbeddedIgnore = 1,  // use the manager's own profiles
};

// Rendering intents as a logical colour space names them.
constexpr DWORD LCS_GM_BUSINESS = 1;
constexpr DWORD LCS_GM_GRAPHICS = 2;
constexpr DWORD LCS_GM_IMAGES = 4;
constexpr DWORD LCS_GM_ABS_COLORIMETRIC = 8;

// Exif ColorSpace values.
constexpr uint16_t kExifColorSpaceSRGB = 1;
constexpr uint16_t kExifColorSpaceUncalibrated = 0xFFFF;

// Colour-space signatures of profiles.
constexpr uint32_t kIccSpaceRGB = 0x52474220;   // 'RGB '
constexpr uint32_t kIccSpaceGrey = 0x47524159;  // 'GRAY'
constexpr uint32_t kIccSpaceCMYK = 0x434D594B;  // 'CMYK'

// The profile tag that holds a profile's description ("desc").
constexpr DWORD kIccTagDescription = 0x64657363;

// The library's own colour conversions between sample layouts (ColorTransform.h).
enum EColorSamples : int32_t;
class CColorTransform;

// An ICC profile held in memory with its raw bytes; copies hold their own profile.
class KFF_API CICCColorProfile {
public:
    CICCColorProfile();
    CICCColorProfile(const CICCColorProfile& other);
    CICCColorProfile& operator=(const CICCColorProfile& other);
    virtual ~CICCColorProfile();

    // Reads the profile file at `path` into this object; false (object empty) when it is no profile.
    bool OpenICCProfile(char* path);
    // The same, giving the new profile's handle in `handle` (null on failure).
    bool SetProfile(void*& handle, char* path);
    // The handle held, null when empty; true when there is one.
    bool GetProfileHandle(void*& handle) const;
    // The raw bytes of the profile of `handle`: with a null buffer only the
    // size goes to *size; otherwise *size is the buffer's capacity and false
    // means it was too small (*size then says how much is needed).
    bool GetProfile(void*& handle, BYTE* buffer, DWORD* size) const;
    // The text of a text tag (description, copyright, device maker, device model) of `handle`.
    bool GetTextString(void*& handle, DWORD tag, std::string& text) const;

    bool IsEmpty() const { return m_hProfile == nullptr; }
    // The colour space of the profile's device side as its four-letter signature
    // ('RGB ', 'GRAY', 'CMYK', ...); 0 when empty.
    uint32_t GetColorSpaceSignature() const;
    const std::vector<uint8_t>& RawData() const { return m_data; }

protected:
    bool LoadFromMemory(const uint8_t* data, size_t size);
    void Close();

    std::vector<uint8_t> m_data;
    void* m_hProfile;
};

// A profile embedded in a file, read from its bytes.
class KFF_API CICCReadColorProfile : public CICCColorProfile {
public:
    CICCReadColorProfile() = default;

    // Replaces the held profile with the one in `data`; false (object empty) when the bytes are no profile.
    bool CreateFromRawData(BYTE* data, DWORD size);
    // The profile's description; false (text emptied) when there is none.
    bool GetDescription(CString& text) const;
};

class KFF_API CColorManager {
public:
    static CColorManager* Instance();
    ~CColorManager();
    CColorManager(const CColorManager&) = delete;
    CColorManager& operator=(const CColorManager&) = delete;

    // Working space and profiles. Profile bytes are handed out in a Windows
    // global memory block; release them with FreeProfileData.
    bool GetColorWorkingSpace(CString& name) const;
    bool GetWorkingProfile(BYTE** bytes, int& size, CString& name) const;
    bool GetRawCMYKProfile(BYTE** bytes, int& size, CString& name) const;
    static void FreeProfileData(BYTE* bytes);
    bool GetCMYKProfile(CString& path) const;  // full path, empty when none is set
    bool GetRGBProfileName(CString& name) const;  // file name in the colour directory, empty for the built-in sRGB
    bool GetCMYKProfileName(CString& name) const;
    bool GetColorDirectoryA(CString& folder) const;
    bool GetDefaultMonitorProfile(CString& path) const;  // full path, empty when none is set
    // The monitor profile: the one set, else the built-in sRGB.
    bool GetMonitorProfile(CICCReadColorProfile& profile) const;
    bool GetColorSpecRGB(SColorSpecRGB& spec) const;
    uint16_t GetExifColorSpace() const;

    // True when the profile's colours come out of a conversion into the working space unchanged.
    bool CompareProfileVersusWorkingSpace(CICCReadColorProfile& profile) const;

    // Converts colours from the profile of `handle` into the working space in
    // place (the reserved bytes are kept); false, nothing changed, for a null
    // or unknown handle or a profile that is not RGB.
    bool TransformPaletteColors(void* handle, RGBQUAD* colors, int count) const;
    // Converts a COLORREF (red in the low byte; the top byte is kept) from the
    // document profile into the working space; unchanged when there is none.
    bool TransformColor(DWORD& color);

    // CMYK rows (four 8-bit samples in the order C, M, Y, K, as the kit loads
    // them) into new 24-bit rows of the working space in `destination`, with
    // the CMYK profile of `profile`, or the manager's own when it is null.
    // 101 for a source of another format, an unknown or non-CMYK profile;
    // 103 when there is no CMYK profile at all; 100 on a cancel.
    QuorErrorCode InputFromCMYKtoRGB(CStatusControl* status, CRowIterator& source, CRowIterator& destination,
                                     void* profile);
    // RGB rows of the working space into new rows of four samples with the
    // manager's CMYK profile: 8-bit sources (any format that reads as 24-bit
    // RGB) give format 8, 16-bit RGB gives format 13. The samples come in the
    // order K, C, M, Y: the banded writer turns them by one position into the
    // C, M, Y, K that files hold. Codes as above.
    QuorErrorCode OutputFromRGBToCMYK(CStatusControl* status, CRowIterator& source, CRowIterator& destination);
    // The same for a contiguous image.
    QuorErrorCode InputFromCMYKtoRGB(CStatusControl* status, CDibIterator& source, CDibIterator& destination,
                                     void* profile);
    // Converts an RGB image (24, 32, 48 or 64 bits; alpha kept) from the
    // profile of `handle` into the working space. With rows given, the source
    // rows go into the destination rows, or are converted in place when there
    // are none; otherwise the source DIB goes into the destination DIB (made
    // like the source when it is empty; the same object: in place). The flag
    // is the caller's and changes nothing here. 101 for an unknown or non-RGB
    // profile, another pixel format or a size mismatch.
    QuorErrorCode TransformImage(void* handle, CDibIterator& source, CDibIterator& destination,
                                 CRowIterator* sourceRows, CRowIterator* destinationRows, bool flag);

    // The native document's profile, in force until reset.
    bool SetLMDColorProfile(BYTE* data, int& size);
    bool LMDColorProfile() const { return m_pDocument != nullptr; }
    void ResetLMDColorProfile();

    QCM_MODE GetMode() const { return m_eMode; }
    QCM_EMBEDDED GetEmbeddedMode() const { return m_eEmbeddedMode; }
    bool IsLoaded() const { return m_bLoaded; }
    DWORD GetLCSIntent() const { return m_dwLCSIntent; }

    // The host's settings. A profile name is a file of the colour directory;
    // an empty working-space name selects the built-in sRGB. A profile that
    // does not open, or is of the wrong colour space, is refused and the
    // setting stays as it was.
    void SetColorDirectory(const char* folder);
    bool SetWorkingProfileName(const char* name);
    bool SetCMYKProfileName(const char* name);
    bool SetMonitorProfileName(const char* name);
    void SetMode(QCM_MODE mode) { m_eMode = mode; }
    void SetEmbeddedMode(QCM_EMBEDDED mode) { m_eEmbeddedMode = mode; }
    void SetLCSIntent(DWORD intent) { m_dwLCSIntent = intent; }
    // Back to the built-in defaults (tests).
    void Reset();

private:
    CColorManager();
    std::string ProfilePath(const std::string& name) const;
    int Intent() const;

    // The transform core of the image conversions. The CMYK profile of a
    // conversion from CMYK: the caller's (101 when unknown) or else the
    // manager's own (103 without one); 101 when it is no CMYK profile.
    QuorErrorCode CMYKSourceProfile(void* profile, void*& cmyk) const;
    // The manager's own CMYK profile as the target: 103 without one, 101 when it is no CMYK profile.
    QuorErrorCode CMYKTargetProfile(void*& cmyk) const;
    // A handle of a known RGB profile, with a working space to convert into.
    bool CanConvertFromRGB(void* handle) const;
    // Alpha is copied when both layouts carry it.
    CColorTransform TransformIntoWorkingSpace(void* from, EColorSamples in, EColorSamples out) const;
    CColorTransform TransformFromWorkingSpace(EColorSamples in, void* to, EColorSamples out) const;

    QCM_MODE m_eMode;
    QCM_EMBEDDED m_eEmbeddedMode;
    bool m_bLoaded;
    DWORD m_dwLCSIntent;

    std::string m_sColorDirectory;
    std::string m_sRGBName;
    std::string m_sCMYKName;
    std::string m_sMonitorName;
    CICCReadColorProfile m_working;
    CICCReadColorProfile m_cmyk;

    struct SDocumentProfile;
    std::unique_ptr<SDocumentProfile> m_pDocument;
};
