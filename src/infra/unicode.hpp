// Unicode text rules shared by the chat, the skill packs and the prompt cleaner.
//
// All functions take and return UTF-8. White space is the Unicode White_Space
// property (the 25 code points listed in unicode.cpp), not the C locale's
// isspace: U+0085, U+00A0, U+2028 and the other non-ASCII spaces count.
// Lower-casing is ICU's full case mapping with the root locale, so one
// character may become several (U+0130 gives "i" plus a combining dot).
// Lengths are counted in code points. Nothing here throws or fails; invalid
// UTF-8 in an input is treated as characters that are neither white space nor
// letters (infra/utf8.hpp repairs it).
//
// Every function is pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zolvar::unicode {

// Whether `cp` has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without the white space at both ends (a view into `text`).
std::string_view trim(std::string_view text);

// Full Unicode lower-case mapping of `text`.
std::string to_lower(std::string_view text);

// Number of code points in `text` (an ill-formed sequence counts as one).
std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text` (all of it when shorter); never
// cuts a character in half.
std::string_view first_code_points(std::string_view text, std::size_t count);

// `text` with every run of white space replaced by one blank and both ends
// trimmed.
std::string collapse_white_space(std::string_view text);

}  // namespace zolvar::unicode
