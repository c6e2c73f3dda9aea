// Planner::plan_operator: the bottom-up walk, and the operators whose planning fits in a few
// lines. Returns, projections and sorting are in plan_return.cc, aggregation in plan_aggregate.cc,
// joins in plan_join.cc, the write operators in plan_mutation.cc.

#include "engine/query/planner.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "absl/container/flat_hash_set.h"
#include "engine/query/plan_columns.h"
#include "core/exec/operators/scan.h"
#include "engine/query/plan_visit.h"
#include "engine/query/seekable.h"

namespace tessarn {

namespace lg = logical;

namespace {

Error internal(std::string message) { return Error::internal(std::move(message)); }

// The ids an `id(v) = <integer>` conjunct of a filter directly above the scan of `v` names, so the
// scan can read those nodes instead of every node. The filter still runs above the seek.
std::optional<std::vector<NodeId>> id_seek(const lg::FilterOp& filter, const lg::NodeScanOp& scan,
                                           const ParamMap* params) {
  auto is_id_of_scan = [&scan](const lg::LogicalExpression& e) {
    if (auto* id = e.as<lg::expr::Id>()) return id->variable == scan.variable;
    auto* call = e.as<lg::expr::FunctionCall>();
    if (!call || call->args.size() != 1 || call->name.size() != 2) return false;
    if ((call->name[0] | 0x20) != 'i' || (call->name[1] | 0x20) != 'd') return false;
    auto* v = call->args[0].as<lg::expr::Variable>();
    return v && v->name == scan.variable;
  };
  auto integer = [params](const lg::LogicalExpression& e) -> std::optional<NodeId> {
    const Value* found = nullptr;
    if (auto* literal = e.as<lg::expr::Literal>()) {
      found = &literal->value;
    } else if (auto* p = e.as<lg::expr::Parameter>(); p && params) {
      auto it = params->find(p->name);
      if (it != params->end()) found = &it->second;
    }
    if (!found) return std::nullopt;
    const Value& v = *found;
    if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) return NodeId(static_cast<uint64_t>(v.as_int64()));
    if (v.kind() == ValueKind::Float64) {
      // Equality of an integer with a float compares numerically.
      double d = v.as_float64();
      if (d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<uint64_t>(d)))
        return NodeId(static_cast<uint64_t>(d));
    }
    return std::nullopt;
  };
  std::vector<const lg::LogicalExpression*> conjuncts;
  split_conjuncts(filter.predicate, conjuncts);
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* b = e->as<lg::expr::Binary>();
    if (!b) continue;
    if (b->op == lg::BinaryOp::Eq) {
      std::optional<NodeId> id;
      if (is_id_of_scan(*b->left)) id = integer(*b->right);
      if (!id && is_id_of_scan(*b->right)) id = integer(*b->left);
      if (id) return std::vector<NodeId>{*id};
    } else if (b->op == lg::BinaryOp::In && is_id_of_scan(*b->left)) {
      // `id(v) IN [ids]`: each listed node once; an element that is no id matches nothing.
      const Value* list = nullptr;
      if (auto* literal = b->right->as<lg::expr::Literal>()) {
        list = &literal->value;
      } else if (auto* p = b->right->as<lg::expr::Parameter>(); p && params) {
        auto it = params->find(p->name);
        if (it != params->end()) list = &it->second;
      }
      if (!list || list->kind() != ValueKind::List) continue;
      std::vector<NodeId> ids;
      absl::flat_hash_set<uint64_t> seen;
      for (const Value& element : list->as_list()) {
        std::optional<NodeId> id = integer(lg::literal(element));
        if (id && seen.insert(id->value).second) ids.push_back(*id);
      }
      return ids;
    }
  }
  return std::nullopt;
}

// A literal's value, or a parameter's when it has one.
const Value* constant_value(const lg::LogicalExpression& e, const ParamMap* params) {
  if (auto* literal = e.as<lg::expr::Literal>()) return &literal->value;
  if (auto* p = e.as<lg::expr::Parameter>(); p && params) {
    auto it = params->find(p->name);
    if (it != params->end()) return &it->second;
  }
  return nullptr;
}

// A range through an index pays a random read per candidate; past this share of the label's
// nodes the scan is cheaper.
constexpr size_t kRangeShareDivisor = 8;

