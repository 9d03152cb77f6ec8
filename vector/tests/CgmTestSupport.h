// Binary CGM files made element by element, and the Windows metafile records
// the element decoder draws, for the CGM reader's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/gdi/Metafile.h"
#include "vector/cgm/cgmr.h"

namespace cgm_test {

using Bytes = std::vector<uint8_t>;

// Big-endian 16-bit words.
inline Bytes Words(std::initializer_list<int> words) {
    Bytes b;
    for (int w : words) {
        b.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
        b.push_back(static_cast<uint8_t>(w & 0xFF));
    }
    return b;
}

inline Bytes Str(const std::string& text) {
    Bytes b(text.size() + 1);
    b[0] = static_cast<uint8_t>(text.size());
    std::copy(text.begin(), text.end(), b.begin() + 1);
    return b;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// A file of elements: short form up to 30 bytes, else one long-form partition
// each (of at most 32767 bytes), every element padded to an even length.
class CCgmBuilder {
public:
    CCgmBuilder& Element(int cls, int id, const Bytes& params = {}) {
        const size_t n = params.size();
        if (n < 31) {
            Word((cls << 12) | (id << 5) | static_cast<int>(n));
        } else {
            Word((cls << 12) | (id << 5) | 31);
            Word(static_cast<int>(n));
        }
        m_bytes.insert(m_bytes.end(), params.begin(), params.end());
        if (n % 2) m_bytes.push_back(0);
        return *this;
    }
    // A long-form element of the given partitions.
    CCgmBuilder& Partitioned(int cls, int id, const std::vector<Bytes>& parts) {
        Word((cls << 12) | (id << 5) | 31);
        for (size_t i = 0; i < parts.size(); ++i) {
            Word((i + 1 < parts.size() ? 0x8000 : 0) | static_cast<int>(parts[i].size()));
            m_bytes.insert(m_bytes.end(), parts[i].begin(), parts[i].end());
            if (parts[i].size() % 2) m_bytes.push_back(0);
        }
        return *this;
    }
    CCgmBuilder& Begin() { return Element(0, 1, Str("test")); }
    CCgmBuilder& End() { return Element(0, 2); }
    CCgmBuilder& Raw(const Bytes& b) {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    const Bytes& Get() const { return m_bytes; }

private:
    void Word(int w) {
        m_bytes.push_back(static_cast<uint8_t>((w >> 8) & 0xFF));
        m_bytes.push_back(static_cast<uint8_t>(w & 0xFF));
    }
    Bytes m_bytes;
};

struct SRecord {
    uint16_t function = 0;
    std::vector<int16_t> words;
};

// The records of a Windows metafile, without the end record.
inline std::vector<SRecord> RecordsOf(HMETAFILE meta) {
    std::vector<SRecord> records;
    const UINT size = GetMetaFileBitsEx(meta, 0, nullptr);
    Bytes b(size);
    if (size == 0 || GetMetaFileBitsEx(meta, size, b.data()) != size) return records;
    size_t at = 18;
    while (at + 6 <= b.size()) {
        const uint32_t words = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
        SRecord r;
        r.function = static_cast<uint16_t>(b[at + 4] | b[at + 5] << 8);
        if (r.function == 0 || words < 3 || at + 2 * size_t(words) > b.size()) break;
        for (size_t i = 3; i < words; ++i)
            r.words.push_back(static_cast<int16_t>(b[at + 2 * i] | b[at + 2 * i + 1] << 8));
        records.push_back(r);
        at += 2 * size_t(words);
    }
    return records;
}

// Records of `function` only.
inline std::vector<SRecord> Only(const std::vector<SRecord>& records, uint16_t function) {
    std::vector<SRecord> out;
    for (const SRecord& r : records)
        if (r.function == function) out.push_back(r);
    return out;
}

// A state whose current element is (cls, id) with these parameters.
inline void SetElement(SCGMState& s, int cls, int id, const Bytes& params) {
    s.nClass = cls;
    s.nId = id;
    s.nParamLength = static_cast<uint32_t>(params.size());
    std::copy(params.begin(), params.end(), s.aParams.begin());
}

// Performs elements on a recording context and gives its records.
class CRecordedElements {
public:
    CRecordedElements() : m_dc(CreateMetaFileA(nullptr)) { InitCGMState(state, nullptr, 0); }
    ~CRecordedElements() {
        if (m_dc) DeleteMetaFile(CloseMetaFile(m_dc));
    }
    CRecordedElements(const CRecordedElements&) = delete;
    CRecordedElements& operator=(const CRecordedElements&) = delete;
    int Do(int cls, int id, const Bytes& params = {}) {
        SetElement(state, cls, id, params);
        return PerformCGMElement(m_dc, state);
    }
    std::vector<SRecord> Records() {
        HMETAFILE meta = CloseMetaFile(m_dc);
        m_dc = nullptr;
        std::vector<SRecord> r = RecordsOf(meta);
        DeleteMetaFile(meta);
        return r;
    }
    HDC Dc() const { return m_dc; }
    SCGMState state;

private:
    HDC m_dc;
};

}  // namespace cgm_test
