#include "core/exec/operators/aggregate/aggregate_state.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tessarn {
namespace {

using Kind = AggregateState::Kind;

Kind kind_for(AggregateFunction function, bool distinct) {
  switch (function) {
    case AggregateFunction::Count:
    case AggregateFunction::CountNonNull: return distinct ? Kind::CountDistinct : Kind::Count;
    case AggregateFunction::Sum: return distinct ? Kind::SumIntDistinct : Kind::SumInt;
    case AggregateFunction::Avg: return distinct ? Kind::AvgDistinct : Kind::Avg;
    case AggregateFunction::Min: return Kind::Min;
    case AggregateFunction::Max: return Kind::Max;
    case AggregateFunction::Collect: return distinct ? Kind::CollectDistinct : Kind::Collect;
    case AggregateFunction::PercentileCont: return Kind::PercentileCont;
    case AggregateFunction::PercentileDisc: return Kind::PercentileDisc;
    case AggregateFunction::StDev: return Kind::StDev;
    case AggregateFunction::StDevP: return Kind::StDevP;
  }
  return Kind::Count;
}

bool is_distinct(Kind kind) {
  return kind == Kind::CountDistinct || kind == Kind::SumIntDistinct || kind == Kind::SumFloatDistinct ||
         kind == Kind::AvgDistinct || kind == Kind::CollectDistinct;
}

int sign(auto a, auto b) { return a < b ? -1 : a > b ? 1 : 0; }

// Exact comparison of an integer with a (non-NaN) double: no rounding of large integers.
int compare_int_double(int64_t i, double d) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (d >= kTwo63) return -1;
  if (d < -kTwo63) return 1;
  double whole = std::trunc(d);
  auto w = static_cast<int64_t>(whole);
  if (i != w) return sign(i, w);
  return sign(whole, d);  // equal integer parts: the fraction decides
}

// The ordering used by Min and Max: Bool with Bool, numbers with numbers, String with String
// byte-wise; every other pair is incomparable. NaN is greater than every number and equal to NaN,
// as in ORDER BY, so the result does not depend on the input order: min skips NaN unless every
// value is one, max is NaN when any value is.
std::optional<int> compare_for_extremum(const Value& a, const Value& b) {
  ValueKind x = a.kind(), y = b.kind();
  if (x == ValueKind::Bool && y == ValueKind::Bool) return sign(a.as_bool(), b.as_bool());
  if (x == ValueKind::String && y == ValueKind::String) return sign(a.as_string().compare(b.as_string()), 0);
  bool a_num = x == ValueKind::Int64 || x == ValueKind::Float64;
  bool b_num = y == ValueKind::Int64 || y == ValueKind::Float64;
  if (!a_num || !b_num) return std::nullopt;
  if (x == ValueKind::Int64 && y == ValueKind::Int64) return sign(a.as_int64(), b.as_int64());
  bool a_nan = x == ValueKind::Float64 && std::isnan(a.as_float64());
  bool b_nan = y == ValueKind::Float64 && std::isnan(b.as_float64());
  if (a_nan || b_nan) return sign(a_nan, b_nan);
  if (x == ValueKind::Float64 && y == ValueKind::Float64) return sign(a.as_float64(), b.as_float64());
  if (x == ValueKind::Int64) return compare_int_double(a.as_int64(), b.as_float64());
  return -compare_int_double(b.as_int64(), a.as_float64());
}

// Min and Max compare values of one class only: booleans, numbers (NaN included), strings. Any
// other value compares with nothing (kOtherClass).
constexpr size_t kOtherClass = 3;
size_t extremum_class(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool: return 0;
    case ValueKind::Int64:
    case ValueKind::Float64: return 1;
    case ValueKind::String: return 2;
    default: return kOtherClass;
  }
}

bool is_statistic(Kind kind) {
  return kind == Kind::StDev || kind == Kind::StDevP || kind == Kind::PercentileCont || kind == Kind::PercentileDisc;
}

double number_of(const Value& v) { return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64(); }

}  // namespace

AggregateState::AggregateState(AggregateFunction function, bool distinct, double fraction)
    : kind_(kind_for(function, distinct)), fraction_(fraction) {
  if (is_distinct(kind_) || (distinct && is_statistic(kind_)))
    seen_ = std::make_unique<absl::flat_hash_set<HashableValue>>();
}


bool AggregateState::seen_before(const Value& value) { return !seen_->insert(HashableValue::from(value)).second; }

void AggregateState::add_int(int64_t v) {
  switch (kind_) {
    case Kind::SumInt:
    case Kind::SumIntDistinct:
      // Two's-complement wrap-around, without signed-overflow undefined behaviour.
      count_ = static_cast<int64_t>(static_cast<uint64_t>(count_) + static_cast<uint64_t>(v));
      return;
    case Kind::SumFloat:
    case Kind::SumFloatDistinct: sum_ += static_cast<double>(v); return;
    case Kind::Avg:
    case Kind::AvgDistinct:
      sum_ += static_cast<double>(v);
      ++count_;
      return;
    default: return;
  }
}

