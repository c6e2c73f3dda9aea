#pragma once
// Narrowing a scan to the nodes that can make the first rows of an ORDER BY ... LIMIT: one pass
// over the sort property's bare words finds the value of the n-th best node, and every node that
// orders after it is dropped before any row is built.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "common/ids.h"
#include "core/store/property_column.h"

namespace tessarn {

// `words` are runs of 64 node ids as (base, bits), every id visible to the reader. Keeps the
// nodes that order among the first `count` by the column's value (ascending, or descending; a
// node without the value is NULL, which orders after every number in ascending order), with every
// node tied with the count-th: the sort above then decides among them exactly as among all. The
// column must keep Int64 or Float64 words and no history; returns false, changing nothing,
// otherwise.
bool keep_best_words(std::span<std::pair<uint64_t, uint64_t>> words, const PropertyColumn<NodeId>& column,
                     size_t count, bool descending);

}  // namespace tessarn
