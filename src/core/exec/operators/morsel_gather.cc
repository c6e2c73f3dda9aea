/*
 * Gathers pipeline output. The runner collects each morsel's chunks into a vector, and next hands
 * them out one at a time before asking the runner for the next morsel.
 */
#include "core/exec/operators/morsel_gather.h"

namespace tessarn {

MorselGatherOperator::MorselGatherOperator(std::vector<PipelineCopy> copies, Interrupt* interrupt,
                                           std::unique_ptr<Interrupt> helper_stop)
    : runner_(
          std::move(copies), interrupt, std::move(helper_stop), [](size_t) { return std::vector<DataChunk>(); },
          [](size_t, DataChunk&& chunk, std::vector<DataChunk>& chunks) { chunks.push_back(std::move(chunk)); }) {}

OperatorResult MorselGatherOperator::next() {
  while (!finished_) {
    // A morsel's chunks come before the exception or error that ended it, so rows produced before
    // a failure are still delivered.
    if (current_position_ < current_.partial.size()) return std::move(current_.partial[current_position_++]);
    if (current_.exception || current_.error) {
      // After a failure finished_ stays set, so later calls return the end until reset.
      finished_ = true;
      if (current_.exception) std::rethrow_exception(current_.exception);
      return std::move(*current_.error);
    }
    std::optional<Runner::Outcome> next = runner_.next();
    if (!next) break;
    current_ = std::move(*next);
    current_position_ = 0;
  }
  finished_ = true;
  return OperatorResult::end();
}

void MorselGatherOperator::reset() {
  runner_.reset();
  current_ = Runner::Outcome{};
  current_position_ = 0;
  finished_ = false;
}

}  // namespace tessarn
