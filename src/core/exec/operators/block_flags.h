#pragma once
// Masks of a block of 64 slots built from one byte per slot: a comparison loop that writes a byte
// per slot is one the compiler turns into vector compares, and packing the bytes afterwards costs
// eight multiplies.

#include <cstdint>
#include <cstring>

namespace tessarn {

// Bit i of the result is the low bit of flags[i]. The multiply moves byte i's low bit to bit
// 56 + i; no two of its partial products meet, so nothing carries.
inline uint64_t pack_block_flags(const uint8_t (&flags)[64]) {
  uint64_t out = 0;
  for (unsigned k = 0; k < 8; ++k) {
    uint64_t bytes;
    std::memcpy(&bytes, flags + 8 * k, sizeof bytes);
    out |= ((bytes * 0x0102040810204080ULL) >> 56) << (8 * k);
  }
  return out;
}

}  // namespace tessarn
