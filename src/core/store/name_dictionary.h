#pragma once
// A dictionary of names (labels or edge types) to dense 32-bit ids, assigned in order of first use
// and never removed. Two locks, as the store's lock order names them: `to_id` (name -> id) before
// `names` (id -> name). Lookups take a string_view, so a name already present is never copied.

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "common/shared_bytes.h"

namespace tessarn {

class NameDictionary {
 public:
  uint32_t get_or_create(std::string_view name);
  std::optional<uint32_t> find(std::string_view name) const;
  // The name of `id`, or nullopt for an id outside the dictionary. The view stays valid for the
  // life of the dictionary (names are never removed and their bytes never move).
  std::optional<std::string_view> name(uint32_t id) const;
  size_t size() const;

  // For readers that resolve many ids under one lock (the caller holds names_mutex() shared).
  std::string_view name_locked(uint32_t id) const { return names_[id].view(); }
  size_t size_locked() const { return names_.size(); }
  std::shared_mutex& names_mutex() const { return names_mu_; }

 private:
  mutable std::shared_mutex to_id_mu_;
  mutable std::shared_mutex names_mu_;
  absl::flat_hash_map<std::string_view, uint32_t> to_id_;  // keys view the bytes in names_
  std::vector<SharedBytes> names_;
};

}  // namespace tessarn
