// Every way the application ends, with a llama-server that would outlive it
// (it ignores its parent going and the terminal's signals): afterwards no
// server of ours is left running. And one instance per data directory.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <regex>
#include <thread>

#include "infra/file.hpp"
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

  struct HomeOptions {
    zolvar::testing::LauncherForm form = zolvar::testing::LauncherForm::Exec;
    bool auto_start = false;
    std::uint16_t port = 0;  // 0: a free one
  };

  // A fresh HOME whose configuration names an installed model and a server
  // that outlives its parent (the serving process writes its id to
  // serving_pid_file(home)); no auto-start unless asked for.
  fs::path make_home(const std::string& name) { return make_home(name, HomeOptions()); }
  fs::path make_home(const std::string& name, HomeOptions options) {
    const fs::path home = homes_.emplace_back().path() / name;
    fs::create_directories(home / ".zolvar" / "models");
    const fs::path server = zolvar::testing::write_fake_llama_launcher(
        home / "bin" / "llama-server",
        {{"FAKE_LLAMA_OUTLIVE_PARENT", "1"}, {"FAKE_LLAMA_PID_FILE", serving_pid_file(home).string()}}, options.form);
    std::ofstream(model_file(home)) << "weights";
    std::ofstream(home / ".zolvar" / "config.json")
        << "{\"activeModelId\": \"m\", \"runtime\": {\"binaryPath\": \"" << server.string()
        << "\", \"port\": " << (options.port != 0 ? options.port : free_port())
        << "}, \"manager\": {\"autoStartRuntime\": " << (options.auto_start ? "true" : "false")
        << ", \"apiPort\": " << free_port() << "}}";
    return home;
  }

  static fs::path model_file(const fs::path& home) { return home / ".zolvar" / "models" / "m.gguf"; }
  static fs::path serving_pid_file(const fs::path& home) { return home / "serving.pid"; }
  static pid_t serving_pid(const fs::path& home) {
    const std::string text = read_file(serving_pid_file(home));
    return text.empty() ? -1 : std::stoi(text);
  }

  // Starts the application with `calls` run after start-up, the first of
  // which is start_runtime; answers the server's process id once it runs.
  pid_t start_with_server(const fs::path& home, AppProcess& app, const std::vector<std::string>& then,
                          std::vector<std::string> extra_args = {}) {
    std::ofstream call(home / "calls");
    call << "start_runtime\n";
    for (const auto& c : then) call << c << "\n";
    call.close();
    std::vector<std::string> args{"--headless", "--test-call-file=" + (home / "calls").string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    app = launch(home, args, home / "output.txt");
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

// Killed outright, the application cannot stop anything itself: the kernel
// ends the server it started, and what a wrapper script started in the
// server's process group is ended when the application's end is noticed.
TEST_F(AppLifetime, KilledOutrightItTakesItsServerAlong) {
  using zolvar::testing::LauncherForm;
  struct Case {
    const char* name;
    LauncherForm form;
  } cases[] = {{"the server itself", LauncherForm::Exec}, {"a wrapper script without exec", LauncherForm::Wrapper}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = make_home(c.form == LauncherForm::Exec ? "direct" : "wrapped", {c.form});
    AppProcess app;
    const pid_t started = start_with_server(home, app, {});
    ASSERT_GT(started, 0);
    const pid_t serving = serving_pid(home);
    ASSERT_GT(serving, 0);
    ASSERT_TRUE(running(serving));
    EXPECT_EQ(serving == started, c.form == LauncherForm::Exec);
    ::kill(app.pid, SIGKILL);
    ::waitpid(app.pid, nullptr, 0);
    const auto killed_at = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return !running(serving) && !running(started); }, std::chrono::seconds(20)))
        << "the server of process " << app.pid << " still runs";
    std::printf("%s: gone %lld ms after the kill\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at)
                        .count()));
  }
}

// A main loop that cannot run (here: a test-only call that blocks it) does
// not keep the application from ending on a signal: the server is killed
// and waited for, then the process exits, with 128 + the signal's number.
TEST_F(AppLifetime, SignalsEndItWhileItsMainLoopIsBlocked) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    const fs::path home = make_home("blocked-" + std::to_string(sig));
    AppProcess app;
    const pid_t server = start_with_server(home, app, {"__zolvar_test_block_main_loop"}, {"--automation"});
    ASSERT_GT(server, 0);
    ASSERT_TRUE(eventually(
        [&] { return app.text().find("test call __zolvar_test_block_main_loop answered") != std::string::npos; },
        std::chrono::seconds(30)))
        << app.text();
    const auto signalled_at = std::chrono::steady_clock::now();
    ::kill(app.pid, sig);
    EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(30)), std::optional<int>(128 + sig)) << app.text();
    std::printf("signal %d: ended after %lld ms\n", sig,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - signalled_at)
                                           .count()));
    EXPECT_FALSE(running(server)) << "the server of process " << app.pid << " still runs";
  }
}

