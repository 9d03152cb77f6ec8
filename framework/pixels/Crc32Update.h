// CRC-32 over data that arrives in pieces (PNG chunks, the image CRC).
#pragma once

#include <cstddef>
#include <cstdint>

// Continues a CRC over more bytes (the value of a previous call, or 0 to start).
uint32_t UpdateCrc(uint32_t crc, const unsigned char* buffer, size_t length);
// The same without the processor's carry-less multiplication.
uint32_t UpdateCrcByTables(uint32_t crc, const unsigned char* buffer, size_t length);
