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
  // Starts the first instance headless on `home` (as `first`) and waits
  // until its auto-start's server runs on `port`; answers that server's pid.
  pid_t launch_serving(const fs::path& home, std::uint16_t port, AppProcess& first) {
    first = launch(home, {"--headless"}, home / "first.txt");
    const std::string started = "llama-server started successfully on port " + std::to_string(port);
    pid_t serving = 0;
    [&] {
      ASSERT_TRUE(eventually([&] { return first.text().find(started) != std::string::npos; }, std::chrono::seconds(60)))
          << first.text();
      serving = serving_pid(home);
      ASSERT_TRUE(serving > 0 && running(serving));
    }();
    return serving;
  }

  // Starts the application headless on `home` beside a second name of its
  // lock file, which it cannot use, and waits until the start-up hook has
  // run (its test call answered) without the lock.
  AppProcess launch_without_lock(const fs::path& home) {
    const fs::path data = home / ".zolvar";
    std::ofstream(data / "instance.lock").close();
    fs::create_hard_link(data / "instance.lock", home / "instance.lock.copy");
    std::ofstream(home / "calls") << "get_config\n";
    AppProcess app = launch(home, {"--headless", "--test-call-file=" + (home / "calls").string()}, home / "output.txt");
    [&] {
      ASSERT_GT(app.pid, 0);
      ASSERT_TRUE(eventually([&] { return app.text().find("test call get_config answered") != std::string::npos; },
                             std::chrono::seconds(60)))
          << app.text();
      ASSERT_NE(app.text().find("Running without the instance lock"), std::string::npos) << app.text();
    }();
    return app;
  }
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
  AppProcess first;
  const pid_t serving = launch_serving(home, port, first);
  if (HasFatalFailure()) return;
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

