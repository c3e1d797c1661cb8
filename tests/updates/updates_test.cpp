#include <gtest/gtest.h>

#include <future>
#include <map>

#include "commands/updates/handlers.hpp"
#include "commands/updates/updates.hpp"
#include "dispatch/dispatcher.hpp"
#include "support/command_lookup.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::commands::updates {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

testing::CommandCall handler(std::string_view name) { return testing::find_call({&updates_commands()}, name); }

TEST(CheckForUpdate, RunningVersionIsTheLatest) {
  testing::FakeAppHandle app;
  commands::CommandContext ctx = app.context(nullptr, false);
  auto answer = handler("check_for_update")(ctx, Json::object());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->dump(), R"({"available":false,"currentVersion":"0.1.0",)"
                            R"("latestVersion":"0.1.0","releaseNotes":null,"downloadSize":null})");
}

TEST(UpdateTimings, ProductionWaits) {
  UpdateTimings t;
  EXPECT_EQ(t.download_wait, milliseconds(2000));
  EXPECT_EQ(t.install_wait, milliseconds(500));
}

TEST(UpdateSteps, WaitAtLeastTheirTime) {
  const UpdateTimings t{milliseconds(60), milliseconds(30)};
  auto start = Clock::now();
  download_update(t);
  EXPECT_GE(Clock::now() - start, t.download_wait);
  start = Clock::now();
  install_update(t);
  EXPECT_GE(Clock::now() - start, t.install_wait);
}

// The registered handlers with the real waits, each on its own thread as the
// shell runs asynchronous commands: the check answers while both waits are
// under way, and each wait ends on its own.
TEST(UpdateHandlers, WaitsDoNotBlockOtherCalls) {
  testing::FakeAppHandle app;
  auto run = [&app](std::string_view name) {
    return std::async(std::launch::async, [&app, name] {
      commands::CommandContext ctx = app.context(nullptr, false);
      const auto start = Clock::now();
      auto answer = handler(name)(ctx, Json::object());
      return std::make_pair(answer && answer->is_null(), Clock::now() - start);
    });
  };
  const auto start = Clock::now();
  auto download = run("download_update");
  auto install = run("install_update");
  auto check = run("check_for_update");

  const auto [check_ok, check_took] = check.get();
  EXPECT_LT(check_took, milliseconds(400));
  EXPECT_FALSE(check_ok);  // it answers a record, not null

  const auto [install_null, install_took] = install.get();
  EXPECT_TRUE(install_null);
  EXPECT_GE(install_took, milliseconds(500));
  EXPECT_LT(Clock::now() - start, milliseconds(1900));  // install did not wait for download

  const auto [download_null, download_took] = download.get();
  EXPECT_TRUE(download_null);
  EXPECT_GE(download_took, milliseconds(2000));
}

TEST(RestartApp, AsksTheShellThenParks) {
  testing::FakeAppHandle app;
  int restarts_seen_when_parked = -1;
  restart_app([&app] { app.restart(); }, [&] { restarts_seen_when_parked = app.restart_calls(); });
  EXPECT_EQ(restarts_seen_when_parked, 1);
  EXPECT_EQ(app.restart_calls(), 1);
  EXPECT_TRUE(app.exit_calls().empty());
}

TEST(UpdateHandlers, TableHoldsTheFourCommands) {
  std::map<std::string, int> names;
  for (const auto& h : updates_commands()) ++names[std::string(h.name)];
  EXPECT_EQ(names, (std::map<std::string, int>{
                       {"check_for_update", 1}, {"download_update", 1}, {"install_update", 1}, {"restart_app", 1}}));
}

}  // namespace
}  // namespace zolvar::commands::updates

namespace zolvar::commands::updates {
namespace {

// Through the dispatcher, as the page calls them: the waits run on the update
// commands' own tasks, so a check and a synchronous command sent afterwards
// answer long before either wait ends, and each wait answers null on its own.
TEST(UpdateCommandsDispatched, WaitsRunBesideOtherCommands) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::milliseconds;
  testing::FakeAppHandle app;
  commands::CommandContext ctx = app.context(nullptr, false);

  struct Outcome {
    std::promise<std::pair<dispatch::Answer, Clock::duration>> promise;
    std::future<std::pair<dispatch::Answer, Clock::duration>> future = promise.get_future();
  };
  std::map<std::string, Outcome> outcomes;
  for (const char* name : {"download_update", "install_update", "check_for_update", "get_hardware_profile"})
    outcomes[name];

  const auto start = Clock::now();
  for (auto& [name, outcome] : outcomes) {
    auto* promise = &outcome.promise;
    ASSERT_TRUE(dispatch::dispatch_command(ctx, name, Json::object(), [promise, start](dispatch::Answer a) {
      promise->set_value({std::move(a), Clock::now() - start});
    }));
  }

  auto check = outcomes["check_for_update"].future.get();
  EXPECT_TRUE(check.first.ok);
  EXPECT_EQ(check.first.value["available"], false);
  EXPECT_LT(check.second, milliseconds(400));
  auto profile = outcomes["get_hardware_profile"].future.get();
  EXPECT_TRUE(profile.first.ok);
  EXPECT_LT(profile.second, milliseconds(400));

  auto install = outcomes["install_update"].future.get();
  EXPECT_TRUE(install.first.ok);
  EXPECT_TRUE(install.first.value.is_null());
  EXPECT_GE(install.second, milliseconds(500));
  EXPECT_LT(install.second, milliseconds(1900));  // not queued behind the download

  auto download = outcomes["download_update"].future.get();
  EXPECT_TRUE(download.first.ok);
  EXPECT_TRUE(download.first.value.is_null());
  EXPECT_GE(download.second, milliseconds(2000));
  app.join_tasks();
}

}  // namespace
}  // namespace zolvar::commands::updates
