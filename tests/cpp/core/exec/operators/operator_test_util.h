#pragma once
// Helpers for operator tests: a child operator that replays prepared chunks, and a drain that
// collects a stream's chunks and its end or error.

#include <functional>
#include <optional>
#include <vector>

#include "core/exec/operator.h"

namespace tessarn::testing_util {

// Produces the chunks `make` returns, in order, then the end; reset() replays them.
class ChunkSource final : public Operator {
 public:
  explicit ChunkSource(std::function<std::vector<DataChunk>()> make) : make_(std::move(make)) { reset(); }
  OperatorResult next() override {
    if (position_ >= chunks_.size()) return OperatorResult::end();
    return std::move(chunks_[position_++]);
  }
  void reset() override {
    chunks_ = make_();
    position_ = 0;
  }
  const char* name() const override { return "Source"; }

 private:
  std::function<std::vector<DataChunk>()> make_;
  std::vector<DataChunk> chunks_;
  size_t position_ = 0;
};

struct Drained {
  std::vector<DataChunk> chunks;
  std::optional<OperatorError> error;
};

inline Drained drain(Operator& op, size_t limit = 1000) {
  Drained out;
  for (size_t k = 0; k < limit; ++k) {
    OperatorResult r = op.next();
    if (r.is_end()) return out;
    if (r.is_error()) {
      out.error = r.take_error();
      return out;
    }
    out.chunks.push_back(r.take_chunk());
  }
  return out;
}

// The live values of column `c` over all chunks, in live order.
inline std::vector<std::optional<Value>> live_values(const std::vector<DataChunk>& chunks, size_t c) {
  std::vector<std::optional<Value>> out;
  for (const DataChunk& chunk : chunks) chunk.for_each_selected([&](size_t row) { out.push_back(chunk.columns[c].get_value(row)); });
  return out;
}

}  // namespace tessarn::testing_util
