// ASCII text helpers for protocol text: JSON, HTTP heads, media types, host
// names and origins.
//
// These work on bytes and know only ASCII: every byte at or above 0x80 (so
// every byte of a multi-byte UTF-8 sequence) is left as it is and is never
// white space. They do not depend on the C locale. Text that people write
// (chat messages, titles, skill keywords) has Unicode rules instead: see
// infra/unicode.hpp.
//
// Every function is pure and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zolvar::infra {

// Blank, tab, line feed or carriage return: the white space of JSON text,
// and what may surround a value in an HTTP head.
constexpr bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// 'A' to 'Z' lowered; every other byte unchanged.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with 'A' to 'Z' lowered and every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `text` without the is_ascii_space bytes at both ends (a view into `text`).
constexpr std::string_view trim_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zolvar::infra
