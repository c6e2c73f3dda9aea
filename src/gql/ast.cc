#include "gql/ast.h"

namespace tessarn::gql {

Expression::~Expression() {
  // Detach the operands of binary and unary nodes into a work list and release them one at a time,
  // so a chain of any length is freed iteratively. Other alternatives nest only as deep as the
  // parser's nesting limit allows and are released normally.
  auto detach = [](Expression& e, std::vector<ExpressionPtr>& out) {
    if (auto* b = std::get_if<BinaryExpr>(&e.node)) {
      if (b->left) out.push_back(std::move(b->left));
      if (b->right) out.push_back(std::move(b->right));
    } else if (auto* u = std::get_if<UnaryExpr>(&e.node)) {
      if (u->operand) out.push_back(std::move(u->operand));
    }
  };
  std::vector<ExpressionPtr> pending;
  detach(*this, pending);
  while (!pending.empty()) {
    ExpressionPtr next = std::move(pending.back());
    pending.pop_back();
    detach(*next, pending);
  }
}

}  // namespace tessarn::gql
