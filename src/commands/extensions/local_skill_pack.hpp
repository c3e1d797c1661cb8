// LocalSkillPack: an installed skill pack as read from the store.
//
// A plain value; the chat and the local HTTP API receive lists of them from
// get_installed_skill_packs_data (skill_store.hpp) in the table's row order,
// which is the order of installation and the tie-break of the keyword scoring.
#pragma once

#include <string>
#include <vector>

namespace zolvar::commands::extensions {

struct LocalSkillPack {
  std::string id;
  std::string name;
  // Parsed from the stored JSON text; empty when that text is not a JSON
  // array of strings.
  std::vector<std::string> keywords;
  std::string system_prompt;
  std::string rules;
  // The pack's directory (which need not exist).
  std::string local_path;

  bool operator==(const LocalSkillPack&) const = default;
};

}  // namespace zolvar::commands::extensions
