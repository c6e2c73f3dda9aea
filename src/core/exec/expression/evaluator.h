#pragma once
// Evaluation of FilterExpressions against rows of a DataChunk. The result is a Value or *absent*
// (nullopt): absent stands for no result (unknown variable, missing property, type error, an
// operator that does not apply) and differs from Value::Null. Evaluation never fails.
//
// Node and edge look-ups read the store at its current epoch, taken once per call. A
// CompiledExpression is compiled once per query and owns its scratch space and regex cache: one
// thread uses it at a time.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/value.h"
#include "core/exec/data_chunk.h"
#include "core/exec/expression/filter_expression.h"
#include "core/exec/expression/program.h"
#include "core/exec/expression/regex_cache.h"
#include "core/store/lpg_store.h"

namespace tessarn {

class CompiledExpression {
 public:
  // `store` may be null: every node or edge look-up is then absent. Look-ups read what `view` sees.
  CompiledExpression(const FilterExpression& expression, const VariableColumns& variables,
                     std::shared_ptr<const LpgStore> store, ReadView view = ReadView::everything_committed());

  // The expression's value for one physical row.
  std::optional<Value> evaluate(const DataChunk& chunk, size_t row);
  // Appends to `out`, in live order, the live rows of `chunk` whose value is Bool(true). Unless the
  // expression walks adjacency (EXISTS), the chunk's store look-ups share one set of read locks.
  void select(const DataChunk& chunk, std::vector<uint16_t>& out);

 private:
  using Slot = std::optional<Value>;

  void begin(const DataChunk& chunk);
  void end();
  // Runs program `index` and leaves its result on top of the stack.
  void run(uint32_t index);
  bool select_fused(const DataChunk& chunk, std::vector<uint16_t>& out);

  // Store reads through the held reader, or through a reader taken for this read alone.
  template <typename F>
  auto with_reader(uint8_t structures, F&& f) const;
  Slot read_property(uint32_t column, uint32_t key) const;
  int8_t compare_property(const expr::Instr& in) const;  // 1 true, 0 false, -1 absent
  Slot labels_of(uint32_t column) const;
  Slot type_of(uint32_t column) const;
  Slot has_label(uint32_t column, const Value& label) const;
  Slot exists(const expr::ExistsPattern& pattern) const;
  void comprehension(const expr::Instr& in);
  void reduce(const expr::Instr& in);
  Slot properties_of(const expr::Instr& in) const;
  Slot property_exists(const expr::Instr& in) const;

  expr::Compiled compiled_;
  std::shared_ptr<const LpgStore> store_;
  RegexCache regexes_;
  std::vector<Slot> stack_;
  std::vector<Value> collected_;  // scratch for list building
  std::vector<Value> locals_;     // comprehension and reduce variables, one slot each

  // Per call (begin..end).
  const DataChunk* chunk_ = nullptr;
  size_t row_ = 0;
  ReadView view_;
  bool selecting_ = false;          // inside select(): EXISTS blocks answer whole chunks
  uint64_t chunk_serial_ = 0;       // one per select() call, naming the chunk it works on
  std::optional<LpgStore::RecordReader> reader_;
  // The last label has_label resolved: its text's payload (kept alive by `text`) and its id.
  // The label whose id was looked up last (a null text: none yet).
  struct LabelCache {
    uint32_t id = 0;
    Value text;
    bool holds(const Value& label) const {
      const void* payload = label.payload_identity();
      return payload ? payload == text.payload_identity() : text.kind() == ValueKind::String && text == label;
    }
  };
  mutable LabelCache label_cache_;
  std::vector<const PropertyColumn<NodeId>*> node_columns_;  // by key, while reader_ is held
  std::vector<const PropertyColumn<EdgeId>*> edge_columns_;
};

// One-off evaluation (compiles the expression on every call).
std::optional<Value> eval_expr(const FilterExpression& expression, const DataChunk& chunk, size_t row,
                               const VariableColumns& variables, std::shared_ptr<const LpgStore> store,
                               ReadView view = ReadView::everything_committed());

}  // namespace tessarn
