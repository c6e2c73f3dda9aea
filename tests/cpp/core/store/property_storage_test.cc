#include "core/store/property_storage.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tessarn {
namespace {

TEST(StorePropertyStorageTest, SetReplaceAndReadInKeyOrder) {
  PropertyStorage<NodeId> props;
  props.set(NodeId(1), "name", Value::string("Ann"));
  props.set(NodeId(1), "age", Value::integer(30));
  props.set(NodeId(1), "age", Value::integer(31));
  props.set(NodeId(1), "x", Value::null());
  PropertyList all = props.all(NodeId(1));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first.text(), "age");
  EXPECT_EQ(all[0].second, Value::integer(31));
  EXPECT_EQ(all[1].first.text(), "name");
  EXPECT_EQ(all[2].first.text(), "x");
  EXPECT_TRUE(all[2].second.is_null());  // a stored Null is a value, not an absence
  // Another id sees nothing, though columns exist.
  EXPECT_TRUE(props.all(NodeId(2)).empty());
  EXPECT_EQ(props.column_count(), 3u);
}

TEST(StorePropertyStorageTest, RemovalsNeverRemoveColumns) {
  PropertyStorage<EdgeId> props;
  EXPECT_EQ(props.remove(EdgeId(1), "missing"), std::nullopt);
  EXPECT_EQ(props.column_count(), 0u);  // an unknown key creates no column

  props.set(EdgeId(1), "w", Value::integer(1));
  props.set(EdgeId(2), "w", Value::integer(2));
  props.set(EdgeId(1), "v", Value::integer(3));
  EXPECT_EQ(props.remove(EdgeId(2), "v"), std::nullopt);
  EXPECT_EQ(props.remove(EdgeId(2), "w"), Value::integer(2));
  EXPECT_EQ(props.remove(EdgeId(2), "w"), std::nullopt);

  props.remove_entity(EdgeId(1));
  EXPECT_TRUE(props.all(EdgeId(1)).empty());
  EXPECT_EQ(props.column_count(), 2u);
  props.set(EdgeId(1), "w", Value::integer(4));
  EXPECT_EQ(props.get(EdgeId(1), "w"), Value::integer(4));
}

TEST(StorePropertyStorageTest, SparseAndHugeIds) {
  PropertyStorage<NodeId> props;
  const uint64_t ids[] = {0, 63, 64, 1'000'000, ~uint64_t{0} - 5};
  for (uint64_t id : ids) props.set(NodeId(id), "k", Value::integer(static_cast<int64_t>(id & 0xffff)));
  for (uint64_t id : ids) EXPECT_EQ(props.get(NodeId(id), "k"), Value::integer(static_cast<int64_t>(id & 0xffff)));
  EXPECT_EQ(props.get(NodeId(65), "k"), std::nullopt);
}