// The candidates an index on the scan's label gives for a `v.key = c`, `v.key IN list` or range
// (`<`, `<=`, `>`, `>=`) conjunct of the filter, c a constant or a parameter; nullopt when no
// index answers. Candidates come sorted and once each, as a scan gives them; the filter still
// runs above the seek and drops those the index only approximated.
std::optional<std::vector<NodeId>> index_seek(const lg::FilterOp& filter, const lg::NodeScanOp& scan,
                                              const ParamMap* params, const LpgStore& store) {
  if (!scan.label) return std::nullopt;
  auto property_key = [&scan](const lg::LogicalExpression& e) -> const std::string* {
    auto* p = e.as<lg::expr::Property>();
    return p && p->variable == scan.variable ? &p->property : nullptr;
  };
  auto sorted = [](std::vector<NodeId> ids) {
    std::sort(ids.begin(), ids.end(), [](NodeId a, NodeId b) { return a.value < b.value; });
    ids.erase(std::unique(ids.begin(), ids.end(), [](NodeId a, NodeId b) { return a.value == b.value; }), ids.end());
    return ids;
  };
  struct Range {
    const Value* lower = nullptr;
    const Value* upper = nullptr;
  };
  std::vector<std::pair<const std::string*, Range>> ranges;
  std::vector<const lg::LogicalExpression*> conjuncts;
  split_conjuncts(filter.predicate, conjuncts);
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* b = e->as<lg::expr::Binary>();
    if (!b) continue;
    const std::string* key = property_key(*b->left);
    const Value* value = key ? constant_value(*b->right, params) : nullptr;
    if (key && !value && b->op == lg::BinaryOp::In) {
      // A written list of constants: `v.key IN [1, 2]`.
      if (auto* list = b->right->as<lg::expr::List>()) {
        std::vector<Value> elements;
        for (const lg::LogicalExpression& element : list->elements) {
          const Value* v = constant_value(element, params);
          if (!v) break;
          elements.push_back(*v);
        }
        std::vector<NodeId> ids;
        if (elements.size() == list->elements.size() &&
            store.index_equal(*scan.label, *key, elements, ids)) {
          return sorted(std::move(ids));
        }
        continue;
      }
    }
    bool flipped = false;
    if (!value && b->op != lg::BinaryOp::In) {
      key = property_key(*b->right);
      value = key ? constant_value(*b->left, params) : nullptr;
      flipped = true;
    }
    if (!value) continue;
    std::vector<NodeId> ids;
    switch (b->op) {
      case lg::BinaryOp::Eq:
        if (store.index_equal(*scan.label, *key, std::span(value, 1), ids)) return sorted(std::move(ids));
        break;
      case lg::BinaryOp::In:
        if (value->kind() == ValueKind::List &&
            store.index_equal(*scan.label, *key, value->as_list(), ids)) {
          return sorted(std::move(ids));
        }
        break;
      case lg::BinaryOp::Lt:
      case lg::BinaryOp::Le:
      case lg::BinaryOp::Gt:
      case lg::BinaryOp::Ge: {
        bool upper = (b->op == lg::BinaryOp::Lt || b->op == lg::BinaryOp::Le) != flipped;
        auto it = std::find_if(ranges.begin(), ranges.end(), [key](const auto& r) { return *r.first == *key; });
        if (it == ranges.end()) it = ranges.insert(ranges.end(), {key, Range{}});
        (upper ? it->second.upper : it->second.lower) = value;
        break;
      }
      default:
        break;
    }
  }
  auto category = [](const Value* v) {
    if (!v) return 0;
    if (v->kind() == ValueKind::Int64 || v->kind() == ValueKind::Float64) return 1;
    return v->kind() == ValueKind::String ? 2 : -1;
  };
  std::optional<uint32_t> label_id = store.find_label_id(*scan.label);
  size_t limit = label_id ? store.label_index_size(*label_id) / kRangeShareDivisor : 0;
  for (const auto& [key, range] : ranges) {
    int lower = category(range.lower), upper = category(range.upper);
    // Bounds of two kinds (or of a kind without an order) are left to the filter.
    if (lower < 0 || upper < 0 || (lower && upper && lower != upper)) continue;
    std::vector<NodeId> ids;
    if (store.index_range(*scan.label, *key, range.lower, range.upper, limit, ids)) return sorted(std::move(ids));
  }
  return std::nullopt;
}

