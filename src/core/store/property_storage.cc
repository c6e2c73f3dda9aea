#include "core/store/property_storage.h"

#include <algorithm>
#include <mutex>

namespace tessarn {

template <typename IdT>
void PropertyStorage<IdT>::set(IdT id, std::string_view key, Value value) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  PropertyColumn<IdT>* column;
  if (it != by_key_.end()) {
    column = it->second;
  } else {
    column = columns_.emplace_back(std::make_unique<PropertyColumn<IdT>>(PropertyKey(key))).get();
    by_key_.emplace(column->key().text(), column);
    auto pos = std::lower_bound(sorted_.begin(), sorted_.end(), column,
                                [](auto* a, auto* b) { return a->key() < b->key(); });
    sorted_.insert(pos, column);
  }
  column->set(id, std::move(value));
}

template <typename IdT>
PropertyList PropertyStorage<IdT>::all(IdT id) const {
  PropertyList out;
  append_all(id, out);
  return out;
}

template <typename IdT>
void PropertyStorage<IdT>::append_all(IdT id, PropertyList& out) const {
  std::shared_lock lock(mu_);
  for (const auto* column : sorted_) {
    if (const Value* v = column->get(id)) out.emplace_back(column->key(), *v);
  }
}

template <typename IdT>
std::optional<Value> PropertyStorage<IdT>::remove(IdT id, std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  return it->second->remove(id);
}

template <typename IdT>
void PropertyStorage<IdT>::remove_entity(IdT id) {
  std::unique_lock lock(mu_);
  for (auto& column : columns_) column->remove(id);
}

template <typename IdT>
size_t PropertyStorage<IdT>::column_count() const {
  std::shared_lock lock(mu_);
  return columns_.size();
}

template <typename IdT>
std::optional<Value> PropertyStorage<IdT>::get(IdT id, std::string_view key) const {
  std::shared_lock lock(mu_);
  const PropertyColumn<IdT>* column = column_locked(key);
  if (!column) return std::nullopt;
  const Value* v = column->get(id);
  return v ? std::optional<Value>(*v) : std::nullopt;
}

template <typename IdT>
const PropertyColumn<IdT>* PropertyStorage<IdT>::column_locked(std::string_view key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : it->second;
}

template class PropertyStorage<NodeId>;
template class PropertyStorage<EdgeId>;

}  // namespace tessarn
