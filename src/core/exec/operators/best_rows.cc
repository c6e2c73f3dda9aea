#include "core/exec/operators/best_rows.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/cpu_features.h"
#include "core/exec/operators/block_flags.h"

namespace tessarn {

namespace {

constexpr uint64_t kSign = uint64_t{1} << 63;

// A word's place in ascending order as an unsigned number: equal values (0.0 and -0.0) map to one
// key, NaN after every number. Branch-free, so a block's 64 keys are computed in a straight loop.
uint64_t int_key(uint64_t word) { return word ^ kSign; }
uint64_t float_key(uint64_t word) {
  constexpr uint64_t kMagnitude = ~kSign;
  constexpr uint64_t kInfinity = uint64_t{0x7ff} << 52;
  const uint64_t negative = static_cast<uint64_t>(static_cast<int64_t>(word) >> 63);
  uint64_t key = word ^ (negative | kSign);
  key = (word & kMagnitude) == 0 ? kSign : key;
  return (word & kMagnitude) > kInfinity ? ~uint64_t{0} : key;
}

// The slots of a block whose key (flipped by `flip`) is below `bar` (or at most `bar` when
// `or_equal`), as a mask: a byte per slot, then packed (see block_flags.h).
template <typename KeyOf>
inline __attribute__((always_inline)) uint64_t block_below_with(const uint64_t* slots, KeyOf key_of, uint64_t flip,
                                                                uint64_t bar, bool or_equal) {
  alignas(32) uint8_t flags[64];
  if (or_equal) {
    for (int i = 0; i < 64; ++i) flags[i] = (key_of(slots[i]) ^ flip) <= bar;
  } else {
    for (int i = 0; i < 64; ++i) flags[i] = (key_of(slots[i]) ^ flip) < bar;
  }
  return pack_block_flags(flags);
}

template <typename KeyOf>
uint64_t block_below_portable(const uint64_t* slots, KeyOf key_of, uint64_t flip, uint64_t bar, bool or_equal) {
  return block_below_with(slots, key_of, flip, bar, or_equal);
}

#if TESSARN_AVX2_BUILD
// The same loop built for AVX2, used where the processor has it (see scan.cc's block_mask).
template <typename KeyOf>
TESSARN_TARGET_AVX2 uint64_t block_below_avx2(const uint64_t* slots, KeyOf key_of, uint64_t flip, uint64_t bar,
                                              bool or_equal) {
  return block_below_with(slots, key_of, flip, bar, or_equal);
}
#endif

template <typename KeyOf>
uint64_t block_below(const uint64_t* slots, KeyOf key_of, uint64_t flip, uint64_t bar, bool or_equal) {
#if TESSARN_AVX2_BUILD
  if (has_avx2()) return block_below_avx2(slots, key_of, flip, bar, or_equal);
#endif
  return block_below_portable(slots, key_of, flip, bar, or_equal);
}

template <typename KeyOf>
void keep_best_with(std::span<std::pair<uint64_t, uint64_t>> words, const PropertyColumn<NodeId>& column,
                    size_t count, bool descending, KeyOf key_of) {
  // Smaller is better: descending order flips the keys.
  const uint64_t flip = descending ? ~uint64_t{0} : 0;
  std::vector<uint64_t> heap;  // the best `count` keys so far; the worst of them on top
  heap.reserve(count + 1);
  uint64_t valued = 0;
  for (const auto& [base, word] : words) {
    uint64_t present = 0;
    const uint64_t* slots = column.word_block(base >> 6, present);
    uint64_t bits = slots ? word & present : 0;
    valued += static_cast<uint64_t>(std::popcount(bits));
    // Once the heap is full, a whole block is tested against its worst key first: few pass.
    if (heap.size() == count && bits) bits &= block_below(slots, key_of, flip, heap.front(), false);
    for (; bits; bits &= bits - 1) {
      const uint64_t key = key_of(slots[std::countr_zero(bits)]) ^ flip;
      if (heap.size() < count) {
        heap.push_back(key);
        std::push_heap(heap.begin(), heap.end());
      } else if (key < heap.front()) {
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = key;
        std::push_heap(heap.begin(), heap.end());
      }
    }
  }
  if (valued < count) return;  // every valued node is among the first: nothing to drop
  const uint64_t bar = heap.front();
  // NULL orders first in descending order (kept whatever the bar), last in ascending order (after
  // `count` valued nodes, none is reached).
  for (auto& [base, word] : words) {
    uint64_t present = 0;
    const uint64_t* slots = column.word_block(base >> 6, present);
    uint64_t kept = descending ? word & ~present : 0;
    if (slots && (word & present)) kept |= word & present & block_below(slots, key_of, flip, bar, true);
    word = kept;
  }
}

}  // namespace

bool keep_best_words(std::span<std::pair<uint64_t, uint64_t>> words, const PropertyColumn<NodeId>& column,
                     size_t count, bool descending) {
  if (count == 0 || !column.is_dense() || column.has_history()) return false;
  switch (column.word_kind()) {
    // Lambdas, not function pointers: the key is computed inline in the block loops.
    case ValueKind::Int64:
      keep_best_with(words, column, count, descending, [](uint64_t w) { return int_key(w); });
      return true;
    case ValueKind::Float64:
      keep_best_with(words, column, count, descending, [](uint64_t w) { return float_key(w); });
      return true;
    default:
      return false;
  }
}

}  // namespace tessarn
