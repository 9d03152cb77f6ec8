// What a PostScript document says of itself before anything runs: its kind
// from the first bytes (PDF, the DOS binary EPS header, an EPS or another
// PostScript header) and, from its structuring comments, its bounding box and
// page count, looked for at the end of the file when the header defers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SDscInfo {
    int32_t nKind = 0;  // kVpsKind...
    bool bHasBox = false;
    double adBox[4] = {};  // points: left, bottom, right, top
    int32_t nPages = 0;    // 0 when the comments do not say
    // The PostScript part of a DOS binary EPS (the whole file otherwise).
    uint64_t nPsOffset = 0;
    uint64_t nPsLength = 0;
};

// The bytes read from each end of the PostScript part.
constexpr size_t kDscHeadBytes = 65536;
constexpr size_t kDscTailBytes = 32768;

// The kind of a document from its first bytes (at most 1024 are looked at).
int32_t DscDocumentKind(const uint8_t* data, size_t size);

// Reads the document at `path`; false when it cannot be read. A file that is
// no PostScript or PDF document comes back as kind 0.
bool ProbeDscFile(const std::string& path, SDscInfo* info);

// The same over a document in memory (the fuzz target's way in).
void ProbeDscBytes(const uint8_t* data, size_t size, SDscInfo* info);
