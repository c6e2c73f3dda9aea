/*
 * Builds the heap-backed kinds of Value and tears them down. Short strings and byte strings go
 * into the value itself; longer ones go into a SharedBytes block. Lists and maps go into a
 * SharedArrayBlock sized for their elements. Each new block starts with a count of 1 owned by the
 * new value, and release_payload frees it on the last reference. Maps are stored sorted by key
 * without duplicates, which map_find's binary search and entry-wise equality rely on.
 */
#include "common/value.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tessarn {
namespace {

template <typename T>
SharedArrayBlock<T>* allocate_array(size_t n) {
  // One allocation holds the header and n elements; the elements are left unconstructed for the
  // caller to fill in place.
  void* mem = ::operator new(sizeof(SharedArrayBlock<T>) + n * sizeof(T));
  return new (mem) SharedArrayBlock<T>{{1}, n};
}

template <typename T>
void destroy_array(SharedArrayBlock<T>* block) {
  T* items = block->data();
  // Elements are destroyed before the block, so each nested value releases its own payload first.
  for (uint64_t i = 0; i < block->size; ++i) items[i].~T();
  block->~SharedArrayBlock<T>();
  ::operator delete(block);
}

}  // namespace

Value Value::short_bytes(ValueKind kind, std::string_view bytes) noexcept {
  Value v;
  // Byte 1 stores length + 1, so an empty string (1) stays distinct from 0, which marks a shared
  // block; "abc" gives head 4 | (4 << 8).
  v.head_ = static_cast<uint64_t>(kind) | (uint64_t{bytes.size() + 1} << 8);
  if (!bytes.empty()) std::memcpy(v.inline_bytes(), bytes.data(), bytes.size());
  return v;
}

Value Value::string(std::string_view text) {
  if (text.size() <= kInlineBytes) return short_bytes(ValueKind::String, text);
  Value v;
  v.p_ = SharedBytes(text).release_raw();
  v.head_ = static_cast<uint64_t>(ValueKind::String);
  return v;
}

Value Value::bytes(std::string_view bytes) {
  if (bytes.size() <= kInlineBytes) return short_bytes(ValueKind::Bytes, bytes);
  Value v;
  v.p_ = SharedBytes(bytes).release_raw();
  v.head_ = static_cast<uint64_t>(ValueKind::Bytes);
  return v;
}

Value Value::list(std::span<const Value> elements) {
  auto* block = allocate_array<Value>(elements.size());
  std::uninitialized_copy(elements.begin(), elements.end(), block->data());
  Value v;
  v.p_ = block;
  v.head_ = static_cast<uint64_t>(ValueKind::List);
  return v;
}

Value Value::list(std::vector<Value>&& elements) {
  auto* block = allocate_array<Value>(elements.size());
  std::uninitialized_move(elements.begin(), elements.end(), block->data());
  Value v;
  v.p_ = block;
  v.head_ = static_cast<uint64_t>(ValueKind::List);
  return v;
}

Value Value::map(std::vector<std::pair<PropertyKey, Value>> entries) {
  // Stable sort keeps input order among equal keys, so the last of a run is the latest pair.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t unique = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Keeps only the last pair of each run of equal keys. For input (b,1),(a,2),(b,3), sorting
    // gives (a,2),(b,1),(b,3); (b,1) is skipped and (b,3) moves to slot 1, so unique ends at 2.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    if (unique != i) entries[unique] = std::move(entries[i]);
    ++unique;
  }
  auto* block = allocate_array<MapEntry>(unique);
  for (size_t i = 0; i < unique; ++i) {
    new (block->data() + i) MapEntry{std::move(entries[i].first), std::move(entries[i].second)};
  }
  Value v;
  v.p_ = block;
  v.head_ = static_cast<uint64_t>(ValueKind::Map);
  return v;
}

void Value::release_payload() noexcept {
  auto* refs = static_cast<std::atomic<uint32_t>*>(p_);
  // SharedBytes counts and frees its own blocks; lists and maps drop the count here, read through
  // the atomic that starts every SharedArrayBlock.
  if (kind() == ValueKind::String || kind() == ValueKind::Bytes) {
    SharedBytes::release_raw(p_);
  } else if (refs->fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (kind() == ValueKind::List) {
      destroy_array(static_cast<SharedArrayBlock<Value>*>(p_));
    } else {
      destroy_array(static_cast<SharedArrayBlock<MapEntry>*>(p_));
    }
  }
  p_ = nullptr;
  head_ = 0;  // NULL
}

const Value* Value::map_find(std::string_view key) const noexcept {
  auto entries = as_map();
  // Compares key text byte-wise, the same order PropertyKey's <=> gave the sort in map().
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const MapEntry& e, std::string_view k) { return e.key.text() < k; });
  return it != entries.end() && it->key.text() == key ? &it->value : nullptr;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null:
      return true;
    case ValueKind::Bool:
      return a.b_ == b.b_;
    case ValueKind::Int64:
    case ValueKind::Timestamp:
      return a.i_ == b.i_;
    case ValueKind::Float64:
      return a.f_ == b.f_;
    case ValueKind::String:
    case ValueKind::Bytes:
      // Two shared strings on one block hold the same bytes; inline strings have no block and
      // always compare their bytes.
      return (a.has_payload() && b.has_payload() && a.p_ == b.p_) || a.as_string() == b.as_string();
    case ValueKind::List: {
      // No identity shortcut: a shared list holding NaN is still unequal to itself.
      auto x = a.as_list(), y = b.as_list();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case ValueKind::Map: {
      auto x = a.as_map(), y = b.as_map();
      return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const MapEntry& p, const MapEntry& q) {
        return p.key == q.key && p.value == q.value;
      });
    }
  }
  // Reached only for a kind byte outside the enumeration.
  return false;
}

}  // namespace tessarn
