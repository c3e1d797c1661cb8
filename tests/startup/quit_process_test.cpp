// Every way the application ends, with a llama-server that would outlive it
// (it ignores its parent going and the terminal's signals): afterwards no
// server of ours is left running. And one instance per data directory.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <regex>

#include "startup/app_process.hpp"
#include "support/fake_llama_launcher.hpp"

namespace {

using namespace zolvar::startup_test;

class AppLifetime : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override {
    // Whatever is still ours (a restarted instance, a leaked server) goes.
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == ::getpid()) {
          ::kill(std::stoi(name), SIGKILL);
          ::waitpid(std::stoi(name), nullptr, 0);
        }
      }
    }
  }

  // A fresh HOME whose configuration names an installed model and a server
  // that outlives its parent; no auto-start (the test starts the server).
  fs::path make_home(const std::string& name) {
    const fs::path home = homes_.emplace_back().path() / name;
    fs::create_directories(home / ".zolvar" / "models");
    const fs::path server =
        zolvar::testing::write_fake_llama_launcher(home / "bin" / "llama-server", {{"FAKE_LLAMA_OUTLIVE_PARENT", "1"}});
    std::ofstream(home / ".zolvar" / "models" / "m.gguf") << "weights";
    std::ofstream(home / ".zolvar" / "config.json")
        << "{\"activeModelId\": \"m\", \"runtime\": {\"binaryPath\": \"" << server.string()
        << "\", \"port\": " << free_port()
        << "}, \"manager\": {\"autoStartRuntime\": false, \"apiPort\": " << free_port() << "}}";
    return home;
  }

  // Starts the application with `calls` run after start-up, the first of
  // which is start_runtime; answers the server's process id once it runs.
  pid_t start_with_server(const fs::path& home, AppProcess& app, const std::vector<std::string>& then) {
    std::ofstream call(home / "calls");
    call << "start_runtime\n";
    for (const auto& c : then) call << c << "\n";
    call.close();
    app = launch(home, {"--headless", "--test-call-file=" + (home / "calls").string()}, home / "output.txt");
    EXPECT_GT(app.pid, 0);
    std::smatch m;
    const std::regex answered(
        R"(test call start_runtime answered: \{"ok":true,"value":\{"status":"running","pid":(\d+))");
    std::string text;
    if (!eventually([&] { return std::regex_search(text = app.text(), m, answered); }, std::chrono::seconds(60))) {
      ADD_FAILURE() << "the server did not start: " << app.text();
      return -1;
    }
    return std::stoi(m[1]);
  }

  // Each HOME made, removed when the fixture goes (after TearDown has ended
  // every process running in them).
  std::deque<zolvar::testing::TempDir> homes_;
};

TEST_F(AppLifetime, NoServerOutlivesAnyWayOfQuitting) {
  struct Case {
    const char* name;
    std::vector<std::string> calls;  // after start_runtime
    int signal;                      // sent once the server runs; 0: none
  } cases[] = {
      {"close_app", {"close_app"}, 0},     {"SIGTERM", {}, SIGTERM}, {"SIGINT", {}, SIGINT}, {"SIGHUP", {}, SIGHUP},
      {"restart_app", {"restart_app"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = make_home(c.name);
    AppProcess app;
    const pid_t server = start_with_server(home, app, c.calls);
    ASSERT_GT(server, 0);
    if (c.signal != 0) {
      ASSERT_TRUE(running(server));
      ::kill(app.pid, c.signal);
    }
    EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(60)), std::optional<int>(0)) << app.text();
    EXPECT_FALSE(running(server)) << "the server of process " << app.pid << " still runs";
  }
}

// A second launch on the same data directory leaves the first alone: it
// asks it for its window, says so, and ends with status 0 before touching
// any file. A lock left by a process killed outright does not count.
TEST_F(AppLifetime, OneInstancePerDataDirectory) {
  const fs::path home = make_home("single");
  AppProcess first = launch(home, {"--headless"}, home / "first.txt");
  ASSERT_TRUE(eventually([&] { return fs::exists(home / ".zolvar" / "zolvar.db"); }, std::chrono::seconds(60)));
  ASSERT_TRUE(
      eventually([&] { return !read_file(home / ".zolvar" / "instance.lock").empty(); }, std::chrono::seconds(60)));
  const std::string config_before = read_file(home / ".zolvar" / "config.json");

  AppProcess second = launch(home, {"--headless", "--exit-after-start"}, home / "second.txt");
  EXPECT_EQ(wait_exit(second.pid, std::chrono::seconds(60)), std::optional<int>(0));
  EXPECT_NE(second.text().find("Zolvar is already running with the data folder " + (home / ".zolvar").string() +
                               " (process " + std::to_string(first.pid) + "); its window was brought to the front."),
            std::string::npos)
      << second.text();
  EXPECT_TRUE(eventually([&] { return first.text().find("Another launch asked for the window") != std::string::npos; },
                         std::chrono::seconds(60)))
      << first.text();
  EXPECT_TRUE(running(first.pid)) << "the first instance runs on";
  EXPECT_EQ(read_file(home / ".zolvar" / "config.json"), config_before);

  // Killed outright: the system drops the lock, and the next start runs.
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  AppProcess third = launch(home, {"--headless", "--exit-after-start"}, home / "third.txt");
  EXPECT_EQ(wait_exit(third.pid, std::chrono::seconds(60)), std::optional<int>(0));
  EXPECT_EQ(third.text().find("already running"), std::string::npos) << third.text();
}

