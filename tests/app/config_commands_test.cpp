// get_config and update_config through their handlers: the patch cases with
// their exact replies, memory and config.json unchanged on every failure,
// poisoned locks, and write or rename failures.
#include <gtest/gtest.h>

#include <thread>

#include "commands/app/handlers.hpp"
#include "state/app_state.hpp"
#include "support/command_lookup.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::app {
namespace {

using testing::TempDir;

// The handler is found by name in the app command table, so every test runs the same function the
// app registers for that command.
testing::CommandCall handler(std::string_view name) { return testing::find_call({&app_commands()}, name); }

// Each test gets a new temporary home and a state built from a non-default config that is already
// saved to config.json, so memory and file start out equal.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    types::Config start;
    start.runtime.host = "10.0.0.1";  // not the default: a patch must keep it
    // This single override must survive every merged patch; the accepted-patch test reads it back
    // at the end.
    start.skills.overrides = {{"keep", "1"}};
    state_ = testing::make_test_state(home_.path(), start);
    // Failure cases compare against the file's exact text, so the file must exist before any test
    // runs; if the first save fails, the test stops here.
    ASSERT_TRUE(types::save_config(start, state_->paths.config_file).has_value());
  }

  // A fresh context is built for every call, so concurrent callers never share one; get_config
  // gets the default empty-object args.
  commands::CommandResult call(std::string_view name, const Json& args = Json::object()) {
    commands::CommandContext ctx = app_.context(state_, false);
    return handler(name)(ctx, args);
  }
  // The patch always sits under the "patch" key, but it may be any JSON value, as the accepted
  // no-op cases show.
  commands::CommandResult update(const Json& patch) { return call("update_config", Json{{"patch", patch}}); }
  // Returns a copy taken through the lock's read access, so later updates cannot change a snapshot
  // that a test has already taken.
  types::Config memory() { return **state_->config.read(); }
  std::string file() { return testing::read_file(state_->paths.config_file); }

  TempDir home_;
  testing::FakeAppHandle app_;
  std::shared_ptr<AppState> state_;
};

// The compact text of the reply must match the record's compact serialisation byte for byte, not
// merely as equal JSON.
TEST_F(ConfigCommands, GetConfigRepliesWithTheMemoryRecord) {
  auto reply = call("get_config");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->dump(), types::config_to_compact(memory()).value());
}

TEST_F(ConfigCommands, RefusedPatchesLeaveMemoryAndFileUnchanged) {
  const char* kThreads = "Config invalid: data did not match any variant of untagged enum ThreadsConfig";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"runtime": {"port": 70000}})", "Config invalid: invalid value: integer `70000`, expected u16"},
      {R"({"runtime": {"port": null}})", "Config invalid: invalid type: null, expected u16"},
      {R"({"runtime": {"threads": -1}})", kThreads},
      {R"({"runtime": {"threads": 2.5}})", kThreads},
      {R"({"runtime": {"threads": 4294967296}})", kThreads},
      {R"({"runtime": {"threads": "8"}})", kThreads},
      {R"({"runtime": {"threads": true}})", kThreads},
      {R"({"skills": {"overrides": {"k": null}}})", "Config invalid: invalid type: null, expected a string"},
      {R"({"runtime": "x"})", "Config invalid: invalid type: string \"x\", expected struct RuntimeConfig"},
      {R"({"paths": ["a"]})", "Config invalid: invalid type: sequence, expected struct PathsConfig"},
      {R"({"skills": null})", "Config invalid: invalid type: null, expected struct SkillsConfig"},
      {R"({"activeModelId": 5})", "Config invalid: invalid type: integer `5`, expected a string"},
      {R"({"runtime": {"binaryPath": "a\"b\\"}, "version": true})",
       "Config invalid: invalid type: boolean `true`, expected u32"},
      {R"({"logging": {"level": "say \"hi\" \\o/"}, "manager": {"apiPort": "1"}})",
       "Config invalid: invalid type: string \"1\", expected u16"},
      {R"({"runtime": {"extraArgs": ["a", "b\"c"], "contextSize": "q\\\"x"}})",
       "Config invalid: invalid type: string \"q\\\\\\\"x\", expected u32"},
      {R"({"runtime": {"port": "x"}, "manager": {"telemetry": 1}})",
       "Config invalid: invalid type: integer `1`, expected a boolean"},
      {R"({"version": -2})", "Config invalid: invalid value: integer `-2`, expected u32"},
      {R"({"runtime": {"extraArgs": "a"}})", "Config invalid: invalid type: string \"a\", expected a sequence"},
      {R"({"skills": {"overrides": [1]}})", "Config invalid: invalid type: sequence, expected a map"},
      {R"({"manager": {"apiHost": 1.5}})", "Config invalid: invalid type: floating point `1.5`, expected a string"},
  };
  // Both snapshots are taken once, so a case that leaked a change would also fail every case after
  // it.
  const types::Config before = memory();
  const std::string before_file = file();
  // Each refusal must carry CONFIG_INVALID and its exact message, with memory and file text
  // unchanged; the patch text streamed into each check names the failing case.
  for (const auto& [patch, message] : cases) {
    auto reply = update(Json::parse(patch));
    ASSERT_FALSE(reply.has_value()) << patch;
    EXPECT_EQ(reply.error().code(), "CONFIG_INVALID") << patch;
    EXPECT_EQ(reply.error().message(), message) << patch;
    EXPECT_EQ(memory(), before) << patch;
    EXPECT_EQ(file(), before_file) << patch;
  }
  // An integer beyond 64 bits is met as a floating-point number (its digits
  // are the reader's own).
  auto huge = update(Json::parse(R"({"manager": {"apiPort": 18446744073709551616}})"));
  ASSERT_FALSE(huge.has_value());
  // rfind at position 0 checks only the prefix; the digits between the backticks are not asserted.
  EXPECT_EQ(huge.error().message().rfind("Config invalid: invalid type: floating point `", 0), 0u)
      << huge.error().message();
  EXPECT_TRUE(huge.error().message().ends_with("`, expected u16")) << huge.error().message();
  EXPECT_EQ(memory(), before);
}

