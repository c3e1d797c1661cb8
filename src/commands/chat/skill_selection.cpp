/*
 * Scores the installed skill packs against a message and puts the winning pack's system message,
 * or the default one, into the request.
 */
#include "commands/chat/skill_selection.hpp"

#include "commands/chat/prompts.hpp"
#include "infra/unicode.hpp"

namespace zolvar::commands::chat {

std::size_t skill_pack_score(std::string_view lowered_message, const extensions::LocalSkillPack& pack) {
  std::size_t score = 0;
  for (const auto& keyword : pack.keywords) {
    // Each keyword is lower-cased on every call; a pack with keywords "Rust" and "rust" scores 2
    // for a message containing "rust".
    if (lowered_message.find(unicode::to_lower(keyword)) != std::string_view::npos) ++score;
  }
  return score;
}

std::optional<std::string> detect_skill_pack_from_installed(std::string_view message,
                                                            const std::vector<extensions::LocalSkillPack>& packs,
                                                            std::vector<Json>& messages) {
  const std::string lowered = unicode::to_lower(message);
  const extensions::LocalSkillPack* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& pack : packs) {
    // A pack with no keywords would score 0 and could never win, so it is skipped.
    if (pack.keywords.empty()) continue;
    const std::size_t score = skill_pack_score(lowered, pack);
    // The strict comparison keeps the earlier pack on a tie, and because best_score starts at 0 a
    // pack needs at least one hit to be chosen.
    if (score > best_score) {
      best = &pack;
      best_score = score;
    }
  }
  Json system = Json::object();
  system["role"] = "system";
  if (best == nullptr) {
    system["content"] = std::string(DEFAULT_ASSISTANT_PROMPT);
    messages.push_back(std::move(system));
    return std::nullopt;
  }
  system["content"] = fill_skill_pack_prompt(best->name, best->system_prompt, best->rules);
  messages.push_back(std::move(system));
  return best->name;
}

}  // namespace zolvar::commands::chat
