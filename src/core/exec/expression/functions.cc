/*
 * Implements the expression language's built-in scalar functions and the table that names them.
 * Each evaluator takes a span of optional values, where an empty optional is an absent argument.
 * It returns an empty optional when an argument is absent or of the wrong kind, so bad input
 * yields no result rather than an error. kFunctions ties each lowercase name to an id, a kind,
 * argument-count bounds, a result type and an evaluator. find_function looks names up
 * case-insensitively, argument_count_message words arity errors, and value_to_text renders values
 * for tostring. Paths are maps that #path builds and that size, nodes and relationships read.
 */
#include "core/exec/expression/functions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/exec/expression/case_tables.h"

namespace tessarn {

namespace {

using Args = std::span<const std::optional<Value>>;

// Folds only ASCII 'A'..'Z', so bytes of multibyte UTF-8 characters must match exactly; "TRUE"
// equals "true" but "É" never equals "é".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// from_chars takes no leading '+', which a number may carry: drops it; false for a text that cannot
// be a number ("", "+", "+-1").
bool strip_plus(std::string_view& s) {
  // Only a single leading '+' is dropped. "+1" becomes "1", while "+-1" is refused here because
  // from_chars would otherwise accept the remaining "-1".
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  // Refuses an empty remainder and a second '+', so "" and "++1" fail here rather than inside
  // from_chars.
  return !s.empty() && s[0] != '+';
}

std::optional<Value> size_of(Args args) {
  // An absent argument gives no result; a present NULL reaches the kind checks below and also ends
  // with no result.
  const std::optional<Value>& a = args[0];
  if (!a) return std::nullopt;
  // A path's length is its number of edges.
  if (a->kind() == ValueKind::Map) {
    // Any map is read as a path: a map with no "relationships" list gives no result rather than
    // its entry count.
    const Value* edges = a->map_find("relationships");
    if (edges && edges->kind() == ValueKind::List) return Value::integer(static_cast<int64_t>(edges->as_list().size()));
    return std::nullopt;
  }
  // Counts bytes, not code points, so "é" has size 2, unlike substring, left and right, which
  // count characters.
  if (a->kind() == ValueKind::String) return Value::integer(static_cast<int64_t>(a->as_string().size()));
  if (a->kind() == ValueKind::List) return Value::integer(static_cast<int64_t>(a->as_list().size()));
  return std::nullopt;
}

// Absent and NULL both give false; every other value, including an empty list or string, gives
// true.
std::optional<Value> exists_of(Args args) { return Value::boolean(args[0] && !args[0]->is_null()); }

std::optional<Value> to_float(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  switch (v.kind()) {
    case ValueKind::Int64: return Value::floating(static_cast<double>(v.as_int64()));
    case ValueKind::Float64: return v;
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (!strip_plus(s)) return std::nullopt;
      double d = 0;
      // The whole text must be consumed, so "1.5x" gives no result rather than 1.5.
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
      if (end != s.data() + s.size()) return std::nullopt;
      // Beyond the double range: round as strtod does (to an infinity, or to zero when tiny).
      if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(s).c_str(), nullptr);
      else if (ec != std::errc()) return std::nullopt;
      return Value::floating(d);
    }
    default: return std::nullopt;
  }
}

std::optional<Value> to_integer(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  switch (v.kind()) {
    case ValueKind::Int64: return v;
    case ValueKind::Float64: {
      double d = v.as_float64();
      // NaN converts to 0 rather than failing.
      if (std::isnan(d)) return Value::integer(0);
      // Saturate beyond the range (the cast itself would be undefined there).
      if (d >= 9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::max());
      // -2^63 is itself representable, hence < rather than <=; only smaller values clamp to the
      // minimum.
      if (d < -9223372036854775808.0) return Value::integer(std::numeric_limits<int64_t>::min());
      // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
      return Value::integer(static_cast<int64_t>(d));
    }
    case ValueKind::String: {
      std::string_view s = v.as_string();
      if (!strip_plus(s)) return std::nullopt;
      int64_t i = 0;
      // Base 10 only, with no fraction or exponent, so "1.0" and "1e3" give no result; overflow
      // (ec set) also gives none rather than clamping.
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), i, 10);
      if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
      return Value::integer(i);
    }
    default: return std::nullopt;
  }
}

std::optional<Value> to_boolean(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  if (v.kind() == ValueKind::Bool) return v;
  if (v.kind() != ValueKind::String) return std::nullopt;
  // Only the words true and false in any ASCII case convert; "1", "yes" and integers give no
  // result.
  if (equals_ignoring_case(v.as_string(), "true")) return Value::boolean(true);
  if (equals_ignoring_case(v.as_string(), "false")) return Value::boolean(false);
  return std::nullopt;
}

