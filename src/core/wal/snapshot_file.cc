/*
 * Writes and checks snapshot files: a magic string followed by frames whose payloads begin with a
 * kind value. write_snapshot streams the store's visible nodes and then its edges as records.
 * ChunkWriter packs these records into frames of about 64 KiB, placed between a header frame (id
 * bounds, epoch, tx) and a trailer frame (counts). load_snapshot checks the magic, requires the
 * header first, and passes every record to apply. It accepts the file only when its own counts
 * equal the trailer's and nothing follows the trailer.
 */
#include "core/wal/snapshot_file.h"

#include <cstdio>

#include "core/store/lpg_store.h"
#include "core/wal/codec.h"
#include "core/wal/reader.h"

namespace tessarn {

namespace {

constexpr std::string_view kMagic = "TSNAPv1\n";
constexpr uint8_t kHeader = 0, kRecords = 1, kTrailer = 2;
// A soft limit: a records frame is closed once the buffer reaches it, so a frame can exceed it by
// one record.
constexpr size_t kChunkBytes = 64 << 10;

Error damaged(const std::filesystem::path& path, const std::string& why) {
  return Error::storage(StorageError{StorageError::Kind::Corruption, "snapshot " + path.string() + " is damaged: " + why});
}

// Collects records into frames of about kChunkBytes and appends them to the file.
class ChunkWriter {
 public:
  explicit ChunkWriter(AppendFile& file) : file_(file) {}
  Status add(const WalRecord& record) {
    // Opens a records frame only when none is open. Its payload starts with the kind byte.
    if (open_ == 0) {
      open_ = wal::begin_frame(buffer_);
      buffer_.push_back(static_cast<char>(kRecords));
    }
    wal::put_record(buffer_, record);
    ++records_;
    // Flushing at the chunk size keeps the buffer near one chunk, whatever the size of the store.
    return buffer_.size() >= kChunkBytes ? flush() : Status{};
  }
  // The header and the trailer each get a frame of their own. Any open records frame is finished
  // and written first, and the new frame is written at once.
  Status frame(uint8_t kind, std::initializer_list<uint64_t> fields) {
    TESSARN_TRY(flush());
    size_t at = wal::begin_frame(buffer_);
    buffer_.push_back(static_cast<char>(kind));
    for (uint64_t f : fields) wal::put_unsigned(buffer_, f);
    wal::end_frame(buffer_, at);
    return flush();
  }
  // Completes an open records frame with end_frame and appends the whole buffer. The buffer is
  // cleared even when the append fails.
  Status flush() {
    if (open_ != 0) wal::end_frame(buffer_, open_);
    open_ = 0;
    if (buffer_.empty()) return {};
    Status s = file_.append(buffer_);
    buffer_.clear();
    return s;
  }
  uint64_t records() const { return records_; }

 private:
  AppendFile& file_;
  std::string buffer_;
  size_t open_ = 0;  // payload offset of the records frame being filled, 0 when none
  uint64_t records_ = 0;
};

}  // namespace

// Pads to at least 8 digits: 3 gives "snapshot_00000003.graph". Larger numbers take more digits.
std::string snapshot_file_name(uint64_t sequence) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "snapshot_%08llu.graph", static_cast<unsigned long long>(sequence));
  return buf;
}

std::optional<uint64_t> snapshot_sequence(std::string_view name) {
  constexpr std::string_view prefix = "snapshot_", suffix = ".graph";
  // Using <= rejects "snapshot_.graph", which has no digits between prefix and suffix.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  uint64_t value = 0;
  for (char c : digits) {
    // Rejects any non-digit. The test stops before value*10+9 could pass 2^64-1, so a few values
    // at the very top of the range are refused as well.
    if (c < '0' || c > '9' || value > (~uint64_t{0} - 9) / 10) return std::nullopt;
    value = value * 10 + uint64_t(c - '0');
  }
  return value;
}

