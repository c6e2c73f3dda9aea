#pragma once
// The static type the query engine attaches to variables and result columns. Deep-copied: children
// are owned. Members marked "reserved" are never produced by the engine; they keep their slots so
// the enumeration reads like the column storage families it maps to.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tessarn {

class LogicalType {
 public:
  enum class Id : uint8_t {
    Any,
    Null,  // reserved
    Bool,
    Int8,   // reserved
    Int16,  // reserved
    Int32,  // reserved
    Int64,
    Float32,  // reserved
    Float64,
    String,
    Bytes,  // reserved
    Date,   // reserved
    Time,   // reserved
    Timestamp,
    Duration,  // reserved
    List,
    Map,
    Struct,
    Node,
    Edge,
  };

  LogicalType() = default;
  static LogicalType any() { return LogicalType(Id::Any); }
  static LogicalType boolean() { return LogicalType(Id::Bool); }
  static LogicalType int64() { return LogicalType(Id::Int64); }
  static LogicalType float64() { return LogicalType(Id::Float64); }
  static LogicalType string() { return LogicalType(Id::String); }
  static LogicalType timestamp() { return LogicalType(Id::Timestamp); }
  static LogicalType node() { return LogicalType(Id::Node); }
  static LogicalType edge() { return LogicalType(Id::Edge); }
  static LogicalType list(LogicalType element);
  static LogicalType map(LogicalType key, LogicalType value);
  static LogicalType structure(std::vector<std::pair<std::string, LogicalType>> fields);

  Id id() const { return id_; }
  // List: {element}; Map: {key, value}; Struct: one per field.
  const std::vector<LogicalType>& children() const { return children_; }
  const std::vector<std::string>& field_names() const { return field_names_; }

  friend bool operator==(const LogicalType&, const LogicalType&) = default;

  // "Int64", "List(Int64)", "Map(String, Any)", "Struct([(\"a\", Int64)])".
  std::string debug() const;

 private:
  explicit LogicalType(Id id) : id_(id) {}

  Id id_ = Id::Any;
  std::vector<LogicalType> children_;
  std::vector<std::string> field_names_;
};

}  // namespace tessarn
