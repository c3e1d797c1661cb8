// The hook as a whole: its steps, their order, and that nothing stops it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "infra/exclusive_claim.hpp"
#include "setup_fixture.hpp"
#include "startup/setup_app.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SetupApp : public StateTest {
 protected:
  startup::SetupContext context(FakeAppHandle& app, bool headless) {
    auto ctx = app.setup_context(state_, headless, home_, root_ / "resources");
    ctx.cli.fixed_location = root_ / "nowhere" / "zolvar";
    return ctx;
  }
};

TEST_F(SetupApp, RunsEveryStep) {
  FakeAppHandle app;
  write_file(root_ / "resources" / "bin" / "zolvar", "tool");
  write_file(models() / "phi.gguf", "p");
  std::atomic<int> auto_starts{0};
  auto ctx = context(app, /*headless=*/true);
  ctx.auto_start = [&] { ++auto_starts; };

  startup::setup_app(ctx);
  app.join_tasks();

  EXPECT_THAT(app.hidden_windows(), ElementsAre("main"));
  EXPECT_TRUE(fs::exists(home_ / ".zolvar" / "bin" / "zolvar"));
  EXPECT_THAT(ids(), ElementsAre("phi"));
  EXPECT_EQ(active_in_memory(), "phi");
  EXPECT_EQ(auto_starts.load(), 1);
}

// The steps run in their order: the window is hidden before the tool is
// installed, and the auto-start task, spawned last, already finds the model
// that the scan registered and activated.
class OrderSigner : public startup::Signer {
 public:
  explicit OrderSigner(FakeAppHandle& app) : app_(app) {}
  void sign(const fs::path&) override { hidden_when_signed = app_.hidden_windows().size(); }
  std::size_t hidden_when_signed = 99;

 private:
  FakeAppHandle& app_;
};

TEST_F(SetupApp, StepsRunInOrder) {
  FakeAppHandle app;
  OrderSigner signer(app);
  write_file(root_ / "resources" / "bin" / "zolvar", "tool");
  write_file(models() / "phi.gguf", "p");
  std::optional<std::string> active_seen_by_task;
  auto ctx = context(app, /*headless=*/true);
  ctx.cli.signer = &signer;
  ctx.auto_start = [&] { active_seen_by_task = active_in_memory(); };

  startup::setup_app(ctx);
  app.join_tasks();

  EXPECT_EQ(signer.hidden_when_signed, 1u);
  EXPECT_EQ(active_seen_by_task, "phi");
}

// What installations cut short by a kill leave behind goes at the next
// start; what is installed, what merely looks alike, and a partial file that
// a running download is writing stay.
TEST_F(SetupApp, ClearsWhatInterruptedInstallationsLeft) {
  const fs::path skills = state_->paths.skills_dir;
  struct Case {
    fs::path path;
    bool directory;
    bool stays;
  };
  const std::vector<Case> cases = {
      {skills / ".install-a1B2c3", true, false},
      {skills / ".install-", true, false},
      {skills / ".install-note", false, true},  // a file, not a staging folder
      {skills / "writer", true, true},
      {skills / "install-x", true, true},
      {models() / "phi.gguf.partial", false, false},
      {models() / "other.partial", false, false},
      {models() / "phi.gguf", false, true},
      {models() / "folder.partial", true, true},
      {models() / "running.gguf.partial", false, true},  // claimed below
      {models() / "phi.partial.gguf", false, true},
  };
  for (const auto& c : cases) {
    if (c.directory) {
      write_file(c.path / "inside" / "file.txt", "x");
    } else {
      write_file(c.path, "x");
    }
  }
  auto running = infra::ExclusiveClaim::take(fs::absolute(models() / "running.gguf.partial").lexically_normal());
  ASSERT_TRUE(running);

  FakeAppHandle app;
  auto ctx = context(app, false);
  startup::setup_app(ctx);
  app.join_tasks();

  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), c.stays) << c.path;
  EXPECT_THAT(ids(), ElementsAre("phi", "phi.partial"));
  EXPECT_THAT(log_lines_starting("Removed "), ::testing::SizeIs(4));
}

TEST_F(SetupApp, WindowStaysWhenNotHeadless) {
  FakeAppHandle app;
  auto ctx = context(app, false);
  startup::setup_app(ctx);
  app.join_tasks();
  EXPECT_THAT(app.hidden_windows(), IsEmpty());
}

TEST_F(SetupApp, WithoutAnAutoStartTheTaskOnlyLogs) {
  FakeAppHandle app;
  auto ctx = context(app, false);
  startup::setup_app(ctx);
  app.join_tasks();
  EXPECT_THAT(log_lines_starting("Runtime auto-start"), ElementsAre("Runtime auto-start is not available"));
}

// A shell whose every call fails: the hook still runs all of its steps.
class BrokenShell : public FakeAppHandle {
 public:
  void hide_window(std::string_view) override { throw std::runtime_error("no window"); }
};

TEST_F(SetupApp, FailuresDoNotStopLaterSteps) {
  BrokenShell app;
  write_file(models() / "phi.gguf", "p");
  fs::create_directories(state_->paths.config_file);  // config.json cannot be written
  state_->db->poison_for_testing();                   // nor can the store be used
  std::atomic<int> auto_starts{0};
  auto ctx = context(app, true);
  ctx.cli.home.reset();  // nor can the tool be installed
  ctx.auto_start = [&] { ++auto_starts; };

  startup::setup_app(ctx);
  app.join_tasks();
  EXPECT_EQ(auto_starts.load(), 1);
}

// The hook does not wait for the auto-start task.
TEST_F(SetupApp, DoesNotWaitForTheAutoStart) {
  FakeAppHandle app;
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto ctx = context(app, false);
  ctx.auto_start = [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  };
  startup::setup_app(ctx);
  EXPECT_FALSE(finished.load());
  release = true;
  app.join_tasks();
  EXPECT_TRUE(finished.load());
}

TEST_F(SetupApp, ContextOfThisProcess) {
  FakeAppHandle app(root_ / "resources");
  auto ctx = startup::SetupContext::for_process(state_, app.shell_access(), app.tasks(), true);
  EXPECT_EQ(ctx.tasks, &app.tasks());
  ASSERT_TRUE(ctx.hide_window);
  ctx.hide_window("main");
  EXPECT_THAT(app.hidden_windows(), ElementsAre("main"));
  EXPECT_TRUE(ctx.headless);
  EXPECT_EQ(ctx.cli.resource_dir, root_ / "resources");
  EXPECT_EQ(ctx.cli.signer, &startup::platform_signer());
  EXPECT_FALSE(ctx.auto_start);
}

}  // namespace
}  // namespace zolvar::testing
