// The MPEG audio frame check behind the identification of MPEG audio files.
#pragma once

#include <cstdint>

// Checks one 4-byte MPEG audio frame header; true and the frame length in bytes when valid.
bool ParseMpegAudioHeader(const uint8_t* header, uint32_t* frameLength);
