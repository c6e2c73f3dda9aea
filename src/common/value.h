#pragma once
// The dynamically typed value held by every property, parameter, constant and result cell.
//
// Layout: a one-byte kind and an 8-byte payload (16 bytes in all). Null, Bool, Int64, Float64 and
// Timestamp hold their payload inline; String, Bytes, List and Map hold one pointer to immutable,
// reference-counted storage, so copying a value never allocates. The kind numbers are written to
// the log and must not change.

#include <atomic>
#include <bit>
#include <cstring>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/property_key.h"
#include "common/timestamp.h"

namespace tessarn {

enum class ValueKind : uint8_t {
  Null = 0,
  Bool = 1,
  Int64 = 2,
  Float64 = 3,
  String = 4,
  Bytes = 5,
  Timestamp = 6,
  List = 7,
  Map = 8,
};

struct MapEntry;

class Value {
 public:
  Value() noexcept : head_(0), i_(0) {}
  Value(const Value& other) noexcept {
    copy_bits(other);
    retain();
  }
  Value(Value&& other) noexcept {
    copy_bits(other);
    other.head_ = 0;  // NULL
    other.i_ = 0;
  }
  Value& operator=(const Value& other) noexcept {
    Value copy(other);
    swap(copy);
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    swap(other);
    return *this;
  }
  ~Value() { release(); }

  static Value null() noexcept { return Value(); }
  static Value boolean(bool b) noexcept;
  static Value integer(int64_t i) noexcept;
  static Value floating(double f) noexcept;
  static Value string(std::string_view text);
  static Value bytes(std::string_view bytes);
  static Value timestamp(Timestamp t) noexcept;
  static Value list(std::span<const Value> elements);
  static Value list(std::vector<Value>&& elements);
  static Value list(std::initializer_list<Value> elements) { return list(std::span(elements)); }
  // Sorted by key; a later pair with an equal key replaces the earlier one.
  static Value map(std::vector<std::pair<PropertyKey, Value>> entries);

  ValueKind kind() const noexcept { return static_cast<ValueKind>(head_ & 0xff); }
  bool is_null() const noexcept { return kind() == ValueKind::Null; }

  // Accessors: the caller checks kind() first.
  bool as_bool() const noexcept { return b_; }
  int64_t as_int64() const noexcept { return i_; }
  double as_float64() const noexcept { return f_; }
  Timestamp as_timestamp() const noexcept { return Timestamp(i_); }
  // A short string's bytes are in the value itself: the view lasts only as long as the value stays
  // where it is.
  std::string_view as_string() const noexcept {
    const size_t held = inline_size();
    return held ? std::string_view(inline_bytes(), held - 1) : SharedBytes::view_raw(p_);
  }
  std::string_view as_bytes() const noexcept { return as_string(); }
  std::span<const Value> as_list() const noexcept;
  std::span<const MapEntry> as_map() const noexcept;
  // Entry of a map value by key, or nullptr (binary search over the sorted entries).
  const Value* map_find(std::string_view key) const noexcept;

  // Bool, Int64, Float64 and Timestamp: the kinds whose whole payload is one 64-bit word, which
  // typed property columns store without the kind.
  static constexpr bool is_word_kind(ValueKind kind) noexcept {
    return kind == ValueKind::Bool || kind == ValueKind::Int64 || kind == ValueKind::Float64 ||
           kind == ValueKind::Timestamp;
  }
  // The payload word of a word kind, and the value back from its kind and word.
  uint64_t word() const noexcept { return kind() == ValueKind::Bool ? uint64_t{b_} : static_cast<uint64_t>(i_); }
  static Value from_word(ValueKind kind, uint64_t word) noexcept {
    Value v;
    v.head_ = static_cast<uint64_t>(kind);
    if (kind == ValueKind::Bool) {
      v.b_ = word != 0;
    } else {
      v.i_ = static_cast<int64_t>(word);
    }
    return v;
  }

  // Structural equality: kinds must match; floats by IEEE equality (NaN != NaN, 0.0 == -0.0).
  friend bool operator==(const Value& a, const Value& b) noexcept;

  // The user-visible debug text, e.g. "Int64(5)", "String(\"a\\n\")", "List([Null])".
  std::string debug() const;
  void append_debug(std::string& out) const;

  // Identity of the shared payload (nullptr for inline kinds and short strings): lets tests
  // observe sharing.
  const void* payload_identity() const noexcept { return has_payload() ? p_ : nullptr; }

  void swap(Value& other) noexcept {
    std::swap(head_, other.head_);
    std::swap(i_, other.i_);
  }