std::optional<Value> to_string(Args args) {
  if (!args[0]) return std::nullopt;
  // A string comes back as it is; every other kind, including lists and maps, goes through
  // value_to_text.
  if (args[0]->kind() == ValueKind::String) return args[0];
  return Value::string(value_to_text(*args[0]));
}

// The first argument that is present and not NULL wins. With none, or with zero arguments, the
// result is a present NULL rather than an empty optional.
std::optional<Value> coalesce(Args args) {
  for (const auto& a : args)
    if (a && !a->is_null()) return a;
  return Value::null();
}

// --- strings: characters are UTF-8 code points, as for indexing and slicing ---

// Byte offsets of the characters of `s`, plus s.size() at the end.
std::vector<size_t> char_offsets(std::string_view s) {
  // A byte starts a character unless its top two bits are 10. For "aé" (bytes 61 C3 A9) the
  // offsets are {0, 1, 3}, so character i spans at[i]..at[i+1], and the count is always out.size()
  // - 1.
  std::vector<size_t> out;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
  out.push_back(s.size());
  return out;
}

const Value* string_arg(Args args, size_t i) {
  // Returns a pointer into args, valid only as long as the argument span is.
  return args[i] && args[i]->kind() == ValueKind::String ? &*args[i] : nullptr;
}

std::optional<int64_t> int_arg(Args args, size_t i) {
  // Only Int64 counts; a float such as 2.0 is refused, so substring("abc", 1.0) gives no result.
  if (!args[i] || args[i]->kind() != ValueKind::Int64) return std::nullopt;
  return args[i]->as_int64();
}

// Widens integers to double, which can round integers above 2^53.
std::optional<double> number_arg(Args args, size_t i) {
  if (!args[i]) return std::nullopt;
  if (args[i]->kind() == ValueKind::Int64) return static_cast<double>(args[i]->as_int64());
  if (args[i]->kind() == ValueKind::Float64) return args[i]->as_float64();
  return std::nullopt;
}