TEST_F(ConfigCommands, AcceptedPatchesChangeMemoryFileAndReply) {
  struct Case {
    const char* patch;
    std::function<void(types::Config&)> expect;  // applied to the previous record
  };
  // Non-object patches and objects with no known keys change nothing, a null clears activeModelId
  // or resets threads, and an object given to threads or activeModelId is ignored.
  const Case cases[] = {
      {"null", [](types::Config&) {}},
      {"5", [](types::Config&) {}},
      {R"("text")", [](types::Config&) {}},
      {"[1]", [](types::Config&) {}},
      {"{}", [](types::Config&) {}},
      {R"({"runtime": {"port": 8080}})", [](types::Config& c) { c.runtime.port = 8080; }},
      {R"({"activeModelId": "x"})", [](types::Config& c) { c.active_model_id = "x"; }},
      {R"({"activeModelId": null})", [](types::Config& c) { c.active_model_id.reset(); }},
      {R"({"runtime": {"threads": 8}})", [](types::Config& c) { c.runtime.threads = types::ThreadsConfig::fixed(8); }},
      {R"({"runtime": {"threads": null}})", [](types::Config& c) { c.runtime.threads = {}; }},
      {R"({"runtime": {"threads": {}}})", [](types::Config&) {}},
      {R"({"activeModelId": {"a": 1}})", [](types::Config&) {}},
      {R"({"runtime": {"extraArgs": ["a", "b"]}})",
       [](types::Config& c) {
         // Arrays replace the old list: the next case expects exactly {"z"} rather than three
         // entries, while overrides merge key by key and keep "keep".
         c.runtime.extra_args = {"a", "b"};
       }},
      {R"({"runtime": {"extraArgs": ["z"]}})", [](types::Config& c) { c.runtime.extra_args = {"z"}; }},
      {R"({"skills": {"overrides": {"k": "v"}}})", [](types::Config& c) { c.skills.overrides["k"] = "v"; }},
      {R"({"nope": 1, "runtime": {"nope": 2}})", [](types::Config&) {}},
      {R"({"version": 4294967295, "$schema": "any"})",
       [](types::Config& c) {
         // 4294967295 is the largest u32, so it is accepted, while the refused -2 falls outside
         // that range.
         c.version = 4294967295u;
         c.schema = "any";
       }},
  };
  // Cases share one state in order, and each expectation is built from the previous result, so an
  // unlisted side effect also breaks later cases.
  for (const auto& c : cases) {
    types::Config expected = memory();
    c.expect(expected);
    // With the old file gone, the text compared below can only have been written by this update.
    std::filesystem::remove(state_->paths.config_file);
    auto reply = update(Json::parse(c.patch));
    ASSERT_TRUE(reply.has_value()) << c.patch << ": " << reply.error().message();
    EXPECT_EQ(memory(), expected) << c.patch;
    EXPECT_EQ(reply->dump(), types::config_to_compact(expected).value()) << c.patch;
    // The file is written (through the temporary file) even when nothing changed.
    EXPECT_EQ(file(), types::config_to_pretty(expected).value()) << c.patch;
    // No entry whose name contains "config.json." may remain in the base directory after a
    // successful save.
    for (const auto& e : std::filesystem::directory_iterator(state_->paths.base_dir))
      EXPECT_EQ(e.path().filename().string().find("config.json."), std::string::npos) << e.path();
    // Unknown keys in a patch are dropped and never reach the stored record or the reply.
    EXPECT_EQ(reply->dump().find("nope"), std::string::npos);
  }
  // The non-default host and the original override outlive every patch above, so a patch replaced
  // nothing it did not name.
  EXPECT_EQ(memory().runtime.host, "10.0.0.1");
  EXPECT_EQ(memory().skills.overrides.at("keep"), "1");
}

