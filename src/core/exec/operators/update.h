#pragma once
// The writes of one writing clause (CREATE, SET, REMOVE, DELETE). Every input row is read first,
// then each row's steps are made in order, then the rows are passed on with a column for each
// entity the clause created: a clause never reads its own writes half done, and the clauses after
// it see all of them. Deletions are made after every row's other steps, edges before nodes, so a
// clause may delete a node together with the edges the same clause deletes.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "common/logical_type.h"
#include "core/exec/operators/argument.h"
#include "core/exec/operators/mutation_support.h"

namespace tessarn {

struct UpdateStep {
  enum class Kind : uint8_t { CreateNode, CreateEdge, SetProperty, SetAll, AddLabels, RemoveLabels, Delete, MergeNode, MergePath };
  Kind kind = Kind::CreateNode;
  // The entity's column; for a creation, the column its id goes to. Columns from the input's width
  // on are those of the entities created earlier in the row.
  size_t target = 0;
  bool target_is_edge = false;
  size_t from = 0;  // CreateEdge
  size_t to = 0;
  std::vector<std::string> labels;  // CreateEdge: its type
  std::vector<PropertyAssignment> properties;
  // SetAll: the column of the map (or node or edge); Delete: of what is deleted.
  size_t value = 0;
  LogicalType value_type = LogicalType::any();
  bool replace = false;
  bool detach = false;
  // Delete: the value is a list of edge ids (1) or a path map of "nodes" and "relationships" (2).
  uint8_t holds = 0;
  // MergePath: the pattern's matches for a row; per variable the row carries, its column in the
  // matches and its place among the creations of the steps that follow (which create the pattern).
  std::shared_ptr<SubqueryPlan> match;
  std::vector<size_t> match_columns;
  std::vector<size_t> created_indexes;
  // Set: the step is made only where this Bool column holds `condition_value`.
  std::optional<size_t> condition;
  bool condition_value = true;
};

class UpdateOperator : public Operator {
 public:
  // `output_types`: the input's columns, then one per creation step (a MergeNode step: the node,
  // then whether it was created; a MergePath step: its variables, then whether they were created). Without `pass_rows` no row comes out (the query ends with this
  // clause). A MergeNode step is the only step of its operator and yields a row per node found.
  UpdateOperator(WriteContext context, OperatorPtr child, std::vector<UpdateStep> steps,
                 std::vector<LogicalType> output_types, size_t input_width, bool pass_rows);

  OperatorResult next() override;
  void reset() override;
  const char* name() const override { return "Update"; }

  // Reads the input and makes the writes, once; next() then passes the rows on.
  std::optional<OperatorError> write();

 private:
  // One row's steps; `created` receives the ids of the row's creations.
  std::optional<OperatorError> apply(const DataChunk& input, size_t row, std::vector<Value>& created,
                                     size_t first_step = 0);
  // The rows of one input row for a MergePath step: each match's values, or the creation's.
  std::optional<OperatorError> merge_path(const DataChunk& input, size_t row, std::vector<std::vector<Value>>& rows,
                                          bool& created);
  std::optional<OperatorError> set_all(const UpdateStep& step, const Value& entity, const Value& source);
  std::optional<OperatorError> set_property(bool is_edge, uint64_t id, std::string_view key, Value value);
  std::optional<OperatorError> note_deletion(const Value& value, const LogicalType& type, uint8_t holds);
  std::optional<OperatorError> delete_noted();
  Value cell(const DataChunk& input, size_t row, size_t column, const std::vector<Value>& created) const;
  // The nodes MERGE finds for a row (in id order), or the one it creates; `created` says which.
  std::optional<OperatorError> merge(const DataChunk& input, size_t row, std::vector<NodeId>& nodes, bool& created);

  WriteContext context_;
  OperatorPtr child_;
  std::vector<UpdateStep> steps_;
  std::vector<LogicalType> output_types_;
  size_t input_width_;
  bool pass_rows_;
  bool done_ = false;
  std::vector<DataChunk> output_;
  size_t next_output_ = 0;
  std::vector<uint64_t> doomed_nodes_;
  std::vector<uint64_t> doomed_edges_;
  bool detach_ = false;
};

// Makes a writing clause's writes before its child is first read (see the planner's joins).
class AfterWritesOperator : public Operator {
 public:
  AfterWritesOperator(OperatorPtr child, UpdateOperator* writes) : child_(std::move(child)), writes_(writes) {}

  OperatorResult next() override {
    if (auto error = writes_->write()) return std::move(*error);
    return child_->next();
  }
  void reset() override { child_->reset(); }
  const char* name() const override { return child_->name(); }

 private:
  OperatorPtr child_;
  UpdateOperator* writes_;
};

}  // namespace tessarn
