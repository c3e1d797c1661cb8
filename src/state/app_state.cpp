/*
 * Builds the shared AppState and protects a config.json that did not read at start-up. create()
 * picks the account-service base, makes the cloud client and passes it to the constructor with the
 * system credential store. save_config() uses invalid_copy_path() to copy an unreadable file aside
 * before the first save the user asks for. may_save_implicitly() reads the same ConfigCell flag to
 * tell whether that copy is still owed.
 */
#include "state/app_state.hpp"

#include <cstdlib>
#include <filesystem>

#include "infra/file.hpp"
#include "infra/process.hpp"
#include "infra/time.hpp"
#include "infra/utf8.hpp"

namespace zolvar {

// The configuration goes into a fresh ConfigCell, so file_unread starts false, and the runtime
// status starts as a default RuntimeStatus.
AppState::AppState(std::shared_ptr<Database> db_, ZolvarPaths paths_, types::Config config_, core::CloudClient cloud_,
                   infra::Endpoints endpoints_, std::shared_ptr<infra::CredentialStore> credentials_,
                   infra::PasswordHashLimits password_limits_)
    : db(std::move(db_)),
      paths(std::move(paths_)),
      config(ConfigCell(std::move(config_))),
      runtime_status(types::RuntimeStatus{}),
      cloud(std::move(cloud_)),
      endpoints(std::move(endpoints_)),
      credentials(std::move(credentials_)),
      password_limits(password_limits_) {}

// Out of line: ChildProcess is complete here.
AppState::~AppState() = default;

std::shared_ptr<AppState> AppState::create(std::shared_ptr<Database> db, ZolvarPaths paths, types::Config config,
                                           infra::Endpoints endpoints) {
  std::optional<std::string> base_url;
  // The value is copied into a string at once, because the buffer getenv returns may be
  // overwritten by a later change to the environment.
  if (const char* value = std::getenv("ZOLVAR_API_URL"); value != nullptr && infra::is_valid_utf8(value)) {
    base_url = std::string(value);
  } else {
    base_url = endpoints.account_origin;
  }
  core::CloudOptions options;
  options.verification_origin = endpoints.account_origin;
  core::CloudClient cloud = core::CloudClient::create(std::move(base_url), std::move(options));
  return std::make_shared<AppState>(std::move(db), std::move(paths), std::move(config), std::move(cloud),
                                    std::move(endpoints), infra::system_credential_store(),
                                    infra::default_password_limits());
}

namespace {

// "config.json.invalid-20250131T170509Z" beside config.json; "-2", "-3"... is
// added when a copy of that second exists already.
std::filesystem::path invalid_copy_path(const std::filesystem::path& config_file) {
  // The stamp is read once, so every candidate shares one second: when both ...-STAMP and
  // ...-STAMP-2 exist, the loop returns ...-STAMP-3. symlink_status does not follow links, so even
  // a dangling link counts as taken and is never written through.
  const std::string stamp = infra::now_compact_utc();
  std::filesystem::path candidate = config_file;
  candidate += ".invalid-" + stamp;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate)); ++n) {
    candidate = config_file;
    candidate += ".invalid-" + stamp + "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

Status save_config(const AppState& state, ConfigCell& held, const types::Config& config) {
  if (held.file_unread) {
    auto kept = infra::read_file(state.paths.config_file, types::kMaxConfigFileBytes);
    if (kept) {
      // The copy is owner-only (0600). When it cannot be made, the save fails here with
      // file_unread still set, so config.json is left untouched and the next save tries the copy
      // again.
      ZTRY(infra::replace_file(invalid_copy_path(state.paths.config_file), *kept, 0600));
    } else if (std::filesystem::exists(std::filesystem::symlink_status(state.paths.config_file))) {
      // Something is there that cannot be copied: keep it rather than save over it.
      return fail(std::move(kept).error());
    }
    // This is also reached when nothing exists at the path any more, since there is then nothing
    // to keep. The flag is cleared before the write itself, so retrying after a failed write makes
    // no second copy.
    held.file_unread = false;
  }
  return types::save_config(config, state.paths.config_file);
}

bool may_save_implicitly(const ConfigCell& held) { return !held.file_unread; }

}  // namespace zolvar
