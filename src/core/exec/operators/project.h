#pragma once
// ProjectOperator: computes the output columns of each selected input row: a copied input column,
// a constant, or a property of the node or edge in an input column (read at the store's current
// epoch; NULL when the element or the property is missing). The output has one row per selected
// input row and no selection. A chunk's property reads share one hold of the store's read locks.

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

struct ProjectExpr {
  struct Column {
    uint64_t index;
  };
  struct Constant {
    Value value;
  };
  struct PropertyAccess {
    std::string property;
    uint64_t column;
  };
  std::variant<Column, Constant, PropertyAccess> expr;

  static ProjectExpr column(uint64_t index) { return {Column{index}}; }
  static ProjectExpr constant(Value value) { return {Constant{std::move(value)}}; }
  static ProjectExpr property_access(std::string property, uint64_t column) {
    return {PropertyAccess{std::move(property), column}};
  }
};

class ProjectOperator final : public Operator {
 public:
  // Without a store, property projections fail. There must be one output type per projection (a
  // planner defect otherwise; construction aborts).
  ProjectOperator(OperatorPtr child, std::vector<ProjectExpr> projections, std::vector<LogicalType> output_types);
  static std::unique_ptr<ProjectOperator> with_store(OperatorPtr child, std::vector<ProjectExpr> projections,
                                                     std::vector<LogicalType> output_types,
                                                     std::shared_ptr<LpgStore> store,
                                                     ReadView view = ReadView::everything_committed());

  OperatorResult next() override;
  void reset() override { child_->reset(); }
  const char* name() const override { return "Project"; }

 private:
  std::optional<OperatorError> project_property(const DataChunk& input, const ProjectExpr::PropertyAccess& p,
                                                ValueVector& out) const;

  std::vector<ProjectExpr> projections_;
  std::vector<LogicalType> output_types_;
  OperatorPtr child_;
  std::shared_ptr<LpgStore> store_;
  ReadView view_ = ReadView::everything_committed();
};

}  // namespace tessarn
