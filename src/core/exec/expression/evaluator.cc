// The evaluator: runs compiled programs over a value stack in one loop. A comprehension or reduce
// part runs nested inside the loop of its program, one level per comprehension level (bounded by
// the compiler).

#include "core/exec/expression/evaluator.h"

#include <algorithm>

#include "core/exec/expression/functions.h"
#include "core/exec/expression/property_test.h"
#include "core/exec/expression/value_ops.h"
#include "core/exec/operators/argument.h"

namespace tessarn {

using expr::Instr;
using expr::Op;
using Reader = LpgStore::RecordReader;

// Compiles once at construction. locals_ is sized for every comprehension slot across all
// programs, and comprehension and reduce index it directly.
CompiledExpression::CompiledExpression(const FilterExpression& expression, const VariableColumns& variables,
                                       std::shared_ptr<const LpgStore> store, ReadView view)
    : compiled_(expr::compile(expression, variables)), store_(std::move(store)), view_(view) {
  locals_.resize(compiled_.local_count);
}

// Uses the chunk-wide reader when begin() opened one. Otherwise it opens a reader for just the
// structures this look-up needs, and that reader lives only for this call.
template <typename F>
auto CompiledExpression::with_reader(uint8_t structures, F&& f) const {
  if (reader_) return f(*reader_);
  Reader reader = store_->read_records(structures, view_);
  return f(reader);
}

// Decides whether one reader can serve the whole chunk. It combines the compiled structure flags
// with the node or edge property structures for each property column's kind, opens a single
// reader, and resolves each property key to its store column once. Per-row reads then index
// node_columns_ and edge_columns_ by key number.
void CompiledExpression::begin(const DataChunk& chunk) {
  chunk_ = &chunk;
  if (!store_) return;
  // EXISTS takes adjacency locks, which are never held together with the others: such an
  // expression locks per look-up instead.
  if (compiled_.walks_adjacency || compiled_.reads_entities) return;
  uint8_t what = compiled_.record_structures;
  for (uint32_t column : compiled_.property_columns) {
    if (column >= chunk.columns.size()) continue;
    VectorKind kind = chunk.columns[column].kind();
    if (kind == VectorKind::NodeId) what |= Reader::kNodes | Reader::kNodeProperties;
    if (kind == VectorKind::EdgeId) what |= Reader::kEdges | Reader::kEdgeProperties;
  }
  // There is nothing to read from the store, so reader_ stays empty and each look-up opens its own
  // reader.
  if (what == 0) return;
  reader_.emplace(store_->read_records(what, view_));
  // Both tables are indexed by key number, so they span all keys. Entries for keys that are not
  // property keys stay null.
  node_columns_.assign(compiled_.keys.size(), nullptr);
  edge_columns_.assign(compiled_.keys.size(), nullptr);
  for (uint32_t key : compiled_.property_keys) {
    if (what & Reader::kNodeProperties) node_columns_[key] = reader_->node_column(compiled_.keys[key]);
    if (what & Reader::kEdgeProperties) edge_columns_[key] = reader_->edge_column(compiled_.keys[key]);
  }
}

void CompiledExpression::end() {
  reader_.reset();
  chunk_ = nullptr;
}

// Runs program 0 for one row and takes its result from the top of the stack. end() then drops the
// reader, so no reader is kept between calls.
std::optional<Value> CompiledExpression::evaluate(const DataChunk& chunk, size_t row) {
  begin(chunk);
  row_ = row;
  run(0);
  Slot result = std::move(stack_.back());
  stack_.pop_back();
  end();
  return result;
}

void CompiledExpression::select(const DataChunk& chunk, std::vector<uint16_t>& out) {
  begin(chunk);
  selecting_ = true;
  // The serial tells an EXISTS plan that a new chunk has started, so it can answer the whole chunk
  // in one run and then reuse that answer row by row.
  ++chunk_serial_;
  if (!select_fused(chunk, out)) {
    chunk.for_each_selected([&](size_t row) {
      row_ = row;
      run(0);
      const Slot& r = stack_.back();
      // Only a true boolean keeps the row; false, NULL, absent or a non-boolean drop it. Kept
      // entries are physical row indexes in live order.
      if (r && r->kind() == ValueKind::Bool && r->as_bool()) out.push_back(static_cast<uint16_t>(row));
      stack_.pop_back();
    });
  }
  selecting_ = false;
  end();
}

namespace {

// A block's slots as fused_rows reads them: boxed values, or the bare words of a typed column.
struct BoxedSlots {
  const Value* values;
  explicit operator bool() const { return values != nullptr; }
  const Value& operator()(uint64_t slot) const { return values[slot]; }
};
// Builds a Value from a raw word of the column's kind, so a typed column is tested without boxed
// storage.
template <ValueKind kKind>
struct WordSlots {
  const uint64_t* words;
  explicit operator bool() const { return words != nullptr; }
  Value operator()(uint64_t slot) const { return Value::from_word(kKind, words[slot]); }
};

// Flattened so the column look-up and the test are inlined into the per-row loop.
template <typename IdT, typename Visible, typename Test>
[[gnu::flatten]] void fused_rows(const DataChunk& chunk, const ValueVector& column, const PropertyColumn<IdT>& values,
                                 const ReadView& view, Visible visible, Test test, std::vector<uint16_t>& out) {
  std::span<const uint64_t> ids = column.ids();
  const bool nulls = column.has_validity();
  // Room for every live row up front: the loop then writes passing rows without a capacity check.
  const size_t base = out.size();
  // A row is written at passing[kept] every time, and kept advances only when the row passes, so a
  // failing row is overwritten by the next one.
  out.resize(base + chunk.row_count());
  uint16_t* passing = out.data() + base;
  size_t kept = 0;
  // The block path requires no selection, no NULL ids, a dense value column and no older versions
  // of values. Any other case takes the cursor loop below.
  if (!chunk.selection && !nulls && values.is_dense() && !values.has_history()) {
    // The common shape (a scan's ascending ids): rows are taken in runs that share a block of 64
    // value slots, so the block is found once per run and each row is one slot test.
    const size_t n = std::min<size_t>(chunk.count, ids.size());
    auto runs = [&](auto block_of) {
      for (size_t row = 0; row < n;) {
        // The id shifted right by 6 is the block number and the id masked with 63 is the slot. Ids
        // 130 and 131 share block 2 at slots 2 and 3, so a run of ascending ids finds its block
        // once.
        const uint64_t number = ids[row] >> 6;
        uint64_t present;
        // present is the block's bitmask of filled slots. A null block skips the whole run, so
        // none of its rows are kept.
        const auto slots = block_of(number, present);
        size_t end = row;
        while (end < n && (ids[end] >> 6) == number) ++end;
        if (slots) {
          for (; row < end; ++row) {
            const uint64_t slot = ids[row] & 63;
            passing[kept] = static_cast<uint16_t>(row);
            // Adding a bool avoids a branch on the outcome. A row passes only if its slot is
            // filled, its id is visible and the test holds.
            kept += ((present >> slot) & 1) && visible(IdT(ids[row])) && test(slots(slot));
          }
        }
        row = end;
      }
    };
    // A typed column supplies raw words of one kind. A word kind of Null means the values are
    // stored boxed.
    if (values.word_kind() != ValueKind::Null) {
      with_word_kind(values.word_kind(), [&](auto kind) {
        runs([&values](uint64_t number, uint64_t& present) {
          return WordSlots<decltype(kind)::value>{values.word_block(number, present)};
        });
      });
    } else {
      runs([&values](uint64_t number, uint64_t& present) { return BoxedSlots{values.block_values(number, present)}; });
    }
    out.resize(base + kept);
    return;
  }
  // The cursor reads values at this view one row at a time, which covers selections, NULL ids and
  // versioned values.
  typename PropertyColumn<IdT>::Cursor cursor(values, view);
  auto one = [&](size_t row) {
    // Rows beyond the id vector and rows with a NULL id are dropped.
    if (row >= ids.size() || (nulls && column.is_null(row))) return;
    IdT id(ids[row]);
    if (!visible(id)) return;
    const Value* v = cursor.get(id);
    passing[kept] = static_cast<uint16_t>(row);
    // A row without the property fails, the same as an absent comparison under select().
    kept += v && test(*v);
  };
  if (chunk.selection) {
    for (uint16_t row : *chunk.selection) one(row);
  } else {
    for (size_t row = 0; row < chunk.count; ++row) one(row);
  }
  out.resize(base + kept);
}

template <typename IdT, typename Visible>
void fused_loop(const DataChunk& chunk, const ValueVector& column, const PropertyColumn<IdT>* values,
                const ReadView& view, Visible visible,
                const Value& literal, BinaryOp op, std::vector<uint16_t>& out) {
  if (!values) return;  // no entity has the key: every row is absent
  // The specialised test for this literal and operator is handed to the row loop as a callable.
  with_specialised_test(literal, op, [&](auto passes) { fused_rows(chunk, column, *values, view, visible, passes, out); });
}

}  // namespace

// The whole condition is one `property <op> literal` over a node or edge column: a tight loop over
// the chunk under the held locks.
bool CompiledExpression::select_fused(const DataChunk& chunk, std::vector<uint16_t>& out) {
  // Only a program that is exactly one PropertyCompare qualifies, and only while the chunk-wide
  // reader is open. A false return makes select() run the program row by row.
  const auto& code = compiled_.programs[0];
  if (code.size() != 1 || code[0].op != Op::PropertyCompare || !reader_) return false;
  const Instr& in = code[0];
  if (in.a >= chunk.columns.size()) return true;  // unknown column: every row is absent
  const ValueVector& column = chunk.columns[in.a];
  const Value& literal = compiled_.literals[in.c];
  auto op = static_cast<BinaryOp>(in.sub);
  const Reader& reader = *reader_;
  const ReadView view = view_;
  // Ids a scan already found visible at this epoch are not checked twice.
  if (column.known_visible_at(view.epoch)) {
    auto visible = [](auto) { return true; };
    if (column.kind() == VectorKind::NodeId) fused_loop<NodeId>(chunk, column, node_columns_[in.b], view, visible, literal, op, out);
    if (column.kind() == VectorKind::EdgeId) fused_loop<EdgeId>(chunk, column, edge_columns_[in.b], view, visible, literal, op, out);
    return true;
  }
  // Otherwise each id is checked against the reader's visibility before its value is read.
  if (column.kind() == VectorKind::NodeId) {
    fused_loop<NodeId>(chunk, column, node_columns_[in.b], view, [&reader](NodeId id) { return reader.node_visible(id); },
                       literal, op, out);
  } else if (column.kind() == VectorKind::EdgeId) {
    fused_loop<EdgeId>(chunk, column, edge_columns_[in.b], view, [&reader](EdgeId id) { return reader.edge_visible(id); },
                       literal, op, out);
  }
  return true;
}

// Tries the row as a node id, then as an edge id, then as a map. The entity branches skip the
// visibility check when the column is known visible at this epoch. With the chunk-wide reader the
// property column comes from the table built in begin(); otherwise it is resolved by key name for
// this read.
CompiledExpression::Slot CompiledExpression::read_property(uint32_t column, uint32_t key) const {
  if (!store_ || column >= chunk_->columns.size()) return std::nullopt;
  const ValueVector& v = chunk_->columns[column];
  if (auto node = v.get_node_id(row_)) {
    return with_reader(Reader::kNodes | Reader::kNodeProperties, [&](const Reader& r) -> Slot {
      if (!v.known_visible_at(view_.epoch) && !r.node_visible(*node)) return std::nullopt;
      const PropertyColumn<NodeId>* values = reader_ ? node_columns_[key] : r.node_column(compiled_.keys[key]);
      // value() may return a pointer into scratch, so the Slot copies the value before scratch
      // goes out of scope.
      Value scratch;
      const Value* value = r.value(values, *node, scratch);
      return value ? Slot(*value) : std::nullopt;
    });
  }
  if (auto edge = v.get_edge_id(row_)) {
    return with_reader(Reader::kEdges | Reader::kEdgeProperties, [&](const Reader& r) -> Slot {
      if (!v.known_visible_at(view_.epoch) && !r.edge_visible(*edge)) return std::nullopt;
      const PropertyColumn<EdgeId>* values = reader_ ? edge_columns_[key] : r.edge_column(compiled_.keys[key]);
      Value scratch;
      const Value* value = r.value(values, *edge, scratch);
      return value ? Slot(*value) : std::nullopt;
    });
  }
  // A map value (a WITH or UNWIND variable) gives its entry.
  if (v.kind() == VectorKind::NodeId || v.kind() == VectorKind::EdgeId) return std::nullopt;
  Slot map = v.get_value(row_);
  if (!map || map->kind() != ValueKind::Map) return std::nullopt;
  const Value* entry = map->map_find(compiled_.keys[key]);
  return entry ? Slot(*entry) : std::nullopt;
}

// An absent property gives -1; otherwise the result of compare_stored is returned. run() reads 1
// as true and a negative result as absent.
int8_t CompiledExpression::compare_property(const Instr& in) const {
  Slot value = read_property(in.a, in.b);
  if (!value) return -1;
  return compare_stored(*value, compiled_.literals[in.c], static_cast<BinaryOp>(in.sub));
}

// Always checks visibility. Label ids without a name are left out of the list, and a node without
// a label set gives an empty list.
CompiledExpression::Slot CompiledExpression::labels_of(uint32_t column) const {
  if (!store_ || column >= chunk_->columns.size()) return std::nullopt;
  std::optional<NodeId> node = chunk_->columns[column].get_node_id(row_);
  if (!node) return std::nullopt;
  return with_reader(Reader::kNodes | Reader::kLabelNames | Reader::kNodeLabels, [&](const Reader& r) -> Slot {
    if (!r.node_visible(*node)) return std::nullopt;
    std::vector<Value> names;
    if (const LabelSet* set = r.label_set(*node)) {
      names.reserve(set->size());
      for (uint32_t lid : *set)
        if (auto name = r.label_name(lid)) names.push_back(Value::string(*name));
    }
    return Value::list(std::move(names));
  });
}

CompiledExpression::Slot CompiledExpression::type_of(uint32_t column) const {
  if (!store_ || column >= chunk_->columns.size()) return std::nullopt;
  std::optional<EdgeId> edge = chunk_->columns[column].get_edge_id(row_);
  if (!edge) return std::nullopt;
  return with_reader(Reader::kEdges | Reader::kEdgeTypeNames, [&](const Reader& r) -> Slot {
    // Visibility is checked on the edge's version at this view. An invisible edge or an unnamed
    // type gives absent.
    std::optional<EdgeSlot> slot = r.edge(*edge);
    if (!slot || !slot->version.visible_to(view_)) return std::nullopt;
    std::optional<std::string_view> name = r.edge_type_name(slot->type_id);
    if (!name) return std::nullopt;
    return Value::string(*name);
  });
}

CompiledExpression::Slot CompiledExpression::has_label(uint32_t column, const Value& label) const {
  if (label.kind() != ValueKind::String) return std::nullopt;
  if (!store_ || column >= chunk_->columns.size()) return std::nullopt;
  std::optional<NodeId> node = chunk_->columns[column].get_node_id(row_);
  if (!node) return std::nullopt;
  const bool checked = chunk_->columns[column].known_visible_at(view_.epoch);
  return with_reader(Reader::kNodes | Reader::kLabelNames | Reader::kLabelIndex, [&](const Reader& r) -> Slot {
    if (!checked && !r.node_visible(*node)) return std::nullopt;
    // The label is usually a constant: its id is looked up once (ids are never reused).
    if (!label_cache_.holds(label)) {
      std::optional<uint32_t> id = r.label_id(label.as_string());
      if (!id) return Value::boolean(false);  // no node ever had the label
      label_cache_ = {*id, label};
    }
    return Value::boolean(r.has_label_id(*node, label_cache_.id));
  });
}

CompiledExpression::Slot CompiledExpression::exists(const expr::ExistsPattern& pattern) const {
  // Inside select() a block answers the whole chunk in one run; a single evaluation runs it for
  // its row alone.
  if (pattern.plan) {
    return Value::boolean(selecting_ ? pattern.plan->row_matches(*chunk_, row_, chunk_serial_)
                                     : pattern.plan->has_row(*chunk_, row_));
  }
  // Without a plan, the pattern starts from the node in its column; a non-node row gives absent.
  if (!store_ || pattern.column >= chunk_->columns.size()) return std::nullopt;
  std::optional<NodeId> node = chunk_->columns[pattern.column].get_node_id(row_);
  if (!node) return std::nullopt;
  std::optional<std::string_view> type;
  if (pattern.edge_type) type = *pattern.edge_type;
  // A missing edge type matches any type.
  return Value::boolean(store_->has_matching_edge(*node, pattern.direction, type, pattern.end_labels, view_));
}

// An element whose map part is absent (a missing entry, a type error) is kept as NULL, so the
// result has one element per element that passed the filter.
void CompiledExpression::comprehension(const Instr& in) {
  // Each element is bound to slot c. The filter program (a) and the map program (b) then run on
  // the same stack, and the value each leaves is popped. For example, [x IN [1,2,3] WHERE x > 1 |
  // x * 10] runs the filter three times and the map twice, giving [20, 30].
  Slot list = std::move(stack_.back());
  stack_.pop_back();
  if (!list || list->kind() != ValueKind::List) {
    stack_.emplace_back();
    return;
  }
  std::vector<Value> kept;
  for (const Value& element : list->as_list()) {
    locals_[in.c] = element;
    if (in.a != expr::kNoProgram) {
      run(in.a);
      Slot keep = std::move(stack_.back());
      stack_.pop_back();
      // Only a true filter result keeps the element; NULL or a non-boolean drops it.
      if (!keep || keep->kind() != ValueKind::Bool || !keep->as_bool()) continue;
    }
    if (in.b == expr::kNoProgram) {
      kept.push_back(element);
      continue;
    }
    run(in.b);
    kept.push_back(stack_.back() ? std::move(*stack_.back()) : Value::null());
    stack_.pop_back();
  }
  stack_.emplace_back(Value::list(std::move(kept)));
}

// The initial value is below the list; a NULL or non-list list gives absent (NULL).
void CompiledExpression::reduce(const Instr& in) {
  Slot list = std::move(stack_.back());
  stack_.pop_back();
  Slot accumulator = std::move(stack_.back());
  stack_.pop_back();
  if (!list || list->kind() != ValueKind::List) {
    stack_.emplace_back();
    return;
  }
  // An absent initial value starts the fold as NULL.
  Value acc = accumulator ? std::move(*accumulator) : Value::null();
  for (const Value& element : list->as_list()) {
    // For example, reduce(s = 0, x IN [1,2,3] | s + x) binds s=0, x=1, then s=1, x=2, then s=3,
    // x=3, and leaves 6. An empty list leaves the initial value.
    locals_[in.b] = std::move(acc);
    locals_[in.c] = element;
    run(in.a);
    acc = stack_.back() ? std::move(*stack_.back()) : Value::null();
    stack_.pop_back();
  }
  stack_.emplace_back(std::move(acc));
}

// A node's or edge's properties (as a map, or their keys sorted), read through the store's own
// locks; any other value goes to the function itself (a map, NULL).
CompiledExpression::Slot CompiledExpression::properties_of(const Instr& in) const {
  if (in.a >= chunk_->columns.size()) return std::nullopt;
  const ValueVector& v = chunk_->columns[in.a];
  std::optional<std::vector<std::pair<PropertyKey, Value>>> properties;
  if (auto node = v.get_node_id(row_)) {
    if (!store_) return std::nullopt;
    std::optional<Node> n = store_->get_node(*node, view_);
    if (!n) return std::nullopt;
    properties = std::move(n->properties);
  } else if (auto edge = v.get_edge_id(row_)) {
    if (!store_) return std::nullopt;
    std::optional<Edge> e = store_->get_edge(*edge, view_);
    if (!e) return std::nullopt;
    properties = std::move(e->properties);
  }
  if (!properties) {
    Slot value = v.get_value(row_);
    // A NULL value gives NULL and an absent one stays absent. Any other value goes to the function
    // as its single argument.
    if (!value || value->is_null()) return value ? Slot(Value::null()) : std::nullopt;
    return compiled_.functions[in.b]->evaluate(std::span<const Slot>(&value, 1));
  }
  // Sorting by key gives properties() and keys() a fixed order, whatever order the store returns.
  std::sort(properties->begin(), properties->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  if (in.sub == 0) return Value::map(std::move(*properties));
  std::vector<Value> keys;
  keys.reserve(properties->size());
  for (const auto& entry : *properties) keys.push_back(Value::string(entry.first.text()));
  return Value::list(std::move(keys));
}

// exists(v.key): whether the value is there; unknown (absent) when v itself is NULL.
CompiledExpression::Slot CompiledExpression::property_exists(const Instr& in) const {
  // For a non-id column, the value must be a map; absent, NULL and non-map values give absent. For
  // an id column, a NULL id gives absent.
  if (in.a >= chunk_->columns.size()) return std::nullopt;
  const ValueVector& v = chunk_->columns[in.a];
  if (v.kind() != VectorKind::NodeId && v.kind() != VectorKind::EdgeId) {
    Slot value = v.get_value(row_);
    if (!value || value->is_null()) return std::nullopt;
    if (value->kind() != ValueKind::Map) return std::nullopt;
  } else if (!v.get_node_id(row_) && !v.get_edge_id(row_)) {
    return std::nullopt;
  }
  Slot value = read_property(in.a, in.b);
  // A stored NULL counts as not existing.
  return Value::boolean(value && !value->is_null());
}

// Runs one program to its end on the shared stack. Nested comprehension and reduce programs use
// the same stack, and their results are popped by the caller.
void CompiledExpression::run(uint32_t index) {
  const std::vector<Instr>& code = compiled_.programs[index];
  for (size_t pc = 0; pc < code.size(); ++pc) {
    const Instr& in = code[pc];
    switch (in.op) {
      case Op::PushLiteral: stack_.emplace_back(compiled_.literals[in.a]); break;
      case Op::PushAbsent: stack_.emplace_back(); break;
      case Op::PushColumn:
        if (in.a < chunk_->columns.size()) stack_.push_back(chunk_->columns[in.a].get_value(row_));
        else stack_.emplace_back();
        break;
      case Op::PushProperty: stack_.push_back(read_property(in.a, in.b)); break;
      case Op::PropertyCompare: {
        int8_t r = compare_property(in);
        // A negative result is absent, 1 is true, and any other value is false.
        if (r < 0) stack_.emplace_back();
        else stack_.emplace_back(Value::boolean(r == 1));
        break;
      }
      case Op::PushLocal: stack_.emplace_back(locals_[in.a]); break;
      case Op::PushLocalField: {
        const Value& local = locals_[in.a];
        // A non-map local or a missing key pushes absent.
        const Value* v = local.kind() == ValueKind::Map ? local.map_find(compiled_.keys[in.b]) : nullptr;
        if (v) stack_.emplace_back(*v);
        else stack_.emplace_back();
        break;
      }
      case Op::Binary:
      case Op::In: {
        Slot right = std::move(stack_.back());
        stack_.pop_back();
        Slot& left = stack_.back();
        // IN with a present list is decided by eval_in_list even when the left side is absent,
        // which is treated as NULL.
        if (in.op == Op::In && right) {
          // An absent value tested against an empty list is still false.
          left = eval_in_list(left ? *left : Value::null(), *right);
        } else if (!left || !right) {
          // An absent side makes the result absent, unless the other side decides AND / OR alone.
          const Slot& present = left ? left : right;
          const auto op = static_cast<BinaryOp>(in.sub);
          // decides_alone lets the present side settle AND or OR on its own; for example, false
          // AND absent gives false, and the present value becomes the result.
          if (!(in.op == Op::Binary && present && decides_alone(op, *present))) left.reset();
          else if (!left) left = std::move(right);
        } else if (in.op == Op::In) left = eval_in_list(*left, *right);
        else left = eval_binary_op(static_cast<BinaryOp>(in.sub), *left, *right, &regexes_);
        break;
      }
      case Op::Unary: stack_.back() = eval_unary_op(static_cast<UnaryOp>(in.sub), stack_.back()); break;
      case Op::ValueFunction: {
        size_t n = in.a;
        // The last n stack entries are the arguments in order, and they are replaced by the single
        // result.
        Slot result = compiled_.functions[in.b]->evaluate(std::span<const Slot>(stack_.data() + stack_.size() - n, n));
        stack_.resize(stack_.size() - n);
        stack_.push_back(std::move(result));
        break;
      }
      case Op::IdOf: {
        Slot id;
        if (in.a < chunk_->columns.size()) {
          const ValueVector& v = chunk_->columns[in.a];
          if (auto node = v.get_node_id(row_)) id = Value::integer(static_cast<int64_t>(node->value));
          else if (auto edge = v.get_edge_id(row_)) id = Value::integer(static_cast<int64_t>(edge->value));
        }
        stack_.push_back(std::move(id));
        break;
      }
      case Op::LabelsOf: stack_.push_back(labels_of(in.a)); break;
      case Op::TypeOf: stack_.push_back(type_of(in.a)); break;
      // An absent label stays absent.
      case Op::HasLabel: stack_.back() = stack_.back() ? has_label(in.a, *stack_.back()) : Slot(); break;
      case Op::HasLabelLiteral: stack_.push_back(has_label(in.a, compiled_.literals[in.c])); break;
      case Op::MakeList: {
        size_t n = in.a;
        collected_.clear();
        // Absent elements are dropped, so evaluating [1, absent, 2] gives a two-element list.
        for (size_t i = stack_.size() - n; i < stack_.size(); ++i)
          if (stack_[i]) collected_.push_back(std::move(*stack_[i]));
        stack_.resize(stack_.size() - n);
        stack_.emplace_back(Value::list(std::span<const Value>(collected_)));
        collected_.clear();
        break;
      }
      case Op::MakeMap: {
        size_t n = in.b;
        std::vector<std::pair<PropertyKey, Value>> entries;
        entries.reserve(n);
        size_t first = stack_.size() - n;
        for (size_t i = 0; i < n; ++i)
          if (stack_[first + i]) entries.emplace_back(PropertyKey(compiled_.keys[in.a + i]), std::move(*stack_[first + i]));
        stack_.resize(first);
        stack_.emplace_back(Value::map(std::move(entries)));
        break;
      }
      case Op::Index: {
        Slot index = std::move(stack_.back());
        stack_.pop_back();
        Slot& base = stack_.back();
        base = base && index ? index_value(*base, *index) : std::nullopt;
        break;
      }
      case Op::Slice: {
        // A written bound that is NULL (or no integer) makes the slice NULL; an omitted one is the
        // start / the length.
        std::optional<int64_t> bounds[2];
        bool unknown = false;
        // Bounds are popped end first (bit 1) and then start (bit 0), the reverse of the order
        // they were pushed.
        for (int i = 1; i >= 0; --i) {
          if (!(in.sub & (1 << i))) continue;
          const Slot& b = stack_.back();
          if (b && b->kind() == ValueKind::Int64) bounds[i] = b->as_int64();
          else unknown = true;
          stack_.pop_back();
        }
        Slot& base = stack_.back();
        // A non-integer written bound makes the result absent, and so does an absent base.
        base = base && !unknown ? slice_value(*base, bounds[0], bounds[1]) : std::nullopt;
        break;
      }
      case Op::Exists: stack_.push_back(exists(compiled_.exists[in.a])); break;
      case Op::Pop: stack_.pop_back(); break;
      // pc is set one short of the target because the loop's ++pc follows.
      case Op::Jump: pc = size_t{in.a} - 1; break;
      case Op::JumpIfAbsent:
        if (!stack_.back()) pc = size_t{in.a} - 1;
        break;
      case Op::CaseTest: {
        Slot condition = std::move(stack_.back());
        stack_.pop_back();
        // An unknown condition is not true: the next clause is tried.
        if (!(condition && condition->kind() == ValueKind::Bool && condition->as_bool())) pc = size_t{in.a} - 1;
        break;
      }
      case Op::CaseOperandTest: {
        Slot condition = std::move(stack_.back());
        stack_.pop_back();
        // An absent operand or candidate is NULL here, which matches only NULL.
        const Slot& operand = stack_.back();
        // On a match the operand is popped and the clause's result follows. On a miss the operand
        // stays on the stack for the next clause.
        if (case_matches(operand ? *operand : Value::null(), condition ? *condition : Value::null())) {
          stack_.pop_back();
        } else {
          pc = size_t{in.a} - 1;
        }
        break;
      }
      case Op::Comprehension: comprehension(in); break;
      case Op::Reduce: reduce(in); break;
      case Op::PropertiesOf: stack_.push_back(properties_of(in)); break;
      case Op::PropertyExists: stack_.push_back(property_exists(in)); break;
      case Op::EntryExists: {
        Slot& base = stack_.back();
        // An absent base or a non-map base gives absent.
        if (!base || base->kind() != ValueKind::Map) {
          base.reset();
          break;
        }
        const Value* v = base->map_find(compiled_.keys[in.b]);
        base = Value::boolean(v && !v->is_null());
        break;
      }
    }
  }
}

// Compiles and evaluates in one call, so each call pays for a fresh compile.
std::optional<Value> eval_expr(const FilterExpression& expression, const DataChunk& chunk, size_t row,
                               const VariableColumns& variables, std::shared_ptr<const LpgStore> store,
                               ReadView view) {
  return CompiledExpression(expression, variables, std::move(store), view).evaluate(chunk, row);
}

}  // namespace tessarn
