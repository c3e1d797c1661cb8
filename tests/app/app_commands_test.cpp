// get_app_paths, init_app_data, is_launched_from_cli, close_app and the
// settings commands through their handlers; the --from-cli matcher.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "commands/app/app.hpp"
#include "commands/app/handlers.hpp"
#include "commands/settings/handlers.hpp"
#include "startup/args.hpp"
#include "state/app_state.hpp"
#include "support/command_lookup.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands {
namespace {

using testing::TempDir;

// Looks the command up by name across both the app and the settings command tables.
testing::CommandCall handler(std::string_view name) {
  return testing::find_call({&app::app_commands(), &settings::settings_commands()}, name);
}

// HOME points at a temporary directory for each test, so every application path resolves under it.
// TearDown puts back any HOME that was set before.
class AppCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("HOME")) saved_home_ = old;
    ::setenv("HOME", home_.path().c_str(), 1);
    // The state is built after HOME changes so its paths are rooted at the temporary home.
    state_ = testing::make_test_state(home_.path());
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  // Each call builds a fresh context from the fake app handle and the from_cli flag, then invokes
  // the named handler with args.
  commands::CommandResult call(std::string_view name, const Json& args = Json::object(), bool from_cli = false) {
    commands::CommandContext ctx = app_.context(state_, from_cli);
    return handler(name)(ctx, args);
  }

  TempDir home_;
  std::optional<std::string> saved_home_;
  testing::FakeAppHandle app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(AppCommands, AppPathsInAscendingKeyOrder) {
  auto reply = call("get_app_paths");
  ASSERT_TRUE(reply.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply->items()) keys.push_back(k);
  // The paths come back with keys in ascending order, and config sits at HOME/.zolvar/config.json.
  EXPECT_EQ(keys, (std::vector<std::string>{"adapters", "base", "config", "indexes", "logs", "models", "runtimes",
                                            "skills"}));
  EXPECT_EQ((*reply)["config"], (home_ / ".zolvar/config.json").string());
}

TEST_F(AppCommands, InitAppDataWritesTheDefaultOnlyWhenMissing) {
  // Memory is set to a non-default id first, to show the created file is the fixture default and
  // not a dump of memory.
  state_->config.write().value()->active_model_id = "in-memory";
  auto created = call("init_app_data");
  ASSERT_TRUE(created.has_value()) << created.error().message();
  EXPECT_EQ(created->dump(), R"({"configCreated":true,"basePath":")" + (home_ / ".zolvar").string() + "\"}");
  // The written file must match the fixture byte for byte.
  const std::string golden = testing::read_file(ZOLVAR_FIXTURES_DIR "/config/default-config.json");
  EXPECT_EQ(testing::read_file(state_->paths.config_file), golden);
  // Memory is untouched.
  EXPECT_EQ((*call("get_config"))["activeModelId"], "in-memory");

  std::filesystem::path file = state_->paths.config_file;
  { std::ofstream(file) << "{\"version\": 7}"; }
  auto present = call("init_app_data");
  ASSERT_TRUE(present.has_value());
  EXPECT_EQ((*present)["configCreated"], false);
  EXPECT_EQ(testing::read_file(file), "{\"version\": 7}");
}

TEST_F(AppCommands, InitAppDataReportsTheTreeFailure) {
  testing::TempDir dir;
  // init_app_data takes the tree-building step as a callback. Rooting the tree at a path that is
  // already a regular file makes that step fail, and the failure surfaces as IO_ERROR.
  auto result = app::init_app_data(*state_, [&] { return ensure_directory_structure_in(dir.write("file", "x")); });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "IO_ERROR");
}

TEST_F(AppCommands, InitAppDataReportsAFailedWriteOfTheDefaultFile) {
  // A link to a folder that does not exist: the file counts as missing, and
  // writing it cannot succeed.
  std::filesystem::create_directories(state_->paths.base_dir);
  std::filesystem::remove(state_->paths.config_file);
  // A dangling link at the config path: the config tree is still created, and then writing through
  // the link fails with the system's message.
  std::filesystem::create_symlink(home_ / "absent/config.json", state_->paths.config_file);
  auto result = call("init_app_data");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code(), "IO_ERROR");
  EXPECT_EQ(result.error().message(), "IO error: No such file or directory");
  EXPECT_TRUE(std::filesystem::is_directory(state_->paths.models_dir));  // the tree stays
}