// A SKIP / LIMIT count, resolving its parameter (checked before planning) when there is one.
Result<uint64_t> count_of(uint64_t count, const std::optional<std::string>& parameter, const ParamMap* params) {
  if (!parameter) return count;
  // A count still waiting for its parameter was run without it.
  if (!params || !params->contains(*parameter)) {
    return Error::query(QueryError(QueryErrorKind::Semantic, "Missing parameter: $" + *parameter));
  }
  return static_cast<uint64_t>(params->at(*parameter).as_int64());
}

}  // namespace

ParallelPipeline parallel_pipeline(const lg::LogicalOperator& plan, const ParamMap* params, const LpgStore& store) {
  // Projections and aggregates keep to plain rows. A filter may hold EXISTS / COUNT blocks: each
  // copy plans its own (with an argument operator of its own, polling the copy's interrupt).
  auto plain = [](const lg::LogicalExpression& e) {
    bool found = false;
    (void)lg::visit_expression(e, [&found](const lg::LogicalExpression& x) { found = found || lg::subquery_plan(x); });
    return !found && !nests_aggregate(e);
  };
  const lg::LogicalOperator* op = &plan;
  const lg::AggregateOp* above = nullptr;  // the aggregation right above `op`, if any
  // Above the pipeline: operators that read their input's rows in order on the calling thread.
  while (true) {
    const auto& n = op->node;
    const lg::AggregateOp* aggregate = std::get_if<lg::AggregateOp>(&n);
    if (aggregate) op = aggregate->input.get();
    else if (auto* r = std::get_if<lg::ReturnOp>(&n)) op = r->input.get();
    else if (auto* s = std::get_if<lg::SortOp>(&n)) op = s->input.get();
    else if (auto* l = std::get_if<lg::LimitOp>(&n)) op = l->input.get();
    else if (auto* k = std::get_if<lg::SkipOp>(&n)) op = k->input.get();
    else if (auto* d = std::get_if<lg::DistinctOp>(&n)) op = d->input.get();
    else if (auto* p = std::get_if<lg::ProjectOp>(&n)) op = p->input.get();
    else if (auto* u = std::get_if<lg::UnwindOp>(&n)) op = u->input.get();
    else break;
    above = aggregate;
  }
  const lg::LogicalOperator* top = op;
  while (true) {
    const auto& n = op->node;
    if (auto* f = std::get_if<lg::FilterOp>(&n)) {
      auto* scan = f->input->as<lg::NodeScanOp>();
      if (scan && (id_seek(*f, *scan, params) || index_seek(*f, *scan, params, store))) return {};
      if (nests_aggregate(f->predicate)) return {};
      op = f->input.get();
    } else if (auto* e = std::get_if<lg::ExpandOp>(&n)) {
      if (e->variable_length) return {};
      op = e->input.get();
    } else if (auto* p = std::get_if<lg::ProjectOp>(&n)) {
      for (const lg::Projection& projection : p->projections)
        if (!plain(projection.expression)) return {};
      op = p->input.get();
    } else {
      break;
    }
  }
  if (!op->as<lg::NodeScanOp>()) return {};
  // An aggregation whose copies fold their own morsels: its keys and arguments are computed in the
  // copies, so even a bare scan has work to share out.
  if (above) {
    bool mergeable = std::all_of(above->group_by.begin(), above->group_by.end(), plain);
    for (const lg::AggregateExpr& a : above->aggregates) {
      mergeable = mergeable && (!a.expression || plain(*a.expression)) && (!a.fraction || plain(*a.fraction)) &&
                  mergeable_aggregate(a);
    }
    if (mergeable) return {top, above};
  }
  // A bare scan only copies ids: nothing to share out. (A scan's own input is never planned.)
  if (op == top) return {};
  return {top, nullptr};
}

