#include "core/exec/operators/aggregate/aggregate_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tessarn {
namespace {

using F = AggregateFunction;

Value i(int64_t v) { return Value::integer(v); }
Value f(double v) { return Value::floating(v); }
Value s(const char* v) { return Value::string(v); }

struct Case {
  F function;
  bool distinct;
  std::vector<std::optional<Value>> inputs;  // nullopt: an absent value
  Value expected;
};

std::vector<Case> final_value_cases() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return {
      {F::Sum, false, {i(1), i(2), i(3)}, i(6)},
      {F::Sum, false, {i(1), f(2.5)}, f(3.5)},
      {F::Sum, false, {f(2.5), i(1)}, f(3.5)},
      {F::Sum, false, {}, i(0)},
      {F::Sum, false, {i(kMax), i(1)}, i(std::numeric_limits<int64_t>::min())},  // wraps around
      {F::Sum, false, {s("a"), i(2), Value::boolean(true)}, i(2)},                // other kinds ignored
      {F::Sum, false, {std::nullopt, i(4)}, i(4)},
      {F::Sum, true, {i(1), i(1), i(2)}, i(3)},
      {F::Sum, true, {i(1), f(1.0), i(1), f(1.0)}, f(2.0)},  // 1 and 1.0 are different values
      {F::Sum, true, {i(5), f(0.5), i(5), i(2)}, f(7.5)},     // switching keeps the seen set
      {F::Avg, false, {}, Value::null()},
      {F::Avg, false, {i(1), i(2)}, f(1.5)},
      {F::Avg, false, {s("x")}, Value::null()},
      {F::Avg, false, {i(1), f(2.0), s("x")}, f(1.5)},
      {F::Avg, true, {i(1), i(1), i(4)}, f(2.5)},
      {F::Min, false, {i(3), i(1)}, i(1)},
      {F::Min, false, {}, Value::null()},
      {F::Min, false, {i(1), s("a"), i(0)}, i(0)},  // the first value decides the kind that wins
      {F::Min, false, {s("a"), i(1)}, s("a")},
      {F::Min, false, {s("b"), s("a"), s("ab")}, s("a")},
      {F::Min, true, {i(2), i(2), f(1.5)}, f(1.5)},  // distinct is ignored
      // NaN is greater than every number (as in ORDER BY), whatever the input order.
      {F::Min, false, {i(1), f(nan)}, i(1)},
      {F::Min, false, {f(nan), i(1), f(0.5)}, f(0.5)},
      {F::Min, false, {f(nan), f(-INFINITY)}, f(-INFINITY)},
      {F::Min, false, {f(nan), f(nan)}, f(nan)},
      {F::Max, false, {i(1), f(nan), i(2)}, f(nan)},
      {F::Max, false, {f(nan), f(INFINITY)}, f(nan)},
      {F::Max, false, {f(INFINITY), f(nan)}, f(nan)},
      {F::Max, false, {f(nan), i(kMax)}, f(nan)},
      {F::Max, false, {i(1), f(2.5), i(2)}, f(2.5)},
      {F::Max, false, {Value::boolean(false), Value::boolean(true)}, Value::boolean(true)},
      // Exact integer/float comparison: 2^53 + 1 is greater than the float 2^53.
      {F::Max, false, {f(9007199254740992.0), i(9007199254740993)}, i(9007199254740993)},
      {F::Min, false, {i(9007199254740993), f(9007199254740992.0)}, f(9007199254740992.0)},
      {F::Max, false, {i(kMax), f(9223372036854775808.0)}, f(9223372036854775808.0)},
      {F::Min, false, {i(-3), f(-2.5)}, i(-3)},
      {F::Max, false, {i(-3), f(-3.5)}, i(-3)},
      {F::Count, false, {std::nullopt, std::nullopt, std::nullopt}, i(3)},
      {F::Count, true, {std::nullopt, std::nullopt}, i(0)},  // Count reads no value
      {F::CountNonNull, false, {i(1), i(1)}, i(2)},
      {F::CountNonNull, true, {i(1), i(1)}, i(1)},
      {F::CountNonNull, true, {i(1), f(1.0)}, i(2)},
      {F::CountNonNull, true, {f(0.0), f(-0.0)}, i(2)},  // by bit pattern
      {F::CountNonNull, true, {f(nan), f(nan)}, i(1)},
      {F::Collect, false, {}, Value::list({})},
      {F::Collect, false, {i(1), s("a"), i(1)}, Value::list({i(1), s("a"), i(1)})},
      {F::Collect, true, {i(1), f(1.0), i(1)}, Value::list({i(1), f(1.0)})},
      {F::Collect, true, {Value::list({i(1)}), Value::list({i(1)}), Value::list({f(1.0)})},
       Value::list({Value::list({i(1)}), Value::list({f(1.0)})})},
      // Mixed classes: the best of the first value's class, wherever the others fall.
      {F::Min, false, {s("b"), i(1), s("a"), i(0)}, s("a")},
      {F::Max, false, {i(1), s("z"), Value::boolean(true), i(5), s("zz")}, i(5)},
      {F::Max, false, {Value::list({i(1)}), i(5), s("zz")}, Value::list({i(1)})},
      {F::PercentileDisc, false, {i(3), i(1), i(2), i(5)}, i(1)},
  };
}

