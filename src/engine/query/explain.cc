/*
 * Builds the EXPLAIN text. The query is translated, its parameters substituted and the plan bound,
 * then its filters are pushed down and, in plans no deeper than a limit, placed. The plan's debug
 * text follows, and with statistics the row estimates come after it. Estimator walks the plan in
 * post-order and keeps each operator's row count and bound names on a stack. It queues each
 * subquery block it meets, so that run prints the block afterwards, and it marks scans that a
 * filter lets be sought.
 */
#include "engine/query/explain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/query/binder.h"
#include "engine/query/filter_placement.h"
#include "engine/query/optimizer.h"
#include "engine/query/plan_visit.h"
#include "engine/query/seekable.h"
#include "engine/query/translator.h"

namespace tessarn {

namespace lg = logical;

namespace {

using Names = absl::flat_hash_set<std::string>;

std::string rows_text(double rows) {
  char buffer[32];
  // Large estimates print as whole numbers and smaller ones keep three significant digits: 12.345
  // prints as 12.3, 0.0001 as 0.0001.
  std::snprintf(buffer, sizeof buffer, rows >= 1000 ? "%.0f" : "%.3g", rows);
  return buffer;
}

// A variable-length expansion lists its types joined by | and its hop range, which is left open
// when max_hops is absent, as in (a)-[:KNOWS|LIKES*1..]->(b).
std::string edge_text(const lg::ExpandOp& o) {
  std::string text = "(";
  text.append(o.from_variable).append(o.direction == lg::ExpandDirection::Incoming ? ")<-[" : ")-[");
  if (o.variable_length) {
    for (size_t i = 0; i < o.edge_types.size(); ++i) text.append(i == 0 ? ":" : "|").append(o.edge_types[i]);
    text.append("*").append(std::to_string(o.min_hops)).append("..");
    if (o.max_hops) text.append(std::to_string(*o.max_hops));
  } else if (o.edge_type) {
    text.append(":").append(*o.edge_type);
  }
  text.append(o.direction == lg::ExpandDirection::Outgoing ? "]->(" : "]-(").append(o.to_variable).append(")");
  return text;
}

// Estimates bottom-up, like the planner's walk: each operator takes its inputs' results off a stack.
// A block met in an operator's expressions is queued with the variables of that operator's rows.
class Estimator {
 public:
  // An empty graph counts as one node, so the divisions by nodes_ below never divide by zero.
  explicit Estimator(const PlanStatistics& statistics)
      : nodes_(std::max<double>(1, static_cast<double>(statistics.nodes()))), statistics_(statistics) {}

  std::string run(const lg::LogicalOperator& root) {
    std::string text = "Estimated rows:\n";
    std::vector<std::pair<const lg::LogicalOperator*, Names>> blocks{{&root, {}}};
    // blocks grows while it is walked, so blocks nested inside blocks get their turn too. Indexing
    // stays valid after emplace_back reallocates.
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i > 0) text += "  Block, per outer row:\n";
      const std::string indent(i > 0 ? 4 : 2, ' ');
      outer_ = blocks[i].second;
      std::vector<std::string> lines;
      walk(*blocks[i].first, lines, blocks);
      for (const std::string& line : lines) text += indent + line + "\n";
    }
    // Drops the final newline; text always ends with one, either from the heading or from the last
    // line.
    text.pop_back();
    return text;
  }

 private:
  struct Rows {
    double rows = 1;
    Names names;
  };

