// Once a child has ended, its id may be given to any other process; nothing
// of ours may signal that id from then on. These tests give a decoy (a
// process of its own session, as a user's program would be) the very id of
// an ended child, through /proc/sys/kernel/ns_last_pid of a PID namespace
// of the test's own, and check that every way of ending our children spares
// it: a stop (kill_and_wait), the release of a handle, the forced exit
// (kill_child_groups) and a kill -9 of the application (the watcher).
//
// PidReuse.* starts this test program again, as root, inside
// `unshare --pid --fork --mount-proc`; the PidReuseInside.* tests run only
// there (and are skipped elsewhere).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/runtime/leftover_server.hpp"
#include "infra/paths.hpp"
#include "infra/proc_scan.hpp"
#include "infra/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zolvar::testing::eventually;

constexpr const char* kInsideVar = "ZOLVAR_TEST_PID_NAMESPACE";
constexpr const char* kHelperVar = "ZOLVAR_TEST_PID_HELPER";  // "<folder>:<mode>"

bool inside_namespace() { return std::getenv(kInsideVar) != nullptr; }

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// A process of somebody else's: a session and group of its own; it waits
// to be killed. Reaped by its owner only, so alive() can tell.
class Decoy {
 public:
  Decoy() = default;
  explicit Decoy(pid_t pid) : pid_(pid) {}
  Decoy(Decoy&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  Decoy& operator=(Decoy&& other) noexcept {
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Decoy() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool alive() const {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// Answers once the decoy leads its own group, as a user's program would.
pid_t fork_decoy() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    for (;;) ::pause();
  }
  EXPECT_TRUE(eventually([pid] { return zolvar::infra::process_group(pid) == std::optional<pid_t>(pid); }));
  return pid;
}

bool id_in_use(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// A decoy with id `wanted` when that id is free; elsewhere when it is still
// held (an unreaped child keeps its id).
Decoy decoy_at(pid_t wanted) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (id_in_use(wanted)) return Decoy(fork_decoy());
    { std::ofstream("/proc/sys/kernel/ns_last_pid") << wanted - 1; }
    Decoy decoy(fork_decoy());
    if (decoy.pid() == wanted) return decoy;
    // Another thread took the id first; try again once it is free.
  }
  return Decoy(fork_decoy());
}

std::string describe(const Decoy& decoy, pid_t ended_child) {
  return "the decoy (process " + std::to_string(decoy.pid()) + ", " +
         (decoy.pid() == ended_child ? "given the ended child's id" : "on another id") + ")";
}

std::unique_ptr<zolvar::infra::ChildProcess> ended_child() {
  auto child = zolvar::infra::ChildProcess::spawn({"/bin/sh", {"-c", "exit 0"}, std::nullopt});
  EXPECT_TRUE(child) << child.error().message();
  if (!child) return nullptr;
  auto handle = std::move(*child);
  EXPECT_TRUE(eventually([&] { return handle->watch().ended().has_value(); }));
  return handle;
}

// The PID namespace's own part: run only inside it.
TEST(PidReuseInside, InProcessPathsSpareADecoyOnAnEndedChildsId) {
  if (!inside_namespace()) GTEST_SKIP() << "runs inside the PID namespace that PidReuse makes";
  auto child = ended_child();
  ASSERT_TRUE(child);
  const auto id = static_cast<pid_t>(child->pid());

  // The first moment anybody could be given the id: the child has ended.
  Decoy early = decoy_at(id);
  zolvar::infra::kill_child_groups(std::chrono::seconds(1));
  EXPECT_TRUE(early.alive()) << describe(early, id) << " was killed by kill_child_groups (the forced exit)";
  child->kill_and_wait();
  EXPECT_TRUE(early.alive()) << describe(early, id) << " was killed by kill_and_wait (a stop)";

  // Once the handle has let the id go, somebody else may hold it.
  Decoy later = decoy_at(id);
  EXPECT_EQ(later.pid(), id) << "the id was still held after kill_and_wait";
  zolvar::infra::kill_child_groups(std::chrono::seconds(1));
  child->kill_and_wait();
  child.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the background end of the release
  EXPECT_TRUE(later.alive()) << describe(later, id) << " was killed after the id was let go";
  EXPECT_TRUE(early.alive()) << describe(early, id) << " was killed after the id was let go";

  // A handle released without a stop ends in the background.
  auto released = ended_child();
  ASSERT_TRUE(released);
  const auto released_id = static_cast<pid_t>(released->pid());
  released.reset();
  ASSERT_TRUE(eventually([&] { return !zolvar::infra::is_child_group(released_id); }));
  Decoy after_release = decoy_at(released_id);
  EXPECT_EQ(after_release.pid(), released_id);
  zolvar::infra::kill_child_groups(std::chrono::seconds(1));
  EXPECT_TRUE(after_release.alive()) << describe(after_release, released_id) << " was killed by kill_child_groups";
}

// The application of the kill -9 case, started by the test below: it starts
// a child that ends at once, writes the child's id to <folder>/id and waits
// for <folder>/go; in mode "release" it then stops the child
// (kill_and_wait) and writes <folder>/released. Then it waits to be killed.
TEST(PidReuseHelper, Application) {
  const char* setting = std::getenv(kHelperVar);
  if (!inside_namespace() || setting == nullptr) GTEST_SKIP() << "the application of PidReuseInside's kill -9 case";
  const std::string text = setting;
  const fs::path folder = text.substr(0, text.rfind(':'));
  const std::string mode = text.substr(text.rfind(':') + 1);
  auto child = ended_child();
  ASSERT_TRUE(child);
  std::ofstream(folder / "id.tmp") << child->pid();
  fs::rename(folder / "id.tmp", folder / "id");
  while (!fs::exists(folder / "go")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (mode == "release") {
    child->kill_and_wait();
    std::ofstream(folder / "released");
  }
  for (;;) ::pause();
}

std::optional<pid_t> watcher_of(pid_t application) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto args = zolvar::infra::command_line(pid);
    if (std::find(args.begin(), args.end(), "zolvar-child-watch") == args.end()) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("PPid:", 0) == 0 && std::stoi(line.substr(5)) == application) return pid;
  }
  return std::nullopt;
}

