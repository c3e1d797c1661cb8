// The llama-server that the application starts holds none of the
// application's descriptors: no socket (the local API's listener, its
// connections) and no pipe of the application's own reaches it; only its
// standard streams are given to it.
#include <signal.h>

#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "startup/app_process.hpp"
#include "support/fake_llama_launcher.hpp"

namespace {

using namespace zolvar::startup_test;

// The socket and pipe objects ("socket:[123]", "pipe:[456]") that `pid`
// holds on descriptors from `lowest` on, by descriptor.
std::map<int, std::string> shared_objects(pid_t pid, int lowest) {
  std::map<int, std::string> out;
  std::error_code ec;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) < lowest) continue;
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (target.rfind("socket:", 0) == 0 || target.rfind("pipe:", 0) == 0) out[std::stoi(name)] = target;
  }
  return out;
}

TEST(ServerDescriptors, TheServerHoldsNoneOfTheApplicationsOwn) {
  zolvar::testing::TempDir dir;
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".zolvar" / "models");
  const fs::path pid_file = home / "serving.pid";
  const fs::path server = zolvar::testing::write_fake_llama_launcher(home / "bin" / "llama-server",
                                                                     {{"FAKE_LLAMA_PID_FILE", pid_file.string()}});
  std::ofstream(home / ".zolvar" / "models" / "m.gguf") << "weights";
  std::ofstream(home / ".zolvar" / "config.json")
      << "{\"activeModelId\": \"m\", \"runtime\": {\"binaryPath\": \"" << server.string()
      << "\", \"port\": " << free_port() << "}, \"manager\": {\"apiPort\": " << free_port() << "}}";
  std::ofstream(home / "calls") << "start_runtime\n";

  AppProcess app = launch(home, {"--headless", "--test-call-file=" + (home / "calls").string()}, home / "output.txt");
  ASSERT_GT(app.pid, 0);
  const std::regex answered(R"(test call start_runtime answered: \{"ok":true)");
  ASSERT_TRUE(eventually([&] { return std::regex_search(app.text(), answered); }, std::chrono::seconds(60)))
      << app.text();
  ASSERT_TRUE(eventually([&] { return fs::exists(pid_file) && !read_file(pid_file).empty(); }));
  const pid_t serving = std::stoi(read_file(pid_file));

  // The server's standard output and error are pipes to the application by
  // design; nothing else may be shared.
  std::set<std::string> ours;
  for (const auto& [fd, object] : shared_objects(app.pid, 0)) ours.insert(object);
  EXPECT_FALSE(ours.empty()) << "the application's descriptors could not be read";
  for (const auto& [fd, object] : shared_objects(serving, 3))
    EXPECT_EQ(ours.count(object), 0u) << "descriptor " << fd << " of the server is the application's " << object;

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(60)), std::optional<int>(0)) << app.text();
  EXPECT_TRUE(eventually([&] { return !running(serving); }));
}

}  // namespace
