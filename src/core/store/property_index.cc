#include "core/store/property_index.h"

#include <cmath>
#include <limits>

namespace tessarn {

namespace {

// Wider than the tolerance of number equality (2.220446049250313e-16), so that every value `=`
// accepts is among the candidates.
constexpr double kEqualSlack = 2.3e-16;

bool is_number(const Value& v) { return v.kind() == ValueKind::Int64 || v.kind() == ValueKind::Float64; }

double image(const Value& v) {
  return v.kind() == ValueKind::Int64 ? static_cast<double>(v.as_int64()) : v.as_float64();
}

}  // namespace

bool PropertyIndex::indexable(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
    case ValueKind::Int64:
    case ValueKind::String: return true;
    case ValueKind::Float64: return !std::isnan(value.as_float64());
    default: return false;
  }
}

void PropertyIndex::add(const Value& value, uint64_t id) {
  if (!indexable(value)) return;
  if (is_number(value)) {
    numbers_.insert({image(value), id});
  } else if (value.kind() == ValueKind::String) {
    strings_.insert(StringEntry{value, id});
  } else {
    booleans_.insert({value.as_bool(), id});
  }
}

void PropertyIndex::remove(const Value& value, uint64_t id) {
  if (!indexable(value)) return;
  if (is_number(value)) {
    numbers_.erase({image(value), id});
  } else if (value.kind() == ValueKind::String) {
    auto it = strings_.find(StringProbe{value.as_string(), id});
    if (it != strings_.end()) strings_.erase(it);
  } else {
    booleans_.erase({value.as_bool(), id});
  }
}

void PropertyIndex::equal(const Value& value, std::vector<uint64_t>& out) const {
  if (!indexable(value)) return;
  if (is_number(value)) {
    double x = image(value);
    // Within the slack of x; past 1 the slack is below one unit in the last place, so only x
    // itself (and, for ints beyond 2^53, the ints sharing its image) qualify.
    auto it = numbers_.lower_bound({x - kEqualSlack, 0});
    for (; it != numbers_.end() && it->first <= x + kEqualSlack; ++it) out.push_back(it->second);
  } else if (value.kind() == ValueKind::String) {
    std::string_view text = value.as_string();
    for (auto it = strings_.lower_bound(StringProbe{text, 0}); it != strings_.end() && it->text.as_string() == text;
         ++it) {
      out.push_back(it->id);
    }
  } else {
    bool b = value.as_bool();
    for (auto it = booleans_.lower_bound({b, 0}); it != booleans_.end() && it->first == b; ++it)
      out.push_back(it->second);
  }
}

bool PropertyIndex::range(const Value* lower, const Value* upper, size_t limit, std::vector<uint64_t>& out) const {
  const Value& some = lower ? *lower : *upper;
  size_t first = out.size();
  auto give_up = [&] {
    out.resize(first);
    return false;
  };
  if (is_number(some)) {
    // Bounds are taken inclusively on the double images: rounding to a double keeps order, so
    // nothing the exact comparison accepts falls outside. A NaN bound accepts nothing.
    double lo = lower ? image(*lower) : -std::numeric_limits<double>::infinity();
    double hi = upper ? image(*upper) : std::numeric_limits<double>::infinity();
    if (std::isnan(lo) || std::isnan(hi)) return true;
    for (auto it = numbers_.lower_bound({lo, 0}); it != numbers_.end() && it->first <= hi; ++it) {
      if (out.size() - first >= limit) return give_up();
      out.push_back(it->second);
    }
    return true;
  }
  auto it = lower ? strings_.lower_bound(StringProbe{lower->as_string(), 0}) : strings_.begin();
  for (; it != strings_.end(); ++it) {
    if (upper && it->text.as_string() > upper->as_string()) break;
    if (out.size() - first >= limit) return give_up();
    out.push_back(it->id);
  }
  return true;
}

}  // namespace tessarn
