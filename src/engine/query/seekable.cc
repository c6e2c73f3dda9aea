#include "engine/query/seekable.h"

namespace tessarn {

namespace lg = logical;

namespace {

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
      stack.push_back(b->right.get());
      stack.push_back(b->left.get());
    } else {
      out.push_back(e);
    }
  }
}

std::optional<size_t> seek_width(std::span<const lg::LogicalExpression* const> conjuncts, std::string_view variable) {
  for (const lg::LogicalExpression* e : conjuncts) {
    auto* b = e->as<lg::expr::Binary>();
    if (!b) continue;
    if (b->op == lg::BinaryOp::Eq) {
      if ((is_id_of(*b->left, variable) && names_one_id(*b->right)) ||
          (is_id_of(*b->right, variable) && names_one_id(*b->left)))
        return 1;
    } else if (b->op == lg::BinaryOp::In && is_id_of(*b->left, variable)) {
      if (b->right->as<lg::expr::Parameter>()) return 1;
      auto* literal = b->right->as<lg::expr::Literal>();
      if (literal && literal->value.kind() == ValueKind::List) return literal->value.as_list().size();
    }
  }
  return std::nullopt;
}

}  // namespace tessarn
