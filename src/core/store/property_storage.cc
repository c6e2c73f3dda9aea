/*
 * Keeps one column per property key and routes each entity-level call to the matching column under
 * the storage's reader/writer lock. Writers resolve or create the key's column with column_number,
 * change it, then keep the per-entity column lists in step through note_added and note_removed
 * once there are more than kListedFrom keys. Versioned writes leave priors in the columns'
 * histories, and has_history_ lets readers skip snapshot handling while no column holds any. Index
 * queries merge the index's candidates with every id that has history, so older values some reader
 * still sees are never missed.
 */
#include "core/store/property_storage.h"

#include <algorithm>
#include <mutex>

namespace tessarn {

template <typename IdT>
uint32_t PropertyStorage<IdT>::column_number(std::string_view key) {
  auto it = by_key_.find(key);
  if (it != by_key_.end()) return it->second;
  // by_key_ holds a view of the key stored in the heap-allocated column, so the view stays valid
  // when columns_ grows.
  uint32_t number = static_cast<uint32_t>(columns_.size());
  const auto& column = columns_.emplace_back(std::make_unique<PropertyColumn<IdT>>(PropertyKey(key)));
  by_key_.emplace(column->key().text(), number);
  // Happens once, when the ninth key is created (number 8, size 9): columns 0 to 7 are backfilled,
  // and the new column is still empty.
  if (!listed_ && columns_.size() > kListedFrom) {
    // From here on, an entity's properties are found through its own list of columns.
    listed_ = true;
    for (uint32_t n = 0; n < number; ++n) {
      columns_[n]->for_each_id([this, n](IdT id) { entity_columns_.slot(id.value).insert_absent(n); });
    }
  }
  return number;
}

template <typename IdT>
void PropertyStorage<IdT>::note_added(IdT id, uint32_t number) {
  // insert_absent keeps the list free of duplicates when a column reports an added value for an id
  // it already lists.
  if (listed_) entity_columns_.slot(id.value).insert_absent(number);
}

template <typename IdT>
void PropertyStorage<IdT>::note_removed(IdT id, uint32_t number) {
  if (!listed_) return;
  if (LabelSet* numbers = entity_columns_.find(id.value)) numbers->erase(number);
}

template <typename IdT>
void PropertyStorage<IdT>::set(IdT id, std::string_view key, Value value) {
  std::unique_lock lock(mu_);
  uint32_t number = column_number(key);
  if (columns_[number]->set(id, std::move(value))) note_added(id, number);
}

template <typename IdT>
void PropertyStorage<IdT>::set_column(IdT first, std::string_view key, std::span<const Value> values) {
  std::unique_lock lock(mu_);
  uint32_t number = column_number(key);
  PropertyColumn<IdT>& column = *columns_[number];
  for (size_t i = 0; i < values.size(); ++i) {
    // Null entries are skipped, so a null leaves any value already stored at first + i unchanged.
    if (values[i].is_null()) continue;
    IdT id(first.value + i);
    if (column.set(id, values[i])) note_added(id, number);
  }
}

template <typename IdT>
void PropertyStorage<IdT>::refresh_history_flag() {
  bool any = false;
  for (const auto& column : columns_) any = any || column->has_history();
  has_history_.store(any, std::memory_order_release);
}

template <typename IdT>
typename PropertyStorage<IdT>::WriteOutcome PropertyStorage<IdT>::write(IdT id, std::string_view key,
                                                                        std::optional<Value> value, uint64_t epoch,
                                                                        uint64_t tx, bool keep_prior) {
  std::unique_lock lock(mu_);
  // The outcome stays zeroed: no conflict and had_value false.
  if (!value && !by_key_.contains(key)) return {};  // removing from a key never used creates nothing
  uint32_t number = column_number(key);
  PropertyColumn<IdT>& column = *columns_[number];
  WriteOutcome outcome;
  if (keep_prior) {
    // Each change keeps its own prior (undoing back to a savepoint restores the value of that
    // point); readers that do not see the transaction walk past all of them to the value from
    // before it.
    auto [writer, had_value] = column.remember_unless_pending(id, epoch, tx);
    // Another open transaction holds a pending change, so nothing is changed and the column stays
    // untouched.
    if (writer != 0) return WriteOutcome{writer, false};
    outcome.had_value = had_value;
    // Raised as soon as a prior is kept, so snapshot readers stop taking the shortcut to the
    // newest values.
    has_history_.store(true, std::memory_order_release);
  } else {
    uint64_t writer = column.pending_writer(id);
    // Without keep_prior, a transaction may rewrite its own pending change but not another's.
    if (writer != 0 && writer != tx) return WriteOutcome{writer, false};
    outcome.had_value = column.contains(id);
  }
  if (value) {
    if (column.set(id, std::move(*value))) note_added(id, number);
  } else if (column.remove(id)) {
    note_removed(id, number);
  }
  return outcome;
}

template <typename IdT>
void PropertyStorage<IdT>::commit_changes(std::span<const uint64_t> ids, std::string_view key, uint64_t tx,
                                          uint64_t epoch) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  // A key with no column has no pending changes to commit.
  if (it == by_key_.end()) return;
  PropertyColumn<IdT>& column = *columns_[it->second];
  for (uint64_t id : ids) column.commit_change(IdT(id), tx, epoch);
}

