// One JSON token as the parser's lexer reads it.
//
// The JSON reader uses this to tell syntax errors apart: the parser says
// where it refused the text, and what was wrong follows from the token it
// stopped at, read here by the same rules as the lexer of nlohmann-json
// (RFC 8259, and two quirks of that lexer: a NUL byte outside a string ends
// the input, and a byte 0xEF at the very start is taken for the start of a
// byte-order mark). Nothing here depends on the parser's message texts.
//
// Pure functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace zolvar::infra::json {

// What is wrong with a token, if anything.
enum class TokenFault {
  None,  // a well-formed token (which the grammar may still not allow there)
  EndOfInput,
  UnclosedString,
  ControlCharacter,  // a byte below 0x20 inside a string
  InvalidEscape,     // a backslash not followed by an escape JSON knows
  InvalidUnicode,    // ill-formed UTF-8, or a lone or mismatched surrogate escape
  InvalidNumber,
  InvalidLiteral,  // a word that is not true, false or null, or a stray byte
  InvalidByteOrderMark,
};

// The fault of the token that starts at byte `at` of `text` (white space
// before it already skipped); EndOfInput at or past the end.
TokenFault token_fault(std::string_view text, std::size_t at);

// The number that starts at byte `at` (a '-' or a digit): its fault, and
// where it ends when it has none.
struct NumberScan {
  TokenFault fault = TokenFault::None;
  std::size_t end = 0;
};
NumberScan scan_number(std::string_view text, std::size_t at);

}  // namespace zolvar::infra::json