void AggregateState::add_float(double v) {
  switch (kind_) {
    case Kind::SumInt:
    case Kind::SumIntDistinct:
      sum_ = static_cast<double>(count_) + v;
      count_ = 0;
      kind_ = kind_ == Kind::SumInt ? Kind::SumFloat : Kind::SumFloatDistinct;  // the seen set stays
      return;
    case Kind::SumFloat:
    case Kind::SumFloatDistinct: sum_ += v; return;
    case Kind::Avg:
    case Kind::AvgDistinct:
      sum_ += v;
      ++count_;
      return;
    default: return;
  }
}

void AggregateState::take_extremum(const Value& value) {
  if (!has_best_) {
    best_ = value;
    has_best_ = true;
    return;
  }
  std::optional<int> c = compare_for_extremum(value, best_);
  if (c && (kind_ == Kind::Min ? *c < 0 : *c > 0)) best_ = value;
  if (!c) note_other_class(value);
}

void AggregateState::note_other_class(const Value& value) {
  const size_t k = extremum_class(value);
  if (k == kOtherClass || k == extremum_class(best_)) return;
  if (!class_best_) class_best_ = std::make_unique<std::array<std::optional<Value>, 3>>();
  std::optional<Value>& slot = (*class_best_)[k];
  if (!slot) {
    slot = value;
    return;
  }
  std::optional<int> c = compare_for_extremum(value, *slot);
  if (c && (kind_ == Kind::Min ? *c < 0 : *c > 0)) slot = value;
}

void AggregateState::take_extremum_int(int64_t v) {
  if (has_best_ && best_.kind() == ValueKind::Int64) {
    int64_t b = best_.as_int64();
    if (kind_ == Kind::Min ? v < b : v > b) best_ = Value::integer(v);
    return;
  }
  take_extremum(Value::integer(v));
}

void AggregateState::update(const Value& value) {
  switch (kind_) {
    case Kind::Count: ++count_; return;
    case Kind::CountDistinct:
      if (!seen_before(value)) ++count_;
      return;
    case Kind::SumInt:
    case Kind::SumFloat:
    case Kind::Avg:
      if (value.kind() == ValueKind::Int64) add_int(value.as_int64());
      if (value.kind() == ValueKind::Float64) add_float(value.as_float64());
      return;
    case Kind::SumIntDistinct:
    case Kind::SumFloatDistinct:
    case Kind::AvgDistinct:
      if (seen_before(value)) return;
      if (value.kind() == ValueKind::Int64) add_int(value.as_int64());
      if (value.kind() == ValueKind::Float64) add_float(value.as_float64());
      return;
    case Kind::Min:
    case Kind::Max: take_extremum(value); return;
    case Kind::Collect: items_.push_back(value); return;
    case Kind::CollectDistinct:
      if (!seen_before(value)) items_.push_back(value);
      return;
    case Kind::StDev:
    case Kind::StDevP:
    case Kind::PercentileCont:
    case Kind::PercentileDisc:
      if (value.kind() != ValueKind::Int64 && value.kind() != ValueKind::Float64) return;  // numbers only
      if (seen_ && seen_before(value)) return;
      if (kind_ == Kind::StDev || kind_ == Kind::StDevP) add_number(number_of(value));
      else items_.push_back(value);
      return;
  }
}

// Welford's update: stable for values far from zero, one pass.
void AggregateState::add_number(double v) {
  ++count_;
  const double delta = v - sum_;
  sum_ += delta / static_cast<double>(count_);
  m2_ += delta * (v - sum_);
}

// Over the values sorted: percentileDisc takes the value at ceil(p * n) - 1 (the first for p = 0),
// percentileCont interpolates linearly between the two values around p * (n - 1).
Value AggregateState::percentile() const {
  if (items_.empty()) return Value::null();
  std::vector<Value> sorted = items_;
  // NaN sorts above every number, so the order is strict.
  std::sort(sorted.begin(), sorted.end(), [](const Value& a, const Value& b) {
    const double x = number_of(a), y = number_of(b);
    if (std::isnan(x)) return false;
    return std::isnan(y) || x < y;
  });
  const size_t n = sorted.size();
  if (kind_ == Kind::PercentileDisc) {
    const double at = std::ceil(fraction_ * static_cast<double>(n));
    const size_t index = at < 1.0 ? 0 : std::min(n - 1, static_cast<size_t>(at) - 1);
    return sorted[index];
  }
  const double at = fraction_ * static_cast<double>(n - 1);
  const auto below = std::min(n - 1, static_cast<size_t>(std::floor(at)));
  const auto above = std::min(n - 1, static_cast<size_t>(std::ceil(at)));
  const double low = number_of(sorted[below]), high = number_of(sorted[above]);
  if (below == above) return Value::floating(low);
  return Value::floating(low + (high - low) * (at - static_cast<double>(below)));
}

