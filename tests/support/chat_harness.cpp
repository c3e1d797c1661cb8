/*
 * Implements ChatHarness: a temporary directory and test state, plus a fake llama-server started
 * through a generated shell launcher. The launcher exports the server's settings and then execs
 * the fake binary. start_server waits for the fake to write its port and then points the state's
 * runtime at that port. requests reads back the lines the fake recorded, and the destructor kills
 * and waits for the server if one was started.
 */
#include "support/chat_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "commands/chat/conversation_store.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/llama_stand_in.hpp"

namespace zolvar::testing {
namespace {

// Wraps the value in single quotes, and each embedded quote becomes '\'' (close, escaped quote,
// reopen); for example, it's becomes 'it'\''s'.
std::string shell_quote(const std::string& value) {
  std::string out = "'";
  for (const char ch : value) {
    if (ch == '\'') {
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  return out + "'";
}

}  // namespace

ChatHarness::ChatHarness() : state(make_test_state(dir.path())) {}

ChatHarness::~ChatHarness() {
  if (server_) server_->kill_and_wait();
}

void ChatHarness::start_server(const std::map<std::string, std::string>& env) {
  std::string script = "#!/bin/sh\n";
  std::map<std::string, std::string> all = env;
  // These two keys are assigned after the copy, so they override any entries of the same name in
  // env.
  all["FAKE_LLAMA_PORT_FILE"] = (dir / "port").string();
  all["FAKE_LLAMA_REQUESTS_FILE"] = (dir / "requests.txt").string();
  for (const auto& [key, value] : all) script += "export " + key + "=" + shell_quote(value) + "\n";
  // exec replaces the shell, so the child handle is the fake server itself and kill_and_wait
  // reaches it; "$@" passes the arguments through.
  script += "exec " + shell_quote(std::string(ZOLVAR_FAKES_DIR) + "/fake_llama_server") + " \"$@\"\n";
  const auto launcher = dir.write("bin/llama-server", script);
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);

  // Port 0 lets the fake choose a port; the real one comes back through the port file.
  auto child = infra::ChildProcess::spawn(
      {launcher, {"--model", "m.gguf", "--host", "127.0.0.1", "--port", "0"}, dir / "server.log"});
  ASSERT_TRUE(child) << child.error().message();
  server_ = std::move(*child);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string port = read_file(dir / "port");
    // Waiting for the trailing newline ensures the whole number has been written before stoi reads
    // it.
    if (!port.empty() && port.back() == '\n') {
      ASSERT_TRUE(point_runtime_at(*state, std::stoi(port)));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FAIL() << "the fake llama-server did not start";
}

void ChatHarness::point_at_refused_port() { ASSERT_TRUE(point_runtime_at(*state, refused_port())); }

void ChatHarness::point_at(int port) { ASSERT_TRUE(point_runtime_at(*state, port)); }

std::vector<std::string> ChatHarness::requests() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir / "requests.txt"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void ChatHarness::store_message(const std::string& conversation_id, const std::string& role, const std::string& content,
                                const std::string& timestamp) {
  using namespace commands::chat;
  ASSERT_TRUE(insert_conversation(*state->db, conversation_id, content, "m", timestamp));
  // The message id is content@timestamp, and any role other than "user" is stored as Assistant.
  ASSERT_TRUE(insert_message(*state->db, role == "user" ? MessageRole::User : MessageRole::Assistant,
                             content + "@" + timestamp, conversation_id, content, "m", timestamp));
}

bool is_uuid_v4(const std::string& text) {
  static const std::regex pattern("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  return std::regex_match(text, pattern);
}

}  // namespace zolvar::testing
