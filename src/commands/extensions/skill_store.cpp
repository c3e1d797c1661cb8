#include "commands/extensions/skill_store.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

#include "infra/archive.hpp"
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

bool is_http_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme(url.substr(0, scheme_end));
  for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return scheme == "http" || scheme == "https";
}

Status download_and_unpack(const std::string& url, const fs::path& dir) {
  const infra::HttpClient client;
  auto response = client.get(url);
  if (!response) {
    if (response.error().kind == infra::HttpErrorKind::Body) {
      return fail(ZolvarError::network(fmt::format("Failed to read response: {}", response.error().message)));
    }
    return fail(ZolvarError::network(fmt::format("Download failed: {}", response.error().message)));
  }
  if (!response->head.success()) {
    return fail(ZolvarError::network(fmt::format("Download returned {}", response->head.status_text())));
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ZolvarError::io(ec));
  if (Status unpacked = infra::unpack_tar_gz(response->body, dir); !unpacked) {
    return fail(ZolvarError::generic(fmt::format("Failed to extract skill pack: {}", unpacked.error().detail())));
  }
  return {};
}

// Whether `dir` names an entry directly inside `skills_dir`.
bool is_direct_child(const fs::path& skills_dir, const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  const fs::path name = normal.filename();
  return !name.empty() && name != "." && name != ".." &&
         normal.parent_path() == skills_dir.lexically_normal();
}

}  // namespace

bool is_valid_skill_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Status ensure_skill_table(AppState& state) {
  return state.db->with_conn([](Connection& conn) { return conn.execute(kCreateTable); });
}

Status install_skill_pack(AppState& state, const SkillPackInstall& pack) {
  if (Status s = ensure_skill_table(state); !s) return s;
  if (!is_valid_skill_id(pack.id)) {
    return fail(ZolvarError::path(fmt::format("Invalid skill pack id: {}", infra::utf8_lossy(pack.id))));
  }
  const fs::path dir = state.paths.skills_dir / pack.id;
  if (pack.download_url && !pack.download_url->empty()) {
    if (!is_http_url(*pack.download_url)) {
      return fail(ZolvarError::network("Download failed: only http and https addresses are allowed"));
    }
    if (Status s = download_and_unpack(*pack.download_url, dir); !s) return s;
  }
  const std::string local_path = infra::path_to_text(dir);
  return state.db->with_conn([&](Connection& conn) -> Status {
    auto st = conn.prepare(
        "INSERT OR REPLACE INTO installed_skill_packs (id, name, version, skill_type, keywords_json, "
        "system_prompt, rules, description, local_path)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!st) return fail(st.error());
    const std::string_view values[] = {pack.id,    pack.name,          pack.version,
                                       pack.skill_type, pack.keywords, pack.system_prompt,
                                       pack.rules, pack.description,  local_path};
    int index = 1;
    for (const auto value : values) {
      if (Status s = st->bind(index++, value); !s) return s;
    }
    return st->run();
  });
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
    auto st = conn.prepare(
        "SELECT id, name, keywords_json, system_prompt, rules, local_path FROM installed_skill_packs");
    if (!st) return fail(st.error());
    std::vector<LocalSkillPack> out;
    while (true) {
      auto has_row = st->step();
      if (!has_row || !*has_row) return out;
      auto id = st->text(0), name = st->text(1), keywords = st->text(2), prompt = st->text(3),
           rules = st->text(4), path = st->text(5);
      if (!id || !name || !keywords || !prompt || !rules || !path) continue;
      out.push_back({std::move(*id), std::move(*name), parse_keywords(*keywords), std::move(*prompt),
                     std::move(*rules), std::move(*path)});
    }
  });
  return packs ? std::move(*packs) : std::vector<LocalSkillPack>{};
}

}  // namespace zolvar::commands::extensions
