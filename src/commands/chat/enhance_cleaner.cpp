/*
 * Cleans a model's rewritten prompt in three passes: strip one known opening phrase, erase every
 * known label string anywhere in the body, then split on line feeds, drop blank and filler lines
 * and join the rest with single blanks. The phrase, label and filler tables are tried in their
 * listed order, which matters where one entry contains another.
 */
#include "commands/chat/enhance_cleaner.hpp"

#include <array>
#include <vector>

#include "infra/unicode.hpp"

namespace zolvar::commands::chat {
namespace {

// Tested in this order; the first that opens the text is removed.
constexpr std::array<std::string_view, 16> kPreamblePhrases = {
    "Certainly, here's a clearer and more specific prompt for an AI coding assistant:",
    "Certainly, here is a clearer and more specific prompt for an AI coding assistant:",
    "Certainly, here's a refined version of your prompt:",
    "Certainly, here is a refined version of your prompt:",
    "Certainly, here's the rewritten prompt:",
    "Certainly, here is the rewritten prompt:",
    "Sure, here's a clearer and more specific prompt for an AI coding assistant:",
    "Sure, here is a clearer and more specific prompt for an AI coding assistant:",
    "Sure, here's a clearer prompt:",
    "Sure, here is a clearer prompt:",
    "Here's a clearer prompt:",
    "Here is a clearer prompt:",
    "Here is the rewritten prompt:",
    "Here's the rewritten prompt:",
    "Improved Prompt:",
    "**Improved Prompt:**",
};

// Deleted everywhere, in this order (so "**Task:**" goes before "Task:").
constexpr std::array<std::string_view, 11> kLabelStrings = {
    "---",
    "**Task:**",
    "Task:",
    "**Description:**",
    "Description:",
    "**Expected Output:**",
    "Expected Output:",
    "**Output:**",
    "Output:",
    "**Prompt:**",
    "Prompt:",
};

// Whole lines dropped, compared with the line's lower-case form.
constexpr std::array<std::string_view, 7> kFillerLines = {
    "---",
    "sure",
    "certainly",
    "improved prompt",
    "**improved prompt:**",
    "here's the rewritten prompt:",
    "here is the rewritten prompt:",
};

// Only ASCII letters change; other bytes, every byte of a multibyte UTF-8 character included, must
// match exactly.
char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view phrase) {
  // A text shorter than the phrase cannot start with it, and the check keeps the loop below in
  // bounds.
  if (text.size() < phrase.size()) return false;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(phrase[i])) return false;
  }
  return true;
}

// Copies the text between matches into a new string, resuming the search past each match, so text
// joined by a removal is not searched again in this pass. The needle must not be empty, or it is
// found at start every time and the loop never ends.
void erase_all(std::string& text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(needle, start);
    if (at == std::string::npos) break;
    out.append(text, start, at - start);
    start = at + needle.size();
  }
  out.append(text, start);
  text = std::move(out);
}

bool is_filler(std::string_view line) {
  // Whole-line equality after lowering, so "Sure!" or "Sure, here it is" is kept.
  const std::string lowered = unicode::to_lower(line);
  for (const auto filler : kFillerLines) {
    if (lowered == filler) return true;
  }
  return false;
}

}  // namespace

std::string clean_enhanced_prompt_output(std::string_view input) {
  std::string_view text = unicode::trim(input);
  for (const auto phrase : kPreamblePhrases) {
    if (starts_with_ignoring_ascii_case(text, phrase)) {
      text = unicode::trim(text.substr(phrase.size()));
      // break limits the removal to one phrase; the rest is trimmed again so the blank after the
      // colon goes.
      break;
    }
  }
  std::string body(text);
  // Labels are erased inside sentences too: "Check the Output: value" becomes "Check the  value",
  // and the double blank is collapsed at the end.
  for (const auto label : kLabelStrings) erase_all(body, label);
  const std::string_view trimmed = unicode::trim(body);

  // Lines end at line feeds; a carriage return before one is trimmed with the
  // line's other white space, and a final line feed opens no empty line.
  std::string joined;
  std::size_t start = 0;
  while (start < trimmed.size()) {
    std::size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view line = unicode::trim(trimmed.substr(start, end - start));
    if (!line.empty() && !is_filler(line)) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(line);
    }
    start = end + 1;
  }
  // Also collapses runs of white space inside the kept lines, such as those left by erased labels.
  return unicode::collapse_white_space(joined);
}

}  // namespace zolvar::commands::chat
