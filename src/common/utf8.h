#pragma once
// UTF-8 validation for text arriving from outside (log files, CSV files): every string Value holds
// valid UTF-8.

#include <string_view>

namespace tessarn {

// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

}  // namespace tessarn
