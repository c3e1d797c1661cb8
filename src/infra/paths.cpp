/*
 * Works out where the data directory lives and creates its directories on disk.
 * ensure_directory_structure finds the home directory with resolve_home_dir and passes it to
 * ensure_directory_structure_in. That function builds every path with ZolvarPaths::under, then
 * creates the directories one by one and stops at the first failure.
 */
#include "infra/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace zolvar {

ZolvarPaths ZolvarPaths::under(const std::filesystem::path& base_dir) {
  ZolvarPaths p;
  p.base_dir = base_dir;
  p.config_file = base_dir / "config.json";
  p.models_dir = base_dir / "models";
  p.runtimes_dir = base_dir / "runtimes";
  p.logs_dir = base_dir / "logs";
  p.skills_dir = base_dir / "skills";
  p.indexes_dir = base_dir / "indexes";
  p.adapters_dir = base_dir / "adapters";
  p.registry_cache_dir = base_dir / "registry-cache";
  p.db_file = base_dir / "zolvar.db";
  return p;
}

std::optional<std::filesystem::path> resolve_home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0' && home[0] == '/') {
    return std::filesystem::path(home);
  }
  // sysconf gives -1 when the system sets no bound, so a 16384-byte buffer is used instead.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    const int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles: 16384, 32768, and so on up to 1 MiB.
    // An ERANGE at that size falls through and gives nullopt.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero rc with a null `found` means the user id has no entry in the account database.
    if (rc != 0 || found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0') {
      return std::nullopt;
    }
    return std::filesystem::path(entry.pw_dir);
  }
}

Result<ZolvarPaths> ensure_directory_structure_in(const std::filesystem::path& home) {
  ZolvarPaths paths = ZolvarPaths::under(home / ".zolvar");
  // The list leaves out config_file and db_file, since those are files. base_dir comes first, so
  // the parent exists before its subdirectories.
  for (const auto* dir : {&paths.base_dir, &paths.models_dir, &paths.runtimes_dir, &paths.logs_dir, &paths.skills_dir,
                          &paths.indexes_dir, &paths.adapters_dir, &paths.registry_cache_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return fail(ZolvarError::io(ec));
    // create_directories reports success when a plain file is in the way on
    // some library versions; check what is there.
    if (!std::filesystem::is_directory(*dir, ec)) {
      return fail(ZolvarError::io(std::make_error_code(std::errc::not_a_directory)));
    }
  }
  return paths;
}

Result<ZolvarPaths> ensure_directory_structure() {
  auto home = resolve_home_dir();
  if (!home) return fail(ZolvarError::path("Cannot determine home directory"));
  return ensure_directory_structure_in(*home);
}

}  // namespace zolvar