template <typename IdT>
void PropertyStorage<IdT>::undo_change(IdT id, std::string_view key, uint64_t tx, uint64_t epoch) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return;
  // A present result means the undo restored or removed the value, so the entity's column list
  // must follow it.
  std::optional<bool> present = columns_[it->second]->undo_change(id, tx, epoch);
  if (present && listed_) {
    if (*present) {
      entity_columns_.slot(id.value).insert(it->second);
    } else {
      note_removed(id, it->second);
    }
  }
  // Undoing may leave the last history empty, so the flag is recomputed from every column.
  refresh_history_flag();
}

template <typename IdT>
void PropertyStorage<IdT>::forget_before(uint64_t oldest) {
  // Read without the lock: with no history there is nothing to forget and no exclusive lock is
  // taken.
  if (!has_history()) return;
  std::unique_lock lock(mu_);
  for (const auto& column : columns_) column->forget_before(oldest);
  refresh_history_flag();
}

template <typename IdT>
void PropertyStorage<IdT>::append_visible(IdT id, const ReadView& view, PropertyList& out) const {
  // With no history every reader sees the newest values, which append_all lists more cheaply.
  if (!has_history()) {
    append_all(id, out);
    return;
  }
  std::shared_lock lock(mu_);
  size_t first = out.size();
  // A value removed by a change the reader does not see is listed nowhere but in a history.
  Value scratch;
  // Every column is tried even once listed_, because the entity's list only names columns holding
  // a current value.
  for (const auto& column : columns_) {
    if (const Value* v = column->get_visible(id, view, scratch)) out.emplace_back(column->key(), *v);
  }
  // Columns are in creation order, so the appended range is sorted by key to give the ordered list
  // readers expect.
  std::sort(out.begin() + first, out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

template <typename IdT>
std::optional<Value> PropertyStorage<IdT>::get_visible(IdT id, std::string_view key, const ReadView& view) const {
  std::shared_lock lock(mu_);
  const PropertyColumn<IdT>* column = column_locked(key);
  if (!column) return std::nullopt;
  Value scratch;
  const Value* v = column->get_visible(id, view, scratch);
  return v ? std::optional<Value>(*v) : std::nullopt;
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
  size_t first = out.size();
  Value scratch;
  // Below the listing threshold each column is probed, which costs one look-up per key.
  if (!listed_) {
    for (const auto& column : columns_) {
      if (const Value* v = column->get(id, scratch)) out.emplace_back(column->key(), *v);
    }
  } else {
    const LabelSet* numbers = entity_columns_.find(id.value);
    if (!numbers || numbers->empty()) return;
    out.reserve(first + numbers->size());
    for (uint32_t number : *numbers) {
      const PropertyColumn<IdT>& column = *columns_[number];
      // A listed column always holds a value for the id, so the pointer is dereferenced without a
      // check.
      out.emplace_back(column.key(), *column.get(id, scratch));
    }
  }
  std::sort(out.begin() + first, out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

template <typename IdT>
std::optional<Value> PropertyStorage<IdT>::remove(IdT id, std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  if (it == by_key_.end()) return std::nullopt;
  std::optional<Value> old = columns_[it->second]->remove(id);
  if (old) note_removed(id, it->second);
  return old;
}

template <typename IdT>
void PropertyStorage<IdT>::remove_entity(IdT id) {
  std::unique_lock lock(mu_);
  // Priors are forgotten first, so no snapshot reader finds an older value of the removed entity.
  if (has_history()) {
    for (const auto& column : columns_) column->forget(id);
    refresh_history_flag();
  }
  if (!listed_) {
    for (const auto& column : columns_) column->remove(id);
    return;
  }
  LabelSet* numbers = entity_columns_.find(id.value);
  if (!numbers) return;
  for (uint32_t number : *numbers) columns_[number]->remove(id);
  // The list is emptied in place; its slot stays allocated.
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
  Value scratch;
  const Value* v = column->get(id, scratch);
  return v ? std::optional<Value>(*v) : std::nullopt;
}

template <typename IdT>
const PropertyColumn<IdT>* PropertyStorage<IdT>::column_locked(std::string_view key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : columns_[it->second].get();
}

template <typename IdT>
void PropertyStorage<IdT>::build_index(std::string_view key) {
  std::unique_lock lock(mu_);
  columns_[column_number(key)]->build_index();
}

template <typename IdT>
void PropertyStorage<IdT>::drop_index(std::string_view key) {
  std::unique_lock lock(mu_);
  auto it = by_key_.find(key);
  if (it != by_key_.end()) columns_[it->second]->drop_index();
}

namespace {

template <typename IdT>
void append_ids(std::span<const uint64_t> ids, std::vector<IdT>& out) {
  out.reserve(out.size() + ids.size());
  for (uint64_t id : ids) out.push_back(IdT(id));
}

}  // namespace

template <typename IdT>
bool PropertyStorage<IdT>::index_equal(std::string_view key, std::span<const Value> values,
                                       std::vector<IdT>& out) const {
  std::shared_lock lock(mu_);
  const PropertyColumn<IdT>* column = column_locked(key);
  const PropertyIndex* index = column ? column->index() : nullptr;
  if (!index) return false;
  for (const Value& value : values) {
    // Every value is checked before any look-up, so a false return leaves `out` as it was.
    if (!PropertyIndex::indexable(value)) return false;
  }
  std::vector<uint64_t> ids;
  for (const Value& value : values) index->equal(value, ids);
  append_ids(ids, out);
  // Ids with history are added whatever their values, so an id may appear twice, once from the
  // index and once from its history.
  column->for_each_id_with_history([&out](IdT id) { out.push_back(id); });
  return true;
}

template <typename IdT>
bool PropertyStorage<IdT>::index_range(std::string_view key, const Value* lower, const Value* upper, size_t limit,
                                       std::vector<IdT>& out) const {
  std::shared_lock lock(mu_);
  const PropertyColumn<IdT>* column = column_locked(key);
  const PropertyIndex* index = column ? column->index() : nullptr;
  if (!index) return false;
  std::vector<uint64_t> ids;
  // Past `limit` the index gives up with `ids` empty and the query must scan; the history ids
  // added after it do not count toward the limit.
  if (!index->range(lower, upper, limit, ids)) return false;
  append_ids(ids, out);
  column->for_each_id_with_history([&out](IdT id) { out.push_back(id); });
  return true;
}

// Explicit instantiations for the two entity kinds, matching the extern declarations in the
// header.
template class PropertyStorage<NodeId>;
template class PropertyStorage<EdgeId>;

}  // namespace tessarn
