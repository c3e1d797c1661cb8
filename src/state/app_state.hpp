// AppState: the one application state, shared by reference count.
//
// Built once by start-up and never replaced. `paths`, `cloud`, `endpoints`,
// `credentials` and `password_limits` never change and are read without a
// lock; `config`,
// `runtime_status` and `runtime_process` change only under their own lock,
// which poisons when a holder fails; the database has its own lock inside
// Database. Fields are released in reverse order of declaration, so the
// child process (killed when its handle goes) ends before the database closes.
// Safe to share between the main thread, tasks and the local API's workers.
#pragma once

#include <memory>

#include "core/cloud.hpp"
#include "infra/credential_store.hpp"
#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/locks.hpp"
#include "infra/password_hash.hpp"
#include "infra/paths.hpp"
#include "types/config.hpp"
#include "types/runtime.hpp"

namespace zolvar::infra {
class ChildProcess;
}

namespace zolvar {

// The configuration in memory, with the one flag that its lock also guards.
// It is a types::Config to every reader; assigning a Config replaces the
// configuration and keeps the flag.
struct ConfigCell : types::Config {
  ConfigCell() = default;
  explicit ConfigCell(types::Config config) : types::Config(std::move(config)) {}
  ConfigCell& operator=(const types::Config& config) {
    types::Config::operator=(config);
    return *this;
  }

  // True while config.json on disk is a file that start-up could not read
  // as a configuration (memory then holds the defaults); cleared by the
  // first save_config below.
  bool file_unread = false;
};

class AppState {
 public:
  std::shared_ptr<Database> db;
  ZolvarPaths paths;
  RwLock<ConfigCell> config;
  Mutex<types::RuntimeStatus> runtime_status;
  Mutex<std::unique_ptr<infra::ChildProcess>> runtime_process;
  core::CloudClient cloud;
  infra::Endpoints endpoints;
  // Where the account's tokens are kept (the system keyring in production).
  std::shared_ptr<infra::CredentialStore> credentials;
  // Cost of each new offline password verifier.
  infra::PasswordHashLimits password_limits;
  // Set once at exit, under the lock of `runtime_process`: from then on no
  // server is stored in the slot (see stop_runtime_at_exit).
  bool runtime_closed = false;

  // Cannot fail. The account-service base comes from ZOLVAR_API_URL when it
  // is set and valid UTF-8 (an empty value included, passed unchanged);
  // otherwise from `endpoints.account_origin`, which is also the origin of
  // the verification requests. The credential store is the system's and the
  // password limits are the production defaults.
  static std::shared_ptr<AppState> create(std::shared_ptr<Database> db, ZolvarPaths paths, types::Config config,
                                          infra::Endpoints endpoints = infra::default_endpoints());

  AppState(std::shared_ptr<Database> db, ZolvarPaths paths, types::Config config, core::CloudClient cloud,
           infra::Endpoints endpoints, std::shared_ptr<infra::CredentialStore> credentials,
           infra::PasswordHashLimits password_limits);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
};

// The save of a change the user asked for (a command or the local API):
// `held` is the configuration under the write lock of `state.config` that
// the caller holds, `config` what is written (held itself, or the next
// configuration before it replaces held). When config.json did not read at
// start-up, the file is first copied beside itself as
// "config.json.invalid-<UTC time>" (so the hand-edited text is never lost),
// then written as types::save_config does. A failed copy fails the save and
// writes nothing.
Status save_config(const AppState& state, ConfigCell& held, const types::Config& config);
inline Status save_config(const AppState& state, ConfigCell& held) { return save_config(state, held, held); }

// Whether a save nobody asked for (the start-up hook's activation of a first
// model) may write config.json: not while the file did not read.
bool may_save_implicitly(const ConfigCell& held);

}  // namespace zolvar