TEST_F(AppCommands, LaunchedFromCliAndCloseApp) {
  // is_launched_from_cli only reports the from_cli flag it is given. close_app returns null and
  // asks the app handle to exit once, with code 0.
  EXPECT_EQ(*call("is_launched_from_cli", Json::object(), true), OrderedJson(true));
  EXPECT_EQ(*call("is_launched_from_cli"), OrderedJson(false));
  auto closed = call("close_app");
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->is_null());
  EXPECT_EQ(app_.exit_calls(), std::vector<int>{0});
}

TEST(Args, FromCliMatchesOnlyTheExactArgument) {
  // Only the exact argument matches: no case folding, no value suffix, no trailing blank. An
  // argument that is not valid UTF-8 causes no match and no error.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"/bin/zolvar", "--from-cli"}, true},
      {{"/bin/zolvar", "--headless", "--from-cli"}, true},
      {{"--from-cli"}, true},
      {{"/bin/zolvar"}, false},
      {{"/bin/zolvar", "--FROM-CLI"}, false},
      {{"/bin/zolvar", "--from-cli=1"}, false},
      {{"/bin/zolvar", "--from-cli "}, false},
      {{"/bin/zolvar", "\xFF", "x"}, false},
  };
  for (const auto& [argv, expected] : cases) {
    EXPECT_EQ(startup::has_flag(argv, "--from-cli"), expected);
    // The raw pointers view argv's strings and stay valid while argv lives, so the span overload
    // is checked on the same cases.
    std::vector<const char*> raw;
    for (const auto& a : argv) raw.push_back(a.c_str());
    EXPECT_EQ(startup::has_flag(std::span<const char* const>(raw), "--from-cli"), expected);
  }
}

// A complete settings object that the tests copy and then alter.
const char* kSettings = R"({"storageDirectory": "/data", "updateCheckFrequency": "weekly",
  "launchAtStartup": false, "defaultView": "chat",
  "notifications": {"updateAlerts": true, "downloadComplete": true}})";