// Bottom-up over the plan's visitor: leave(op) takes one finished result per planned input off the
// stack and pushes op's. Inputs that are not planned are skipped on the way down: a scan's own
// input, the scan below a filter that becomes a seek. A sort written with a RETURN is planned by
// the return (which sorts its own output columns), so the sort passes its input's result on.
Result<PhysicalPlan> Planner::plan_operator(const lg::LogicalOperator& root) {
  std::vector<PhysicalPlan> done;
  absl::flat_hash_set<const lg::LogicalOperator*> return_sorts;
  // Below one chunk of node ids there is one morsel at most: nothing to share out. An aggregation
  // over morsels is planned whatever the thread count: its float sums add per morsel, and so are
  // the same on every thread count.
  ParallelPipeline parallel = !plans_block_ && store_ && store_->node_id_bound() > kChunkCapacity
                                  ? parallel_pipeline(root, params_, *store_)
                                  : ParallelPipeline{};
  if (!parallel.aggregate && scope_.threads <= 1) parallel = {};
  auto planned_here = [this](const lg::LogicalOperator& op) {
    if (op.as<lg::NodeScanOp>() || op.as<lg::EdgeScanOp>() || op.as<lg::TripleScanOp>() || op.as<lg::BindOp>())
      return false;
    auto* filter = op.as<lg::FilterOp>();
    return !(filter && seek_of(*filter));
  };
  auto enter = [&](const lg::LogicalOperator& op) {
    if (auto* ret = op.as<lg::ReturnOp>(); ret && ret->input->as<lg::SortOp>()) return_sorts.insert(ret->input.get());
    if (auto* limit = op.as<lg::LimitOp>()) note_sort_keep(*limit);
    return planned_here(op);
  };
  auto leave = [&](const lg::LogicalOperator& op) -> Status {
    if (return_sorts.contains(&op)) return {};
    size_t count = 0;
    if (planned_here(op)) lg::for_each_input(op, [&count](const lg::LogicalOperator&) { ++count; });
    Inputs inputs(std::make_move_iterator(done.end() - static_cast<ptrdiff_t>(count)),
                  std::make_move_iterator(done.end()));
    done.resize(done.size() - count);
    if (parallel.aggregate && op.as<lg::AggregateOp>() == parallel.aggregate) {
      TESSARN_ASSIGN_OR_RETURN(PhysicalPlan plan,
                               plan_morsel_aggregate(*parallel.aggregate, *parallel.top, std::move(inputs.front())));
      done.push_back(std::move(plan));
      return {};
    }
    TESSARN_ASSIGN_OR_RETURN(PhysicalPlan plan, plan_one(op, std::move(inputs)));
    if (&op == parallel.top && !parallel.aggregate) {
      TESSARN_ASSIGN_OR_RETURN(plan, plan_parallel(op, std::move(plan)));
    }
    done.push_back(std::move(plan));
    return {};
  };
  TESSARN_TRY(lg::visit_plan(root, enter, leave));
  return std::move(done.back());
}

// LIMIT n over a sort, or over RETURN ... ORDER BY, with or without a SKIP m between them: the sort
// only has to find its first n + m rows. A DISTINCT RETURN drops rows after the sort, so it gets
// them all.
void Planner::note_sort_keep(const lg::LimitOp& limit) {
  Result<uint64_t> keep = count_of(limit.count, limit.parameter, params_);
  if (!keep.ok()) return;  // planning the LIMIT reports it
  const lg::LogicalOperator* below = limit.input.get();
  if (auto* skip = below->as<lg::SkipOp>()) {
    Result<uint64_t> skipped = count_of(skip->count, skip->parameter, params_);
    if (!skipped.ok()) return;
    // Saturating: a keep beyond every row count means "all".
    keep.value() = skipped.value() > ~uint64_t{0} - keep.value() ? ~uint64_t{0} : keep.value() + skipped.value();
    below = skip->input.get();
  }
  if (auto* ret = below->as<lg::ReturnOp>()) {
    if (ret->distinct) return;
    below = ret->input.get();
  }
  if (auto* sort = below->as<lg::SortOp>()) sort_keep_[sort] = keep.value();
}

