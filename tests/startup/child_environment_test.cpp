// What the application sets for its window's web engine stays with the
// window: the programs it starts besides (llama-server, the child watcher,
// `which`) get the user's environment, in which a value the user set
// themselves stays as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>

#include "startup/app_process.hpp"
#include "support/fake_llama_launcher.hpp"

namespace {

using namespace zolvar::startup_test;

// The value is checked in three children's environments. It should be absent when the user left it
// unset, and unchanged when the user set it.
constexpr const char* kEngineVariable = "JSC_useGenerationalGC";

// The variables of a NUL-separated environment block.
std::map<std::string, std::string> parse_environment(const std::string& block, char separator) {
  // Splits at each separator, then at the first '=' of each entry, so "A=1\0B=x=y" gives A→1 and
  // B→x=y. Entries without '=' are skipped, and emplace keeps the first of any repeated name.
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t end = std::min(block.find(separator, at), block.size());
    const std::string entry = block.substr(at, end - at);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

// nullopt keeps "unset" apart from "set to an empty value".
std::optional<std::string> value_in(const std::map<std::string, std::string>& env, const std::string& name) {
  const auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// The child of `parent` whose command line holds `word`; 0 when none.
pid_t child_named(pid_t parent, const std::string& word) {
  // Only numeric /proc entries are processes. The parent pid is parsed just past the six-character
  // "PPid:\t" label, and only direct children of `parent` are matched.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = read_file(entry.path() / "status");
    const auto at = status.find("PPid:\t");
    if (at == std::string::npos || std::stoi(status.substr(at + 6)) != parent) continue;
    if (read_file(entry.path() / "cmdline").find(word) != std::string::npos) return std::stoi(name);
  }
  return 0;
}

TEST(ChildEnvironment, ProgramsWeStartGetTheUsersEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::string> user_env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"not set by the user", {}, std::nullopt},
      {"set by the user", {std::string(kEngineVariable) + "=true"}, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const zolvar::testing::TempDir dir;
    const fs::path home = dir.path();
    // The model file's name matches activeModelId "m" in the config below.
    fs::create_directories(home / ".zolvar" / "models");
    std::ofstream(home / ".zolvar" / "models" / "m.gguf") << "weights";
    // No binaryPath: the executable is found through `which`, a stand-in
    // that notes its environment and names the fake server.
    const fs::path server = zolvar::testing::write_fake_llama_launcher(
        home / "tools" / "llama-server", {{"FAKE_LLAMA_PID_FILE", (home / "serving.pid").string()}});
    fs::create_directories(home / "bin");
    {
      // The fake `which` writes its environment to which-env and prints the fake server's path.
      // This lets the application find llama-server through it.
      std::ofstream which(home / "bin" / "which");
      which << "#!/bin/sh\nenv > '" << (home / "which-env").string() << "'\necho '" << server.string() << "'\n";
    }
    fs::permissions(home / "bin" / "which", fs::perms::owner_all);
    // autoStartRuntime false means the runtime starts only through the start_runtime test call.
    // The runtime and the manager API each get their own free port.
    std::ofstream(home / ".zolvar" / "config.json")
        << "{\"activeModelId\": \"m\", \"runtime\": {\"port\": " << free_port()
        << "}, \"manager\": {\"autoStartRuntime\": false, \"apiPort\": " << free_port() << "}}";
    std::ofstream(home / "calls") << "start_runtime\n";

    std::vector<std::string> env = c.user_env;
    // home/bin comes first in PATH, so the fake `which` is found before /usr/bin's.
    env.push_back("PATH=" + (home / "bin").string() + ":/usr/bin:/bin");  // before the launcher's own PATH
    AppProcess app =
        launch(home, {"--headless", "--test-call-file=" + (home / "calls").string()}, home / "output.txt", env);
    ASSERT_GT(app.pid, 0);
    const std::regex answered(R"(test call start_runtime answered: \{"ok":true)");
    ASSERT_TRUE(eventually([&] { return std::regex_search(app.text(), answered); }, std::chrono::seconds(60)))
        << app.text();

    // The fake launcher records the server's pid. /proc environ is NUL-separated, while the `env`
    // output of `which` is newline-separated.
    const pid_t serving = std::stoi(read_file(home / "serving.pid"));
    const auto server_env = parse_environment(read_file("/proc/" + std::to_string(serving) + "/environ"), '\0');
    EXPECT_EQ(value_in(server_env, kEngineVariable), c.expected) << "llama-server";
    EXPECT_EQ(value_in(server_env, "HOME"), home.string()) << "llama-server";
    const auto which_env = parse_environment(read_file(home / "which-env"), '\n');
    EXPECT_EQ(value_in(which_env, kEngineVariable), c.expected) << "which";
    const pid_t watcher = child_named(app.pid, "zolvar-child-watch");
    ASSERT_NE(watcher, 0);
    const auto watcher_env = parse_environment(read_file("/proc/" + std::to_string(watcher) + "/environ"), '\0');
    EXPECT_EQ(value_in(watcher_env, kEngineVariable), c.expected) << "the child watcher";

    ::kill(app.pid, SIGTERM);
    // A clean SIGTERM must end with exit status 0. wait_exit gives nullopt if the process was
    // killed or was still running after 20 seconds.
    EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();
  }
}

}  // namespace
