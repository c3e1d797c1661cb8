/*
 * Implements the Unicode helpers by walking UTF-8 one step at a time with ICU's U8_NEXT. Each step
 * yields a code point, or a negative value for an ill-formed subpart, and moves at least one byte,
 * so every loop ends. Negative values are never white space, so broken bytes are kept like
 * ordinary characters. Only to_lower hands text to ICU, and only when the text has a byte at or
 * above 0x80.
 */
#include "infra/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "infra/text.hpp"

namespace zolvar::unicode {
namespace {

// One step of UTF-8 decoding from `pos`: the code point (negative for an
// ill-formed maximal subpart) and the position after it.
struct Step {
  int32_t cp;
  std::size_t next;
};

Step next_code_point(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto i = static_cast<int32_t>(pos);
  const auto length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

bool is_space_at(int32_t cp) { return cp >= 0 && is_white_space(static_cast<char32_t>(cp)); }

}  // namespace

bool is_white_space(char32_t cp) {
  // The White_Space property of the Unicode Character Database (PropList.txt).
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view text) {
  // begin stays at text.size() until a non-space step is seen, and end is the byte after the last
  // non-space step. With only white space, begin >= end and an empty view at the start is
  // returned; " a b " gives begin 1 and end 4, so the result is "a b".
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const Step step = next_code_point(text, pos);
    if (!is_space_at(step.cp)) {
      if (begin == text.size()) begin = pos;
      end = step.next;
    }
    pos = step.next;
  }
  if (begin >= end) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string to_lower(std::string_view text) {
  // Plain ASCII needs no ICU round trip; its lower case is byte for byte.
  bool ascii = true;
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return infra::ascii_lower(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); pos = next_code_point(text, pos).next) ++count;
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  // pos only ever lands on step boundaries, so the cut never splits a sequence; an ill-formed
  // subpart counts as one code point.
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
    pos = next_code_point(text, pos).next;
  }
  return text.substr(0, pos);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const Step step = next_code_point(text, pos);
    if (is_space_at(step.cp)) {
      // A blank is owed only once something has been written, so leading white space is dropped.
      // It is flushed only before the next kept character, so trailing white space is dropped too:
      // blank, blank, "a", U+00A0, U+2028, "b", blank gives "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(pos, step.next - pos));
    }
    pos = step.next;
  }
  return out;
}

}  // namespace zolvar::unicode
