/*
 * Bit-set helpers for tab stops. The single-bit operations skip null sets and negative indexes.
 * The resize builds a fresh zeroed set, carries over the bits both sizes share, and only then
 * frees the old set.
 */
#include "terminal/TabStops.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/vcl/SysUtils.h"

namespace {
size_t ByteCount(int32_t bitCount) {
  // Rounds up to whole bytes: 9 bits need 2 bytes, while a zero or negative count needs none.
  return bitCount > 0 ? (static_cast<size_t>(bitCount) + 7) / 8 : 0;
}
}  // namespace

void ClearAllBits(uint8_t* bits, int32_t bitCount) {
  if (bits != nullptr) std::memset(bits, 0, ByteCount(bitCount));
}

void SetBit(uint8_t* bits, int32_t index) {
  if (bits != nullptr && index >= 0) bits[index / 8] |= static_cast<uint8_t>(1u << (index % 8));
}

void ClearBit(uint8_t* bits, int32_t index) {
  if (bits != nullptr && index >= 0) bits[index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
}

bool TestBit(const uint8_t* bits, int32_t index) {
  return bits != nullptr && index >= 0 && (bits[index / 8] & (1u << (index % 8))) != 0;
}

uint8_t* ResizeBits(uint8_t* bits, int32_t oldCount, int32_t newCount) {
  uint8_t* result = nullptr;
  if (newCount > 0) {
    try {
      result = new uint8_t[ByteCount(newCount)]();
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
    // Only the bits both sizes share survive; e.g. 10 kept bits copy 2 bytes, and the mask 0x03 on
    // the second byte keeps bits 8 and 9.
    const int32_t kept = std::min(oldCount, newCount);
    if (bits != nullptr && kept > 0) {
      std::memcpy(result, bits, ByteCount(kept));
      // Bits past the old count in its last byte mean nothing: do not let them
      // turn into stops.
      if (kept % 8 != 0) result[kept / 8] &= static_cast<uint8_t>((1u << (kept % 8)) - 1);
    }
  }
  // Reached only after the new set is built, so a failed allocation leaves the old set untouched
  // and still owned by the caller.
  delete[] bits;
  return result;
}