void AggregateState::update_int64_other(int64_t v) {
  switch (kind_) {
    case Kind::Count: ++count_; return;
    case Kind::SumInt:
    case Kind::SumFloat:
    case Kind::Avg: add_int(v); return;
    case Kind::Min:
    case Kind::Max: take_extremum_int(v); return;
    default: update(Value::integer(v)); return;
  }
}

bool AggregateState::mergeable(AggregateFunction function, bool distinct) {
  switch (function) {
    case AggregateFunction::StDev:
    case AggregateFunction::StDevP: return false;
    case AggregateFunction::Sum:
    case AggregateFunction::Avg: return !distinct;
    default: return true;
  }
}

void AggregateState::merge(AggregateState&& later) {
  switch (kind_) {
    case Kind::Count: count_ += later.count_; return;
    case Kind::CountDistinct:
      for (const HashableValue& v : *later.seen_)
        if (seen_->insert(v).second) ++count_;
      return;
    case Kind::SumInt:
    case Kind::SumFloat:
      if (kind_ == Kind::SumInt && later.kind_ == Kind::SumInt) {
        count_ = static_cast<int64_t>(static_cast<uint64_t>(count_) + static_cast<uint64_t>(later.count_));
        return;
      }
      if (kind_ == Kind::SumInt) {  // becomes a float sum, as at a first float
        sum_ = static_cast<double>(count_);
        count_ = 0;
        kind_ = Kind::SumFloat;
      }
      sum_ += later.kind_ == Kind::SumInt ? static_cast<double>(later.count_) : later.sum_;
      return;
    case Kind::Avg:
      if (later.count_ == 0) return;
      // The first run's sum as it stands, so one run alone gives exactly its own average.
      sum_ = count_ == 0 ? later.sum_ : sum_ + later.sum_;
      count_ += later.count_;
      return;
    case Kind::Min:
    case Kind::Max: {
      if (!later.has_best_) return;
      if (!has_best_) {
        *this = std::move(later);
        return;
      }
      // The later rows' best among the values this state's first value compares with.
      const size_t k = extremum_class(best_);
      if (extremum_class(later.best_) == k) {
        take_extremum(later.best_);
      } else if (k != kOtherClass && later.class_best_ && (*later.class_best_)[k]) {
        take_extremum(*(*later.class_best_)[k]);
      }
      // The rest stays known for a merge of this state into an earlier one.
      note_other_class(later.best_);
      if (later.class_best_) {
        for (std::optional<Value>& v : *later.class_best_)
          if (v) note_other_class(*v);
      }
      return;
    }
    case Kind::Collect:
    case Kind::PercentileCont:
    case Kind::PercentileDisc:
      if (seen_) {  // distinct percentiles: the later distinct values not seen here
        for (Value& v : later.items_)
          if (!seen_before(v)) items_.push_back(std::move(v));
        return;
      }
      items_.insert(items_.end(), std::make_move_iterator(later.items_.begin()),
                    std::make_move_iterator(later.items_.end()));
      return;
    case Kind::CollectDistinct:
      for (Value& v : later.items_)
        if (!seen_before(v)) items_.push_back(std::move(v));
      return;
    case Kind::SumIntDistinct:
    case Kind::SumFloatDistinct:
    case Kind::AvgDistinct:
    case Kind::StDev:
    case Kind::StDevP: return;  // not mergeable: the planner keeps these on one thread
  }
}

Value AggregateState::finalize() const {
  switch (kind_) {
    case Kind::Count:
    case Kind::CountDistinct:
    case Kind::SumInt:
    case Kind::SumIntDistinct: return Value::integer(count_);
    case Kind::SumFloat:
    case Kind::SumFloatDistinct: return Value::floating(sum_);
    case Kind::Avg:
    case Kind::AvgDistinct: return count_ == 0 ? Value::null() : Value::floating(sum_ / static_cast<double>(count_));
    case Kind::Min:
    case Kind::Max: return has_best_ ? best_ : Value::null();
    case Kind::Collect:
    case Kind::CollectDistinct: return Value::list(std::span<const Value>(items_));
    // Fewer than two values have no spread: 0.0, not NULL.
    case Kind::StDev: return Value::floating(count_ < 2 ? 0.0 : std::sqrt(m2_ / static_cast<double>(count_ - 1)));
    case Kind::StDevP: return Value::floating(count_ < 1 ? 0.0 : std::sqrt(m2_ / static_cast<double>(count_)));
    case Kind::PercentileCont:
    case Kind::PercentileDisc: return percentile();
  }
  return Value::null();
}

}  // namespace tessarn