TEST_F(AppCommands, SettingsRoundTripThroughTheStore) {
  auto fresh = call("read_settings");
  ASSERT_TRUE(fresh.has_value());
  // A fresh store has no settings row, and reading it gives null.
  EXPECT_TRUE(fresh->is_null());

  // The text in the first column of the first row of `sql`.
  auto text_of = [&](const char* sql) {
    // Returns the first column of the first row, or "" when that column is NULL.
    return state_->db->with_conn([sql](Connection& c) -> Result<std::string> {
      auto stmt = ZTRY(c.prepare(sql));
      ZTRY(stmt.step());
      return stmt.text(0).value_or("");
    });
  };
  // Taken from SQLite's own clock so the later comparison with updated_at uses the same clock and
  // text format.
  const std::string before = text_of("SELECT datetime('now')").value();
  Json first = Json::parse(kSettings);
  // The unknown member extra is accepted on write and absent on read.
  first["extra"] = 1;
  ASSERT_TRUE(call("write_settings", Json{{"settings", first}}).has_value());
  Json second = Json::parse(kSettings);
  second["defaultView"] = "models";
  ASSERT_TRUE(call("write_settings", Json{{"settings", second}}).has_value());

  auto read = call("read_settings");
  ASSERT_TRUE(read.has_value());
  // Read back, the settings hold only known fields, in declaration order rather than sorted order,
  // with the second write's value.
  EXPECT_EQ(read->dump(), R"({"storageDirectory":"/data","updateCheckFrequency":"weekly","launchAtStartup":false,)"
                          R"("defaultView":"models","notifications":{"updateAlerts":true,"downloadComplete":true}})");
  auto rows = state_->db->with_conn([](Connection& c) -> Result<std::pair<int64_t, std::string>> {
    auto stmt = ZTRY(c.prepare("SELECT count(*), max(value_json) FROM app_settings WHERE key = 'app_settings'"));
    ZTRY(stmt.step());
    return std::make_pair(stmt.integer(0).value_or(-1), stmt.text(1).value_or(""));
  });
  ASSERT_TRUE(rows.has_value());
  // Both writes leave one row under the key, and its stored text equals what read_settings
  // returns.
  EXPECT_EQ(rows->first, 1);
  EXPECT_EQ(rows->second, read->dump());
  // updated_at is SQLite's own time text, set by the last write.
  auto updated = text_of("SELECT updated_at FROM app_settings WHERE key = 'app_settings'");
  ASSERT_TRUE(updated.has_value());
  EXPECT_TRUE(std::regex_match(*updated, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *updated;
  // Comparing as strings is valid because the fixed-width date format sorts in time order.
  EXPECT_GE(*updated, before);
}

TEST_F(AppCommands, StoredSettingsThatDoNotReadFailWithDatabaseError) {
  // Writes raw text straight into the store, skipping write_settings and its checks.
  auto put = [&](const std::string& text) {
    return state_->db->with_conn([&](Connection& c) -> Status {
      auto stmt = ZTRY(c.prepare("INSERT OR REPLACE INTO app_settings (key, value_json) VALUES ('app_settings', ?1)"));
      if (auto st = stmt.bind(1, text); !st) return st;
      return stmt.run();
    });
  };
  // An extra member is dropped.
  Json extra = Json::parse(kSettings);
  extra["old"] = true;
  ASSERT_TRUE(put(extra.dump()).has_value());
  auto read = call("read_settings");
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->contains("old"));

  Json missing = Json::parse(kSettings);
  // A missing required member makes reading fail with DATABASE_ERROR. Only the message's prefix is
  // checked.
  missing.erase("notifications");
  ASSERT_TRUE(put(missing.dump()).has_value());
  auto bad = call("read_settings");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "DATABASE_ERROR");
  EXPECT_EQ(bad.error().message().rfind("Database error: Invalid parameter name: missing field `notifications`", 0), 0u)
      << bad.error().message();

  // Once the store is poisoned, a write fails and the lock message appears inside the database
  // error text.
  state_->db->poison_for_testing();
  auto poisoned = call("write_settings", Json{{"settings", Json::parse(kSettings)}});
  ASSERT_FALSE(poisoned.has_value());
  EXPECT_EQ(poisoned.error().message(),
            "Database error: Invalid parameter name: Lock poisoned: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zolvar::commands

namespace zolvar::commands {
namespace {

// Another process (the command-line tool, say) holds the store's write lock
// for a moment: the command waits for it instead of failing with "database
// is locked".
TEST_F(AppCommands, WriteSettingsWaitsForAnotherConnectionsWriteLock) {
  // A second, independent Database on the same file acts in the way another process would.
  auto other = Database::open(state_->paths.db_file);
  ASSERT_TRUE(other.has_value());
  std::promise<void> locked;
  std::thread holder([&] {
    (void)(*other)->with_conn([&](Connection& c) -> Status {
      // BEGIN IMMEDIATE takes the write lock at once. The promise fires only after the lock is
      // held, and the lock is then kept for 400 ms before COMMIT.
      ZTRY(c.execute("BEGIN IMMEDIATE; INSERT INTO app_settings (key, value_json) VALUES ('other', '1')"));
      locked.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      return c.execute("COMMIT");
    });
  });
  // Waiting here ensures write_settings starts while the other connection still holds the lock.
  locked.get_future().wait();
  auto written = call("write_settings", Json{{"settings", Json::parse(kSettings)}});
  holder.join();
  ASSERT_TRUE(written.has_value()) << written.error().message();
  auto read = call("read_settings");
  ASSERT_TRUE(read.has_value());
  // The value from this command's write is what reads back once the other transaction has
  // committed.
  EXPECT_EQ((*read)["defaultView"], "chat");
}

}  // namespace
}  // namespace zolvar::commands