// Starts the fake server as an earlier run would have left it: with the
// arguments the application passes, outliving its parent. Answers its id
// once it listens.
pid_t start_leftover(const fs::path& home, const fs::path& model, std::uint16_t port) {
  const fs::path port_file = home / "leftover.port";
  std::vector<std::string> args{std::string(ZOLVAR_FAKES_DIR) + "/fake_llama_server",
                                "--model",
                                model.string(),
                                "--host",
                                "127.0.0.1",
                                "--port",
                                std::to_string(port),
                                "--ctx-size",
                                "2048",
                                "--threads",
                                "4"};
  std::vector<std::string> env{"FAKE_LLAMA_OUTLIVE_PARENT=1", "FAKE_LLAMA_PORT_FILE=" + port_file.string()};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  if (!eventually([&] { return !read_file(port_file).empty(); }, std::chrono::seconds(30))) return -1;
  return pid;
}

void write_record(const fs::path& home, pid_t pid, std::uint16_t port, const fs::path& model) {
  std::ofstream(home / ".zolvar" / "runtime.pid")
      << "{\"pid\":" << pid << ",\"port\":" << port << ",\"model\":\"" << model.string() << "\"}\n";
}

TEST_F(AppLifetime, AServerAnEarlierRunLeftIsEndedBeforeTheAutoStart) {
  const std::uint16_t port = free_port();
  const fs::path home = make_home("leftover", {zolvar::testing::LauncherForm::Exec, true, port});
  const pid_t leftover = start_leftover(home, model_file(home), port);
  ASSERT_GT(leftover, 0);
  write_record(home, leftover, port, model_file(home));

  AppProcess app = launch(home, {"--headless"}, home / "output.txt");
  ASSERT_GT(app.pid, 0);
  const std::string started = "llama-server started successfully on port " + std::to_string(port);
  EXPECT_TRUE(eventually([&] { return app.text().find(started) != std::string::npos; }, std::chrono::seconds(60)))
      << app.text();
  EXPECT_FALSE(running(leftover));
  EXPECT_NE(app.text().find("Ended the llama-server (process " + std::to_string(leftover) +
                            ") that an earlier run left on port " + std::to_string(port)),
            std::string::npos)
      << app.text();
  const pid_t serving = serving_pid(home);
  EXPECT_TRUE(serving > 0 && running(serving));
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();
  EXPECT_FALSE(running(serving));
  EXPECT_FALSE(fs::exists(home / ".zolvar" / "runtime.pid")) << "a clean stop removes the record";
}

// Another program on the port is left alone, and the start says which
// port is taken. A record whose process id now belongs to another program
// (its command line does not name the model) ends nothing either.
TEST_F(AppLifetime, AnotherProgramOnThePortIsNamedInTheStartError) {
  const std::uint16_t port = free_port();
  const fs::path home = make_home("taken", {zolvar::testing::LauncherForm::Exec, true, port});
  zolvar::infra::UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.get(), 4), 0);
  char sleep_program[] = "/bin/sleep", sixty[] = "60";
  char* sleep_argv[] = {sleep_program, sixty, nullptr};
  pid_t unrelated = -1;
  ASSERT_EQ(posix_spawn(&unrelated, sleep_program, nullptr, nullptr, sleep_argv, environ), 0);
  write_record(home, unrelated, port, model_file(home));

  AppProcess app = launch(home, {"--headless"}, home / "output.txt");
  ASSERT_GT(app.pid, 0);
  const std::string refused = "Failed to auto-start llama-server: Port " + std::to_string(port) +
                              " on 127.0.0.1 is already in use by another program";
  EXPECT_TRUE(eventually([&] { return app.text().find(refused) != std::string::npos; }, std::chrono::seconds(60)))
      << app.text();
  EXPECT_TRUE(running(unrelated));
  EXPECT_FALSE(fs::exists(serving_pid_file(home))) << "no server of ours serves";
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();
}

// A second launch on the same data directory leaves the first alone: it
// asks it for its window, says what the first did (started headless without
// a display, it has none), and ends with status 0 before touching any file.
// A lock left by a process killed outright does not count.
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
                               " (process " + std::to_string(first.pid) +
                               "); it runs headless, without a window, so no window was brought to the front."),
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

