#pragma once
// A snapshot file: an image of the graph as one epoch saw it (live nodes and edges with their ids,
// labels and properties, and the id counters), written at a checkpoint so that recovery loads it
// and replays only the log written after it.
//
// Layout: the 8 bytes "TSNAPv1\n", then frames as in the log (length, payload, CRC-32). The first
// frame is the header, then frames of records (CreateNode, SetNodeProperty, CreateEdge,
// SetEdgeProperty, encoded as in the log), then a trailer with the counts. A file that does not
// end exactly after its trailer is damaged.
//
// Written as "<name>.tmp", synced, renamed, and the directory synced: a snapshot file that exists
// under its final name is complete.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/ids.h"
#include "common/result.h"
#include "core/wal/file_system.h"
#include "core/wal/record.h"

namespace tessarn {

class LpgStore;

struct SnapshotHeader {
  uint64_t node_id_bound = 0;  // ids below these were handed out
  uint64_t edge_id_bound = 0;
  uint64_t epoch = 0;
  uint64_t tx_id = 0;
};

// "snapshot_00000003.graph": the snapshot that the log files from sequence 3 on continue.
std::string snapshot_file_name(uint64_t sequence);
std::optional<uint64_t> snapshot_sequence(std::string_view file_name);

// Writes the image of `store` at `epoch` into `dir` under snapshot_file_name(sequence).
Status write_snapshot(FileSystem& fs, const std::filesystem::path& dir, uint64_t sequence, const LpgStore& store,
                      EpochId epoch, TxId tx);

// Checks and reads a snapshot file, passing its records to `apply` in order. Damage is a storage
// corruption error naming the file.
Result<SnapshotHeader> load_snapshot(FileSystem& fs, const std::filesystem::path& path,
                                     const std::function<void(const WalRecord&)>& apply);

}  // namespace tessarn
