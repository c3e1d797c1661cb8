/*
 * Classifies the single JSON token that starts at a given byte, giving the first fault that makes
 * it unreadable, or None when it is well formed. token_fault dispatches on the first byte:
 * punctuation always passes, strings go to string_fault, literals are compared word for word, and
 * numbers go to scan_number. scan_number also tells its caller where a valid number ends. Neither
 * function checks what follows the token.
 */
#include "infra/json_token.hpp"

#include "infra/utf8.hpp"

namespace zolvar::infra::json {
namespace {

// The four hex digits at `at` as a number, or -1.
int hex_quad(std::string_view text, std::size_t at) {
  // Fewer than four bytes left counts as a fault, not a short read.
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    // "00e9" accumulates 0, 0, 14, 233.
    value = value * 16 + digit;
  }
  return value;
}

// The fault of the string whose opening quote is at `at`.
TokenFault string_fault(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  for (;;) {
    if (i >= text.size()) return TokenFault::UnclosedString;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return TokenFault::None;
    if (c < 0x20) return TokenFault::ControlCharacter;
    if (c == '\\') {
      // A backslash as the very last byte is an invalid escape, not an unclosed string.
      if (i + 1 >= text.size()) return TokenFault::InvalidEscape;
      const char escaped = text[i + 1];
      if (escaped != 'u') {
        if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos) return TokenFault::InvalidEscape;
        i += 2;
        continue;
      }
      const int unit = hex_quad(text, i + 2);
      if (unit < 0) return TokenFault::InvalidEscape;
      i += 6;
      // A properly paired low half never reaches this check, because the pair is consumed together
      // below, so any low half seen here stands alone.
      if (unit >= 0xDC00 && unit <= 0xDFFF) return TokenFault::InvalidUnicode;  // a low half alone
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // A high half must be followed by an escaped low half.
        if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u') return TokenFault::InvalidUnicode;
        const int low = hex_quad(text, i + 2);
        if (low < 0) return TokenFault::InvalidEscape;
        if (low < 0xDC00 || low > 0xDFFF) return TokenFault::InvalidUnicode;
        i += 6;
      }
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    // A non-ASCII byte must start a whole UTF-8 sequence; a length of zero or less means the
    // sequence is ill-formed.
    const int length = utf8_sequence_length(text, i);
    if (length <= 0) return TokenFault::InvalidUnicode;
    i += static_cast<std::size_t>(length);
  }
}

}  // namespace

NumberScan scan_number(std::string_view text, std::size_t at) {
  std::size_t i = at;
  const auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  const auto is = [&](std::size_t k, char c) { return k < text.size() && text[k] == c; };
  // Every invalid result reports the number's start as its end.
  const NumberScan invalid{TokenFault::InvalidNumber, i};
  if (is(i, '-')) {
    ++i;
    if (!digit(i)) return invalid;
  }
  if (is(i, '0')) {
    // For "012" the scan ends at offset 1 with no fault; the digits after it are left for the
    // caller to refuse.
    ++i;  // a leading zero ends the integer part
  } else {
    while (digit(i)) ++i;
  }
  if (is(i, '.')) {
    ++i;
    if (!digit(i)) return invalid;
    while (digit(i)) ++i;
  }
  if (is(i, 'e') || is(i, 'E')) {
    ++i;
    if (is(i, '+') || is(i, '-')) ++i;
    if (!digit(i)) return invalid;
    while (digit(i)) ++i;
  }
  return {TokenFault::None, i};
}

TokenFault token_fault(std::string_view text, std::size_t at) {
  // A NUL byte outside a string ends the input just as the end of the text does.
  if (at >= text.size() || text[at] == '\0') return TokenFault::EndOfInput;
  const auto literal = [&](std::string_view word) {
    return text.substr(at, word.size()) == word ? TokenFault::None : TokenFault::InvalidLiteral;
  };
  const char c = text[at];
  switch (c) {
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
      return TokenFault::None;
    case '"':
      return string_fault(text, at);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    default:
      break;
  }
  if (c == '-' || (c >= '0' && c <= '9')) return scan_number(text, at).fault;
  // Only offset 0 counts; a 0xEF anywhere else is a stray byte.
  if (at == 0 && static_cast<unsigned char>(c) == 0xEF) return TokenFault::InvalidByteOrderMark;
  return TokenFault::InvalidLiteral;
}

}  // namespace zolvar::infra::json