void append_utf8(char32_t cp, std::string& out) {
  // Picks the 1- to 4-byte UTF-8 form by code point range: below 0x80, 0x800, 0x10000, else four
  // bytes.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Each code point through `Map` (strings hold valid UTF-8; a malformed byte is copied as it is).
template <char32_t (*Map)(char32_t)>
std::optional<Value> map_chars(Args args) {
  // Reserves the input size as a first estimate; a mapping may still change a character's encoded
  // length.
  const Value* v = string_arg(args, 0);
  if (!v) return std::nullopt;
  std::string_view s = v->as_string();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4.
    // A continuation or other byte gets 0 and is copied alone.
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A lead byte whose sequence would run past the end is copied alone, and decoding resumes at
    // the next byte.
    if (length == 0 || i + length > s.size()) {
      out += s[i++];
      continue;
    }
    // 0x7F >> length keeps the payload bits of the lead byte. For "é" (C3 A9), length 2 keeps 0xC3
    // & 0x1F = 0x03, and the loop below gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    append_utf8(Map(cp), out);
    i += length;
  }
  return Value::string(out);
}
char32_t upper(char32_t c) { return unicode::simple_upper(c); }
char32_t lower(char32_t c) { return unicode::simple_lower(c); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strips only the six ASCII whitespace bytes, one byte at a time; other Unicode spaces stay. Front
// and Back select trim, ltrim or rtrim.
template <bool Front, bool Back>
std::optional<Value> trim_of(Args args) {
  const Value* v = string_arg(args, 0);
  if (!v) return std::nullopt;
  std::string_view s = v->as_string();
  while (Front && !s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (Back && !s.empty() && is_space(s.back())) s.remove_suffix(1);
  return Value::string(s);
}

// The characters [from, from + count) of `s`, clamped to its length.
Value char_range(std::string_view s, uint64_t from, uint64_t count) {
  // n is the character count, because char_offsets appends the end offset.
  std::vector<size_t> at = char_offsets(s);
  const uint64_t n = at.size() - 1;
  // A start past the end clamps to n and gives the empty string.
  from = std::min(from, n);
  // Compares count with n - from instead of computing from + count, so the count of all ones used
  // by substring cannot overflow. In "héllo" with from 1 and count 2, to is 3, giving "él".
  const uint64_t to = count > n - from ? n : from + count;
  return Value::string(s.substr(at[from], at[to] - at[from]));
}

std::optional<Value> substring_of(Args args) {
  const Value* v = string_arg(args, 0);
  std::optional<int64_t> start = int_arg(args, 1);
  // A negative start gives no result rather than counting from the end.
  if (!v || !start || *start < 0) return std::nullopt;
  // Without a length, the count is the largest uint64, which char_range clamps to the rest of the
  // string.
  uint64_t count = ~uint64_t{0};
  if (args.size() > 2) {
    std::optional<int64_t> length = int_arg(args, 2);
    if (!length || *length < 0) return std::nullopt;
    count = static_cast<uint64_t>(*length);
  }
  return char_range(v->as_string(), static_cast<uint64_t>(*start), count);
}

std::optional<Value> left_of(Args args) {
  const Value* v = string_arg(args, 0);
  std::optional<int64_t> length = int_arg(args, 1);
  if (!v || !length || *length < 0) return std::nullopt;
  return char_range(v->as_string(), 0, static_cast<uint64_t>(*length));
}

std::optional<Value> right_of(Args args) {
  const Value* v = string_arg(args, 0);
  std::optional<int64_t> length = int_arg(args, 1);
  if (!v || !length || *length < 0) return std::nullopt;
  std::string_view s = v->as_string();
  // Counts characters so that the last k characters, not bytes, are kept. For "hello" and 2, n is
  // 5, k is 2, and the range starts at 3, giving "lo".
  const uint64_t n = char_offsets(s).size() - 1;
  const uint64_t k = std::min(static_cast<uint64_t>(*length), n);
  return char_range(s, n - k, k);
}

std::optional<Value> split_of(Args args) {
  const Value* v = string_arg(args, 0);
  const Value* d = string_arg(args, 1);
  if (!v || !d) return std::nullopt;
  std::string_view s = v->as_string(), delimiter = d->as_string();
  std::vector<Value> parts;
  // An empty delimiter splits into single code points; an empty string then gives an empty list.
  if (delimiter.empty()) {
    // Every character on its own.
    std::vector<size_t> at = char_offsets(s);
    for (size_t i = 0; i + 1 < at.size(); ++i) parts.push_back(Value::string(s.substr(at[i], at[i + 1] - at[i])));
    return Value::list(std::move(parts));
  }
  // Splits at each non-overlapping match from left to right and keeps empty pieces: "a,,b" gives
  // ["a", "", "b"], a trailing delimiter gives a trailing "", and "" gives [""].
  size_t from = 0;
  while (true) {
    size_t found = s.find(delimiter, from);
    // When no match remains, npos as the length takes the rest of the string.
    parts.push_back(Value::string(s.substr(from, found == std::string_view::npos ? std::string_view::npos : found - from)));
    if (found == std::string_view::npos) break;
    from = found + delimiter.size();
  }
  return Value::list(std::move(parts));
}

std::optional<Value> replace_of(Args args) {
  const Value* v = string_arg(args, 0);
  const Value* search = string_arg(args, 1);
  const Value* with = string_arg(args, 2);
  if (!v || !search || !with) return std::nullopt;
  std::string_view s = v->as_string(), what = search->as_string();
  // An empty search text returns the input unchanged instead of looping at the same position.
  if (what.empty()) return *v;
  std::string out;
  size_t from = 0;
  while (true) {
    // Matches do not overlap and are not rescanned after replacement: replacing "aa" with "b" in
    // "aaa" gives "ba".
    size_t found = s.find(what, from);
    if (found == std::string_view::npos) break;
    out.append(s.substr(from, found - from)).append(with->as_string());
    from = found + what.size();
  }
  out.append(s.substr(from));
  return Value::string(out);
}

std::optional<Value> reverse_of(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  if (v.kind() == ValueKind::List) {
    // Copies the list's elements in reverse order; lists are reversed element by element.
    std::vector<Value> out(v.as_list().rbegin(), v.as_list().rend());
    return Value::list(std::move(out));
  }
  if (v.kind() != ValueKind::String) return std::nullopt;
  std::string_view s = v.as_string();
  std::vector<size_t> at = char_offsets(s);
  std::string out;
  out.reserve(s.size());
  // Walks the offsets backwards from the last character. For "" the offsets hold only {0}, so the
  // loop body never runs. A combining mark ends up before the character it followed.
  for (size_t i = at.size() - 1; i-- > 0;) out.append(s.substr(at[i], at[i + 1] - at[i]));
  return Value::string(out);
}

// --- lists and maps ---

// range() makes at most this many elements; a longer range gives NULL rather than exhausting memory.
constexpr uint64_t kMaxRange = uint64_t{1} << 24;

std::optional<Value> range_of(Args args) {
  std::optional<int64_t> from = int_arg(args, 0), to = int_arg(args, 1);
  // The step defaults to 1; a step given as a non-integer or NULL gives no result.
  std::optional<int64_t> step = args.size() > 2 ? int_arg(args, 2) : std::optional<int64_t>(1);
  if (!from || !to || !step || *step == 0) return std::nullopt;
  // Counted in 128-bit arithmetic so that no bounds overflow.
  const __int128 span = static_cast<__int128>(*to) - *from;
  // A step pointing away from the end gives an empty list: range(5, 1) is [].
  if ((span < 0 && *step > 0) || (span > 0 && *step < 0)) return Value::list(std::vector<Value>{});
  // Integer division counts the whole steps that fit: range(0, 10, 3) has 10 / 3 + 1 = 4 elements
  // (0, 3, 6, 9), and range(10, 0, -3) has -10 / -3 + 1 = 4 elements (10, 7, 4, 1).
  const __int128 count = span / *step + 1;
  // Refuses more than 2^24 elements before reserving memory.
  if (count > static_cast<__int128>(kMaxRange)) return std::nullopt;
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(count));
  // Every element lies between from and to, so the narrowing cast back to int64 loses nothing.
  for (__int128 i = 0; i < count; ++i) out.push_back(Value::integer(static_cast<int64_t>(*from + i * *step)));
  return Value::list(std::move(out));
}

const Value* list_arg(Args args) { return args[0] && args[0]->kind() == ValueKind::List ? &*args[0] : nullptr; }

std::optional<Value> head_of(Args args) {
  const Value* l = list_arg(args);
  // An empty list, like a non-list, gives no result; an element that is NULL is returned as it is.
  if (!l || l->as_list().empty()) return std::nullopt;
  return l->as_list().front();
}

std::optional<Value> last_of(Args args) {
  const Value* l = list_arg(args);
  if (!l || l->as_list().empty()) return std::nullopt;
  return l->as_list().back();
}

std::optional<Value> tail_of(Args args) {
  const Value* l = list_arg(args);
  if (!l) return std::nullopt;
  std::span<const Value> items = l->as_list();
  // The tail of an empty list is the empty list, not NULL.
  return Value::list(items.empty() ? items : items.subspan(1));
}

std::optional<Value> keys_of(Args args) {
  if (!args[0] || args[0]->kind() != ValueKind::Map) return std::nullopt;
  std::vector<Value> out;
  // Keys come out in the map's own entry order.
  for (const MapEntry& entry : args[0]->as_map()) out.push_back(Value::string(entry.key.text()));
  return Value::list(std::move(out));
}

std::optional<Value> properties_of(Args args) {
  if (!args[0] || args[0]->kind() != ValueKind::Map) return std::nullopt;
  // A map comes back unchanged; any other kind, including NULL, gives no result.
  return args[0];
}

// --- quantifiers and map projection ---

// Counts of true and unknown (NULL or not a boolean) predicate values; false for a list that is
// not one (a NULL list gives NULL).
struct Tally {
  // total counts every element, so the false ones number total - truths - unknown.
  size_t truths = 0, unknown = 0, total = 0;
};
std::optional<Tally> tally(Args args) {
  const Value* l = list_arg(args);
  if (!l) return std::nullopt;
  Tally t;
  for (const Value& v : l->as_list()) {
    // An element that is not a boolean counts as unknown, just as NULL does.
    ++t.total;
    if (v.kind() != ValueKind::Bool) ++t.unknown;
    else if (v.as_bool()) ++t.truths;
  }
  return t;
}

std::optional<Value> all_of(Args args) {
  std::optional<Tally> t = tally(args);
  if (!t) return std::nullopt;
  // Any false decides false regardless of unknowns. An empty list has none, so all([]) is true.
  if (t->truths + t->unknown < t->total) return Value::boolean(false);
  // With no false and at least one unknown, the answer is NULL: all([true, null]) is NULL.
  return t->unknown ? Value::null() : Value::boolean(true);
}

std::optional<Value> any_of(Args args) {
  std::optional<Tally> t = tally(args);
  if (!t) return std::nullopt;
  // One true decides any; otherwise an unknown makes it NULL, and an empty list gives false.
  if (t->truths) return Value::boolean(true);
  return t->unknown ? Value::null() : Value::boolean(false);
}

std::optional<Value> none_of(Args args) {
  std::optional<Tally> t = tally(args);
  if (!t) return std::nullopt;
  if (t->truths) return Value::boolean(false);
  return t->unknown ? Value::null() : Value::boolean(true);
}

// Exactly one true: two trues decide false whatever the unknowns are.
std::optional<Value> single_of(Args args) {
  std::optional<Tally> t = tally(args);
  if (!t) return std::nullopt;
  // single([true, null]) stays NULL below, because the unknown might be a second true.
  if (t->truths > 1) return Value::boolean(false);
  // The empty list reaches the last line and gives false.
  if (t->unknown) return Value::null();
  return Value::boolean(t->truths == 1);
}

// The entries of the first map (absent or not a map: none) overridden by those of the second.
std::optional<Value> merge_maps(Args args) {
  // Keeps the first map's key order. A key from the second map replaces the value in place, and a
  // new key is appended at the end.
  std::vector<std::pair<PropertyKey, Value>> entries;
  if (args[0] && args[0]->kind() == ValueKind::Map) {
    for (const MapEntry& e : args[0]->as_map()) entries.emplace_back(e.key, e.value);
  }
  if (args[1] && args[1]->kind() == ValueKind::Map) {
    for (const MapEntry& e : args[1]->as_map()) {
      // A linear search per key makes merging quadratic in the number of entries; a key repeated
      // in the second map ends with its last value.
      auto same = std::find_if(entries.begin(), entries.end(), [&e](const auto& x) { return x.first == e.key; });
      if (same != entries.end()) same->second = e.value;
      else entries.emplace_back(e.key, e.value);
    }
  }
  return Value::map(std::move(entries));
}

// --- numbers ---

std::optional<Value> abs_of(Args args) {
  if (!args[0]) return std::nullopt;
  const Value& v = *args[0];
  if (v.kind() == ValueKind::Int64) {
    // Wraps like the other integer arithmetic (the smallest integer stays itself).
    const uint64_t magnitude = v.as_int64() < 0 ? 0 - static_cast<uint64_t>(v.as_int64()) : static_cast<uint64_t>(v.as_int64());
    // Negating in unsigned arithmetic avoids signed overflow; INT64_MIN maps back to INT64_MIN.
    return Value::integer(static_cast<int64_t>(magnitude));
  }
  // fabs also turns -0.0 into 0.0.
  if (v.kind() == ValueKind::Float64) return Value::floating(std::fabs(v.as_float64()));
  return std::nullopt;
}

std::optional<Value> sign_of(Args args) {
  std::optional<double> x = number_arg(args, 0);
  if (!x) return std::nullopt;
  // NaN has no sign, so it gives 0, as do 0.0 and -0.0; the result is always an integer.
  if (std::isnan(*x)) return Value::integer(0);
  return Value::integer(*x > 0 ? 1 : *x < 0 ? -1 : 0);
}

template <double (*F)(double)>
std::optional<Value> float_of(Args args) {
  std::optional<double> x = number_arg(args, 0);
  if (!x) return std::nullopt;
  // The result is always a float, even for integer input: ceil(2) gives 2.0. Domain errors follow
  // the C library, so sqrt(-1) is NaN and log(0) is negative infinity.
  return Value::floating(F(*x));
}
double ceil_d(double x) { return std::ceil(x); }
double floor_d(double x) { return std::floor(x); }
// std::round takes halves away from zero: -2.5 gives -3.0.
double round_d(double x) { return std::round(x); }
double sqrt_d(double x) { return std::sqrt(x); }
double exp_d(double x) { return std::exp(x); }
double log_d(double x) { return std::log(x); }
double log10_d(double x) { return std::log10(x); }
double sin_d(double x) { return std::sin(x); }
double cos_d(double x) { return std::cos(x); }
double tan_d(double x) { return std::tan(x); }
double asin_d(double x) { return std::asin(x); }
double acos_d(double x) { return std::acos(x); }
double atan_d(double x) { return std::atan(x); }

std::optional<Value> atan2_of(Args args) {
  std::optional<double> y = number_arg(args, 0), x = number_arg(args, 1);
  if (!y || !x) return std::nullopt;
  return Value::floating(std::atan2(*y, *x));
}

// --- paths ---
// A path is the map {nodes: [node ids], relationships: [edge ids]}, the shape a Python caller
// receives; the functions below read its parts.

template <const char* Key>
std::optional<Value> path_part(Args args) {
  // Returns a copy of the nodes or relationships list, so later changes to it leave the path
  // untouched.
  if (!args[0] || args[0]->kind() != ValueKind::Map) return std::nullopt;
  const Value* part = args[0]->map_find(Key);
  if (!part || part->kind() != ValueKind::List) return std::nullopt;
  return *part;
}
// These arrays have static storage and can therefore serve as template arguments of path_part;
// make_path uses the same names, so the two agree on the keys.
constexpr char kNodesKey[] = "nodes";
constexpr char kRelationshipsKey[] = "relationships";

// #path(n0, e1, inner1, n1, e2, inner2, n2, ...): e is one edge id or a list of them (a
// variable-length step), inner the list of the step's inner nodes or NULL. NULL when an element is
// (an unmatched optional pattern).
std::optional<Value> make_path(Args args) {
  // Needs 3k + 1 arguments: #path(n0, e1, inner1, n1) has 4 and gives nodes [n0, n1] and edges
  // [e1].
  if (args.empty() || args.size() % 3 != 1) return std::nullopt;
  std::vector<Value> nodes, edges;
  // Spreads a list into out and pushes any other value whole; it reports false only for an absent
  // or NULL value. An empty edge list therefore succeeds and adds nothing.
  auto add = [](std::vector<Value>& out, const std::optional<Value>& v) {
    if (!v || v->is_null()) return false;
    if (v->kind() == ValueKind::List) {
      out.insert(out.end(), v->as_list().begin(), v->as_list().end());
    } else {
      out.push_back(*v);
    }
    return true;
  };
  if (!add(nodes, args[0])) return std::nullopt;
  for (size_t i = 1; i < args.size(); i += 3) {
    if (!add(edges, args[i])) return std::nullopt;
    // Inner nodes are optional: NULL or a non-list is skipped instead of failing. With e = [e1,
    // e2] and inner = [m], the step yields nodes [n0, m, n1] and edges [e1, e2].
    if (args[i + 1] && args[i + 1]->kind() == ValueKind::List) add(nodes, args[i + 1]);
    // The step's end node is appended after its inner nodes, keeping nodes in walk order.
    if (!add(nodes, args[i + 2])) return std::nullopt;
  }
  std::vector<std::pair<PropertyKey, Value>> entries;
  entries.emplace_back(PropertyKey(kNodesKey), Value::list(std::move(nodes)));
  entries.emplace_back(PropertyKey(kRelationshipsKey), Value::list(std::move(edges)));
  return Value::map(std::move(entries));
}

// #joinkey(x): a key under which values that `=` finds equal are equal, for a join that keys its
// rows by an equality it still tests afterwards: the key may join more pairs, never fewer.
// Numbers meet across kinds and within the tolerance of `=`: -1, 0, 1 and every float near them
// share one key; other integers up to 2^53 are themselves, a float equal to one is that integer;
// larger numbers go by their nearest double. NULL and absent share a key (NULL = NULL); values `=`
// never finds equal to anything (lists, maps, bytes, timestamps, NaN, infinities) get none.
std::optional<Value> join_key_of(Args args) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: every integer up to it is a double
  // NULL and absent share one fixed string key. A string with the same bytes would share it too,
  // which only adds pairs that the later `=` test rejects.
  if (!args[0] || args[0]->is_null()) return Value::string(std::string_view("\0null", 5));
  const Value& v = *args[0];
  auto number = [&](double d) -> std::optional<Value> {
    if (std::isnan(d) || std::isinf(d)) return std::nullopt;
    // Anything under 1.5 in magnitude, including -1.0, 0.4 and 1.2, collapses to integer 0,
    // matching the Int64 case for -1, 0 and 1.
    if (std::abs(d) < 1.5) return Value::integer(0);
    // A whole float up to 2^53 becomes that integer, so 2.0 keys like 2, while 2.5 stays a float
    // key.
    if (std::abs(d) <= kExact && d == std::floor(d)) return Value::integer(static_cast<int64_t>(d));
    return Value::floating(d);
  };
  switch (v.kind()) {
    case ValueKind::Bool:
    case ValueKind::String: return v;
    case ValueKind::Int64: {
      const int64_t i = v.as_int64();
      // Keeps the integers in step with the float rule above.
      if (i >= -1 && i <= 1) return Value::integer(0);
      // Integers within ±2^53 are exact in a double and keep themselves as keys.
      if (i >= -(int64_t{1} << 53) && i <= (int64_t{1} << 53)) return v;
      // Larger integers round to their nearest double; 2^53 + 1 rounds to 2^53 and then, inside
      // number, becomes integer 2^53 again.
      return number(static_cast<double>(i));
    }
    case ValueKind::Float64: return number(v.as_float64());
    default: return std::nullopt;
  }
}

