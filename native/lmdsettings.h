// Blocks 11 and 27: host settings carried in the format parameters rather
// than in the image. Block 11 holds the native settings (one u16 and seven
// i32 of the parameters' settings area) in a 30-byte chunk in version 6 and
// a 34-byte one from version 7 on; block 27 holds the two native values.
#pragma once

#include <cstdint>
#include <vector>

#include "native/lmdcontainer.h"

struct SEncodeParms;

namespace lmd {

constexpr uint16_t kValuePairBlock = 27;
constexpr uint32_t kSettingsChunkSizeV6 = 30;
constexpr uint32_t kSettingsChunkSize = 34;
constexpr uint32_t kValuePairChunkSize = 12;

// True when the parameters' settings area holds nothing to store.
bool SettingsAreaIsZero(const SEncodeParms& parms);
// The settings chunk for a document of `fileVersion`: the 34-byte form above
// version 6, else the 30-byte one. False, and nothing composed, when the
// parameters' settings area is all zero.
bool ComposeSettingsChunk(const SEncodeParms& parms, uint16_t fileVersion, std::vector<uint8_t>& chunk);

// Reads block 11, whose header was just read, into the parameters; 331 for a
// block or chunk below the version's form.
void ReadSettingsBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms);
// Reads block 27 into the two native values; 331 below 12 bytes.
void ReadValuePairBlock(SLmdDecodeContext& context, SLmdBlockHeader& header, SEncodeParms& parms);
// Writes block 27 when either value is non-zero and ticks one step (100 on a cancel).
void WriteValuePairBlock(SLmdWriteContext& context, const SEncodeParms& parms);

}  // namespace lmd
