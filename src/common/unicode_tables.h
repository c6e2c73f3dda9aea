#pragma once
// Unicode properties needed by the quoted-text escapes, from generated range tables.

namespace tessarn::unicode {

bool is_printable(char32_t cp);
bool is_grapheme_extend(char32_t cp);

}  // namespace tessarn::unicode