TEST_F(ConfigCommands, ConcurrentUpdatesEachMergeIntoThePreviousResult) {
  // Each patch adds its own override; an update that merged into a stale copy
  // would drop another thread's key from memory or from the file.
  constexpr int kThreads = 8, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string key = std::to_string(t) + "-" + std::to_string(i);
        auto reply = update(Json{{"skills", {{"overrides", {{key, "v"}}}}}});
        EXPECT_TRUE(reply.has_value()) << key;
      }
    });
  }
  for (auto& th : threads) th.join();
  const types::Config after = memory();
  // Eight threads times five keys gives 40 new overrides, plus "keep", for 41 in all; any lost
  // update lowers the count.
  EXPECT_EQ(after.skills.overrides.size(), 1u + kThreads * kEach);
  // The file must equal memory, so a write from a stale merge landing last on disk would show up
  // here.
  auto on_disk = types::read_config_text(file());
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(*on_disk, after);
}

// After poison(), both get_config's read and update_config's write must answer GENERIC_ERROR, each
// with its own message.
TEST_F(ConfigCommands, PoisonedLockAnswersGenericErrors) {
  state_->config.poison();
  auto get = call("get_config");
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error().code(), "GENERIC_ERROR");
  EXPECT_EQ(get.error().message(), "Failed to read config lock: poisoned lock: another task failed inside");
  auto upd = update(Json::object());
  ASSERT_FALSE(upd.has_value());
  EXPECT_EQ(upd.error().message(), "Failed to write config lock: poisoned lock: another task failed inside");
}

TEST_F(ConfigCommands, WriteOrRenameFailureLeavesMemoryAndFile) {
  const types::Config before = memory();
  // config.json is a link to a file in a folder nobody can create files in,
  // root included: the temporary file cannot be made.
  std::filesystem::remove(state_->paths.config_file);
  std::filesystem::create_symlink("/proc/self/zolvar-config.json", state_->paths.config_file);
  auto reply = update(Json{{"runtime", {{"port", 1}}}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), "IO_ERROR");
  EXPECT_EQ(memory(), before);
  // The failed save leaves the link in place instead of replacing it with a plain file.
  EXPECT_TRUE(std::filesystem::is_symlink(state_->paths.config_file));

  std::filesystem::remove(state_->paths.config_file);
  // A non-empty directory now sits at the config path, so the new file cannot be put in its place.
  std::filesystem::create_directories(state_->paths.config_file / "blocker");  // nothing to replace
  reply = update(Json{{"runtime", {{"port", 2}}}});
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code(), "IO_ERROR");
  EXPECT_EQ(memory(), before);
  EXPECT_TRUE(std::filesystem::is_directory(state_->paths.config_file / "blocker"));
  // Neither failure poisoned the lock.
  EXPECT_TRUE(call("get_config").has_value());
}

}  // namespace
}  // namespace zolvar::commands::app
