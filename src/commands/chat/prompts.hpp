// The fixed system prompts of the chat and of prompt enhancement.
//
// The texts are part of the product's behaviour: models are tuned against
// them, and tests pin their exact bytes. Change them only on purpose.
#pragma once

#include <string>
#include <string_view>

namespace zolvar::commands::chat {

// The system message when no skill pack matches (18 lines, 1,011 bytes).
extern const std::string_view DEFAULT_ASSISTANT_PROMPT;

// The system message of a chosen pack, with its name, system prompt and
// rules inserted in that order; the inserted texts are taken as they are.
std::string fill_skill_pack_prompt(std::string_view name, std::string_view system_prompt, std::string_view rules);

// The system message of a prompt-rewriting request (2,065 bytes, starting
// and ending with a line feed).
extern const std::string_view PROMPT_REWRITE_SYSTEM_PROMPT;

// The instruction placed before the user's prompt in a rewriting request.
extern const std::string_view PROMPT_REWRITE_INSTRUCTION;

}  // namespace zolvar::commands::chat
