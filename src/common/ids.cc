/*
 * Debug text of ids: node and edge ids with all bits set print INVALID; epoch ids always print
 * their number.
 */
#include "common/ids.h"

namespace tessarn {

std::string debug(NodeId id) {
  return id.is_valid() ? "NodeId(" + std::to_string(id.value) + ")" : "NodeId(INVALID)";
}
std::string debug(EdgeId id) {
  return id.is_valid() ? "EdgeId(" + std::to_string(id.value) + ")" : "EdgeId(INVALID)";
}
std::string debug(EpochId id) { return "EpochId(" + std::to_string(id.value) + ")"; }

}  // namespace tessarn