  void walk(const lg::LogicalOperator& root, std::vector<std::string>& lines,
            std::vector<std::pair<const lg::LogicalOperator*, Names>>& blocks) {
    std::vector<Rows> done;
    absl::flat_hash_map<const lg::NodeScanOp*, size_t> seeks;
    // On the way down, a scan directly under a filter is marked as a seek: by id with the width
    // seek_width gives, or else through an index with a width of one.
    auto enter = [&](const lg::LogicalOperator& op) {
      auto* filter = op.as<lg::FilterOp>();
      auto* scan = filter ? filter->input->as<lg::NodeScanOp>() : nullptr;
      if (!scan) return;
      std::vector<const lg::LogicalExpression*> conjuncts;
      split_conjuncts(filter->predicate, conjuncts);
      if (std::optional<size_t> width = seek_width(conjuncts, scan->variable)) {
        seeks[scan] = *width;
      } else if (auto index = seek_index(conjuncts, scan->variable, statistics_, scan->label)) {
        seeks[scan] = 1;
        index_seeks_[scan] = ":" + index->first + "(" + index->second + ")";
      }
    };
    // In post-order the inputs' results are the last count entries of done, in input order, so
    // they are taken off and replaced by this operator's result.
    auto leave = [&](const lg::LogicalOperator& op) {
      size_t count = 0;
      lg::for_each_input(op, [&count](const lg::LogicalOperator&) { ++count; });
      std::vector<Rows> inputs(std::make_move_iterator(done.end() - static_cast<ptrdiff_t>(count)),
                               std::make_move_iterator(done.end()));
      done.resize(done.size() - count);
      Rows out = one(op, inputs, seeks, lines);
      lg::for_each_expression(op, [&](const lg::LogicalExpression& e) {
        (void)lg::visit_expression(e, [&](const lg::LogicalExpression& x) {
          if (const lg::LogicalOperator* plan = lg::subquery_plan(x))
            blocks.emplace_back(plan, inputs.empty() ? out.names : inputs[0].names);
        });
      });
      done.push_back(std::move(out));
    };
    (void)lg::visit_plan(root, enter, leave);
  }

  Rows one(const lg::LogicalOperator& op, std::vector<Rows>& inputs,
           const absl::flat_hash_map<const lg::NodeScanOp*, size_t>& seeks, std::vector<std::string>& lines) {
    // By default an operator keeps its first input's rows and names; the branches below change
    // only what they must, and any operator not listed passes its input through unchanged.
    Rows out = inputs.empty() ? Rows{} : std::move(inputs[0]);
    if (auto* o = op.as<lg::NodeScanOp>()) {
      const std::string node = "(" + o->variable + (o->label ? ":" + *o->label : "") + ")";
      out.rows = o->label ? static_cast<double>(statistics_.nodes_with(*o->label)) : nodes_;
      if (auto it = seeks.find(o); it != seeks.end()) {
        // A seek is capped at its width: a width of 3 over 500 labelled nodes gives ~3.
        out.rows = std::min(out.rows, static_cast<double>(it->second));
        auto index = index_seeks_.find(o);
        lines.push_back("NodeSeek " + node + (index == index_seeks_.end() ? " by id" : " by index " + index->second) +
                        ": ~" + rows_text(out.rows));
      } else {
        lines.push_back("NodeScan " + node + ": ~" + rows_text(out.rows));
      }
      out.names.insert(o->variable);
    } else if (auto* o = op.as<lg::ExpandOp>()) {
      // into means the target is already bound, so the expansion only checks for an edge between
      // two known nodes.
      const bool into = out.names.contains(o->to_variable);
      double edges = 0;
      if (o->variable_length) {
        if (o->edge_types.empty()) edges = static_cast<double>(statistics_.edges(std::nullopt));
        for (const std::string& t : o->edge_types) edges += static_cast<double>(statistics_.edges(t));
      } else {
        edges = static_cast<double>(statistics_.edges(o->edge_type));
      }
      // 5000 edges over 1000 nodes gives a degree of 5, and a Both direction doubles it to 10.
      double degree = edges / nodes_ * (o->direction == lg::ExpandDirection::Both ? 2 : 1);
      double factor = 1;
      if (o->variable_length) {
        // Paths of every admitted length, the longest few counted.
        const uint32_t last = std::min(o->max_hops.value_or(o->min_hops + 2), o->min_hops + 2);
        factor = 0;
        for (uint32_t h = o->min_hops; h <= last; ++h) factor += std::pow(degree, h);
      } else {
        factor = degree;
      }
      // Only the edges reaching the one bound target count: a factor of 5 over 1000 nodes becomes
      // 0.005 per row.
      if (into) factor /= nodes_;
      out.rows *= factor;
      lines.push_back(std::string(into ? "ExpandInto " : "Expand ") + edge_text(*o) + ": ~" + rows_text(out.rows));
      out.names.insert(o->to_variable);
      if (o->edge_variable) out.names.insert(*o->edge_variable);
    } else if (op.as<lg::EmptyOp>()) {
      // An empty input stands for the outer row of a block, so it brings the variables bound
      // there.
      out.names = outer_;
    } else if (auto* o = op.as<lg::JoinOp>()) {
      const Rows& right = inputs[1];
      // Each condition keeps one pair in nodes_: 100 left rows times 50 right rows with one
      // condition over 1000 nodes gives 5.
      out.rows *= right.rows / std::pow(nodes_, static_cast<double>(o->conditions.size()));
      out.names.insert(right.names.begin(), right.names.end());
    } else if (auto* o = op.as<lg::LeftJoinOp>()) {
      (void)o;
      // A left join keeps the left estimate unchanged and only adds the right side's names.
      out.names.insert(inputs[1].names.begin(), inputs[1].names.end());
    } else if (auto* o = op.as<lg::ProjectOp>()) {
      Names names;
      for (const lg::Projection& p : o->projections) {
        if (p.alias) names.insert(*p.alias);
        else if (auto* v = p.expression.as<lg::expr::Variable>()) names.insert(v->name);
      }
      // A projection replaces the names with its aliases and its unaliased plain variables; other
      // unaliased items bind no name.
      out.names = std::move(names);
    } else if (auto* o = op.as<lg::OptionalOp>()) {
      out.names.insert(o->variables.begin(), o->variables.end());
    } else if (auto* o = op.as<lg::UnwindOp>()) {
      out.names.insert(o->variable);
    } else if (auto* o = op.as<lg::AggregateOp>()) {
      // Without grouping an aggregation yields one row; with grouping it keeps its input's
      // estimate.
      if (o->group_by.empty()) out.rows = 1;
    } else if (auto* o = op.as<lg::LimitOp>()) {
      out.rows = std::min(out.rows, static_cast<double>(o->count));
    } else if (op.as<lg::UnionOp>()) {
      // A union adds up the estimates of all its inputs.
      for (size_t i = 1; i < inputs.size(); ++i) out.rows += inputs[i].rows;
    }
    return out;
  }

