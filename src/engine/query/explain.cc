#include "engine/query/explain.h"

#include "engine/query/binder.h"
#include "engine/query/optimizer.h"
#include "engine/query/translator.h"

namespace tessarn {

Result<std::string> explain_query(std::string_view query, const ParamMap* params) {
  TESSARN_ASSIGN_OR_RETURN(logical::LogicalOperator plan, translate(query));
  if (params) TESSARN_TRY(substitute_in_operator(plan, *params));
  TESSARN_TRY(Binder().bind(plan));
  plan = Optimizer().push_filters_down(std::move(plan));
  return plan.debug();
}

}  // namespace tessarn
