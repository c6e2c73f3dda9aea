#pragma once
// The history of one node or edge: versions newest first, each stamped with its creation epoch, its
// creating transaction and, once deleted, its deletion epoch. A chain starts with one version and
// nothing adds another (deletion stamps the existing one), so the one version is kept inline.
// No lock of its own: the store map holding the chain guards it.

#include <algorithm>
#include <optional>
#include <utility>

#include <absl/container/inlined_vector.h>

#include "common/ids.h"

namespace tessarn {

template <typename T>
struct Version {
  EpochId created_epoch;
  std::optional<EpochId> deleted_epoch;
  TxId created_by;
  T data;

  // Epoch rule: created at or before `epoch` and not deleted at or before it.
  bool visible_at(EpochId epoch) const {
    return created_epoch <= epoch && (!deleted_epoch || epoch < *deleted_epoch);
  }
};

template <typename T>
class VersionChain {
 public:
  static VersionChain with_initial(T data, EpochId epoch, TxId tx) {
    VersionChain chain;
    chain.versions_.push_back(Version<T>{epoch, std::nullopt, tx, std::move(data)});
    return chain;
  }

  // The newest version visible at `epoch`, or nullptr.
  const Version<T>* visible_at(EpochId epoch) const {
    for (const auto& v : versions_)
      if (v.visible_at(epoch)) return &v;
    return nullptr;
  }
  Version<T>* visible_at(EpochId epoch) {
    return const_cast<Version<T>*>(std::as_const(*this).visible_at(epoch));
  }

  // Transaction rule: a transaction sees its own live versions whatever the epoch (and never its own
  // deleted ones); other versions follow the epoch rule.
  const Version<T>* visible_to(EpochId epoch, TxId tx) const {
    for (const auto& v : versions_) {
      if (v.created_by == tx ? !v.deleted_epoch.has_value() : v.visible_at(epoch)) return &v;
    }
    return nullptr;
  }
  Version<T>* visible_to(EpochId epoch, TxId tx) {
    return const_cast<Version<T>*>(std::as_const(*this).visible_to(epoch, tx));
  }

  // Stamps `epoch` on the newest live version; false when every version is already deleted.
  bool mark_deleted(EpochId epoch) {
    for (auto& v : versions_) {
      if (!v.deleted_epoch) {
        v.deleted_epoch = epoch;
        return true;
      }
    }
    return false;
  }

  // Removes the versions created by `tx` (rollback); deletion stamps made by `tx` stay.
  void discard_by(TxId tx) {
    versions_.erase(std::remove_if(versions_.begin(), versions_.end(),
                                   [tx](const Version<T>& v) { return v.created_by == tx; }),
                    versions_.end());
  }

  bool is_empty() const { return versions_.empty(); }
  size_t size() const { return versions_.size(); }
  const Version<T>& newest() const { return versions_.front(); }
  Version<T>& newest() { return versions_.front(); }

 private:
  absl::InlinedVector<Version<T>, 1> versions_;
};

}  // namespace tessarn
