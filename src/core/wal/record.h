#pragma once
// One entry of the write-ahead log. The tag numbers are the encoded tags and part of the file
// format: new kinds are appended, existing ones never change.
//
// Tags 0-5 and 9-12 are changes; recovery applies them only when a TxCommit follows. TxAbort
// drops the changes before it; Checkpoint marks where a checkpoint was taken.

#include <cstdint>
#include <string>
#include <vector>

#include "common/value.h"

namespace tessarn {

enum class WalTag : uint32_t {
  CreateNode = 0,
  DeleteNode = 1,
  CreateEdge = 2,
  DeleteEdge = 3,
  SetNodeProperty = 4,
  SetEdgeProperty = 5,
  TxCommit = 6,
  TxAbort = 7,
  Checkpoint = 8,
  RemoveNodeProperty = 9,
  RemoveEdgeProperty = 10,
  AddLabel = 11,
  RemoveLabel = 12,
};
inline constexpr uint32_t kWalTagCount = 13;

// Fields used by each tag, in encoded order:
//   CreateNode: id, labels        CreateEdge: id, src, dst, text (edge type)
//   DeleteNode / DeleteEdge: id   Set*Property: id, text (key), value
//   Remove*Property: id, text (key)   AddLabel / RemoveLabel: id, text (label)
//   TxCommit / TxAbort / Checkpoint: id (the transaction id)
struct WalRecord {
  WalRecord() = default;
  WalRecord(WalTag t, uint64_t entity_or_tx) : tag(t), id(entity_or_tx) {}

  WalTag tag = WalTag::TxCommit;
  uint64_t id = 0;
  uint64_t src = 0;
  uint64_t dst = 0;
  std::string text;
  std::vector<std::string> labels;
  Value value;

  static WalRecord marker(WalTag tag, uint64_t tx) { return WalRecord{tag, tx}; }
  // True for the records that change the graph (everything but the three markers).
  bool is_change() const { return tag != WalTag::TxCommit && tag != WalTag::TxAbort && tag != WalTag::Checkpoint; }
  friend bool operator==(const WalRecord&, const WalRecord&);
};

// "CreateNode", "SetNodeProperty", ...: the names warnings use.
const char* wal_tag_name(WalTag tag);

// What "checkpoint.meta" holds.
struct CheckpointMetadata {
  uint64_t epoch = 0;
  uint64_t log_sequence = 0;  // the log file active when the checkpoint was taken
  uint64_t timestamp_ms = 0;
  uint64_t tx_id = 0;
  friend bool operator==(const CheckpointMetadata&, const CheckpointMetadata&) = default;
};

}  // namespace tessarn