Result<PhysicalPlan> Planner::plan_one(const lg::LogicalOperator& op, Inputs inputs) {
  const auto& n = op.node;
  auto unsupported = [&n]() { return internal("Unsupported operator: Discriminant(" + std::to_string(n.index()) + ")"); };
  auto only = [&inputs]() { return std::move(inputs.front()); };
  auto count_column = [](OperatorPtr root, const char* name) {
    return PhysicalPlan{{name}, {LogicalType::int64()}, std::move(root)};
  };

  if (auto* o = std::get_if<lg::NodeScanOp>(&n)) return plan_scan(*o, nullptr);
  if (auto* o = std::get_if<lg::FilterOp>(&n)) {
    if (seek_of(*o)) return plan_scan(*o->input->as<lg::NodeScanOp>(), o);
    return plan_filter(*o, only());
  }
  if (auto* o = std::get_if<lg::ExpandOp>(&n)) return plan_expand(*o, only());
  if (auto* o = std::get_if<lg::ProjectOp>(&n)) return plan_project(*o, only());
  if (auto* o = std::get_if<lg::JoinOp>(&n)) return plan_join(*o, std::move(inputs[0]), std::move(inputs[1]));
  if (std::holds_alternative<lg::LeftJoinOp>(n))
    return plan_keyed_join(build::Join::Left, std::move(inputs[0]), std::move(inputs[1]));
  if (std::holds_alternative<lg::AntiJoinOp>(n))
    return plan_keyed_join(build::Join::Anti, std::move(inputs[0]), std::move(inputs[1]));
  if (auto* o = std::get_if<lg::AggregateOp>(&n)) return plan_aggregate(*o, only());
  if (auto* o = std::get_if<lg::LimitOp>(&n)) {
    TESSARN_ASSIGN_OR_RETURN(uint64_t count, count_of(o->count, o->parameter, params_));
    PhysicalPlan in = only();
    in.root = build::limit(std::move(in.root), count, in.types);
    return in;
  }
  if (auto* o = std::get_if<lg::SkipOp>(&n)) {
    TESSARN_ASSIGN_OR_RETURN(uint64_t count, count_of(o->count, o->parameter, params_));
    PhysicalPlan in = only();
    in.root = build::skip(std::move(in.root), count, in.types);
    return in;
  }
  if (auto* o = std::get_if<lg::SortOp>(&n)) return plan_sort(*o, only());
  if (std::holds_alternative<lg::DistinctOp>(n)) {
    PhysicalPlan in = only();
    in.root = build::distinct(std::move(in.root), std::nullopt, in.types);
    return in;
  }
  if (std::holds_alternative<lg::UnionOp>(n)) return plan_union(std::move(inputs));
  if (auto* o = std::get_if<lg::UnwindOp>(&n)) return plan_unwind(*o, only());
  if (auto* o = std::get_if<lg::ReturnOp>(&n)) return plan_return(*o, only());
  if (std::holds_alternative<lg::EmptyOp>(n)) {
    if (!plans_block_) {
      // A query without MATCH starts from one row of no variables (a name no query can write).
      return PhysicalPlan{{"#single row"}, {LogicalType::int64()}, std::make_unique<SingleRowOperator>()};
    }
    // The outer columns, then the outer row number (a name no query can write).
    auto argument = std::make_unique<ArgumentOperator>(argument_types_);
    argument_ = argument.get();
    PhysicalPlan plan{argument_columns_, argument_types_, std::move(argument)};
    plan.columns.push_back("#outer row");
    plan.types.push_back(LogicalType::int64());
    return plan;
  }
  if (auto* o = std::get_if<lg::CreateNodeOp>(&n)) {
    std::optional<PhysicalPlan> input;
    if (!inputs.empty()) input = only();
    return plan_create_node(*o, std::move(input));
  }
  if (auto* o = std::get_if<lg::CreateEdgeOp>(&n)) return plan_create_edge(*o, only());
  if (auto* o = std::get_if<lg::DeleteNodeOp>(&n)) {
    PhysicalPlan in = only();
    std::optional<size_t> column = first_column(in, o->variable);
    if (!column) return internal("Variable '" + o->variable + "' not found for delete");
    return count_column(build::delete_node(context(), std::move(in.root), *column), "deleted_count");
  }
  if (auto* o = std::get_if<lg::DeleteEdgeOp>(&n)) {
    PhysicalPlan in = only();
    std::optional<size_t> column = first_column(in, o->variable);
    if (!column) return internal("Variable '" + o->variable + "' not found for delete");
    return count_column(build::delete_edge(context(), std::move(in.root), *column), "deleted_count");
  }
  if (auto* o = std::get_if<lg::SetPropertyOp>(&n)) return plan_set_property(*o, only());
  if (auto* o = std::get_if<lg::AddLabelOp>(&n)) {
    PhysicalPlan in = only();
    std::optional<size_t> column = first_column(in, o->variable);
    if (!column) return internal("Variable '" + o->variable + "' not found for ADD LABEL");
    return count_column(build::add_label(context(), std::move(in.root), *column, o->labels), "labels_added");
  }
  if (auto* o = std::get_if<lg::RemoveLabelOp>(&n)) {
    PhysicalPlan in = only();
    std::optional<size_t> column = first_column(in, o->variable);
    if (!column) return internal("Variable '" + o->variable + "' not found for REMOVE LABEL");
    return count_column(build::remove_label(context(), std::move(in.root), *column, o->labels), "labels_removed");
  }
  if (auto* o = std::get_if<lg::MergeOp>(&n)) return plan_merge(*o, only());
  if (auto* o = std::get_if<lg::UpdateOp>(&n)) return plan_update(*o, only());
  if (auto* o = std::get_if<lg::OptionalOp>(&n)) return plan_optional(*o, only());
  return unsupported();  // EdgeScan, TripleScan, Bind
}

