#pragma once
// The one way the graph changes: every write (a direct call, a query's mutation operator, a bulk
// import) goes through a GraphWriter, which the engine's transactions implement. It records what
// each change needs for commit and rollback; the store's mutators are called from nowhere else.

#include <span>
#include <string_view>

#include "common/ids.h"
#include "common/read_view.h"
#include "common/result.h"
#include "common/value.h"

namespace tessarn {

// One property of a creation. The key is borrowed for the call: the store copies it only when the
// key is new to it.
struct PropertyEntry {
  std::string_view key;
  Value value;
};

class GraphWriter {
 public:
  using Labels = std::span<const std::string_view>;

  virtual ~GraphWriter() = default;

  // What the writer's reads see: its snapshot and its own changes.
  virtual ReadView view() const = 0;

  // Fails only where the change is committed at once and its log record cannot be written.
  virtual Result<NodeId> create_node(Labels labels, std::span<const PropertyEntry> properties) = 0;
  // NodeNotFound (source first) unless both endpoints are visible to the writer.
  virtual Result<EdgeId> create_edge(NodeId source, NodeId target, std::string_view type,
                                     std::span<const PropertyEntry> properties) = 0;
  // False when the node is not visible. With `with_edges`, its visible edges are deleted too.
  virtual Result<bool> delete_node(NodeId id, bool with_edges) = 0;
  virtual Result<bool> delete_edge(EdgeId id) = 0;
  // NodeNotFound / EdgeNotFound when the entity is not visible; a write-write conflict when
  // another open transaction has an uncommitted change of the same value.
  virtual Status set_node_property(NodeId id, std::string_view key, Value value) = 0;
  virtual Status set_edge_property(EdgeId id, std::string_view key, Value value) = 0;
  // Whether a value was removed.
  virtual Result<bool> remove_node_property(NodeId id, std::string_view key) = 0;
  virtual Result<bool> remove_edge_property(EdgeId id, std::string_view key) = 0;
  // Whether the label was added / removed; NodeNotFound when the node is not visible.
  virtual Result<bool> add_label(NodeId id, std::string_view label) = 0;
  virtual Result<bool> remove_label(NodeId id, std::string_view label) = 0;
};

}  // namespace tessarn
