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

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/extensions/local_skill_pack.hpp"
#include "infra/archive.hpp"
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

// The bounds of one install; tests pass small ones.
struct SkillInstallOptions {
  // A download that receives nothing for this long fails (as model downloads
  // do), whether the server stalls before or after the head.
  std::optional<std::chrono::milliseconds> idle_timeout = std::chrono::seconds(60);
  // The largest archive accepted (256 MiB); it is streamed to a file under
  // the skills directory, never held in memory.
  std::uint64_t max_download_bytes = 256ull << 20;
  // Entries, one entry's size and the unpacked total (10,000, 256 MiB, 1 GiB).
  infra::UnpackLimits unpack;
};

// Records the pack, replacing an earlier row of that id. When a URL is
// given, first downloads the archive to a staging folder under the skills
// directory, unpacks it there and moves the pack folder into place in one
// step, replacing an earlier pack of that id only once the new one is
// complete; the row is written last (if that fails, the earlier folder is
// put back). After any failure nothing of the new pack remains and an
// earlier install of the id is untouched. A second install of an id while
// one runs is refused at once.
//
// Blocking, for as long as the download runs (no total time limit; see
// SkillInstallOptions::idle_timeout). Failures: PathError for an id that
// breaks the rule and NetworkError for a URL that is not http(s), both
// before anything is written; Generic "Skill pack <id> is already being
// installed; ..."; NetworkError "Download failed: ...", "Download returned
// <code> <reason>" (as soon as the head arrives), "Failed to read response:
// ..." (also for an archive over the size limit); Io "<path>: <reason>"
// when the staging folder or file cannot be written or the pack cannot be
// moved into place; Generic "Failed to extract skill pack: ..." (also for
// an archive over the unpack limits); Database.
Status install_skill_pack(AppState& state, const SkillPackInstall& pack, const SkillInstallOptions& options = {});

// Deletes the row, then removes the recorded directory when it exists and is
// a direct child of the skills directory. An unknown id succeeds. Failures:
// Database (also when the table was never made; nothing is removed then);
// Io "Failed to remove <path>: <reason>" when the directory could not be
// removed whole (the row is gone by then).
Status uninstall_skill_pack(AppState& state, const std::string& id);

// The ids in the table's order. Failure: Database.
Result<std::vector<std::string>> get_installed_skill_ids(AppState& state);

// Every installed pack in the table's row order; rows that do not read are
// left out, and any store failure gives the empty list.
std::vector<LocalSkillPack> get_installed_skill_packs_data(AppState& state);

}  // namespace zolvar::commands::extensions
