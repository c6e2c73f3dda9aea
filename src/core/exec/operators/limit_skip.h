#pragma once
// SKIP and LIMIT. Both count live rows (a chunk's selection decides what is live) and pass whole
// chunks through untouched, selection included, whenever no row has to be cut; only the chunk
// that straddles the boundary is copied.

#include <cstdint>
#include <vector>

#include "common/logical_type.h"
#include "core/exec/operator.h"

namespace tessarn {

// Drops the first `skip` live rows of its child's stream.
class SkipOperator : public Operator {
 public:
  SkipOperator(OperatorPtr child, uint64_t skip, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Skip"; }

 private:
  OperatorPtr child_;
  uint64_t skip_;
  std::vector<LogicalType> output_types_;
  uint64_t skipped_ = 0;
};

// Passes at most `limit` live rows, then reports the end without pulling the child again, so
// upstream operators are not drained.
class LimitOperator : public Operator {
 public:
  LimitOperator(OperatorPtr child, uint64_t limit, std::vector<LogicalType> output_types);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Limit"; }

 private:
  OperatorPtr child_;
  uint64_t limit_;
  std::vector<LogicalType> output_types_;
  uint64_t returned_ = 0;
};

}  // namespace tessarn