  const double nodes_;
  const PlanStatistics& statistics_;
  // The scans a seek through an index replaces, with the index named as explain shows it.
  absl::flat_hash_map<const lg::NodeScanOp*, std::string> index_seeks_;
  Names outer_;  // the variables of the rows a block runs on
};

constexpr size_t kMaxPlacedDepth = 256;

// Gives the largest number of operators on one path from the root, counting up on entry and down
// on leave.
size_t plan_depth(const lg::LogicalOperator& root) {
  size_t depth = 0, deepest = 0;
  (void)lg::visit_plan(
      root, [&](const lg::LogicalOperator&) { deepest = std::max(deepest, ++depth); },
      [&](const lg::LogicalOperator&) { --depth; });
  return deepest;
}

}  // namespace

Result<std::string> explain_query(std::string_view query, const ParamMap* params, const PlanStatistics* statistics) {
  TESSARN_ASSIGN_OR_RETURN(lg::LogicalOperator plan, translate(query, statistics, nullptr));
  if (params) TESSARN_TRY(substitute_in_operator(plan, *params));
  TESSARN_TRY(Binder().bind(plan));
  plan = Optimizer().push_filters_down(std::move(plan));
  // Filter placement recurses once per plan level, and explain must run the deepest plans the
  // parser admits on small thread stacks: deeper plans show where push-down left their filters.
  if (plan_depth(plan) <= kMaxPlacedDepth) plan = place_filters(std::move(plan), statistics);
  std::string text = plan.debug();
  // Estimates run on the placed plan, so filters that placement moved directly above scans show as
  // seeks.
  if (statistics) text += "\n" + Estimator(*statistics).run(plan);
  return text;
}

}  // namespace tessarn
