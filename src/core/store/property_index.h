#pragma once
// An ordered index over the values of one property key: which ids hold a value equal to, or in a
// range around, a given one. Answers are candidates, a superset of the ids whose value satisfies
// the comparison: the query's own filter still runs on every candidate. That keeps the index
// simple where the comparison is fuzzy: numbers are ordered by their double image (an int and a
// float that compare equal, or two ints above 2^53 that share an image, land on neighbouring
// entries) and an equality looks a hair around the value, as the `=` of numbers does.
//
// Indexed kinds: booleans, numbers other than NaN, strings. Other values (NULL, lists, maps,
// bytes, timestamps) are not held, and a comparison with such a value cannot be answered here.
// No lock of its own: the PropertyColumn that owns it is guarded by its storage.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/btree_set.h>

#include "common/value.h"

namespace tessarn {

class PropertyIndex {
 public:
  // Whether a value of this kind can be held (and looked up).
  static bool indexable(const Value& value);

  void add(const Value& value, uint64_t id);
  void remove(const Value& value, uint64_t id);
  size_t size() const { return numbers_.size() + strings_.size() + booleans_.size(); }

  // Appends the ids whose value may equal `value` (indexable, else nothing is appended).
  void equal(const Value& value, std::vector<uint64_t>& out) const;

  // Appends the ids whose value may lie between the bounds, strict or not (nullptr: open on that
  // side; at least one given); both bounds numbers or both strings. Gives up (false, `out` as it
  // was) past `limit` ids.
  bool range(const Value* lower, const Value* upper, size_t limit, std::vector<uint64_t>& out) const;

 private:
  struct StringEntry {
    Value text;
    uint64_t id;
  };
  struct StringProbe {
    std::string_view text;
    uint64_t id;
  };
  struct StringLess {
    using is_transparent = void;
    static std::pair<std::string_view, uint64_t> key(const StringEntry& e) { return {e.text.as_string(), e.id}; }
    static std::pair<std::string_view, uint64_t> key(const StringProbe& p) { return {p.text, p.id}; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return key(a) < key(b);
    }
  };

  absl::btree_set<std::pair<double, uint64_t>> numbers_;
  absl::btree_set<StringEntry, StringLess> strings_;
  absl::btree_set<std::pair<bool, uint64_t>> booleans_;
};

}  // namespace tessarn