TEST(PidReuseInside, AKillDashNineOfTheApplicationSparesADecoyOnAnEndedChildsId) {
  if (!inside_namespace()) GTEST_SKIP() << "runs inside the PID namespace that PidReuse makes";
  for (const std::string mode : {"hold", "release"}) {
    SCOPED_TRACE(mode == "hold" ? "the child ended, its handle still held" : "the child stopped by its handle");
    zolvar::testing::TempDir dir;
    const std::string self = self_path();
    const std::string filter = "--gtest_filter=PidReuseHelper.Application";
    const std::string helper = std::string(kHelperVar) + "=" + dir.path().string() + ":" + mode;
    std::vector<char*> argv{const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    envp.push_back(const_cast<char*>(helper.c_str()));
    envp.push_back(nullptr);
    pid_t application = 0;
    ASSERT_EQ(::posix_spawn(&application, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "id"); }));
    const pid_t id = std::stoi(zolvar::testing::read_file(dir.path() / "id"));
    const auto watcher = watcher_of(application);
    ASSERT_TRUE(watcher) << "the application has no watcher";
    Decoy early = decoy_at(id);
    std::ofstream(dir.path() / "go");
    if (mode == "release") {
      ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "released"); }));
    }
    Decoy later = mode == "release" ? decoy_at(id) : Decoy();

    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    // The watcher acts once it sees the application gone, and then ends.
    EXPECT_TRUE(eventually([&] { return !zolvar::infra::process_alive(*watcher); }));
    EXPECT_TRUE(early.alive()) << describe(early, id) << " was killed after the kill -9 of the application";
    if (mode == "release") {
      EXPECT_EQ(later.pid(), id) << "the id was still held after kill_and_wait";
      EXPECT_TRUE(later.alive()) << describe(later, id) << " was killed after the kill -9 of the application";
    }
  }
}

// A runtime.pid naming process 1 is never acted on, even when process 1's
// command line names the recorded model and port (here it does: process 1
// of the namespace is the shell that started this test program with those
// arguments): a signal to "group" 1 would go to every process this user may
// signal.
TEST(PidReuseInside, TheLeftoverStepRefusesProcessOne) {
  if (!inside_namespace()) GTEST_SKIP() << "runs inside the PID namespace that PidReuse makes";
  ASSERT_NE(::getpid(), 1);
  const auto args = zolvar::infra::command_line(1);
  const auto model = std::find(args.begin(), args.end(), "--model");
  const auto port = std::find(args.begin(), args.end(), "--port");
  ASSERT_TRUE(model != args.end() && model + 1 != args.end() && port != args.end() && port + 1 != args.end());
  zolvar::testing::TempDir dir;
  const auto paths = zolvar::ZolvarPaths::under(dir.path());
  std::ofstream(zolvar::commands::runtime::server_record_path(paths))
      << "{\"pid\": 1, \"port\": " << *(port + 1) << ", \"model\": \"" << *(model + 1) << "\"}";
  Decoy decoy(fork_decoy());
  EXPECT_TRUE(zolvar::commands::runtime::end_leftover_server(paths).empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(decoy.alive()) << "a record naming process 1 killed another process";
  EXPECT_FALSE(fs::exists(zolvar::commands::runtime::server_record_path(paths)));
}

// Runs the PidReuseInside tests as root in a PID namespace of their own.
TEST(PidReuse, ADecoyGivenAnEndedChildsIdSurvivesEveryPath) {
  if (inside_namespace()) GTEST_SKIP() << "the outer part runs outside the namespace";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a PID namespace and set ns_last_pid";
  // Process 1 of the namespace is a shell that waits for this program, so
  // that its command line names the model and port of the leftover case.
  auto run = zolvar::infra::run_captured(
      "unshare", {"--pid", "--fork", "--mount-proc", "env", std::string(kInsideVar) + "=1", "/bin/sh", "-c",
                  "\"$0\" \"$@\"; exit $?", self_path(), "--gtest_filter=PidReuseInside.*", "--model", "leftover.gguf",
                  "--port", "8080"});
  ASSERT_TRUE(run) << run.error().message();
  const std::string output = run->standard_output + run->standard_error;
  if (run->exit_status != 0 && output.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "this machine refuses a PID namespace: " << output;
  EXPECT_EQ(run->exit_status, 0) << output;
  EXPECT_THAT(output, ::testing::HasSubstr("[  PASSED  ] 3 tests")) << output;
}

}  // namespace
