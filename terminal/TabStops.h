#pragma once
// Tab-stop bit sets: one bit per column (horizontal stops) or per row (vertical
// stops). A set of N bits is (N + 7) / 8 bytes, bit i in byte i / 8 under the
// mask 1 << (i % 8); a set of 0 bits is null. The caller owns the set and keeps
// indexes below its bit count.
#include <cstdint>

void ClearAllBits(uint8_t* bits, int32_t bitCount);
void SetBit(uint8_t* bits, int32_t index);
void ClearBit(uint8_t* bits, int32_t index);
bool TestBit(const uint8_t* bits, int32_t index);
// Returns a new set of newCount bits, all clear except the first bytes copied
// from the old set, and frees the old one; newCount 0 returns null. Raises
// EOutOfMemory (the old set then stays as it was).
uint8_t* ResizeBits(uint8_t* bits, int32_t oldCount, int32_t newCount);