// The lock is on the file, not on its name: removed or renamed while the
// first instance runs, it leaves a later launch free to take a new file at
// the path. That launch still finds the first through the raise socket,
// before it ends any server or starts one, and ends as beside a held lock;
// the first instance and its server run on, and the first still answers
// later launches.
TEST_F(AppLifetime, ASecondLaunchAfterTheLockFileWasRemovedOrRenamedLeavesTheFirstAndItsServerAlone) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data)> change;
  } cases[] = {
      {"removed", [](const fs::path& data) { fs::remove(data / "instance.lock"); }},
      {"renamed", [](const fs::path& data) { fs::rename(data / "instance.lock", data / "instance.lock.old"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = free_port();
    const fs::path home = make_home(std::string("lock-") + c.name, {zolvar::testing::LauncherForm::Exec, true, port});
    const fs::path data = home / ".zolvar";
    AppProcess first;
    const pid_t serving = launch_serving(home, port, first);
    if (HasFatalFailure()) return;
    const std::string record = read_file(data / "runtime.pid");
    c.change(data);
    ASSERT_FALSE(fs::exists(data / "instance.lock"));

    const std::string said = "Zolvar is already running with the data folder " + data.string() + " (process " +
                             std::to_string(first.pid) +
                             "); it runs headless, without a window, so no window was brought to the front.";
    for (const char* launch_name : {"second", "third"}) {
      SCOPED_TRACE(launch_name);
      const fs::path output = home / (std::string(launch_name) + ".txt");
      AppProcess later = launch(home, {"--headless", "--exit-after-start"}, output);
      EXPECT_EQ(wait_exit(later.pid, std::chrono::seconds(60)), std::optional<int>(0)) << later.text();
      EXPECT_NE(later.text().find(said), std::string::npos) << later.text();
      EXPECT_NE(later.text().find("was removed or renamed while it ran"), std::string::npos) << later.text();
      EXPECT_EQ(later.text().find("Ended the llama-server"), std::string::npos) << later.text();
    }
    // Longer than the auto-start's pause, should a later launch have gone on.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(running(serving)) << "the first instance's server was ended";
    EXPECT_EQ(serving_pid(home), serving) << "another server was started";
    EXPECT_EQ(read_file(data / "runtime.pid"), record);
    EXPECT_EQ(first.text().find("exited unexpectedly"), std::string::npos) << first.text();
    EXPECT_TRUE(running(first.pid));
    EXPECT_EQ(read_file(data / "instance.lock"), "") << "a launch that ended names itself in the lock file";
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(wait_exit(first.pid, std::chrono::seconds(20)), std::optional<int>(0)) << first.text();
    EXPECT_FALSE(running(serving));

    // With the first gone, the file the later launches made serves the next.
    AppProcess next = launch(home, {"--headless", "--exit-after-start"}, home / "next.txt");
    EXPECT_EQ(wait_exit(next.pid, std::chrono::seconds(60)), std::optional<int>(0)) << next.text();
    EXPECT_EQ(next.text().find("already running"), std::string::npos) << next.text();
  }
}

// The process that restart_app starts is told which process it replaces
// (its parent) and goes on only once that one has ended: until then the old
// instance may still answer on the raise socket, with its lock on a file
// that lost its name. Here the parent is a shell that lives on after
// starting it; one that never ends is waited for only so long.
TEST_F(AppLifetime, ARestartedProcessGoesOnOnceTheOneItReplacesHasEnded) {
  struct Case {
    const char* name;
    int parent_lives;  // seconds
    bool waits_to_the_end;
  } cases[] = {{"a parent that ends", 3, true}, {"a parent that lives on", 30, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = make_home(std::string("restarted-") + std::to_string(c.parent_lives));
    const fs::path data = home / ".zolvar";
    const fs::path output = home / "output.txt";
    const fs::path pid_file = home / "app.pid";
    // $$ is the shell; the application, started in the background, is its child.
    const std::string script =
        "ZOLVAR_RESTARTED=$$ \"$0\" --headless >\"$1\" 2>&1 & echo $! >\"$2\"; sleep " + std::to_string(c.parent_lives);
    const pid_t shell = spawn_program({"/bin/sh", "-c", script, ZOLVAR_EXECUTABLE, output.string(), pid_file.string()},
                                      app_environment(home));
    ASSERT_GT(shell, 0);
    const auto spawned = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }, std::chrono::seconds(10)));
    const pid_t app = std::stoi(read_file(pid_file));

    // Until the parent ends (or the wait's bound of 10 s), the application
    // takes nothing of the data folder: no store is opened.
    bool went_on_early = false;
    bool shell_ended = false;
    const auto bound = std::chrono::seconds(c.waits_to_the_end ? c.parent_lives : 9);
    while (std::chrono::steady_clock::now() - spawned < bound - std::chrono::milliseconds(300)) {
      // Looked at before the shell's end is: what it saw, it saw while the shell ran.
      const bool store_there = fs::exists(data / "zolvar.db");
      if (::waitpid(shell, nullptr, WNOHANG) == shell) {
        shell_ended = true;
        break;
      }
      if (store_there) went_on_early = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(went_on_early) << "it went on while the process it replaces still ran: " << read_file(output);
    EXPECT_TRUE(eventually([&] { return read_file(data / "instance.lock") == std::to_string(app) + "\n"; },
                           std::chrono::seconds(30)))
        << read_file(output);
    EXPECT_TRUE(eventually([&] { return fs::exists(data / "zolvar.db"); }, std::chrono::seconds(30)));
    const std::string still_runs =
        "The process this restart replaces (process " + std::to_string(shell) + ") still runs";
    EXPECT_EQ(read_file(output).find(still_runs) != std::string::npos, !c.waits_to_the_end) << read_file(output);
    EXPECT_EQ(read_file(output).find("already running"), std::string::npos) << read_file(output);
    if (!shell_ended) {
      ::kill(shell, SIGKILL);
      ::waitpid(shell, nullptr, 0);
    }
    // The SIGTERM comes once the shell's own handling of it is in place.
    ASSERT_TRUE(eventually([&] { return catches_signal(app, SIGTERM); }, std::chrono::seconds(30)));
    ::kill(app, SIGTERM);
    EXPECT_EQ(wait_exit(app, std::chrono::seconds(20)), std::optional<int>(0)) << read_file(output);
  }
}

// A restart while the lock file has a second name (what `cp -al` of the
// data folder leaves): the new process cannot use the file, and while the
// old process runs it finds the old one holding the lock. It waits for the
// old one to end and then starts (without the lock), instead of ending as
// beside a running instance and leaving none. Here the old process is a
// shell that holds a lock on the file and lives on after starting it.
TEST_F(AppLifetime, ARestartBesideALinkedLockStartsOnceTheOldHolderHasEnded) {
  const fs::path home = make_home("restart-linked");
  const fs::path data = home / ".zolvar";
  const fs::path output = home / "output.txt";
  const fs::path pid_file = home / "app.pid";
  // A lock on the open file (not on the process), so that the shell holds it
  // through the descriptor it is given.
  zolvar::infra::UniqueFd lock(::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(lock);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(lock.get(), F_OFD_SETLK, &whole), 0) << std::strerror(errno);
  fs::create_hard_link(data / "instance.lock", home / "instance.lock.copy");
  const std::string script = "ZOLVAR_RESTARTED=$$ \"$0\" --headless >\"$1\" 2>&1 3>&- & echo $! >\"$2\"; sleep 3";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lock.get(), 3);
  const pid_t shell = spawn_program({"/bin/sh", "-c", script, ZOLVAR_EXECUTABLE, output.string(), pid_file.string()},
                                    app_environment(home), &actions);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_GT(shell, 0);
  lock.reset();  // the shell's descriptor holds the lock now
  ASSERT_TRUE(eventually([&] { return !read_file(pid_file).empty(); }, std::chrono::seconds(10)));
  const pid_t app = std::stoi(read_file(pid_file));

  ASSERT_EQ(wait_exit(shell, std::chrono::seconds(30)), std::optional<int>(0));
  EXPECT_TRUE(
      eventually([&] { return read_file(output).find("Running without the instance lock") != std::string::npos; },
                 std::chrono::seconds(30)))
      << read_file(output);
  EXPECT_TRUE(eventually([&] { return fs::exists(data / "zolvar.db"); }, std::chrono::seconds(30)));
  EXPECT_EQ(read_file(output).find("already running"), std::string::npos) << read_file(output);
  ASSERT_TRUE(eventually([&] { return catches_signal(app, SIGTERM); }, std::chrono::seconds(30))) << read_file(output);
  EXPECT_TRUE(running(app)) << "no instance runs: " << read_file(output);
  ::kill(app, SIGTERM);
  EXPECT_EQ(wait_exit(app, std::chrono::seconds(20)), std::optional<int>(0)) << read_file(output);
}

