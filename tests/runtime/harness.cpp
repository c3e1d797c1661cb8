/*
 * Builds the runtime test bench: timing options tuned for tests, an existence check through /proc,
 * and a RuntimeHarness whose constructor takes a free port and creates an AppState over its
 * temporary directory with that port in the runtime configuration. Tests write fake server
 * launchers into the directory, add installed-model rows through the state's database and set the
 * binary and active model. They then drive the runtime commands and read back the process slot and
 * the status, each under its lock. Destruction stops any runtime the state still holds before
 * joining the fake app handle's tasks.
 */
#include "runtime/harness.hpp"

#include "infra/file.hpp"

#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "infra/db.hpp"
#include "infra/process.hpp"
#include "state/app_state.hpp"
#include "support/fake_llama_launcher.hpp"

namespace zolvar::testing {
namespace fs = std::filesystem;

commands::runtime::RuntimeOptions fast_options() {
  commands::runtime::RuntimeOptions o;
  o.timings.probe_interval = std::chrono::milliseconds(20);
  o.timings.probe_timeout = std::chrono::milliseconds(500);
  // 30 s over the 20 ms interval gives 1500 attempts.
  o.timings.probe_attempts = attempts_within(std::chrono::seconds(30), o.timings.probe_interval);
  o.timings.auto_start_delay = std::chrono::milliseconds(0);
  o.timings.after_kill_pause = std::chrono::milliseconds(50);
  o.search.which_program = "zolvar-test-no-which";
  o.search.fixed_candidates.clear();
  return o;
}

commands::runtime::RuntimeOptions never_ready_options() {
  auto o = fast_options();
  o.timings.probe_attempts = 10;
  return o;
}

std::uint32_t attempts_within(std::chrono::milliseconds bound, std::chrono::milliseconds interval) {
  // Integer division rounds down: 30 s over 20 ms is 1500, and a bound shorter than the interval
  // gives 0 attempts.
  return static_cast<std::uint32_t>(bound / interval);
}

// A pid of 0, which is slot_pid's value for an empty slot, counts as gone; a zombie keeps its
// /proc entry until it is reaped, so gone here means exited and reaped.
bool process_gone(std::uint32_t pid) { return pid == 0 || !fs::exists("/proc/" + std::to_string(pid)); }

RuntimeHarness::RuntimeHarness() : port(free_port()) {
  types::Config config;
  config.runtime.host = "127.0.0.1";
  config.runtime.port = port;
  config.runtime.context_size = 2048;
  state = make_test_state(dir.path(), config);
}

RuntimeHarness::~RuntimeHarness() {
  // Ends every server a test left in the slot before the directory goes.
  if (state) (void)commands::runtime::stop_runtime(*state);
  app.join_tasks();
}

fs::path RuntimeHarness::fake_server(const std::map<std::string, std::string>& env, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> exports = {{"FAKE_LLAMA_ARGS_FILE", args_file(name).string()}};
  exports.insert(exports.end(), env.begin(), env.end());
  return write_fake_llama_launcher(dir / ("bin/" + name), exports);
}

fs::path RuntimeHarness::args_file(const std::string& name) const { return dir / ("args-" + name + ".txt"); }

std::vector<std::string> RuntimeHarness::recorded_args(const std::string& name) const {
  std::vector<std::string> lines;
  std::ifstream in(args_file(name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

fs::path RuntimeHarness::install_model(const std::string& id, const std::string& file_name, bool create_file) {
  fs::path path = state->paths.models_dir / file_name;
  // Four bytes, matching the size_bytes of 4 in the row inserted below.
  if (create_file) std::ofstream(path) << "GGUF";
  auto inserted = state->db->with_conn([&](Connection& conn) -> Status {
    auto stmt = conn.prepare(
        "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, installed_at) "
        "VALUES (?1, ?1, '1.0.0', ?2, ?3, 4, '2025-01-01 00:00:00')");
    if (!stmt) return fail(stmt.error());
    if (auto s = stmt->bind(1, id); !s) return s;
    if (auto s = stmt->bind(2, file_name); !s) return s;
    if (auto s = stmt->bind(3, path.string()); !s) return s;
    return stmt->run();
  });
  // A failed insert is only a non-fatal expectation, so the path is returned either way.
  EXPECT_TRUE(inserted) << inserted.error().message();
  return path;
}

void RuntimeHarness::configure(const fs::path& binary, const std::string& active_model) {
  auto config = state->config.write();
  (*config)->runtime.binary_path = binary.string();
  (*config)->active_model_id = active_model;
}

std::uint32_t RuntimeHarness::slot_pid() {
  auto slot = state->runtime_process.lock();
  return slot && (*slot)->process ? (*slot)->process->pid() : 0;
}

types::RuntimeStatus RuntimeHarness::status() { return **state->runtime_status.lock(); }

}  // namespace zolvar::testing
