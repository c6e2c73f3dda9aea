#pragma once
// The last stage of a query: pulls chunks from the root physical operator until the stream ends
// and gathers every selected row into a QueryResult. The declared column types are replaced by
// those of the first chunk that has a column, unless some were already known.

#include <string>
#include <vector>

#include "common/interrupt.h"
#include "common/logical_type.h"
#include "common/result.h"
#include "core/exec/operator.h"
#include "engine/query/query_result.h"

namespace tessarn {

class Executor {
 public:
  Executor(std::vector<std::string> columns, std::vector<LogicalType> column_types)
      : columns_(std::move(columns)), column_types_(std::move(column_types)) {}

  // An operator error discards the rows gathered so far and becomes an engine Error.
  // `interrupt` is polled between chunks (operators that gather all their input poll it too).
  Result<QueryResult> execute(Operator& root, Interrupt* interrupt = nullptr);

 private:
  std::vector<std::string> columns_;
  std::vector<LogicalType> column_types_;
};

}  // namespace tessarn
