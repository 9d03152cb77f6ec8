// What the bridge's tests share: the kit put back around each test with the
// leak checks, and the files independent tools made from the tests' own
// source pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tests/ImagingKitTestSupport.h"
#include "tests/support/Tools.h"

namespace bridge_test {

constexpr int kW = 67, kH = 45;

// Source pixels as raw files (row by row, 16-bit samples little-endian unless
// named "be"), and the files Pillow writes from them.
inline const char* kMakeFixtures = R"PY(
y, x = np.mgrid[0:45, 0:67]
rgb = np.dstack([x*255//66, y*255//44, (x+2*y)*255//154]).astype(np.uint8)
alpha = ((x+y)*4 % 256).astype(np.uint8)
rgba = np.dstack([rgb, alpha]).astype(np.uint8)
grey = ((x*3 + y*5) % 256).astype(np.uint8)
grey16 = ((x*977 + y*331) % 65536).astype('<u2')
rgb16 = np.dstack([(x*977) % 65536, (y*1451) % 65536, (x*y*37) % 65536]).astype('<u2')
rgba16 = np.dstack([rgb16, (x*613 + y*59) % 65536]).astype('<u2')
cmyk = np.dstack([x*3, y*5, x+y, (x*y) % 256]).astype(np.uint8)
cmyk16 = np.dstack([x*971, y*1409, (x+y)*557, (x*y*13) % 65536]).astype('<u2')
index = ((x // 5 + y // 4) % 16).astype(np.uint8)
bits = ((x // 3 + y // 2) % 2).astype(np.uint8)
pal = [(i*16, 255 - i*16, (i*40) % 256) for i in range(16)]
for name, a in [('rgb', rgb), ('rgba', rgba), ('grey', grey), ('grey16', grey16), ('rgb16', rgb16),
                ('rgba16', rgba16), ('cmyk', cmyk), ('cmyk16', cmyk16), ('index', index), ('bits', bits),
                ('alpha', alpha)]:
    open(d + '/' + name + '.raw', 'wb').write(a.tobytes())
for name, a in [('rgb16', rgb16), ('rgba16', rgba16), ('cmyk16', cmyk16)]:
    open(d + '/' + name + 'be.raw', 'wb').write(a.astype('>u2').tobytes())
open(d + '/pal.raw', 'wb').write(bytes(v for e in pal for v in e))
from PIL import ImageCms
icc = ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes()
open(d + '/icc.raw', 'wb').write(icc)
Image.fromarray(rgb, 'RGB').save(d + '/q95.jpg', quality=95, subsampling=0)
exif = Image.Exif(); exif[0x010F] = 'Maker'; exif[0x0110] = 'Model'
Image.fromarray(rgb, 'RGB').save(d + '/exif.jpg', quality=90, exif=exif.tobytes())
Image.fromarray(rgb, 'RGB').save(d + '/icc.jpg', quality=95, icc_profile=icc)
Image.fromarray(rgb, 'RGB').save(d + '/icc.tif', icc_profile=icc)
Image.fromarray((grey.astype(np.float32) / 255), 'F').save(d + '/float.tif')
Image.fromarray(rgb, 'RGB').save(d + '/rgb.ppm')
Image.fromarray(grey, 'L').save(d + '/grey.pgm')
Image.fromarray(bits * 255, 'L').convert('1').save(d + '/bits.pbm')
Image.fromarray(rgb, 'RGB').save(d + '/rgb.tga')
Image.fromarray(rgba, 'RGBA').save(d + '/rgba.tif', compression='tiff_lzw')
Image.fromarray(np.dstack([grey, alpha]), 'LA').save(d + '/la.tif')
Image.fromarray(grey16, 'I;16').save(d + '/grey16.tif')
Image.fromarray(cmyk, 'CMYK').save(d + '/cmyk.tif', compression='tiff_lzw')
Image.fromarray(bits * 255, 'L').convert('1').save(d + '/bits.tif')
p = Image.fromarray(index, 'P'); p.putpalette([v for e in pal for v in e])
p.save(d + '/pal.tif'); p.save(d + '/pal.gif')
pages = [Image.fromarray(rgb, 'RGB'), Image.fromarray(rgb[::-1].copy(), 'RGB'), Image.fromarray(255 - rgb, 'RGB')]
pages[0].save(d + '/multi.tif', save_all=True, append_images=pages[1:], compression='tiff_lzw')
for i, pg in enumerate(pages):
    open(d + '/page%d.raw' % (i + 1), 'wb').write(np.asarray(pg).tobytes())
)PY";

// ImageMagick writes the 16-bit files Pillow cannot.
inline std::vector<std::string> ToolCommands(const std::string& d) {
    const std::string im = std::string(kff_test::kConvert) + " -size 67x45 -depth 16 -endian MSB ";
    return {
        im + "rgb:" + d + "rgb16be.raw -compress LZW " + d + "rgb16.tif",
        im + "rgba:" + d + "rgba16be.raw -compress Zip " + d + "rgba16.tif",
        im + "cmyk:" + d + "cmyk16be.raw -compress LZW " + d + "cmyk16.tif",
        std::string(kff_test::kConvert) + " " + d + "rgb.ppm " + d + "rgb.ras",
        // A first page the kit cannot load, before two that it can.
        "/usr/bin/tiffcp " + d + "float.tif " + d + "multi.tif " + d + "badfirst.tif",
    };
}

using Fixtures = kff_test::CKitScriptFixtures<&kMakeFixtures, ToolCommands>;

// A bridge test: the kit put back and no block or lock left behind.
using CBridgeTest = kff_test::CImagingKitTest;
// One that also reads the tools' files.
using CBridgeFileTest = kff_test::CKitToolTest<Fixtures>;

inline std::string Fixture(const std::string& name) { return Fixtures::Get().Path(name); }
inline std::vector<uint8_t> Raw(const std::string& name) { return kff_test::ReadBytes(Fixture(name + ".raw")); }

}  // namespace bridge_test

#include "imagegear/ImageGearCallbackIO.h"
#include "platform/progress/StatusControl.h"

namespace bridge_test {

// A progress control that hears every tick (the 0.2-second rule set aside),
// records the values ticked and cancels at the tick numbered `cancelAt`
// (from 1; 0 never).
class CTickRecorder {
public:
    explicit CTickRecorder(int cancelAt = 0) : m_nCancelAt(cancelAt) {
        s_pCurrent = this;
        m_control.m_pfnQueryCancel = &CTickRecorder::Query;
        m_control.m_dLastReport = -1e18;
    }
    ~CTickRecorder() { s_pCurrent = nullptr; }
    CStatusControl* Control() { return &m_control; }
    const std::vector<int>& Ticks() const { return m_ticks; }

private:
    static int32_t Query(CStatusControl* control) {
        CTickRecorder* self = s_pCurrent;
        control->m_dLastReport = -1e18;
        if (!self) return 0;
        self->m_ticks.push_back(control->m_nValue);
        return self->m_nCancelAt != 0 && static_cast<int>(self->m_ticks.size()) == self->m_nCancelAt;
    }

    static inline CTickRecorder* s_pCurrent = nullptr;
    CStatusControl m_control;
    int m_nCancelAt;
    std::vector<int> m_ticks;
};

}  // namespace bridge_test

namespace bridge_test {

// The header a kit DIB load describes its image with.
inline BITMAPINFOHEADER DibHeader(int width, int height, int bits, DWORD clrUsed = 0, DWORD compression = 0) {
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = compression;
    h.biClrUsed = clrUsed;
    return h;
}

// Entries the callback I/O added to the kit's error list at that site.
inline int CallbackEntries(int site) {
    int found = 0;
    for (int i = 0; i < KitErrorCount(); ++i) {
        char module[64] = {};
        int line = 0, code = 0;
        KitErrorRecordGet(i, module, sizeof(module), &line, &code, nullptr, nullptr);
        if (std::string(module) == callback_io::kModule && line == site && code == -1) ++found;
    }
    return found;
}

}  // namespace bridge_test
