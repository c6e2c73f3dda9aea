#pragma once
// The read views the store hands out: detached copies assembled at the time of the call, which do
// not change when the store changes afterwards.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ids.h"
#include "common/value.h"
#include "core/store/property_storage.h"

namespace tessarn {

enum class Direction : uint8_t { Outgoing = 0, Incoming = 1, Both = 2 };

namespace detail {
inline const Value* find_property(const PropertyList& properties, std::string_view key) {
  // Ordered by key: binary search.
  size_t lo = 0, hi = properties.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = properties[mid].first.text().compare(key);
    if (c == 0) return &properties[mid].second;
    if (c < 0) lo = mid + 1; else hi = mid;
  }
  return nullptr;
}
}  // namespace detail

struct Node {
  NodeId id;
  std::vector<std::string> labels;  // no particular order
  PropertyList properties;          // ordered by key

  // The value under `key`, or nullptr.
  const Value* get_property(std::string_view key) const { return detail::find_property(properties, key); }
  bool has_label(std::string_view label) const {
    for (const auto& l : labels)
      if (l == label) return true;
    return false;
  }
};

struct Edge {
  EdgeId id;
  NodeId src;
  NodeId dst;
  std::string edge_type;
  PropertyList properties;  // ordered by key

  const Value* get_property(std::string_view key) const { return detail::find_property(properties, key); }
};

}  // namespace tessarn
