// Choice of the system message for a chat request.
//
// detect_skill_pack_from_installed scores the installed packs by how many of
// their keywords occur in the message (both sides lower-cased with the full
// Unicode mapping; substrings count, each keyword entry once, duplicates
// separately, an empty keyword always occurs), picks the first pack with the
// highest score of at least 1, and appends exactly one system message
// {"content": ..., "role": "system"} to `messages`: the pack's filled
// template, or DEFAULT_ASSISTANT_PROMPT when no pack scored. It returns the
// chosen pack's name. It never fails, reads no store and emits nothing; it
// may run on any thread. The desktop chat and the local API both call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/extensions/local_skill_pack.hpp"
#include "infra/json.hpp"

namespace zolvar::commands::chat {

// The score of one pack for an already lower-cased message.
std::size_t skill_pack_score(std::string_view lowered_message, const extensions::LocalSkillPack& pack);

std::optional<std::string> detect_skill_pack_from_installed(std::string_view message,
                                                            const std::vector<extensions::LocalSkillPack>& packs,
                                                            std::vector<Json>& messages);

}  // namespace zolvar::commands::chat