// Feeds `inputs` [first, end) to `state`; returns their trace.
std::string feed(AggregateState& state, const std::vector<std::optional<Value>>& inputs, size_t first, size_t end) {
  std::string trace;
  for (size_t k = first; k < end; ++k) {
    const std::optional<Value>& v = inputs[k];
    if (v) {
      state.update(*v);
      trace += v->debug() + " ";
    } else {
      state.update_absent();
      trace += "absent ";
    }
  }
  return trace;
}

TEST(AggregateStateTest, FinalValues) {
  for (const Case& c : final_value_cases()) {
    AggregateState state(c.function, c.distinct);
    const std::string trace = feed(state, c.inputs, 0, c.inputs.size());
    Value got = state.finalize();
    // Value equality treats NaN as unequal and 0.0 as -0.0; debug texts tell them apart.
    EXPECT_EQ(got.debug(), c.expected.debug())
        << "function " << static_cast<int>(c.function) << (c.distinct ? " distinct" : "") << " over " << trace;
  }
}

// Split into three runs at every pair of points and merged either way, the runs' states give the
// value of one state fed everything (the inputs' floats add exactly, so the runs' float sums do).
TEST(AggregateStateTest, MergedRunsGiveTheSequentialValue) {
  for (const Case& c : final_value_cases()) {
    if (!AggregateState::mergeable(c.function, c.distinct)) continue;
    const size_t n = c.inputs.size();
    for (size_t cut1 = 0; cut1 <= n; ++cut1) {
      for (size_t cut2 = cut1; cut2 <= n; ++cut2) {
        for (bool left_first : {true, false}) {
          AggregateState a(c.function, c.distinct), b(c.function, c.distinct), last(c.function, c.distinct);
          std::string trace = feed(a, c.inputs, 0, cut1) + "| ";
          trace += feed(b, c.inputs, cut1, cut2) + "| ";
          trace += feed(last, c.inputs, cut2, n);
          if (left_first) {
            a.merge(std::move(b));
            a.merge(std::move(last));
          } else {
            b.merge(std::move(last));
            a.merge(std::move(b));
          }
          EXPECT_EQ(a.finalize().debug(), c.expected.debug())
              << "function " << static_cast<int>(c.function) << (c.distinct ? " distinct" : "") << " over " << trace
              << (left_first ? " merged left first" : " merged right first");
        }
      }
    }
  }
}

TEST(AggregateStateTest, SumSwitchesToFloatAtTheFirstFloat) {
  for (bool distinct : {false, true}) {
    AggregateState state(F::Sum, distinct);
    state.update(i(1));
    EXPECT_EQ(state.kind(), distinct ? AggregateState::Kind::SumIntDistinct : AggregateState::Kind::SumInt);
    state.update(f(0.25));
    EXPECT_EQ(state.kind(), distinct ? AggregateState::Kind::SumFloatDistinct : AggregateState::Kind::SumFloat);
    state.update(i(1));  // distinct: already seen
    EXPECT_EQ(state.finalize(), f(distinct ? 1.25 : 2.25));
  }
}

// The integer fast path used by the aggregate loops must agree with update() for every state.
TEST(AggregateStateTest, IntegerFastPathMatchesUpdate) {
  const std::vector<int64_t> inputs = {5, -2, 5, std::numeric_limits<int64_t>::max(), 7, -2};
  for (F function : {F::Count, F::CountNonNull, F::Sum, F::Avg, F::Min, F::Max, F::Collect}) {
    for (bool distinct : {false, true}) {
      // Also after a float: a float sum, a float best value, a NaN best value.
      for (std::optional<double> float_first : {std::optional<double>(), std::optional<double>(6.5),
                                                 std::optional<double>(std::nan(""))}) {
        AggregateState slow(function, distinct), fast(function, distinct);
        if (float_first) {
          slow.update(f(*float_first));
          fast.update(f(*float_first));
        }
        for (int64_t v : inputs) {
          slow.update(i(v));
          fast.update_int64(v);
        }
        EXPECT_EQ(fast.finalize().debug(), slow.finalize().debug())
            << static_cast<int>(function) << " " << distinct << " "
            << (float_first ? std::to_string(*float_first) : "no float");
      }
    }
  }
}

// The same for the float fast path: NaN, -0.0 against 0.0, infinities, and integers before.
TEST(AggregateStateTest, FloatFastPathMatchesUpdate) {
  const std::vector<double> inputs = {2.5, -0.0, 0.0, std::nan(""), INFINITY, -1e300, 2.5, -INFINITY};
  for (F function : {F::Count, F::CountNonNull, F::Sum, F::Avg, F::Min, F::Max, F::Collect}) {
    for (bool distinct : {false, true}) {
      for (std::optional<int64_t> int_first : {std::optional<int64_t>(), std::optional<int64_t>(3)}) {
        for (size_t start = 0; start < inputs.size(); ++start) {  // each value first in turn
          AggregateState slow(function, distinct), fast(function, distinct);
          if (int_first) {
            slow.update(i(*int_first));
            fast.update_int64(*int_first);
          }
          for (size_t k = 0; k < inputs.size(); ++k) {
            const double v = inputs[(start + k) % inputs.size()];
            slow.update(f(v));
            fast.update_float64(v);
          }
          EXPECT_EQ(fast.finalize().debug(), slow.finalize().debug())
              << static_cast<int>(function) << " " << distinct << " start " << start;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tessarn
