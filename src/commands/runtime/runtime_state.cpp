#include "commands/runtime/runtime_state.hpp"

#include "commands/runtime/leftover_server.hpp"
#include "infra/time.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

Result<LaunchSettings> read_launch_settings(AppState& state, std::string_view lock_prefix) {
  auto config = state.config.read();
  if (!config) return fail(poisoned_error(lock_prefix));
  LaunchSettings s;
  s.active_model_id = (*config)->active_model_id;
  s.binary_path = (*config)->runtime.binary_path;
  s.host = (*config)->runtime.host;
  s.port = (*config)->runtime.port;
  s.context_size = (*config)->runtime.context_size;
  return s;
}

Result<types::RuntimeStatus> read_status(AppState& state, std::string_view lock_prefix) {
  auto status = state.runtime_status.lock();
  if (!status) return fail(poisoned_error(lock_prefix));
  return **status;
}

Status write_status(AppState& state, types::RuntimeStatus record, std::string_view lock_prefix) {
  auto status = state.runtime_status.lock();
  if (!status) return fail(poisoned_error(lock_prefix));
  **status = std::move(record);
  return {};
}

std::unique_ptr<infra::ChildProcess> store_process(AppState& state, std::unique_ptr<infra::ChildProcess> process) {
  std::unique_ptr<infra::ChildProcess> replaced;
  {
    auto slot = state.runtime_process.lock();
    if (!slot || (*slot)->closed) return process;
    replaced = std::exchange((*slot)->process, std::move(process));
  }
  replaced.reset();  // outside the lock: kills the earlier server
  return nullptr;
}

Result<std::unique_ptr<infra::ChildProcess>> take_process(AppState& state, std::string_view lock_prefix) {
  auto slot = state.runtime_process.lock();
  if (!slot) return fail(poisoned_error(lock_prefix));
  return std::move((*slot)->process);
}

Result<bool> slot_holds(AppState& state, std::uint32_t pid, std::string_view lock_prefix) {
  auto slot = state.runtime_process.lock();
  if (!slot) return fail(poisoned_error(lock_prefix));
  const auto& process = (*slot)->process;
  return process && process->pid() == pid;
}

Result<OwnTake> take_own_process(AppState& state, std::uint32_t pid, std::string_view lock_prefix) {
  auto slot = state.runtime_process.lock();
  if (!slot) return fail(poisoned_error(lock_prefix));
  auto& process = (*slot)->process;
  OwnTake taken;
  if (process && process->pid() == pid) {
    taken.own = std::move(process);
  } else {
    taken.replaced = static_cast<bool>(process);
  }
  return taken;
}

Result<types::RuntimeStatus> stop_server(AppState& state, std::string_view child_lock, std::string_view status_lock) {
  const types::RuntimeStatus stopped;
  std::unique_ptr<infra::ChildProcess> taken;
  Status written;
  {
    // Taken and recorded in one hold, so that a launch whose server this
    // takes settles after the stopped record, and its own record is the
    // last word.
    auto launches = state.runtime_launches.lock();
    if (!launches) return fail(poisoned_error(status_lock));
    taken = ZTRY(take_process(state, child_lock));
    written = write_status(state, stopped, status_lock);
    if (written) (*launches)->settled = stopped;
  }
  kill_and_wait(taken);
  clear_server_record(state.paths);
  if (!written) return fail(written.error());
  return stopped;
}

void stop_runtime_at_exit(AppState& state) {
  std::unique_ptr<infra::ChildProcess> held;
  {
    // Closed and emptied in one hold, so that no store comes between.
    auto slot = state.runtime_process.lock_even_if_poisoned();
    slot->closed = true;
    held = std::move(slot->process);
  }
  kill_and_wait(held);
  clear_server_record(state.paths);
}

void kill_and_wait(std::unique_ptr<infra::ChildProcess>& process) {
  if (process) process->kill_and_wait();
}

namespace {

// The part every record of a launch holds; each builder below adds what its
// state carries.
types::RuntimeStatus launch_status(types::RuntimeState state, const std::string& model_id,
                                   std::optional<std::uint16_t> port) {
  types::RuntimeStatus s;
  s.status = state;
  s.port = port;
  s.active_model_id = model_id;
  return s;
}

}  // namespace

types::RuntimeStatus starting_status(const std::string& model_id, std::optional<std::uint16_t> port) {
  return launch_status(types::RuntimeState::Starting, model_id, port);
}

types::RuntimeStatus running_status(const std::string& model_id, std::uint32_t pid, std::uint16_t port) {
  types::RuntimeStatus s = launch_status(types::RuntimeState::Running, model_id, port);
  s.pid = pid;
  s.started_at = infra::now_rfc3339();
  return s;
}

types::RuntimeStatus error_status(const std::string& model_id, std::uint16_t port, std::string error) {
  types::RuntimeStatus s = launch_status(types::RuntimeState::Error, model_id, port);
  s.error = std::move(error);
  return s;
}

}  // namespace zolvar::commands::runtime
