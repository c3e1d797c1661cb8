#include "commands/extensions/skill_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "infra/archive.hpp"
#include "infra/exclusive_claim.hpp"
#include "infra/file.hpp"
#include "infra/http_client.hpp"
#include "infra/json.hpp"
#include "infra/utf8.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::extensions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS installed_skill_packs (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  version TEXT NOT NULL,\n"
    "  skill_type TEXT NOT NULL DEFAULT 'language',\n"
    "  keywords_json TEXT NOT NULL DEFAULT '[]',\n"
    "  system_prompt TEXT NOT NULL DEFAULT '',\n"
    "  rules TEXT NOT NULL DEFAULT '',\n"
    "  description TEXT NOT NULL DEFAULT '',\n"
    "  local_path TEXT NOT NULL DEFAULT '',\n"
    "  installed_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");";

std::vector<std::string> parse_keywords(const std::string& text) {
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return {};
  std::vector<std::string> out;
  for (const auto& element : parsed) {
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

// An Io error naming the path it is about.
tl::unexpected<ZolvarError> io_at(const fs::path& path, const std::string& detail) {
  return fail(ZolvarError::io(fmt::format("{}: {}", infra::path_to_text(path), detail)));
}

tl::unexpected<ZolvarError> io_at(const fs::path& path, const std::error_code& ec) { return io_at(path, ec.message()); }

tl::unexpected<ZolvarError> io_at_errno(const fs::path& path) {
  return io_at(path, std::error_code(errno, std::generic_category()));
}

// A folder of one installation's own beside the packs: the downloaded
// archive and the unpacked pack stay in it until the pack is moved into
// place, and the pack it replaces moves into it. Whatever is left goes with
// the folder, on success and on failure alike. The name starts with a dot
// and ends in random characters, so it never takes the place of a pack.
class StagingDir {
 public:
  static Result<StagingDir> create(const fs::path& skills_dir) {
    std::string name = (skills_dir / ".install-XXXXXX").string();  // native bytes
    if (::mkdtemp(name.data()) == nullptr) return io_at_errno(skills_dir);
    return StagingDir(fs::path(name));
  }
  StagingDir(StagingDir&& other) noexcept : path_(std::exchange(other.path_, fs::path())) {}
  StagingDir& operator=(StagingDir&&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) spdlog::warn("Could not remove the skill pack staging folder {}: {}", path_.string(), ec.message());
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Streams the archive into `file`. The status is checked as soon as the head
// arrives, and the size both against the declared length and while bytes
// come in, so neither a refused download nor an oversized one is read on.
Status download_archive(const std::string& url, const fs::path& file, const SkillInstallOptions& options) {
  auto fd = infra::open_file(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return io_at(file, fd.error().detail());
  infra::HttpClientOptions client_options;
  client_options.idle_timeout = options.idle_timeout;
  const infra::HttpClient client(client_options);

  std::optional<long> refused_status;
  std::optional<ZolvarError> write_error;
  bool too_large = false;
  std::uint64_t received = 0;
  infra::HttpStreamHandler handler;
  handler.on_head = [&](const infra::HttpResponseHead& head) {
    if (!head.success()) {
      refused_status = head.status;
      return false;
    }
    too_large = head.content_length && *head.content_length > options.max_download_bytes;
    return !too_large;
  };
  handler.on_data = [&](std::string_view piece) {
    received += piece.size();
    if (received > options.max_download_bytes) {
      too_large = true;
      return false;
    }
    if (Status written = infra::write_all(fd->get(), piece); !written) {
      write_error = io_at(file, written.error().detail()).value();
      return false;
    }
    return true;
  };
  const auto streamed = client.stream(infra::HttpRequest::get(url), handler);
  if (write_error) return fail(std::move(*write_error));
  if (refused_status) {
    return fail(ZolvarError::network(fmt::format("Download returned {}", infra::http_status_text(*refused_status))));
  }
  if (too_large) {
    return fail(ZolvarError::network(
        fmt::format("Failed to read response: the archive is larger than {} bytes", options.max_download_bytes)));
  }
  if (!streamed) {
    if (streamed.error().kind == infra::HttpErrorKind::Body) {
      return fail(ZolvarError::network(fmt::format("Failed to read response: {}", streamed.error().message)));
    }
    return fail(ZolvarError::network(fmt::format("Download failed: {}", streamed.error().message)));
  }
  if (Status closed = fd->close(); !closed) return io_at(file, closed.error().detail());
  return {};
}

// Puts the folder `fresh` at `dir` in one step. When a pack was there it is
// swapped into `fresh`'s place (answer true), where the caller can swap it
// back or let it go.
Result<bool> move_into_place(const fs::path& fresh, const fs::path& dir) {
  if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != ENOENT) return io_at_errno(dir);
  if (::rename(fresh.c_str(), dir.c_str()) != 0) return io_at_errno(dir);
  return false;
}

// Downloads and unpacks the archive in a staging folder, then moves the pack
// into place; `record` writes the row. A failure of any step leaves the
// skills folder as it was: no new folder, and the earlier pack (if any) back
// in place.
Status install_archive(const fs::path& skills_dir, const fs::path& dir, const std::string& url,
                       const SkillInstallOptions& options, const std::function<Status()>& record) {
  std::error_code ec;
  fs::create_directories(skills_dir, ec);
  if (ec) return io_at(skills_dir, ec);
  StagingDir staging = ZTRY(StagingDir::create(skills_dir));
  const fs::path archive = staging.path() / "archive.tar.gz";
  if (Status s = download_archive(url, archive, options); !s) return s;
  const fs::path fresh = staging.path() / "pack";
  fs::create_directory(fresh, ec);
  if (ec) return io_at(fresh, ec);
  if (Status unpacked = infra::unpack_tar_gz_file(archive, fresh, options.unpack); !unpacked) {
    return fail(ZolvarError::generic(fmt::format("Failed to extract skill pack: {}", unpacked.error().detail())));
  }
  fs::remove(archive, ec);
  const bool replaced = ZTRY(move_into_place(fresh, dir));
  Status recorded = record();
  if (!recorded) {
    // The row stayed as it was, so the folder goes back too.
    if (replaced) {
      if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
        spdlog::warn("Could not put the earlier skill pack back at {}", dir.string());
      }
    } else {
      fs::remove_all(dir, ec);
    }
  }
  return recorded;
}

// Whether `dir` names an entry directly inside `skills_dir`.
bool is_direct_child(const fs::path& skills_dir, const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  const fs::path name = normal.filename();
  return !name.empty() && name != "." && name != ".." && normal.parent_path() == skills_dir.lexically_normal();
}

}  // namespace

bool is_valid_skill_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Status ensure_skill_table(AppState& state) {
  return state.db->with_conn([](Connection& conn) { return conn.execute(kCreateTable); });
}

Status install_skill_pack(AppState& state, const SkillPackInstall& pack, const SkillInstallOptions& options) {
  if (Status s = ensure_skill_table(state); !s) return s;
  if (!is_valid_skill_id(pack.id)) {
    return fail(ZolvarError::path(fmt::format("Invalid skill pack id: {}", infra::utf8_lossy(pack.id))));
  }
  const fs::path dir = state.paths.skills_dir / pack.id;
  const bool download = pack.download_url && !pack.download_url->empty();
  if (download && !infra::is_web_url(*pack.download_url)) {
    return fail(ZolvarError::network("Download failed: only http and https addresses are allowed"));
  }
  // Two installs of one id would race for the same folder and row.
  auto claim = infra::ExclusiveClaim::take("skill pack " + fs::absolute(dir).lexically_normal().string());
  if (!claim) {
    return fail(ZolvarError::generic(fmt::format(
        "Skill pack {} is already being installed; wait for that install to end", infra::utf8_lossy(pack.id))));
  }
  const std::string local_path = infra::path_to_text(dir);
  auto record = [&]() -> Status {
    return state.db->with_conn([&](Connection& conn) -> Status {
      auto st = conn.prepare(
          "INSERT OR REPLACE INTO installed_skill_packs (id, name, version, skill_type, keywords_json, "
          "system_prompt, rules, description, local_path)\n"
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
      if (!st) return fail(st.error());
      if (Status s = st->bind_all(pack.id, pack.name, pack.version, pack.skill_type, pack.keywords, pack.system_prompt,
                                  pack.rules, pack.description, local_path);
          !s)
        return s;
      return st->run();
    });
  };
  if (!download) return record();
  return install_archive(state.paths.skills_dir, dir, *pack.download_url, options, record);
}

Status uninstall_skill_pack(AppState& state, const std::string& id) {
  auto known = state.db->with_conn([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto st = conn.prepare("SELECT local_path FROM installed_skill_packs WHERE id = ?1");
    if (!st || !st->bind(1, id)) return std::optional<std::string>{};
    auto has_row = st->step();
    if (!has_row || !*has_row) return std::optional<std::string>{};
    return st->text(0);
  });
  // Only a poisoned lock is reported; any other failure means "no directory".
  if (!known) return fail(known.error());
  Status deleted = state.db->with_conn([&](Connection& conn) -> Status {
    auto st = conn.prepare("DELETE FROM installed_skill_packs WHERE id = ?1");
    if (!st) return fail(st.error());
    if (Status s = st->bind(1, id); !s) return s;
    return st->run();
  });
  if (!deleted) return deleted;
  if (*known && !(*known)->empty()) {
    const fs::path dir(**known);
    std::error_code ec;
    if (!is_direct_child(state.paths.skills_dir, dir)) {
      spdlog::warn("Not removing skill pack directory outside the skills directory: {}", **known);
    } else if (fs::exists(fs::symlink_status(dir, ec))) {
      fs::remove_all(dir, ec);
      if (ec) {
        return fail(ZolvarError::io(fmt::format("Failed to remove {}: {}", infra::path_to_text(dir), ec.message())));
      }
    }
  }
  return {};
}

Result<std::vector<std::string>> get_installed_skill_ids(AppState& state) {
  if (Status s = ensure_skill_table(state); !s) return fail(s.error());
  return state.db->with_conn([](Connection& conn) -> Result<std::vector<std::string>> {
    auto st = conn.prepare("SELECT id FROM installed_skill_packs");
    if (!st) return fail(st.error());
    std::vector<std::string> ids;
    while (true) {
      auto has_row = st->step();
      if (!has_row) return fail(has_row.error());
      if (!*has_row) return ids;
      if (auto id = st->text(0)) ids.push_back(std::move(*id));
    }
  });
}

std::vector<LocalSkillPack> get_installed_skill_packs_data(AppState& state) {
  (void)ensure_skill_table(state);
  auto packs = state.db->with_conn([](Connection& conn) -> Result<std::vector<LocalSkillPack>> {
    auto st =
        conn.prepare("SELECT id, name, keywords_json, system_prompt, rules, local_path FROM installed_skill_packs");
    if (!st) return fail(st.error());
    std::vector<LocalSkillPack> out;
    while (true) {
      auto has_row = st->step();
      if (!has_row || !*has_row) return out;
      auto id = st->text(0), name = st->text(1), keywords = st->text(2), prompt = st->text(3), rules = st->text(4),
           path = st->text(5);
      if (!id || !name || !keywords || !prompt || !rules || !path) continue;
      out.push_back({std::move(*id), std::move(*name), parse_keywords(*keywords), std::move(*prompt), std::move(*rules),
                     std::move(*path)});
    }
  });
  return packs ? std::move(*packs) : std::vector<LocalSkillPack>{};
}

}  // namespace zolvar::commands::extensions
