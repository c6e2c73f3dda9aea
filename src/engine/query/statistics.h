#pragma once
// The counts the translator chooses a pattern's start by and explain shows estimates from: nodes
// (per label) and edges (per type), read from the store, whose write path keeps them current
// through creates, deletes, label changes and rollbacks. Estimates only: no visibility tests.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessarn {

class LpgStore;

class PlanStatistics {
 public:
  explicit PlanStatistics(const LpgStore& store) : store_(&store) {}

  uint64_t nodes() const;
  // Nodes carrying `label` (0 for a label no node ever had).
  uint64_t nodes_with(std::string_view label) const;
  // Edges of `type` (absent: of every type).
  uint64_t edges(std::optional<std::string_view> type) const;
  // Whether nodes of `label` have an index on `key`.
  bool has_index(std::string_view label, std::string_view key) const;

 private:
  const LpgStore* store_;
};

}  // namespace tessarn
