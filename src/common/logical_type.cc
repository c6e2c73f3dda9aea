/*
 * Builds the composite types by pushing their component types into children_ (struct field names
 * go into the parallel field_names_) and renders any type as text by recursing through those
 * children.
 */
#include "common/logical_type.h"

#include "common/value.h"

namespace tessarn {

LogicalType LogicalType::list(LogicalType element) {
  LogicalType t(Id::List);
  t.children_.push_back(std::move(element));
  return t;
}

LogicalType LogicalType::map(LogicalType key, LogicalType value) {
  LogicalType t(Id::Map);
  t.children_.push_back(std::move(key));
  t.children_.push_back(std::move(value));
  return t;
}

LogicalType LogicalType::structure(std::vector<std::pair<std::string, LogicalType>> fields) {
  LogicalType t(Id::Struct);
  for (auto& [name, type] : fields) {
    t.field_names_.push_back(std::move(name));
    t.children_.push_back(std::move(type));
  }
  return t;
}

std::string LogicalType::debug() const {
  static constexpr const char* kNames[] = {"Any",    "Null",  "Bool",  "Int8",      "Int16",
                                           "Int32",  "Int64", "Float32", "Float64", "String",
                                           "Bytes",  "Date",  "Time",  "Timestamp", "Duration",
                                           "List",   "Map",   "Struct", "Node",     "Edge"};
  // kNames follows the Id enumeration order, one entry per enumerator, so the enumerator's value
  // indexes it.
  std::string out = kNames[static_cast<int>(id_)];
  switch (id_) {
    case Id::List:
      out += '(';
      // The factories give List one child and Map two, so these indexes stay in range.
      out += children_[0].debug();
      out += ')';
      break;
    case Id::Map:
      out += '(';
      out += children_[0].debug();
      out += ", ";
      out += children_[1].debug();
      out += ')';
      break;
    case Id::Struct:
      out += "([";
      for (size_t i = 0; i < children_.size(); ++i) {
        if (i) out += ", ";
        out += "(";
        // Names are quoted with append_quoted, and field_names_[i] pairs with children_[i] because
        // structure() pushes both per field.
        append_quoted(out, field_names_[i]);
        out += ", ";
        out += children_[i].debug();
        out += ')';
      }
      out += "])";
      break;
    default:
      break;
  }
  return out;
}

}  // namespace tessarn
