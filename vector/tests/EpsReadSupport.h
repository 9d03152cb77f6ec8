// What the EPS reading tests share: the shipped texts made current, a
// registry in memory, and the rows of a page block read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/identify/ModuleInterface.h"
#include "platform/language/ConnectLanguage.h"
#include "platform/memory/LockedBlock.h"
#include "platform/registry/Registry.h"
#include "platform/windows/WinTypes.h"
#include "tests/support/NoLeakTest.h"

namespace eps_read_test {

class CEpsReadTest : public kff_test::CNoLeakTest {
protected:
    void SetUp() override {
        CNoLeakTest::SetUp();
        CConnectLanguage::Instance()->SetPath(KFF_SOURCE_DIR "/resources");
        // Binds the library's texts even where nothing else brought its start-up in.
        LinkStandard(CString());
        UseMemoryRegistry();
    }
    void TearDown() override {
        CConnectLanguage::Instance()->SetPath("/nonexistent-kff-language");
        LinkStandard(CString());
        CNoLeakTest::TearDown();
    }
};

// A packed DIB as its header, table and rows.
struct SDib {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> table;
    std::vector<uint8_t> bits;
    size_t nBlockBytes = 0;
    size_t Stride() const { return ((size_t(header.biWidth) * header.biBitCount + 31) / 32) * 4; }
    const uint8_t* Row(int r) const { return bits.data() + size_t(r) * Stride(); }
};

inline SDib ReadDib(IBinAccessor* block) {
    SDib dib;
    const CLockedBlock lock = CLockedBlock::Lock(block);
    dib.nBlockBytes = lock.Size();
    std::memcpy(&dib.header, lock.Data(), sizeof dib.header);
    dib.table.resize(dib.header.biClrUsed);
    if (!dib.table.empty()) std::memcpy(dib.table.data(), lock.Data() + 40, 4 * dib.table.size());
    const size_t start = 40 + 4 * dib.table.size();
    dib.bits.assign(lock.Data() + start, lock.Data() + lock.Size());
    return dib;
}

// The error text the driver left in the registry, or "(none)".
inline std::string StoredErrorText() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Halvo\\Lumora Artdesk\\10\\PostScript", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "(none)";
    char text[4096] = {};
    DWORD size = sizeof text - 1, type = 0;
    const LONG read = RegQueryValueExA(key, "Error", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return read == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "(none)";
}

// Makes the product's key, which the host's installation makes.
inline void MakeProductKey() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Halvo\\Lumora Artdesk\\10", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace eps_read_test
