// Test bench for the chat commands: an AppState over a temporary directory,
// a fake shell, and the fake llama-server executable as a child process
// steered by FAKE_LLAMA_* variables (see tests/fakes/llama_server).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infra/process.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::testing {

class ChatHarness {
 public:
  ChatHarness();
  ~ChatHarness();

  // Starts the fake server with `env` and points runtime.port at it. Every
  // chat request body it receives is recorded (see requests()).
  void start_server(const std::map<std::string, std::string>& env = {});
  // Points runtime.port at a port where nothing listens.
  void point_at_refused_port();
  // Points runtime.port at `port` on 127.0.0.1 (an in-process fake server).
  void point_at(int port);

  // The request bodies the fake received, byte for byte, oldest first.
  std::vector<std::string> requests() const;

  // Inserts a stored message directly, for history tests.
  void store_message(const std::string& conversation_id, const std::string& role, const std::string& content,
                     const std::string& timestamp);

  TempDir dir;
  std::shared_ptr<AppState> state;
  FakeAppHandle app;

 private:
  std::unique_ptr<infra::ChildProcess> server_;
};

// Whether `text` is a lower-case hyphenated UUID version 4.
bool is_uuid_v4(const std::string& text);

}  // namespace zolvar::testing
