#include "core/store/property_index.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/store/property_storage.h"

namespace tessarn {
namespace {

double image(const Value& v) {
  return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
}
bool is_number(const Value& v) { return v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Float64; }

// What an equality look-up must return: every id whose value `=` accepts, and nothing stale (a
// removed or replaced value), within the index's documented slack for numbers.
bool loosely_equal(const Value& stored, const Value& probe) {
  if (!PropertyIndex::indexable(stored)) return false;
  if (is_number(stored) && is_number(probe)) return std::fabs(image(stored) - image(probe)) <= 2.3e-16;
  if (stored.kind() != probe.kind()) return false;
  if (stored.kind() == ValueKind::String) return stored.as_string() == probe.as_string();
  return stored.kind() == ValueKind::Bool && stored.as_bool() == probe.as_bool();
}

std::vector<Value> sample_values() {
  return {Value::integer(0),           Value::integer(1),
          Value::floating(1.0),        Value::floating(1.0000000000000002),
          Value::integer(9007199254740992), Value::integer(9007199254740993),
          Value::floating(std::nan("")), Value::floating(-0.0),
          Value::string(""),           Value::string("a"),
          Value::string("ab"),         Value::boolean(true),
          Value::boolean(false),       Value::null(),
          Value::list({Value::integer(1)})};
}

// Random sets and removals through the storage (the column turns dense on the way), with the index
// built part-way: every look-up matches a plain model of the column.
TEST(StorePropertyIndexTest, EqualityMatchesAModelUnderWrites) {
  std::mt19937 rng(7);
  std::vector<Value> values = sample_values();
  PropertyStorage<NodeId> storage;
  std::map<uint64_t, Value> model;
  for (int step = 0; step < 6000; ++step) {
    if (step == 1500) storage.build_index("k");
    NodeId id(rng() % 900);
    if (rng() % 4 == 0) {
      storage.remove(id, "k");
      model.erase(id.value);
    } else {
      const Value& v = values[rng() % values.size()];
      storage.set(id, "k", v);
      model[id.value] = v;
    }
    if (step < 1500 || step % 97 != 0) continue;
    for (const Value& probe : values) {
      std::vector<NodeId> found;
      bool answered = storage.index_equal("k", std::span(&probe, 1), found);
      ASSERT_EQ(answered, PropertyIndex::indexable(probe));
      std::vector<uint64_t> got;
      for (NodeId n : found) got.push_back(n.value);
      std::sort(got.begin(), got.end());
      std::vector<uint64_t> want;
      if (answered) {
        for (const auto& [key, stored] : model)
          if (loosely_equal(stored, probe)) want.push_back(key);
      }
      ASSERT_EQ(got, want) << "step " << step;
    }
  }
  // Without an index nothing is answered.
  storage.drop_index("k");
  std::vector<NodeId> found;
  Value one = Value::integer(1);
  EXPECT_FALSE(storage.index_equal("k", std::span(&one, 1), found));
}

TEST(StorePropertyIndexTest, RangesAreInclusiveSupersetsAndGiveUpPastTheLimit) {
  PropertyIndex index;
  for (uint64_t id = 0; id < 100; ++id) index.add(Value::integer(static_cast<int64_t>(id)), id);
  index.add(Value::floating(10.5), 200);
  index.add(Value::string("m"), 300);
  index.add(Value::string("z"), 301);
  std::vector<uint64_t> out;
  Value lo = Value::integer(10), hi = Value::floating(11.0);
  ASSERT_TRUE(index.range(&lo, &hi, 100, out));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<uint64_t>{10, 11, 200}));
  out.clear();
  EXPECT_FALSE(index.range(&lo, nullptr, 5, out));  // 91 candidates: the caller scans instead
  EXPECT_TRUE(out.empty());
  Value from = Value::string("n");
  ASSERT_TRUE(index.range(&from, nullptr, 100, out));
  EXPECT_EQ(out, (std::vector<uint64_t>{301}));
  out.clear();
  Value nan = Value::floating(std::nan(""));
  ASSERT_TRUE(index.range(&nan, nullptr, 100, out));
  EXPECT_TRUE(out.empty());
  index.remove(Value::integer(10), 10);
  index.remove(Value::integer(10), 10);  // absent: nothing happens
  ASSERT_TRUE(index.range(&lo, &hi, 100, out));
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<uint64_t>{11, 200}));
  EXPECT_EQ(index.size(), 102u);  // 100 ints, a float and two strings, one removed
}

}  // namespace
}  // namespace tessarn
