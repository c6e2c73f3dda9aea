#pragma once
// A point in time: signed microseconds since 1970-01-01T00:00:00 UTC.

#include <cstdint>
#include <string>

namespace tessarn {

struct Timestamp {
  int64_t micros = 0;

  constexpr Timestamp() = default;
  constexpr explicit Timestamp(int64_t us) : micros(us) {}
  friend constexpr auto operator<=>(Timestamp, Timestamp) = default;
};

// "Timestamp(5μs)".
inline std::string debug(Timestamp t) { return "Timestamp(" + std::to_string(t.micros) + "\u03bcs)"; }

}  // namespace tessarn
