/*
 * Decides from a filter's conjuncts whether a node scan can seek its nodes instead of reading
 * every node. split_conjuncts flattens AND chains into the conjunct list that seek_index and
 * seek_width both take. seek_index looks for a label and property with an index that an equality
 * or IN against constants names. seek_width estimates how many nodes a seek would read, trying an
 * id seek before an index seek.
 */
#include "engine/query/seekable.h"

#include <algorithm>

namespace tessarn {

namespace lg = logical;

namespace {

// True for an Id expression of `variable`, or for a one-argument call spelled id in any letter
// case whose argument is the variable itself; OR with 0x20 lowers both ASCII letters.
bool is_id_of(const lg::LogicalExpression& e, std::string_view variable) {
  if (auto* id = e.as<lg::expr::Id>()) return id->variable == variable;
  auto* call = e.as<lg::expr::FunctionCall>();
  if (!call || call->args.size() != 1 || call->name.size() != 2) return false;
  if ((call->name[0] | 0x20) != 'i' || (call->name[1] | 0x20) != 'd') return false;
  auto* v = call->args[0].as<lg::expr::Variable>();
  return v && v->name == variable;
}

// A value that can name a node id: what seek_ids accepts (a non-negative integer, or a float equal
// to one), or a parameter.
bool names_one_id(const lg::LogicalExpression& e) {
  if (e.as<lg::expr::Parameter>()) return true;
  auto* literal = e.as<lg::expr::Literal>();
  if (!literal) return false;
  const Value& v = literal->value;
  if (v.kind() == ValueKind::Int64) return v.as_int64() >= 0;
  if (v.kind() != ValueKind::Float64) return false;
  double d = v.as_float64();
  // The upper bound keeps the cast to uint64_t defined, and the round trip then rejects fractions,
  // so 3.0 passes and 3.5 fails.
  return d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<uint64_t>(d));
}

}  // namespace

void split_conjuncts(const lg::LogicalExpression& predicate, std::vector<const lg::LogicalExpression*>& out) {
  std::vector<const lg::LogicalExpression*> stack{&predicate};
  while (!stack.empty()) {
    const lg::LogicalExpression* e = stack.back();
    stack.pop_back();
    auto* b = e->as<lg::expr::Binary>();
    if (b && b->op == lg::BinaryOp::And) {
      // Right is pushed before left so that left pops first: (a AND b) AND c yields a, b, c in
      // source order, without recursion.
      stack.push_back(b->right.get());
      stack.push_back(b->left.get());
    } else {
      out.push_back(e);
    }
  }
}

std::optional<std::pair<std::string, std::string>> seek_index(std::span<const lg::LogicalExpression* const> conjuncts,
                                                              std::string_view variable,
                                                              const PlanStatistics& statistics,
                                                              std::optional<std::string_view> label) {
  // The scan's own label goes first, so when it and a hasLabel label are both indexed on the
  // property, the scan's label is chosen.
  std::vector<std::string_view> labels;
  if (label) labels.push_back(*label);
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* call = e->as<lg::expr::FunctionCall>();
    if (!call || call->name != "hasLabel" || call->args.size() != 2) continue;
    auto* v = call->args[0].as<lg::expr::Variable>();
    auto* name = call->args[1].as<lg::expr::Literal>();
    if (v && v->name == variable && name && name->value.kind() == ValueKind::String)
      labels.push_back(name->value.as_string());
  }
  // With no known label there is nothing whose index could be looked up.
  if (labels.empty()) return std::nullopt;
  auto is_constant = [](const lg::LogicalExpression& e) {
    if (e.as<lg::expr::Parameter>() || e.as<lg::expr::Literal>()) return true;
    auto* list = e.as<lg::expr::List>();
    return list && std::all_of(list->elements.begin(), list->elements.end(), [](const lg::LogicalExpression& x) {
             return x.as<lg::expr::Parameter>() || x.as<lg::expr::Literal>();
           });
  };
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* b = e->as<lg::expr::Binary>();
    if (!b || (b->op != lg::BinaryOp::Eq && b->op != lg::BinaryOp::In)) continue;
    auto* p = b->left->as<lg::expr::Property>();
    const lg::LogicalExpression* other = b->right.get();
    // Only an equality may hold the property on its right; an IN must have the property on its
    // left.
    if ((!p || p->variable != variable) && b->op == lg::BinaryOp::Eq) {
      p = b->right->as<lg::expr::Property>();
      other = b->left.get();
    }
    if (!p || p->variable != variable || !is_constant(*other)) continue;
    for (std::string_view l : labels) {
      // The first conjunct with an indexed label decides, in conjunct order, not the most
      // selective one.
      if (statistics.has_index(l, p->property)) return std::pair<std::string, std::string>(l, p->property);
    }
  }
  return std::nullopt;
}

std::optional<size_t> seek_width(std::span<const lg::LogicalExpression* const> conjuncts, std::string_view variable,
                                 const PlanStatistics* statistics, std::optional<std::string_view> label) {
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* b = e->as<lg::expr::Binary>();
    if (!b) continue;
    if (b->op == lg::BinaryOp::Eq) {
      if ((is_id_of(*b->left, variable) && names_one_id(*b->right)) ||
          (is_id_of(*b->right, variable) && names_one_id(*b->left)))
        return 1;
    } else if (b->op == lg::BinaryOp::In && is_id_of(*b->left, variable)) {
      // A parameter list's size is unknown while planning, so it counts as one node; a literal
      // list counts its elements, so an empty list gives zero.
      if (b->right->as<lg::expr::Parameter>()) return 1;
      auto* literal = b->right->as<lg::expr::Literal>();
      if (literal && literal->value.kind() == ValueKind::List) return literal->value.as_list().size();
    }
  }
  // An index answers an equality with about one node per value (unknown until run).
  if (statistics && seek_index(conjuncts, variable, *statistics, label)) return 1;
  return std::nullopt;
}

}  // namespace tessarn