// Whether something listens on the Unix socket `file` (a short path).
bool accepts_connections(const fs::path& file) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, file.c_str(), sizeof addr.sun_path - 1);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

// What a socket file left at the raise socket's place does to the first
// launch (it runs either way) and to a later one (it ends with status 0 and
// says which instance runs; the window is asked for only through a socket of
// ours). The instance handles no user signal: the web engine needs them.
TEST_F(AppLifetime, LaterLaunchAsksThroughTheSocketBesideTheLock) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> before;  // before the first launch
    bool raised;
  } cases[] = {
      {"nothing there", [](const fs::path&) {}, true},
      {"left by a killed instance",
       [this](const fs::path& data) {
         AppProcess killed = launch(data.parent_path(), {"--headless"}, data.parent_path() / "killed.txt");
         ASSERT_TRUE(eventually([&] { return fs::is_socket(fs::symlink_status(data / "instance.sock")); },
                                std::chrono::seconds(20)));
         ::kill(killed.pid, SIGKILL);
         ::waitpid(killed.pid, nullptr, 0);
       },
       true},
      {"a regular file", [](const fs::path& data) { std::ofstream(data / "instance.sock") << "notes\n"; }, false},
      {"a link", [](const fs::path& data) { fs::create_symlink(data / "elsewhere", data / "instance.sock"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = make_home(std::string("raise-") + std::to_string(&c - cases));
    const fs::path data = home / ".zolvar";
    c.before(data);
    const fs::path socket = data / "instance.sock";
    const auto type_before = fs::symlink_status(socket).type();
    AppProcess first = launch(home, {"--headless"}, home / "first.txt");
    // Ready for the later launch: it listens (a connection closed at once is
    // dropped), or it has refused the file.
    ASSERT_TRUE(eventually(
        [&] {
          if (!c.raised) return first.text().find("A later launch cannot ask for the window") != std::string::npos;
          return accepts_connections(socket);
        },
        std::chrono::seconds(20)))
        << first.text();
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "zolvar.db"); }, std::chrono::seconds(20))) << first.text();

    const std::string status = read_file("/proc/" + std::to_string(first.pid) + "/status");
    for (const char* mask : {"SigIgn:", "SigCgt:"}) {
      const auto at = status.find(mask);
      ASSERT_NE(at, std::string::npos);
      const unsigned long long bits = std::stoull(status.substr(at + std::strlen(mask)), nullptr, 16);
      EXPECT_EQ(bits & (1ULL << (SIGUSR1 - 1)), 0u) << mask << " SIGUSR1";
      EXPECT_EQ(bits & (1ULL << (SIGUSR2 - 1)), 0u) << mask << " SIGUSR2";
    }

    AppProcess second = launch(home, {"--headless", "--exit-after-start"}, home / "second.txt");
    EXPECT_EQ(wait_exit(second.pid, std::chrono::seconds(30)), std::optional<int>(0));
    const std::string plain = "Zolvar is already running with the data folder " + data.string() + ".\n";
    const std::string raised = "Zolvar is already running with the data folder " + data.string() + " (process " +
                               std::to_string(first.pid) + "); its window was brought to the front.\n";
    EXPECT_NE(second.text().find(c.raised ? raised : plain), std::string::npos) << second.text();
    if (c.raised) {
      EXPECT_NE(first.text().find("Another launch asked for the window"), std::string::npos) << first.text();
    } else {
      EXPECT_EQ(fs::symlink_status(socket).type(), type_before) << "the file was replaced";
      if (type_before == fs::file_type::regular) {
        EXPECT_EQ(read_file(socket), "notes\n");
      }
      EXPECT_EQ(first.text().find("Another launch asked for the window"), std::string::npos) << first.text();
    }
    EXPECT_TRUE(running(first.pid)) << "the first instance runs on";
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_exit(first.pid, std::chrono::seconds(20)), std::optional<int>(0)) << first.text();
  }
}

}  // namespace
