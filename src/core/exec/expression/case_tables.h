#pragma once
// The simple (one code point to one) Unicode case mappings that toUpper and toLower apply; a code
// point without one maps to itself. Generated tables, see tools/gen_case_tables.py.

namespace tessarn::unicode {

char32_t simple_upper(char32_t cp);
char32_t simple_lower(char32_t cp);

}  // namespace tessarn::unicode
