// A test bench for the runtime commands: an AppState over a temporary data
// directory, a fake shell, a free port in the configuration, and fake
// llama-server executables (small wrapper scripts that set the fake's
// environment and exec it, so each server of a test behaves its own way).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/runtime/runtime_commands.hpp"
#include "support/child_processes.hpp"
#include "support/fake_app_handle.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace zolvar::testing {

// Probes every 20 ms, no start-up delay, a short switch pause; nothing
// outside the temporary directory is searched. A server that is to answer
// gets 30 s of attempts, which a loaded machine needs to start it; the probe
// ends at the first answer.
commands::runtime::RuntimeOptions fast_options();

// As fast_options, for a server that is never to answer: the launch gives
// up after ten attempts (about 0.2 s).
commands::runtime::RuntimeOptions never_ready_options();

// Attempts of `interval` that cover `bound`: for probes that wait for an
// answer, with the machine's load in mind.
std::uint32_t attempts_within(std::chrono::milliseconds bound, std::chrono::milliseconds interval);

bool process_gone(std::uint32_t pid);

class RuntimeHarness {
 public:
  RuntimeHarness();
  ~RuntimeHarness();

  // A fake server executable at <tmp>/bin/<name> steered by `env` (the
  // FAKE_LLAMA_* variables); its arguments are recorded in args_file(name).
  std::filesystem::path fake_server(const std::map<std::string, std::string>& env = {},
                                    const std::string& name = "llama-server");
  std::filesystem::path args_file(const std::string& name = "llama-server") const;
  std::vector<std::string> recorded_args(const std::string& name = "llama-server") const;

  // Inserts an installed_models row; the model file is created unless
  // `create_file` is false.
  std::filesystem::path install_model(const std::string& id, const std::string& file_name = "model.gguf",
                                      bool create_file = true);

  // Sets runtime.binaryPath and activeModelId in memory.
  void configure(const std::filesystem::path& binary, const std::string& active_model);

  std::uint32_t slot_pid();  // 0 when the slot is empty
  types::RuntimeStatus status();

  TempDir dir;
  std::shared_ptr<AppState> state;
  FakeAppHandle app;
  std::uint16_t port;
};

}  // namespace zolvar::testing
