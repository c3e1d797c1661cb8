// AppState: the one application state, shared by reference count.
//
// Built once by start-up and never replaced. `paths`, `cloud`, `endpoints`,
// `credentials` and `password_limits` never change and are read without a
// lock; `config`,
// `runtime_status` and `runtime_process` (the child process and the flag that
// closes its slot) change only under their own lock,
// which poisons when a holder fails; the database has its own lock inside
// Database. Fields are released in reverse order of declaration, so the
// child process (killed when its handle goes) ends before the database closes.
// Safe to share between the main thread, tasks and the local API's workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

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
namespace zolvar::commands::runtime {
struct LaunchShare;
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

// The child-process slot: at most one handle of a running llama-server, which
// kills its process when released, and the flag that closes the slot at
// exit. Both live under the one lock of AppState::runtime_process, so the
// flag cannot be read or set apart from the handle it guards.
struct RuntimeSlot {
  std::unique_ptr<infra::ChildProcess> process;
  // Set once at exit (commands/runtime's stop_runtime_at_exit): from then on
  // no server is stored in the slot.
  bool closed = false;
};

// Held while a record is decided from what the child slot holds (a launch's
// last step, a stop, a server that ended by itself), so that what was read
// of the slot stays true until the record is written; commands/runtime keeps
// it (runtime_state.hpp).
struct RuntimeLaunches {};

// What a runtime operation is, for the operation it overtakes.
enum class RuntimeOperationKind { Start, Switch, Stop, Exit };

// The runtime's operations, one at a time (commands/runtime/operations.hpp
// runs them): each takes a ticket and waits until the tickets before it are
// done; the newest ticket's operation is the one that decides. Guarded by
// `mutex`, which is held only to read or change these fields (never while
// another lock is taken; it may be taken while the configuration's lock is
// held, never the other way round); `changed` wakes the operations that
// wait for their turn, for a share's outcome, or in a pause that a newer
// operation cuts short.
struct RuntimeTurns {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t next_ticket = 0;  // the ticket the next operation takes
  std::uint64_t serving = 0;      // the ticket whose turn it is
  // The launch of the newest operation when it is a start or a switch: a
  // start that comes meanwhile for the same model joins it.
  std::shared_ptr<commands::runtime::LaunchShare> launch;
  bool closed = false;  // set at exit: every operation, waiting or to come, gives way
};

// Always held by a shared_ptr (AppState::create), so that work that may
// outlive a caller (the background end of a server) can hold it weakly.
class AppState : public std::enable_shared_from_this<AppState> {
 public:
  std::shared_ptr<Database> db;
  ZolvarPaths paths;
  RwLock<ConfigCell> config;
  Mutex<types::RuntimeStatus> runtime_status;
  Mutex<RuntimeSlot> runtime_process;
  // Taken before, never while holding, `runtime_status` or `runtime_process`:
  // each launch's last step and each stop decide and write the record under
  // it, so that what they read of the slot stays true until they wrote.
  Mutex<RuntimeLaunches> runtime_launches;
  RuntimeTurns runtime_turns;
  core::CloudClient cloud;
  infra::Endpoints endpoints;
  // Where the account's tokens are kept (the system keyring in production).
  std::shared_ptr<infra::CredentialStore> credentials;
  // Cost of each new offline password verifier.
  infra::PasswordHashLimits password_limits;
  // Held by each operation on the stored session (commands/auth/
  // session_store.hpp) across its statements and the credential store's
  // answer, which may wait for the user to unlock the keyring; the database
  // lock is held for the statements only.
  std::mutex session_lock;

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
