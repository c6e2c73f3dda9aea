#include "core/store/property_storage.h"

#include <algorithm>
#include <mutex>

namespace tessarn {

template <typename IdT>
void PropertyStorage<IdT>::set(IdT id, std::string_view key, Value value) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  uint32_t number;
  if (it != by_key_.end()) {
    number = it->second;
  } else {
    number = static_cast<uint32_t>(columns_.size());
    const auto& column = columns_.emplace_back(std::make_unique<PropertyColumn<IdT>>(PropertyKey(key)));
    by_key_.emplace(column->key().text(), number);
  }
  if (columns_[number]->set(id, std::move(value))) entity_columns_.slot(id.value).insert_absent(number);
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
  const LabelSet* numbers = entity_columns_.find(id.value);
  if (!numbers || numbers->empty()) return;
  size_t first = out.size();
  out.reserve(first + numbers->size());
  for (uint32_t number : *numbers) {
    const PropertyColumn<IdT>& column = *columns_[number];
    out.emplace_back(column.key(), *column.get(id));
  }
  std::sort(out.begin() + first, out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

template <typename IdT>
std::optional<Value> PropertyStorage<IdT>::remove(IdT id, std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  std::optional<Value> old = columns_[it->second]->remove(id);
  if (old) entity_columns_.find(id.value)->erase(it->second);
  return old;
}

template <typename IdT>
void PropertyStorage<IdT>::remove_entity(IdT id) {
  std::unique_lock lock(mu_);
  LabelSet* numbers = entity_columns_.find(id.value);
  if (!numbers) return;
  for (uint32_t number : *numbers) columns_[number]->remove(id);
  numbers->clear();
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
  return it == by_key_.end() ? nullptr : columns_[it->second].get();
}

template class PropertyStorage<NodeId>;
template class PropertyStorage<EdgeId>;

}  // namespace tessarn
