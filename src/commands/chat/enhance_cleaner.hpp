// clean_enhanced_prompt_output: turns a model's rewritten prompt into one
// line of plain text.
//
// Models wrap their answer in openings ("Sure, here is a clearer prompt:"),
// labels ("**Task:**", "---") and filler lines ("Certainly"). The cleaner
// removes at most one known opening (ASCII letters compared without case),
// deletes every known label (case-sensitive), drops blank and filler lines
// (compared in lower case), joins the rest with blanks and collapses white
// space. It never fails; the result may be empty. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zolvar::commands::chat {

std::string clean_enhanced_prompt_output(std::string_view text);

}  // namespace zolvar::commands::chat