  // Strings and byte strings of at most this many bytes are kept in the value itself: no shared
  // block to allocate, and no reference count that threads reading one value would contend for.
  static constexpr size_t kInlineBytes = 14;

 private:
  bool has_payload() const noexcept {
    const ValueKind k = kind();
    if (k == ValueKind::String || k == ValueKind::Bytes) return inline_size() == 0;
    return k == ValueKind::List || k == ValueKind::Map;
  }
  // Every byte but the kind and the inline size: the inline bytes run on into the union.
  const char* inline_bytes() const noexcept { return reinterpret_cast<const char*>(this) + kInlineOffset; }
  char* inline_bytes() noexcept { return reinterpret_cast<char*>(this) + kInlineOffset; }
  static Value short_bytes(ValueKind kind, std::string_view bytes) noexcept;
  void copy_bits(const Value& other) noexcept {
    head_ = other.head_;
    i_ = other.i_;
  }
  void retain() const noexcept {
    // Every shared block starts with its atomic reference count.
    if (has_payload() && p_) static_cast<std::atomic<uint32_t>*>(p_)->fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (has_payload() && p_) release_payload();
  }
  void release_payload() noexcept;

  static constexpr size_t kInlineOffset = 2;

  size_t inline_size() const noexcept { return (head_ >> 8) & 0xff; }

  // Byte 0: the kind; byte 1: a short string's length + 1 (0: none, or a shared block); bytes 2-7:
  // a short string's first bytes. One word, so a value is made and copied in two stores.
  uint64_t head_;
  union {
    bool b_;
    int64_t i_;
    double f_;
    void* p_;
  };
};

static_assert(sizeof(Value) == 16, "Value must stay two words");
static_assert(Value::kInlineBytes == sizeof(Value) - 2, "short strings fill the value after the kind and size");
static_assert(std::endian::native == std::endian::little, "the kind is the head word's first byte");

// The inline kinds are built in the header: they are made per row in the engine's loops.
inline Value Value::boolean(bool b) noexcept { return from_word(ValueKind::Bool, b ? 1 : 0); }
inline Value Value::integer(int64_t i) noexcept { return from_word(ValueKind::Int64, static_cast<uint64_t>(i)); }
inline Value Value::floating(double f) noexcept {
  Value v;
  v.head_ = static_cast<uint64_t>(ValueKind::Float64);
  v.f_ = f;
  return v;
}
inline Value Value::timestamp(Timestamp t) noexcept {
  return from_word(ValueKind::Timestamp, static_cast<uint64_t>(t.micros));
}

// Calls f(std::integral_constant<ValueKind, kind>) for a word kind (Value::is_word_kind), so a loop
// over a typed column's words is compiled once per kind and rebuilds values without a branch.
template <typename F>
decltype(auto) with_word_kind(ValueKind kind, F&& f) {
  switch (kind) {
    case ValueKind::Bool: return f(std::integral_constant<ValueKind, ValueKind::Bool>{});
    case ValueKind::Int64: return f(std::integral_constant<ValueKind, ValueKind::Int64>{});
    case ValueKind::Float64: return f(std::integral_constant<ValueKind, ValueKind::Float64>{});
    default: return f(std::integral_constant<ValueKind, ValueKind::Timestamp>{});
  }
}

struct MapEntry {
  PropertyKey key;
  Value value;
};

// Shared storage of list and map values: a reference count, a length, then the elements.
template <typename T>
struct SharedArrayBlock {
  std::atomic<uint32_t> refs;
  uint64_t size;
  T* data() noexcept { return reinterpret_cast<T*>(this + 1); }
  const T* data() const noexcept { return reinterpret_cast<const T*>(this + 1); }
};
static_assert(sizeof(SharedArrayBlock<Value>) % alignof(Value) == 0);

inline std::span<const Value> Value::as_list() const noexcept {
  auto* b = static_cast<const SharedArrayBlock<Value>*>(p_);
  return b ? std::span<const Value>(b->data(), b->size) : std::span<const Value>();
}
inline std::span<const MapEntry> Value::as_map() const noexcept {
  auto* b = static_cast<const SharedArrayBlock<MapEntry>*>(p_);
  return b ? std::span<const MapEntry>(b->data(), b->size) : std::span<const MapEntry>();
}

// Appends `text` in double quotes with the escapes of the debug text.
void append_quoted(std::string& out, std::string_view text);
// Shortest round-trip decimal form of `f`, written positionally ("1", "0.0000001", "-0", "NaN").
void append_float(std::string& out, double f);

}  // namespace tessarn