const std::vector<NodeId>* Planner::seek_of(const lg::FilterOp& filter) {
  auto [it, added] = seeks_.try_emplace(&filter);
  if (added) {
    if (auto* scan = filter.input->as<lg::NodeScanOp>()) {
      it->second = id_seek(filter, *scan, params_);
      if (!it->second) it->second = index_seek(filter, *scan, params_, *store_);
    }
  }
  return it->second ? &*it->second : nullptr;
}

Result<PhysicalPlan> Planner::plan_scan(const lg::NodeScanOp& scan, const lg::FilterOp* seek_filter) {
  PhysicalPlan plan{{scan.variable}, {LogicalType::node()}, nullptr};
  if (!seek_filter) {
    plan.root = build::scan(context(), scan.label);
    last_scan_ = static_cast<ScanOperator*>(plan.root.get());
    return plan;
  }
  plan.root = build::node_seek(context(), *seek_of(*seek_filter), scan.label);
  return plan_filter(*seek_filter, std::move(plan));
}

Result<PhysicalPlan> Planner::plan_expand(const lg::ExpandOp& expand, PhysicalPlan input) {
  if (expand.variable_length) return plan_path_expand(expand, std::move(input));
  std::optional<size_t> source = first_column(input, expand.from_variable);
  if (!source) return internal("Source variable '" + expand.from_variable + "' not found in input columns");
  // A variable the input already binds is the same node (or edge): the expansion tests it.
  std::optional<size_t> target = last_column(input, expand.to_variable);
  std::optional<size_t> edge = expand.edge_variable ? last_column(input, *expand.edge_variable) : std::nullopt;
  input.root = build::expand(context(), std::move(input.root), *source, static_cast<Direction>(expand.direction),
                             expand.edge_type, target, edge);
  if (!edge) {
    input.columns.push_back(expand.edge_variable ? *expand.edge_variable
                                                 : "_anon_edge_" + std::to_string(anon_edge_counter_++));
    input.types.push_back(LogicalType::edge());
  }
  if (!target) {
    input.columns.push_back(expand.to_variable);
    input.types.push_back(LogicalType::node());
  }
  return input;
}

Result<PhysicalPlan> Planner::plan_filter(const lg::FilterOp& filter, PhysicalPlan input) {
  TESSARN_ASSIGN_OR_RETURN(FilterExpressionPtr predicate, convert_expression(filter.predicate, &input));
  input.root = build::filter(context(), std::move(input.root), std::move(predicate), variable_columns(input));
  return input;
}

Result<PhysicalPlan> Planner::plan_union(Inputs inputs) {
  if (inputs.empty()) return internal("Union requires at least one input");
  PhysicalPlan out{inputs[0].columns, inputs[0].types, nullptr};
  std::vector<OperatorPtr> children;
  for (PhysicalPlan& in : inputs) children.push_back(std::move(in.root));
  out.root = build::union_all(std::move(children), out.types);
  return out;
}

Result<PhysicalPlan> Planner::plan_unwind(const lg::UnwindOp& unwind, PhysicalPlan input) {
  // The list goes to a hidden column of its own: the unwinding clears the list's column in every
  // row it makes, which must not clear a variable the query still reads.
  TESSARN_ASSIGN_OR_RETURN(Computed list, compute(unwind.expression, input, "Variable '{}' not found in input"));
  std::vector<Computed> extra;
  extra.push_back(std::move(list));
  input = extend_with(std::move(input), std::move(extra), {"#unwound " + unwind.variable});
  const size_t column = input.columns.size() - 1;
  input.types.push_back(LogicalType::any());
  input.columns.push_back(unwind.variable);
  input.root = build::unwind(std::move(input.root), column, input.types);
  return input;
}

}  // namespace tessarn
