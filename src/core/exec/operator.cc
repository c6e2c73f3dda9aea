#include "core/exec/operator.h"

namespace tessarn {

Error OperatorError::to_error() const {
  switch (kind) {
    case Kind::TypeMismatch: return Error::type_mismatch(expected, found);
    case Kind::ColumnNotFound: return Error::invalid_value("Column not found: " + message);
    case Kind::Execution: break;
  }
  return Error::internal(message);
}

}  // namespace tessarn