// #disjoint(list, list): whether no element of the first is in the second (lists of edge ids,
// short: a pairwise scan).
std::optional<Value> disjoint_of(Args args) {
  // Both arguments must be lists. If either is empty, the loops find nothing and the answer is
  // true.
  if (!args[0] || !args[1] || args[0]->kind() != ValueKind::List || args[1]->kind() != ValueKind::List) {
    return std::nullopt;
  }
  for (const Value& a : args[0]->as_list()) {
    for (const Value& b : args[1]->as_list()) {
      // Compares with Value's own operator==, not with the `=` of the query language.
      if (a == b) return Value::boolean(false);
    }
  }
  return Value::boolean(true);
}

std::optional<Value> pi_of(Args) { return Value::floating(3.14159265358979323846); }
std::optional<Value> e_of(Args) { return Value::floating(2.71828182845904523536); }

using K = FunctionKind;
using T = LogicalType::Id;
constexpr uint8_t kAny = kAnyArgumentCount;

// Columns: name (lowercase, matched case-insensitively), id, kind, minimum and maximum argument
// counts, result type, evaluator. Aliases such as length, toint and rels share a row's id and
// evaluator. Entity and Aggregate rows carry no evaluator here. Names starting with '#' are not
// plain identifiers.
constexpr FunctionInfo kFunctions[] = {
    {"id", FunctionId::Id, K::Entity, 1, 1, T::Int64, nullptr},
    {"type", FunctionId::Type, K::Entity, 1, 1, T::String, nullptr},
    {"labels", FunctionId::Labels, K::Entity, 1, 1, T::List, nullptr},
    {"haslabel", FunctionId::HasLabel, K::Entity, 2, 2, T::Bool, nullptr},
    {"size", FunctionId::Size, K::Value, 1, 1, T::Int64, size_of},
    {"length", FunctionId::Size, K::Value, 1, 1, T::Int64, size_of},
    {"exists", FunctionId::Exists, K::Value, 1, 1, T::Bool, exists_of},
    {"tofloat", FunctionId::ToFloat, K::Value, 1, 1, T::Float64, to_float},
    {"tointeger", FunctionId::ToInteger, K::Value, 1, 1, T::Int64, to_integer},
    {"toint", FunctionId::ToInteger, K::Value, 1, 1, T::Int64, to_integer},
    {"toboolean", FunctionId::ToBoolean, K::Value, 1, 1, T::Bool, to_boolean},
    {"tobool", FunctionId::ToBoolean, K::Value, 1, 1, T::Bool, to_boolean},
    {"tostring", FunctionId::ToString, K::Value, 1, 1, T::String, to_string},
    {"coalesce", FunctionId::Coalesce, K::Value, 0, kAny, T::Any, coalesce},
    {"toupper", FunctionId::ToUpper, K::Value, 1, 1, T::String, map_chars<upper>},
    {"tolower", FunctionId::ToLower, K::Value, 1, 1, T::String, map_chars<lower>},
    {"trim", FunctionId::Trim, K::Value, 1, 1, T::String, trim_of<true, true>},
    {"ltrim", FunctionId::LTrim, K::Value, 1, 1, T::String, trim_of<true, false>},
    {"rtrim", FunctionId::RTrim, K::Value, 1, 1, T::String, trim_of<false, true>},
    {"substring", FunctionId::Substring, K::Value, 2, 3, T::String, substring_of},
    {"left", FunctionId::Left, K::Value, 2, 2, T::String, left_of},
    {"right", FunctionId::Right, K::Value, 2, 2, T::String, right_of},
    {"split", FunctionId::Split, K::Value, 2, 2, T::List, split_of},
    {"replace", FunctionId::Replace, K::Value, 3, 3, T::String, replace_of},
    {"reverse", FunctionId::Reverse, K::Value, 1, 1, T::Any, reverse_of},
    {"range", FunctionId::Range, K::Value, 2, 3, T::List, range_of},
    {"head", FunctionId::Head, K::Value, 1, 1, T::Any, head_of},
    {"last", FunctionId::Last, K::Value, 1, 1, T::Any, last_of},
    {"tail", FunctionId::Tail, K::Value, 1, 1, T::List, tail_of},
    {"keys", FunctionId::Keys, K::Value, 1, 1, T::List, keys_of},
    {"properties", FunctionId::Properties, K::Value, 1, 1, T::Any, properties_of},
    {"abs", FunctionId::Abs, K::Value, 1, 1, T::Any, abs_of},
    {"ceil", FunctionId::Ceil, K::Value, 1, 1, T::Float64, float_of<ceil_d>},
    {"floor", FunctionId::Floor, K::Value, 1, 1, T::Float64, float_of<floor_d>},
    {"round", FunctionId::Round, K::Value, 1, 1, T::Float64, float_of<round_d>},
    {"sqrt", FunctionId::Sqrt, K::Value, 1, 1, T::Float64, float_of<sqrt_d>},
    {"sign", FunctionId::Sign, K::Value, 1, 1, T::Int64, sign_of},
    {"exp", FunctionId::Exp, K::Value, 1, 1, T::Float64, float_of<exp_d>},
    {"log", FunctionId::Log, K::Value, 1, 1, T::Float64, float_of<log_d>},
    {"log10", FunctionId::Log10, K::Value, 1, 1, T::Float64, float_of<log10_d>},
    {"sin", FunctionId::Sin, K::Value, 1, 1, T::Float64, float_of<sin_d>},
    {"cos", FunctionId::Cos, K::Value, 1, 1, T::Float64, float_of<cos_d>},
    {"tan", FunctionId::Tan, K::Value, 1, 1, T::Float64, float_of<tan_d>},
    {"asin", FunctionId::Asin, K::Value, 1, 1, T::Float64, float_of<asin_d>},
    {"acos", FunctionId::Acos, K::Value, 1, 1, T::Float64, float_of<acos_d>},
    {"atan", FunctionId::Atan, K::Value, 1, 1, T::Float64, float_of<atan_d>},
    {"atan2", FunctionId::Atan2, K::Value, 2, 2, T::Float64, atan2_of},
    {"pi", FunctionId::Pi, K::Value, 0, 0, T::Float64, pi_of},
    {"e", FunctionId::E, K::Value, 0, 0, T::Float64, e_of},
    {"nodes", FunctionId::Nodes, K::Value, 1, 1, T::List, path_part<kNodesKey>},
    {"relationships", FunctionId::Relationships, K::Value, 1, 1, T::List, path_part<kRelationshipsKey>},
    {"rels", FunctionId::Relationships, K::Value, 1, 1, T::List, path_part<kRelationshipsKey>},
    {"#path", FunctionId::MakePath, K::Value, 1, kAny, T::Any, make_path},
    {"#disjoint", FunctionId::Disjoint, K::Value, 2, 2, T::Bool, disjoint_of},
    {"count", FunctionId::Count, K::Aggregate, 0, 1, T::Int64, nullptr},
    {"sum", FunctionId::Sum, K::Aggregate, 1, 1, T::Any, nullptr},
    {"avg", FunctionId::Avg, K::Aggregate, 1, 1, T::Float64, nullptr},
    {"min", FunctionId::Min, K::Aggregate, 1, 1, T::Any, nullptr},
    {"max", FunctionId::Max, K::Aggregate, 1, 1, T::Any, nullptr},
    {"collect", FunctionId::Collect, K::Aggregate, 1, 1, T::List, nullptr},
    {"percentilecont", FunctionId::PercentileCont, K::Aggregate, 2, 2, T::Float64, nullptr},
    {"percentiledisc", FunctionId::PercentileDisc, K::Aggregate, 2, 2, T::Any, nullptr},
    {"stdev", FunctionId::StDev, K::Aggregate, 1, 1, T::Float64, nullptr},
    {"stdevp", FunctionId::StDevP, K::Aggregate, 1, 1, T::Float64, nullptr},
    {"#all", FunctionId::QuantifierAll, K::Value, 1, 1, T::Bool, all_of},
    {"#any", FunctionId::QuantifierAny, K::Value, 1, 1, T::Bool, any_of},
    {"#none", FunctionId::QuantifierNone, K::Value, 1, 1, T::Bool, none_of},
    {"#single", FunctionId::QuantifierSingle, K::Value, 1, 1, T::Bool, single_of},
    {"#merge", FunctionId::MergeMaps, K::Value, 2, 2, T::Map, merge_maps},
    {"#joinkey", FunctionId::JoinKey, K::Value, 1, 1, T::Any, join_key_of},
};

}  // namespace