// Without the lock the launch starts no server itself, and says so only
// when the configuration asks for a start: with the auto-start off or no
// model active, the auto-start would have been quiet too.
TEST_F(AppLifetime, WithoutTheLockTheNoteOnTheAutoStartComesOnlyWhenOneWasAskedFor) {
  struct Case {
    const char* name;
    bool auto_start;
    bool model_active;
    bool note;
  } cases[] = {
      {"auto-start off", false, true, false},
      {"no model active", true, false, false},
      {"auto-start on a model", true, true, true},
  };
  const std::string note = "The runtime is not started by itself";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path home = make_home(std::string("note-") + std::to_string(&c - cases),
                                    {zolvar::testing::LauncherForm::Exec, c.auto_start, 0});
    const fs::path data = home / ".zolvar";
    if (!c.model_active) {
      // Neither an active model nor a file that start-up would make one.
      fs::remove(model_file(home));
      std::string config = read_file(data / "config.json");
      const std::string active = "\"activeModelId\": \"m\", ";
      ASSERT_NE(config.find(active), std::string::npos) << config;
      config.erase(config.find(active), active.size());
      std::ofstream(data / "config.json") << config;
    }
    AppProcess app = launch_without_lock(home);
    if (::testing::Test::HasFatalFailure()) return;
    if (c.note) {
      EXPECT_TRUE(eventually([&] { return app.text().find(note) != std::string::npos; }, std::chrono::seconds(30)))
          << app.text();
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_EQ(app.text().find(note), std::string::npos) << app.text();
    }
    EXPECT_FALSE(fs::exists(serving_pid_file(home))) << "a server was started";
    ::kill(app.pid, SIGTERM);
    EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();
  }
}

// Without the lock another instance may be installing into the folder: its
// partial download and its skill pack's staging folder look exactly like
// what an interrupted installation leaves, and they stay.
TEST_F(AppLifetime, WithoutTheLockPartialDownloadsAndStagingFoldersStay) {
  const fs::path home = make_home("lockless-leftovers");
  const fs::path data = home / ".zolvar";
  const fs::path partial = data / "models" / "other.gguf.partial";
  const fs::path staging = data / "skills" / ".install-a1B2c3";
  std::ofstream(partial) << "half a model";
  fs::create_directories(staging / "inside");
  std::ofstream(staging / "inside" / "file.txt") << "x";
  AppProcess app = launch_without_lock(home);
  if (HasFatalFailure()) return;
  EXPECT_EQ(read_file(partial), "half a model") << app.text();
  EXPECT_EQ(read_file(staging / "inside" / "file.txt"), "x") << app.text();
  EXPECT_EQ(app.text().find("left by an interrupted installation"), std::string::npos) << app.text();
  EXPECT_NE(app.text().find("Partial downloads and staging folders are left as they are"), std::string::npos)
      << app.text();
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(20)), std::optional<int>(0)) << app.text();

  // With the lock, the next start clears them.
  fs::remove(home / "instance.lock.copy");
  AppProcess next = launch(home, {"--headless", "--exit-after-start"}, home / "next.txt");
  EXPECT_EQ(wait_exit(next.pid, std::chrono::seconds(60)), std::optional<int>(0)) << next.text();
  EXPECT_FALSE(fs::exists(partial)) << next.text();
  EXPECT_FALSE(fs::exists(staging)) << next.text();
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
