#pragma once
// Checked logical plans by query text: translation, binding and filter push-down depend on nothing
// but the text (parameters neither introduce nor hide variables), so their result can be reused.
// A plan whose translation chose a pattern's start by the store's counts is not cached; one that
// starts at an index is, and creating or dropping an index clears the cache.
// Callers substitute parameters into a copy and plan it afresh; physical operators are never
// shared. Bounded: when full, the cache starts over. Shared by the sessions of one database.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "engine/query/logical_plan.h"

namespace tessarn {

class PlanCache {
 public:
  static constexpr size_t kMaxEntries = 1024;

  std::shared_ptr<const logical::LogicalOperator> find(std::string_view query) const {
    std::lock_guard lock(mu_);
    auto it = plans_.find(absl::string_view(query.data(), query.size()));
    return it == plans_.end() ? nullptr : it->second;
  }

  // Plans chosen before an index came or went may start elsewhere than they now should.
  void clear() {
    std::lock_guard lock(mu_);
    plans_.clear();
  }

  void insert(std::string_view query, std::shared_ptr<const logical::LogicalOperator> plan) {
    std::lock_guard lock(mu_);
    if (plans_.size() >= kMaxEntries) plans_.clear();
    plans_.insert_or_assign(std::string(query), std::move(plan));
  }

 private:
  mutable std::mutex mu_;
  absl::flat_hash_map<std::string, std::shared_ptr<const logical::LogicalOperator>> plans_ ABSL_GUARDED_BY(mu_);
};

}  // namespace tessarn
