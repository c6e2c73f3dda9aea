#include "core/store/property_storage.h"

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

}  // namespace
}  // namespace tessarn
