#pragma once
// AggregateState: the running value of one aggregate (of the whole input or of one group). The
// kind is chosen from the function and the distinct flag; a distinct state also remembers the
// values already seen. Unsuitable values are ignored, integer sums wrap around, and an integer sum
// becomes a float sum at the first float.
//
// The states of consecutive runs of rows merge (the partial aggregates of parallel morsels): the
// result is the one sequential feeding gives, except that floats are summed per run and the runs'
// sums then added (a float sum of the runs, in order).

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "common/value.h"
#include "core/exec/hashable_value.h"
#include "core/exec/operators/aggregate/aggregate_expr.h"

namespace tessarn {

class AggregateState {
 public:
  enum class Kind : uint8_t {
    Count,
    CountDistinct,
    SumInt,
    SumFloat,
    SumIntDistinct,
    SumFloatDistinct,
    Avg,
    AvgDistinct,
    Min,
    Max,
    Collect,
    CollectDistinct,
    // These four keep a seen set when distinct.
    StDev,
    StDevP,
    PercentileCont,
    PercentileDisc,
  };

  // A fresh state; `distinct` is ignored by Min and Max. `fraction` is the percentiles' point.
  AggregateState(AggregateFunction function, bool distinct, double fraction = 0.0);

  AggregateState(AggregateState&&) noexcept = default;
  AggregateState& operator=(AggregateState&&) noexcept = default;

  Kind kind() const { return kind_; }

  // Whether states of this aggregate can merge: every one but the standard deviations and the
  // distinct sums and averages (whose float sums depend on an order a seen set does not keep).
  static bool mergeable(AggregateFunction function, bool distinct);
  // Folds in the state of the rows that follow this state's rows; `later` is left empty.
  void merge(AggregateState&& later);

  // Folds one value in. Only Count changes on an absent value (it counts rows).
  void update(const Value& value);
  void update_absent() {
    if (kind_ == Kind::Count) ++count_;
  }
  // Counts `rows` rows that each hold a value (a column without NULLs); Count only.
  void add_count(int64_t rows) {
    if (kind_ == Kind::Count) count_ += rows;
  }
  // The same as update(Value::integer(v)) without building a Value; for the aggregate loops.
  void update_int64(int64_t v) {
    if (kind_ == Kind::SumInt) {  // the common case, inline: wraps around without undefined behaviour
      count_ = static_cast<int64_t>(static_cast<uint64_t>(count_) + static_cast<uint64_t>(v));
      return;
    }
    if (kind_ == Kind::Count) {
      ++count_;
      return;
    }
    update_int64_other(v);
  }

  // The same as update(Value::floating(v)) without building a Value: the common sums and
  // extremes inline (two numbers that are not NaN compare plainly), the rest through update().
  void update_float64(double v) {
    if (kind_ == Kind::SumFloat) {
      sum_ += v;
      return;
    }
    if (kind_ == Kind::Avg) {
      sum_ += v;
      ++count_;
      return;
    }
    if ((kind_ == Kind::Min || kind_ == Kind::Max) && has_best_ && best_.kind() == ValueKind::Float64 &&
        !std::isnan(v) && !std::isnan(best_.as_float64())) {
      const double b = best_.as_float64();
      if (kind_ == Kind::Min ? v < b : v > b) best_ = Value::floating(v);
      return;
    }
    update(Value::floating(v));
  }

  Value finalize() const;

 private:
  void update_int64_other(int64_t v);
  bool seen_before(const Value& value);  // records the value; true if it was already there
  void add_int(int64_t v);
  void add_float(double v);
  void take_extremum(const Value& value);
  void take_extremum_int(int64_t v);
  // Min and Max keep the best value of each class they saw besides the first value's, so that a
  // merge can find the best of the later rows among the values the first one compares with.
  void note_other_class(const Value& value);
  void add_number(double v);  // StDev and StDevP
  Value percentile() const;

  Kind kind_;
  bool has_best_ = false;
  int64_t count_ = 0;  // Count counter, SumInt sum, Avg count
  double sum_ = 0.0;   // SumFloat and Avg sums; StDev running mean
  double m2_ = 0.0;    // StDev sum of squared differences from the mean
  double fraction_ = 0.0;
  Value best_;         // Min and Max
  std::vector<Value> items_;  // Collect; the percentiles' numbers
  std::unique_ptr<absl::flat_hash_set<HashableValue>> seen_;  // distinct kinds only
  // Min and Max: the best boolean, number and string, made at the first value of another class
  // than best_'s (a mixed input), by class index.
  std::unique_ptr<std::array<std::optional<Value>, 3>> class_best_;
};

}  // namespace tessarn
