#include "commands/runtime/runtime_state.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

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

std::unique_ptr<infra::ChildProcess> store_process(AppState& state, std::unique_ptr<infra::ChildProcess> process,
                                                   const LaunchSettings& settings, const std::string& model_path) {
  std::unique_ptr<infra::ChildProcess> replaced;
  const std::uint32_t pid = process->pid();
  {
    auto slot = state.runtime_process.lock();
    if (!slot || (*slot)->closed) return process;
    replaced = std::exchange((*slot)->process, std::move(process));
  }
  replaced.reset();  // outside the lock: kills the earlier server
  // Outside the slot's lock too (the record is written to disk and synced,
  // which a slow disk would make every stop and probe wait for). The
  // record is written only while the slot still holds this server, so of
  // two launches that store one after the other the later one's stands.
  record_server(state.paths, pid, settings.port, model_path,
                [&state, pid] { return slot_holds(state, pid, {}).value_or(false); });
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

std::string not_ended_text(std::uint32_t pid, std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration<double>(limit).count();
  return fmt::format(
      "llama-server (process {}) did not end within {:g} seconds of being killed; it is still being ended", pid,
      seconds);
}

namespace {

// Writes `next` when the record is still `expected`, under the launches' lock
// as every settling write.
void replace_record(AppState& state, const types::RuntimeStatus& expected, const types::RuntimeStatus& next) {
  auto launches = state.runtime_launches.lock();
  auto status = state.runtime_status.lock();
  if (launches && status && **status == expected) **status = next;
}

}  // namespace

Result<types::RuntimeStatus> stop_server(AppState& state, std::string_view child_lock, std::string_view status_lock,
                                         std::chrono::milliseconds limit, std::uint32_t* stopped_pid) {
  const types::RuntimeStatus stopped;
  std::unique_ptr<infra::ChildProcess> taken;
  Status written;
  {
    // Taken and recorded in one hold, so that a server that ends by itself
    // meanwhile cannot write its error record over the stopped one.
    auto launches = state.runtime_launches.lock();
    if (!launches) return fail(poisoned_error(status_lock));
    taken = ZTRY(take_process(state, child_lock));
    written = write_status(state, stopped, status_lock);
  }
  const std::uint32_t pid = taken ? taken->pid() : 0;
  if (stopped_pid) *stopped_pid = pid;
  const bool ended = kill_and_wait(taken, limit);
  // A server not confirmed gone stays named, so that the next start can end
  // it should this process not live to see it go.
  if (ended && pid != 0) clear_server_record(state.paths, pid);
  if (!ended) {
    const std::string text = not_ended_text(pid, limit);
    types::RuntimeStatus not_ended;
    not_ended.status = types::RuntimeState::Error;
    not_ended.error = text;
    // Only over the record this stop wrote: a later launch's record is
    // truer than ours.
    replace_record(state, stopped, not_ended);
    // Once the end has finished in the background, the stop is done: the
    // record says so and the server is no longer named.
    taken->on_released([weak = state.weak_from_this(), pid, stopped, not_ended] {
      const auto held = weak.lock();
      if (!held) return;
      clear_server_record(held->paths, pid);
      replace_record(*held, not_ended, stopped);
    });
    return fail(ZolvarError::runtime(text));
  }
  if (!written) return fail(written.error());
  return stopped;
}

void stop_runtime_at_exit(AppState& state, std::chrono::milliseconds limit) {
  {
    // Every operation, under way, waiting or still to come, gives way: a
    // probe stops at once, and none waits for its turn any more.
    std::lock_guard lock(state.runtime_turns.mutex);
    state.runtime_turns.closed = true;
  }
  state.runtime_turns.changed.notify_all();
  std::unique_ptr<infra::ChildProcess> held;
  {
    // Closed and emptied in one hold, so that no store comes between.
    auto slot = state.runtime_process.lock_even_if_poisoned();
    slot->closed = true;
    held = std::move(slot->process);
  }
  const std::uint32_t pid = held ? held->pid() : 0;
  if (!kill_and_wait(held, limit))
    spdlog::warn("{}; the application ends all the same", not_ended_text(pid, limit));
  else if (pid != 0)
    clear_server_record(state.paths, pid);
}

bool kill_and_wait(std::unique_ptr<infra::ChildProcess>& process, std::chrono::milliseconds limit) {
  return !process || process->kill_and_wait(limit);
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
