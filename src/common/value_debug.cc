// The debug text of values: user-visible (str() of the Python Value class, error messages), so
// every character is fixed.

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/unicode_tables.h"
#include "common/value.h"

namespace tessarn {
namespace {

// Decodes one UTF-8 code point at `i`; malformed input yields U+FFFD and advances one byte.
char32_t decode_utf8(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  // The lead byte's high bits give the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4.
  // Anything else, including a stray continuation byte, gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // Masks off the length marker: for len 2, 0xFF >> 3 = 0x1F keeps the lead byte's five payload
  // bits.
  char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the offending byte is decoded again on the next call.
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

void append_hex_escape(std::string& out, char32_t cp) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
  out.append(buf, n);
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t cp = decode_utf8(text, i);
    switch (cp) {
      // `continue` applies to the enclosing while loop, moving on to the next code point after the
      // escape.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // A U+FFFD produced by malformed bytes is escaped, while a correctly encoded U+FFFD in the
    // text is copied through.
    if (cp == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      append_hex_escape(out, cp);
    } else if (!unicode::is_printable(cp) || unicode::is_grapheme_extend(cp)) {
      // Non-printable characters and grapheme extenders, which would attach to the character
      // before them, appear as escapes; all else keeps its original bytes.
      append_hex_escape(out, cp);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
}

void append_float(std::string& out, double f) {
  if (std::isnan(f)) {
    out += "NaN";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? "-inf" : "inf";
    return;
  }
  // The sign comes from signbit, so -0.0 prints as "-0"; the rest works on the magnitude.
  if (std::signbit(f)) out.push_back('-');
  f = std::fabs(f);
  if (f == 0) {
    out.push_back('0');
    return;
  }
  // Shortest round-trip digits in scientific form, then laid out positionally.
  char buf[64];
  // Without a precision, to_chars gives the shortest round-trip digits, e.g. 1234.5 becomes
  // "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // For 1234.5: digits "12345", exponent 3, point 4, so the output is "1234.5". For 1e-7: digits
  // "1", point -6, so the output is "0." plus six zeros plus "1". For 1e20: point 21, so the
  // output is "1" plus twenty zeros.
  int point = exponent + 1;  // digits before the decimal point
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, point);
    out.push_back('.');
    out.append(digits, point);
  }
}

void Value::append_debug(std::string& out) const {
  switch (kind()) {
    case ValueKind::Null:
      out += "Null";
      return;
    case ValueKind::Bool:
      out += b_ ? "Bool(true)" : "Bool(false)";
      return;
    case ValueKind::Int64:
      out += "Int64(";
      out += std::to_string(i_);
      out += ')';
      return;
    case ValueKind::Float64:
      out += "Float64(";
      append_float(out, f_);
      out += ')';
      return;
    case ValueKind::String:
      out += "String(";
      append_quoted(out, as_string());
      out += ')';
      return;
    case ValueKind::Bytes: {
      auto b = as_bytes();
      out += "Bytes([";
      // Shows the first byte and the length, e.g. bytes 07 61 62 give "Bytes([7; 3 bytes])"; an
      // empty value gives "Bytes([0; 0 bytes])".
      out += std::to_string(b.empty() ? 0 : static_cast<unsigned char>(b[0]));
      out += "; ";
      out += std::to_string(b.size());
      out += " bytes])";
      return;
    }
    case ValueKind::Timestamp:
      out += "Timestamp(";
      out += tessarn::debug(as_timestamp());
      out += ')';
      return;
    case ValueKind::List: {
      out += "List([";
      bool first = true;
      for (const Value& v : as_list()) {
        if (!first) out += ", ";
        first = false;
        v.append_debug(out);
      }
      out += "])";
      return;
    }
    case ValueKind::Map: {
      out += "Map({";
      bool first = true;
      for (const MapEntry& e : as_map()) {
        if (!first) out += ", ";
        first = false;
        out += "PropertyKey(";
        // Entries come out in the map's sorted key order, each key quoted as debug(PropertyKey)
        // does.
        append_quoted(out, e.key.text());
        out += "): ";
        e.value.append_debug(out);
      }
      out += "})";
      return;
    }
  }
}

std::string Value::debug() const {
  std::string out;
  append_debug(out);
  return out;
}

std::string debug(const PropertyKey& key) {
  std::string out = "PropertyKey(";
  append_quoted(out, key.text());
  out += ')';
  return out;
}

}  // namespace tessarn
