/*
 * Maps names to dense ids in order of first use. get_or_create first looks under a shared lock,
 * then takes both locks exclusively and checks again before appending. find reads to_id_; name and
 * size read names_.
 */
#include "core/store/name_dictionary.h"

#include <mutex>

namespace tessarn {

uint32_t NameDictionary::get_or_create(std::string_view name) {
  {
    std::shared_lock lock(to_id_mu_);
    auto it = to_id_.find(name);
    if (it != to_id_.end()) return it->second;
  }
  std::unique_lock to_id_lock(to_id_mu_);
  std::unique_lock names_lock(names_mu_);
  // Another thread may have entered the name between the two locks.
  auto it = to_id_.find(name);
  if (it != to_id_.end()) return it->second;
  // The id is the name's position in names_: the third distinct name gets 2, so name(2) indexes it
  // directly.
  auto id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  // The key views the stored copy, not the caller's bytes, so it stays valid after the call
  // returns.
  to_id_.emplace(names_.back().view(), id);
  return id;
}

std::optional<uint32_t> NameDictionary::find(std::string_view name) const {
  std::shared_lock lock(to_id_mu_);
  auto it = to_id_.find(name);
  if (it == to_id_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> NameDictionary::name(uint32_t id) const {
  std::shared_lock lock(names_mu_);
  if (id >= names_.size()) return std::nullopt;
  return names_[id].view();
}

size_t NameDictionary::size() const {
  std::shared_lock lock(names_mu_);
  return names_.size();
}

}  // namespace tessarn
