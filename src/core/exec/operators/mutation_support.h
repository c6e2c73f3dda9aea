#pragma once
// What the write operators share: where they write (store, transaction, epoch), where property
// values come from, how identifiers are read from input columns, and the owning of a child.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ids.h"
#include "common/logical_type.h"
#include "common/value.h"
#include "core/exec/graph_writer.h"
#include "core/exec/operator.h"
#include "core/store/lpg_store.h"

namespace tessarn {

// Where a mutation reads (the store, as its writer sees it) and where its changes go.
struct WriteContext {
  std::shared_ptr<LpgStore> store;
  GraphWriter* writer = nullptr;  // nullptr: the query may not change the graph

  ReadView view() const { return writer ? writer->view() : ReadView::everything_committed(); }
};

// The error of a mutation that has no writer.
OperatorError read_only();

// Where a property value comes from: a column of the input row or a constant.
class PropertySource {
 public:
  static PropertySource column(size_t index) { return PropertySource(index, Value()); }
  static PropertySource constant(Value value) { return PropertySource(std::nullopt, std::move(value)); }

  bool is_column() const { return column_.has_value(); }
  // The value for physical row `row`: a column beyond the input or an unreadable cell gives NULL.
  Value resolve(const DataChunk& chunk, size_t row) const;

 private:
  PropertySource(std::optional<size_t> column, Value constant) : column_(column), constant_(std::move(constant)) {}
  std::optional<size_t> column_;
  Value constant_;
};

struct PropertyAssignment {
  std::string name;
  PropertySource source;
};

// The role of an identifier column, which names it in error messages.
enum class IdColumn : uint8_t { Node, Edge, Entity, From, To };

// Reads the identifier in `column` of physical row `row` into `id`. Fails with ColumnNotFound when
// the column is beyond the chunk or the cell cannot be read, and with TypeMismatch when the value
// is not an Int64 (NULL included).
std::optional<OperatorError> read_identifier(const DataChunk& chunk, size_t column, size_t row, IdColumn role,
                                             uint64_t& id);

// A store refusal (a node or edge that is not there for this query) as an Execution error with
// the store's text, e.g. "Node not found: 5".
OperatorError refused(const Error& error);

// A one-row chunk whose first column holds `count` (delete and label operators report this way).
DataChunk count_chunk(const std::vector<LogicalType>& types, int64_t count);

// Appends NULL to every column that is still short of `builder.count + 1` rows, then counts the
// row: keeps the chunk invariant when an output column has no source.
void finish_row(DataChunkBuilder& builder);

}  // namespace tessarn