const FunctionInfo* find_function(std::string_view name) {
  // A linear scan that returns the first matching row, so a repeated name would be shadowed by the
  // earlier row.
  for (const FunctionInfo& f : kFunctions)
    if (equals_ignoring_case(name, f.name)) return &f;
  return nullptr;
}

std::string argument_count_message(const FunctionInfo& f, std::string_view written_name, size_t got) {
  std::string out(written_name);
  out += " expects ";
  // Open-ended rows word it as "at least": coalesce gives "coalesce expects at least 0 arguments,
  // got …".
  if (f.max_args == kAnyArgumentCount) {
    out += "at least " + std::to_string(f.min_args);
  } else if (f.min_args == f.max_args) {
    out += std::to_string(f.min_args);
  } else {
    // Bounds one apart read "2 or 3", wider bounds "2 to 5": substring called with four arguments
    // gives "substring expects 2 or 3 arguments, got 4".
    out += std::to_string(f.min_args) + (f.max_args == f.min_args + 1 ? " or " : " to ") + std::to_string(f.max_args);
  }
  // The singular is used only when exactly one argument is allowed; "0 or 1" stays plural.
  out += f.max_args == 1 && f.min_args == 1 ? " argument" : " arguments";
  out += ", got " + std::to_string(got);
  return out;
}

std::string value_to_text(const Value& v) {
  switch (v.kind()) {
    case ValueKind::String: return std::string(v.as_string());
    case ValueKind::Bool: return v.as_bool() ? "true" : "false";
    case ValueKind::Int64: return std::to_string(v.as_int64());
    case ValueKind::Float64: {
      double d = v.as_float64();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      char buffer[32];
      // to_chars writes the shortest text that reads back as the same double, so 0.1 gives "0.1"
      // and 1e20 gives "1e+20".
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
      // If to_chars fails, the text is empty.
      std::string text(buffer, ec == std::errc() ? end : buffer);
      // A whole number still reads as a float ("1.0", not "1").
      if (text.find_first_of(".e") == std::string::npos) text += ".0";
      return text;
    }
    default: return v.debug();
  }
}

}  // namespace tessarn