Status write_snapshot(FileSystem& fs, const std::filesystem::path& dir, uint64_t sequence, const LpgStore& store,
                      EpochId epoch, TxId tx) {
  const std::filesystem::path path = dir / snapshot_file_name(sequence);
  // The temporary file sits in the same directory, so the rename switches the final name in one
  // step.
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    // The inner scope closes the file before the rename.
    TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<AppendFile> file, fs.open_truncate(tmp));
    TESSARN_TRY(file->append(kMagic));
    ChunkWriter out(*file);
    // The id bounds are stored because deleted ids leave gaps in the image. Reloading with these
    // bounds keeps new ids above every id already handed out.
    TESSARN_TRY(out.frame(kHeader, {store.node_id_bound(), store.edge_id_bound(), epoch.value, tx.value}));
    const ReadView view{epoch};
    uint64_t nodes = 0, edges = 0;
    WalRecord record;
    // Nodes are written before edges, so on reload every CreateEdge comes after all CreateNode
    // records.
    for (NodeId id : store.node_ids(epoch)) {
      std::optional<Node> node = store.get_node(id, view);
      if (!node) continue;
      ++nodes;
      record = WalRecord(WalTag::CreateNode, id.value);
      // record is reused. Assigning a new WalRecord resets the fields that the previous entity
      // set.
      record.labels = std::move(node->labels);
      TESSARN_TRY(out.add(record));
      for (auto& [key, value] : node->properties) {
        WalRecord prop(WalTag::SetNodeProperty, id.value);
        prop.text = std::string(key.text());
        prop.value = std::move(value);
        TESSARN_TRY(out.add(prop));
      }
    }
    // Ascending ids keep each node's edges in their creation order.
    for (uint64_t raw = 0, bound = store.edge_id_bound(); raw < bound; ++raw) {
      // Edges are found by probing every raw id below the bound. Ids deleted or not visible at
      // this epoch are skipped and not counted.
      std::optional<Edge> edge = store.get_edge(EdgeId(raw), view);
      if (!edge) continue;
      ++edges;
      record = WalRecord(WalTag::CreateEdge, raw);
      record.src = edge->src.value;
      record.dst = edge->dst.value;
      record.text = std::move(edge->edge_type);
      TESSARN_TRY(out.add(record));
      for (auto& [key, value] : edge->properties) {
        WalRecord prop(WalTag::SetEdgeProperty, raw);
        prop.text = std::string(key.text());
        prop.value = std::move(value);
        TESSARN_TRY(out.add(prop));
      }
    }
    // records() counts every record, properties included. One node with two properties plus one
    // edge with none gives a trailer of {1, 1, 4}.
    TESSARN_TRY(out.frame(kTrailer, {nodes, edges, out.records()}));
    // Synced before the rename, so the final name never points at unsynced bytes.
    TESSARN_TRY(file->sync());
  }
  TESSARN_TRY(fs.rename(tmp, path));
  // Syncing the directory makes the rename itself survive a power cut.
  return fs.sync_directory(dir);
}

Result<SnapshotHeader> load_snapshot(FileSystem& fs, const std::filesystem::path& path,
                                     const std::function<void(const WalRecord&)>& apply) {
  TESSARN_ASSIGN_OR_RETURN(std::unique_ptr<ReadFile> file, fs.open_read(path));
  // Loops because a read may return fewer bytes than asked. A shorter file leaves got below 8 and
  // fails the comparison.
  char magic[kMagic.size()];
  size_t got = 0;
  while (got < sizeof magic) {
    TESSARN_ASSIGN_OR_RETURN(size_t n, file->read(magic + got, sizeof magic - got));
    if (n == 0) break;
    got += n;
  }
  if (std::string_view(magic, got) != kMagic) return damaged(path, "not a snapshot file");
  wal::FrameReader reader(std::move(file));
  SnapshotHeader header;
  uint64_t nodes = 0, edges = 0, records = 0;
  bool seen_header = false;
  for (;;) {
    auto frame = reader.next();
    if (!frame.ok()) return damaged(path, frame.error().render());
    // Reaching the end before a trailer is damage, whether or not the end was clean.
    if (!*frame) return damaged(path, "it ends before its trailer");
    wal::Decoder d(**frame);
    auto kind = d.unsigned_int();
    if (!kind.ok()) return damaged(path, kind.error().render());
    if (!seen_header) {
      if (*kind != kHeader) return damaged(path, "it does not start with its header");
      auto a = d.unsigned_int(), b = d.unsigned_int(), c = d.unsigned_int(), e = d.unsigned_int();
      // at_end rejects a header with extra fields.
      if (!a.ok() || !b.ok() || !c.ok() || !e.ok() || !d.at_end()) return damaged(path, "bad header");
      header = SnapshotHeader{*a, *b, *c, *e};
      seen_header = true;
      continue;
    }
    if (*kind == kTrailer) {
      auto n = d.unsigned_int(), m = d.unsigned_int(), r = d.unsigned_int();
      if (!n.ok() || !m.ok() || !r.ok() || !d.at_end()) return damaged(path, "bad trailer");
      // The trailer's counts must equal the ones built up from the records frames.
      if (*n != nodes || *m != edges || *r != records) return damaged(path, "its counts do not match its records");
      break;
    }
    if (*kind != kRecords) return damaged(path, "unknown frame kind " + std::to_string(*kind));
    // A records frame holds as many records as were packed in, so decoding runs to the end of its
    // payload.
    while (!d.at_end()) {
      auto record = d.record();
      if (!record.ok()) return damaged(path, record.error().render());
      switch (record->tag) {
        case WalTag::CreateNode:
          ++nodes;
          break;
        case WalTag::CreateEdge:
          ++edges;
          break;
        case WalTag::SetNodeProperty:
        case WalTag::SetEdgeProperty:
          break;
        default:
          // Transaction markers and every other change kind do not belong in a snapshot.
          return damaged(path, std::string("unexpected ") + wal_tag_name(record->tag) + " record");
      }
      ++records;
      apply(*record);
    }
  }
  // Nothing may follow the trailer: another frame, a read error or a partial length prefix all
  // count as damage.
  auto after = reader.next();
  if (!after.ok() || *after || !reader.ended_cleanly()) return damaged(path, "bytes follow its trailer");
  return header;
}

}  // namespace tessarn
