// The data directory ~/.zolvar and the ten paths derived from it.
//
// ZolvarPaths is a plain value, built once at start-up and never changed.
// Paths are native byte strings, not validated text. ensure_directory_structure
// reads only the environment and the user account database; it is safe from
// any thread (getpwuid_r) and reports PathError / Io as values.
#pragma once

#include <filesystem>
#include <optional>

#include "infra/result.hpp"

namespace zolvar {

struct ZolvarPaths {
  std::filesystem::path base_dir;
  std::filesystem::path config_file;
  std::filesystem::path models_dir;
  std::filesystem::path runtimes_dir;
  std::filesystem::path logs_dir;
  std::filesystem::path skills_dir;
  std::filesystem::path indexes_dir;
  std::filesystem::path adapters_dir;
  std::filesystem::path registry_cache_dir;
  std::filesystem::path db_file;

  // The ten paths under `base_dir` (no file-system access).
  static ZolvarPaths under(const std::filesystem::path& base_dir);
};

// HOME when it is set, not empty and absolute (a relative HOME would put the
// data wherever the process happens to run, so it counts as unset); otherwise
// the home directory of the current user id in the user account database.
std::optional<std::filesystem::path> resolve_home_dir();

// <home>/.zolvar with its eight directories created in order (base, models,
// runtimes, logs, skills, indexes, adapters, registry-cache). The first
// creation that fails ends the sequence with an Io error; no home directory
// gives PathError "Cannot determine home directory".
Result<ZolvarPaths> ensure_directory_structure();

// The same under an explicit home directory (start-up tests, init_app_data).
Result<ZolvarPaths> ensure_directory_structure_in(const std::filesystem::path& home);

}  // namespace zolvar
