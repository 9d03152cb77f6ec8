// Helpers for the file-class tests: a temporary folder removed afterwards,
// whole-file reads and writes, the two kinds of thrown code, and a fixture
// that proves no block, lock or global handle is left behind.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/NoLeakTest.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/files/QFile.h"
#include "platform/errors/QuorErrors.h"
#include "platform/memory/QMemory.h"

namespace file_test {

using Bytes = std::vector<uint8_t>;

class CTempDir {
public:
    CTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kff-files-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~CTempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

// The code of a thrown CQException; -1 when nothing or something else was thrown.
template <class Body>
int CQCode(Body&& body) {
    try {
        body();
    } catch (const CQException& e) {
        return e.GetCode();
    } catch (...) {
        return -2;
    }
    return -1;
}

// The value of a thrown bare QuorErrorCode; -1 when nothing or something else was thrown.
template <class Body>
int BareCode(Body&& body) {
    try {
        body();
    } catch (QuorErrorCode code) {
        return code;
    } catch (...) {
        return -2;
    }
    return -1;
}

using LeakCheckedTest = kff_test::CNoLeakTest;

// The bytes CheckRoundTrip writes: a byte, a word and a double word in each
// order, a word in an order given as 7 (any nonzero value is big-endian), then 40
// pattern bytes.
inline Bytes RoundTripBytes() {
    Bytes b = {0xA5, 0x34, 0x12, 0x12, 0x34, 0xEF, 0xCD, 0xAB, 0x89, 0x89, 0xAB, 0xCD, 0xEF, 0xBE, 0xEF};
    const Bytes tail = Pattern(40, 7);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}
inline constexpr uint32_t kRoundTripSize = 55;

// Writes RoundTripBytes at the start of a file open for reading and writing,
// then reads them back through every origin of Seek and both byte orders, and
// checks the reads at the end of the file. The file ends up 55 bytes long.
inline void CheckRoundTrip(vcQFile& f) {
    const auto bigAnyway = static_cast<vcQFile::eByteOrder>(7);
    f.WriteByte(0xA5);
    f.WriteWord(0x1234, vcQFile::eLittleEndian);
    f.WriteWord(0x1234, vcQFile::eBigEndian);
    f.WriteDWord(0x89ABCDEF, vcQFile::eLittleEndian);
    f.WriteDWord(0x89ABCDEF, vcQFile::eBigEndian);
    f.WriteWord(0xBEEF, bigAnyway);
    Bytes tail = Pattern(40, 7);
    f.Write(tail.data(), 40);
    EXPECT_EQ(f.GetFileSize(), kRoundTripSize);

    EXPECT_EQ(f.Seek(0, vcQFile::eSeekBegin), 0u);
    Bytes all(kRoundTripSize);
    EXPECT_EQ(f.Read(all.data(), kRoundTripSize, true), kRoundTripSize);
    EXPECT_EQ(all, RoundTripBytes());

    EXPECT_EQ(f.Seek(1, vcQFile::eSeekBegin), 1u);
    EXPECT_EQ(f.ReadWord(vcQFile::eLittleEndian), 0x1234);
    EXPECT_EQ(f.ReadWord(vcQFile::eBigEndian), 0x1234);
    EXPECT_EQ(f.ReadDWord(vcQFile::eLittleEndian), 0x89ABCDEFu);
    EXPECT_EQ(f.ReadDWord(vcQFile::eBigEndian), 0x89ABCDEFu);
    EXPECT_EQ(f.ReadWord(bigAnyway), 0xBEEF);
    // Little-endian read of big-endian bytes, and the other way round.
    EXPECT_EQ(f.Seek(3, vcQFile::eSeekBegin), 3u);
    EXPECT_EQ(f.ReadWord(vcQFile::eLittleEndian), 0x3412);
    EXPECT_EQ(f.Seek(5, vcQFile::eSeekBegin), 5u);
    EXPECT_EQ(f.ReadDWord(vcQFile::eBigEndian), 0xEFCDAB89u);

    EXPECT_EQ(f.Seek(-40, vcQFile::eSeekEnd), 15u);
    Bytes back(40);
    EXPECT_EQ(f.Read(back.data(), 40, true), 40u);
    EXPECT_EQ(back, tail);
    EXPECT_EQ(f.Seek(-10, vcQFile::eSeekCurrent), 45u);
    EXPECT_EQ(f.Seek(5, vcQFile::eSeekCurrent), 50u);

    // Inexact reads give what is left, then 0; exact ones fail with 202.
    uint8_t buffer[16];
    EXPECT_EQ(f.Read(buffer, 16, false), 5u);
    EXPECT_EQ(0, std::memcmp(buffer, tail.data() + 35, 5));
    EXPECT_EQ(f.Read(buffer, 16, false), 0u);
    EXPECT_EQ(CQCode([&] { f.Read(buffer, 16, true); }), eErrFileRead);
    EXPECT_EQ(f.Seek(-3, vcQFile::eSeekEnd), 52u);
    EXPECT_EQ(CQCode([&] { f.Read(buffer, 4, true); }), eErrFileRead);
    EXPECT_EQ(f.Seek(-1, vcQFile::eSeekEnd), 54u);
    EXPECT_EQ(CQCode([&] { f.ReadWord(vcQFile::eLittleEndian); }), eErrFileRead);
    EXPECT_EQ(f.Seek(-1, vcQFile::eSeekEnd), 54u);
    EXPECT_EQ(CQCode([&] { f.ReadDWord(vcQFile::eBigEndian); }), eErrFileRead);

    EXPECT_EQ(f.Seek(0, vcQFile::eSeekEnd), kRoundTripSize);
    EXPECT_EQ(CQCode([&] { f.Seek(-1, vcQFile::eSeekBegin); }), eErrFileSeek);
    EXPECT_EQ(CQCode([&] { f.Seek(0, static_cast<vcQFile::OriginForSeek>(3)); }), eErrFileSeek);

    // Overwriting in the middle keeps the size.
    EXPECT_EQ(f.Seek(0, vcQFile::eSeekBegin), 0u);
    f.WriteByte(0xA5);
    EXPECT_EQ(f.GetFileSize(), kRoundTripSize);
}

}  // namespace file_test