// A column changes representation as it fills up; whatever the shape of its ids, every read must
// agree with a plain map after any mix of sets, replacements and removals.
TEST(StorePropertyStorageTest, ColumnsAgreeWithAMapWhateverTheirDensity) {
  struct Shape {
    const char* name;
    uint64_t count;
    uint64_t stride;
    uint64_t base;
    bool dense;  // expected representation once filled
  };
  const Shape shapes[] = {
      {"few", 40, 1, 0, false},
      {"contiguous", 5000, 1, 0, true},
      {"contiguous from a million", 5000, 1, 1'000'000, true},
      {"contiguous but so far out that the directory would cost more", 5000, 1, 50'000'000, false},
      {"every other id", 4000, 2, 7, true},
      {"scattered", 3000, 977, 3, false},
      {"beyond the dense directory", 3000, 1, uint64_t{1} << 40, true},
  };
  // The values written, by their position i among the writes: one word kind (kept as bare words
  // once dense), strings from a few (shared copies), or a word kind until a value of another kind
  // arrives half-way (the column turns boxed).
  struct Mix {
    const char* name;
    Value (*value)(uint64_t i, uint64_t count);
  };
  const Mix mixes[] = {
      {"integers", [](uint64_t i, uint64_t) { return Value::integer(static_cast<int64_t>(i) - 7); }},
      {"floats", [](uint64_t i, uint64_t) { return Value::floating(i % 11 == 0 ? -0.0 : static_cast<double>(i) / 3); }},
      {"booleans", [](uint64_t i, uint64_t) { return Value::boolean(i % 3 == 0); }},
      {"timestamps", [](uint64_t i, uint64_t) { return Value::timestamp(Timestamp(static_cast<int64_t>(i) * 1000)); }},
      // Longer than a value holds in itself, so equal ones can share one stored copy.
      {"a few strings", [](uint64_t i, uint64_t) { return Value::string("city with a long name " + std::to_string(i % 13)); }},
      {"integers, then a string", [](uint64_t i, uint64_t count) {
         return i == count / 2 ? Value::string("x") : Value::integer(static_cast<int64_t>(i));
       }},
      {"integers, then a float", [](uint64_t i, uint64_t count) {
         return i >= count / 2 ? Value::floating(0.5) : Value::integer(static_cast<int64_t>(i));
       }},
      {"integers and nulls", [](uint64_t i, uint64_t) { return i % 9 == 4 ? Value::null() : Value::integer(1); }},
  };
  for (const Shape& shape : shapes) {
    for (const Mix& mix : mixes) {
      SCOPED_TRACE(std::string(shape.name) + ", " + mix.name);
      PropertyColumn<EdgeId> column{PropertyKey("w")};
      std::map<uint64_t, Value> model;
      std::mt19937_64 rng(shape.count);
      for (uint64_t i = 0; i < shape.count; ++i) {
        uint64_t id = shape.base + i * shape.stride;
        Value value = mix.value(i, shape.count);
        EXPECT_TRUE(column.set(EdgeId(id), value));
        model[id] = value;
        if (rng() % 5 == 0) {  // replace an earlier value (or restore a removed one)
          uint64_t j = rng() % (i + 1);
          uint64_t earlier = shape.base + j * shape.stride;
          Value again = mix.value(j, shape.count);
          EXPECT_EQ(column.set(EdgeId(earlier), again), !model.contains(earlier));
          model[earlier] = again;
        }
        if (rng() % 7 == 0) {  // remove one, sometimes one already gone
          uint64_t victim = shape.base + (rng() % (i + 1)) * shape.stride;
          std::optional<Value> removed = column.remove(EdgeId(victim));
          auto it = model.find(victim);
          ASSERT_EQ(removed.has_value(), it != model.end());
          if (it != model.end()) {
            EXPECT_EQ(removed->debug(), it->second.debug());
            model.erase(it);
          }
        }
      }
      EXPECT_EQ(column.is_dense(), shape.dense);
      const bool one_word_kind = std::string_view(mix.name) == "integers" || std::string_view(mix.name) == "floats" ||
                                 std::string_view(mix.name) == "booleans" || std::string_view(mix.name) == "timestamps";
      EXPECT_EQ(column.word_kind() != ValueKind::Null, shape.dense && one_word_kind);
      const void* shared[13] = {};
      PropertyColumn<EdgeId>::Cursor cursor(column, ReadView{EpochId(0)});
      for (uint64_t i = 0; i <= shape.count; ++i) {
        for (uint64_t id : {shape.base + i * shape.stride, shape.base + i * shape.stride + 1}) {
          Value scratch;
          const Value* v = column.get(EdgeId(id), scratch);
          const Value* through_cursor = cursor.get(EdgeId(id));
          auto it = model.find(id);
          ASSERT_EQ(v != nullptr, it != model.end()) << " id " << id;
          ASSERT_EQ(through_cursor != nullptr, it != model.end()) << " id " << id;
          if (!v) continue;
          // debug() tells -0.0 from 0.0 and a float from an integer.
          EXPECT_EQ(v->debug(), it->second.debug()) << " id " << id;
          EXPECT_EQ(through_cursor->debug(), it->second.debug()) << " id " << id;
          if (v->kind() == ValueKind::String && v->as_string().starts_with("city with a long name ")) {
            const void*& first = shared[std::stoi(std::string(v->as_string().substr(22)))];
            ASSERT_NE(v->payload_identity(), nullptr);
            if (!first) first = v->payload_identity();
            EXPECT_EQ(v->payload_identity(), first) << "equal strings keep one copy";
          }
        }
      }
    }
  }
}

// Deleting or reading an entity touches only its own columns: with many keys in the storage, each
// entity still sees exactly what it was given, and removals keep the per-entity lists exact.
TEST(StorePropertyStorageTest, EntitiesSeeOnlyTheirOwnKeysAmongMany) {
  PropertyStorage<NodeId> props;
  for (int k = 0; k < 3000; ++k) props.set(NodeId(k), "key" + std::to_string(k), Value::integer(k));
  props.set(NodeId(5), "b", Value::integer(1));
  props.set(NodeId(5), "a", Value::integer(2));
  EXPECT_EQ(props.remove(NodeId(5), "key5"), Value::integer(5));
  props.set(NodeId(5), "key5", Value::integer(50));  // back again after removal
  PropertyList five = props.all(NodeId(5));
  ASSERT_EQ(five.size(), 3u);
  EXPECT_EQ(five[0].first.text(), "a");
  EXPECT_EQ(five[1].first.text(), "b");
  EXPECT_EQ(five[2].first.text(), "key5");
  EXPECT_EQ(five[2].second, Value::integer(50));

  props.remove_entity(NodeId(5));
  EXPECT_TRUE(props.all(NodeId(5)).empty());
  props.remove_entity(NodeId(5));
  props.set(NodeId(5), "a", Value::integer(3));
  ASSERT_EQ(props.all(NodeId(5)).size(), 1u);
  EXPECT_EQ(props.all(NodeId(6)), (PropertyList{{PropertyKey("key6"), Value::integer(6)}}));
  EXPECT_EQ(props.column_count(), 3002u);

  // Many keys on one entity.
  for (int k = 0; k < 3000; ++k) props.set(NodeId(9000), "key" + std::to_string(k), Value::integer(-k));
  PropertyList many = props.all(NodeId(9000));
  ASSERT_EQ(many.size(), 3000u);
  EXPECT_TRUE(std::is_sorted(many.begin(), many.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  props.remove_entity(NodeId(9000));
  EXPECT_TRUE(props.all(NodeId(9000)).empty());
  EXPECT_EQ(props.get(NodeId(7), "key7"), Value::integer(7));
}

}  // namespace
}  // namespace tessarn