// Whether process `pid` has a handler of its own for `signal`.
bool catches_signal(pid_t pid, int signal) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("SigCgt:");
  if (at == std::string::npos) return false;
  const unsigned long long bits = std::stoull(status.substr(at + std::strlen("SigCgt:")), nullptr, 16);
  return (bits & (1ULL << (signal - 1))) != 0;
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
    // The refusal is told before the shell runs: the SIGTERM at the end
    // must come once the shell's own handling of it is in place.
    ASSERT_TRUE(eventually([&] { return catches_signal(first.pid, SIGTERM); }, std::chrono::seconds(20)))
        << first.text();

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
    // Headless without a display: the first instance has no window to show.
    const std::string raised = "Zolvar is already running with the data folder " + data.string() + " (process " +
                               std::to_string(first.pid) +
                               "); it runs headless, without a window, so no window was brought to the front.\n";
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

// A second name for the instance lock (what a copy of the data folder made
// with hard links leaves) makes the lock file unusable. A second launch
// beside a running first instance still finds it, through the raise socket
// and the lock the first holds, and ends as beside a held lock; the first
// instance's server runs on and its record stays `running`.
TEST_F(AppLifetime, ASecondLaunchBesideALinkedLockLeavesTheFirstAndItsServerAlone) {
  const std::uint16_t port = free_port();
  const fs::path home = make_home("linked", {zolvar::testing::LauncherForm::Exec, true, port});
  const fs::path data = home / ".zolvar";
  AppProcess first = launch(home, {"--headless"}, home / "first.txt");
  const std::string started = "llama-server started successfully on port " + std::to_string(port);
  ASSERT_TRUE(eventually([&] { return first.text().find(started) != std::string::npos; }, std::chrono::seconds(60)))
      << first.text();
  const pid_t serving = serving_pid(home);
  ASSERT_TRUE(serving > 0 && running(serving));
  fs::create_hard_link(data / "instance.lock", home / "instance.lock.copy");

  AppProcess second = launch(home, {"--headless", "--exit-after-start"}, home / "second.txt");
  EXPECT_EQ(wait_exit(second.pid, std::chrono::seconds(60)), std::optional<int>(0)) << second.text();
  EXPECT_NE(second.text().find("Zolvar is already running with the data folder " + data.string() + " (process " +
                               std::to_string(first.pid) +
                               "); it runs headless, without a window, so no window was brought to the front."),
            std::string::npos)
      << second.text();
  // Longer than the auto-start's pause, should the second have gone on.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(running(serving)) << "the first instance's server was ended";
  EXPECT_EQ(serving_pid(home), serving) << "another server was started";
  EXPECT_EQ(first.text().find("exited unexpectedly"), std::string::npos) << first.text();
  EXPECT_TRUE(running(first.pid));
  ::kill(first.pid, SIGTERM);
  EXPECT_EQ(wait_exit(first.pid, std::chrono::seconds(20)), std::optional<int>(0)) << first.text();
  EXPECT_FALSE(running(serving));
}

// A launch that cannot use the lock and finds no instance answering runs
// without it, and then leaves the server runtime.pid names alone (it may be
// another instance's) and starts none by itself.
TEST_F(AppLifetime, WithoutTheLockNoServerIsEndedOrStartedByItself) {
  const std::uint16_t port = free_port();
  const fs::path home = make_home("lockless", {zolvar::testing::LauncherForm::Exec, true, port});
  const fs::path data = home / ".zolvar";
  std::ofstream(data / "instance.lock").close();
  fs::create_hard_link(data / "instance.lock", home / "instance.lock.copy");
  const pid_t leftover = start_leftover(home, model_file(home), port);
  ASSERT_GT(leftover, 0);
  write_record(home, leftover, port, model_file(home));

  AppProcess app = launch(home, {"--headless"}, home / "output.txt");
  ASSERT_GT(app.pid, 0);
  const std::string not_started = "The runtime is not started by itself";
  EXPECT_TRUE(eventually([&] { return app.text().find(not_started) != std::string::npos; }, std::chrono::seconds(30)))
      << app.text();
  EXPECT_NE(app.text().find("Running without the instance lock"), std::string::npos) << app.text();
  EXPECT_TRUE(running(leftover)) << app.text();
  EXPECT_FALSE(fs::exists(serving_pid_file(home))) << "a server was started";
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();
  EXPECT_TRUE(running(leftover));
  ::kill(leftover, SIGKILL);
  ::waitpid(leftover, nullptr, 0);
}

}  // namespace
