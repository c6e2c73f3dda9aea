#pragma once
// Identifier types: distinct wrappers around one 64-bit unsigned integer, so a node id can never be
// passed where an edge id is expected. Ordered and hashed as their integers.

#include <cstdint>
#include <functional>
#include <string>

namespace tessarn {

template <typename Tag>
struct Id {
  uint64_t value = 0;

  constexpr Id() = default;
  constexpr explicit Id(uint64_t v) : value(v) {}
  friend constexpr auto operator<=>(Id, Id) = default;

  template <typename H>
  friend H AbslHashValue(H h, Id id) {
    return H::combine(std::move(h), id.value);
  }
};

struct NodeIdTag {};
struct EdgeIdTag {};
struct TxIdTag {};
struct EpochIdTag {};

// Node and edge ids have an INVALID value: all bits set.
struct NodeId : Id<NodeIdTag> {
  using Id::Id;
  static constexpr NodeId invalid() { return NodeId(~uint64_t{0}); }
  constexpr bool is_valid() const { return value != ~uint64_t{0}; }
};
struct EdgeId : Id<EdgeIdTag> {
  using Id::Id;
  static constexpr EdgeId invalid() { return EdgeId(~uint64_t{0}); }
  constexpr bool is_valid() const { return value != ~uint64_t{0}; }
};
struct TxId : Id<TxIdTag> {
  using Id::Id;
};
struct EpochId : Id<EpochIdTag> {
  using Id::Id;
};

// Changes made outside any transaction (direct calls, log replay) carry this transaction id.
inline constexpr TxId kNoTransaction{1};

// "NodeId(42)" / "NodeId(INVALID)"; display is the bare number.
std::string debug(NodeId id);
std::string debug(EdgeId id);
std::string debug(EpochId id);
inline std::string display(NodeId id) { return std::to_string(id.value); }
inline std::string display(EdgeId id) { return std::to_string(id.value); }

}  // namespace tessarn

template <>
struct std::hash<tessarn::NodeId> {
  size_t operator()(tessarn::NodeId id) const noexcept { return std::hash<uint64_t>()(id.value); }
};
template <>
struct std::hash<tessarn::EdgeId> {
  size_t operator()(tessarn::EdgeId id) const noexcept { return std::hash<uint64_t>()(id.value); }
};
