// The skill-pack store: the table installed_skill_packs, the pack
// directories below the skills directory, and the commands on them.
//
// A pack's directory is <skills directory>/<id>; the id must be one plain
// path component (not empty, not "." or "..", no "/" or "\", no NUL), so
// every pack directory is a direct child of the skills directory. The table
// is created by the first operation that needs it (uninstall does not create
// it). Statements each hold the connection lock for themselves only; the
// download and the unpacking hold no lock. Failures are ZolvarErrors as each
// function says; get_installed_skill_packs_data never fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/extensions/local_skill_pack.hpp"
#include "infra/result.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::extensions {

// A pack as the front end passes it from the registry.
struct SkillPackInstall {
  std::string id;
  std::string name;
  std::string version;
  std::string skill_type;
  std::string keywords;  // JSON text of the keyword list, stored as it is
  std::string system_prompt;
  std::string rules;
  std::string description;
  std::optional<std::string> download_url;  // absent or empty: nothing downloaded
};

// Creates installed_skill_packs when missing. Failure: Database.
Status ensure_skill_table(AppState& state);

// Whether `id` is one plain path component.
bool is_valid_skill_id(std::string_view id);

// Downloads and unpacks the archive (when a URL is given) into the pack
// directory, then records the pack, replacing an earlier row of that id.
// Blocking (the download has no time limit). Failures: PathError for an id
// that breaks the rule and NetworkError for a URL that is not http(s), both
// before anything is written; NetworkError "Download failed: ...",
// "Download returned <code> <reason>", "Failed to read response: ..."; Io
// when the directory cannot be made; Generic "Failed to extract skill pack:
// ..."; Database. No row is written after a failure.
Status install_skill_pack(AppState& state, const SkillPackInstall& pack);

// Deletes the row, then removes the recorded directory when it exists and is
// a direct child of the skills directory (removal errors are ignored). An
// unknown id succeeds. Failure: Database (also when the table was never made).
Status uninstall_skill_pack(AppState& state, const std::string& id);

// The ids in the table's order. Failure: Database.
Result<std::vector<std::string>> get_installed_skill_ids(AppState& state);

// Every installed pack in the table's row order; rows that do not read are
// left out, and any store failure gives the empty list.
std::vector<LocalSkillPack> get_installed_skill_packs_data(AppState& state);

}  // namespace zolvar::commands::extensions
