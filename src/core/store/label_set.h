#pragma once
// A small set of 32-bit ids kept as an unsorted array, two ids inline, the rest on the heap: the
// label ids of one node, or the property columns an entity has values in. Sixteen bytes; an empty
// set means the node has no labels (or the entity no properties).

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessarn {

class LabelSet {
 public:
  LabelSet() {}
  LabelSet(const LabelSet&) = delete;
  LabelSet& operator=(const LabelSet&) = delete;
  ~LabelSet() { clear(); }

  uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint32_t* begin() const { return capacity_ > kInline ? heap_ : inline_; }
  const uint32_t* end() const { return begin() + size_; }
  bool contains(uint32_t id) const { return std::find(begin(), end(), id) != end(); }

  // False when `id` was already present.
  bool insert(uint32_t id) {
    if (contains(id)) return false;
    insert_absent(id);
    return true;
  }
  // For callers that know `id` is absent: no membership scan, so filling a large set stays linear.
  void insert_absent(uint32_t id) {
    if (size_ == capacity_) grow();
    mutable_data()[size_++] = id;
  }
  // False when `id` was absent. Order is not kept (sets have none).
  bool erase(uint32_t id) {
    uint32_t* data = mutable_data();
    uint32_t* it = std::find(data, data + size_, id);
    if (it == data + size_) return false;
    *it = data[--size_];
    return true;
  }
  void clear() {
    if (capacity_ > kInline) delete[] heap_;
    size_ = 0;
    capacity_ = kInline;
  }

 private:
  static constexpr uint32_t kInline = 2;

  uint32_t* mutable_data() { return capacity_ > kInline ? heap_ : inline_; }
  void grow() {
    uint32_t new_capacity = capacity_ * 2;
    auto* buffer = new uint32_t[new_capacity];
    std::memcpy(buffer, begin(), size_ * sizeof(uint32_t));
    if (capacity_ > kInline) delete[] heap_;
    heap_ = buffer;
    capacity_ = new_capacity;
  }

  uint32_t size_ = 0;
  uint32_t capacity_ = kInline;
  union {
    uint32_t inline_[kInline];
    uint32_t* heap_;
  };
};

static_assert(sizeof(LabelSet) == 16);

}  // namespace tessarn
