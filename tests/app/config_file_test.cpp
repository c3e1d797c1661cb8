// config.json as users keep it, saved by the commands that change a setting
// (through the dispatcher): a link into a dotfiles folder, a write-protected
// file, a file nobody can replace, and a file start-up could not read.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "state/app_state.hpp"
#include "support/dispatch.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar {
namespace {

namespace fs = std::filesystem;

using testing::invalid_copies;
using testing::mode_of;

// One command that saves, what it sets, and whether memory keeps the value
// when the save fails (update_config changes memory only after the file).
struct Saver {
  const char* name;
  Json args;
  std::function<bool(const types::Config&)> applied;
  bool memory_kept_on_failure;
};

class ConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = testing::make_test_state(home_.path());
    ASSERT_TRUE(state_->db->with_conn([](Connection& c) {
      return c.execute(
          "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, installed_at) "
          "VALUES ('m2', 'M2', '1', 'm2.gguf', '/nowhere/m2.gguf', 1, 'now')");
    }));
    savers_ = {
        {"update_config", Json{{"patch", {{"runtime", {{"port", 19000}}}}}},
         [](const types::Config& c) { return c.runtime.port == 19000; }, false},
        {"set_runtime_binary_path", Json{{"path", home_.path().string()}},
         [this](const types::Config& c) { return c.runtime.binary_path == home_.path().string(); }, true},
        {"set_active_model", Json{{"modelId", "m2"}}, [](const types::Config& c) { return c.active_model_id == "m2"; },
         true},
    };
  }

  // Puts memory back to the defaults.
  void reset() { **state_->config.write() = types::Config::defaults(); }

  dispatch::Answer save(const Saver& s) {
    commands::CommandContext ctx = app_.context(state_, false);
    return testing::call_command(ctx, app_, s.name, s.args);
  }

  types::Config memory() { return **state_->config.read(); }
  const fs::path& file() { return state_->paths.config_file; }

  testing::TempDir home_;
  testing::FakeAppHandle app_;
  std::shared_ptr<AppState> state_;
  std::vector<Saver> savers_;
};

// Before, the save replaced the link with a plain file and left the
// dotfiles copy stale.
TEST_F(ConfigFile, ALinkIsWrittenThroughAndTheTargetKeepsItsMode) {
  const fs::path dotfiles = home_ / "dotfiles";
  fs::create_directories(dotfiles);
  for (const auto& s : savers_) {
    SCOPED_TRACE(s.name);
    reset();
    fs::remove(file());
    fs::remove(dotfiles / "zolvar.json");
    ASSERT_TRUE(types::save_config(types::Config::defaults(), dotfiles / "zolvar.json"));
    ASSERT_EQ(::chmod((dotfiles / "zolvar.json").c_str(), 0640), 0);
    fs::create_symlink(dotfiles / "zolvar.json", file());

    auto answer = save(s);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_TRUE(fs::is_symlink(file()));
    auto on_disk = types::read_config_text(testing::read_file(dotfiles / "zolvar.json"));
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_TRUE(s.applied(*on_disk));
    EXPECT_EQ(mode_of(dotfiles / "zolvar.json"), 0640u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dotfiles)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"zolvar.json"}) << "no temporary file is left";
  }
}

// A write-protected config.json: a user who may not write it gets the
// save's failure (before, the save succeeded by renaming over it); root may
// write any file, and then the file stays write-protected (before, it came
// back 0644).
TEST_F(ConfigFile, AWriteProtectedFileIsRefusedOrKeepsItsProtection) {
  for (const auto& s : savers_) {
    SCOPED_TRACE(s.name);
    reset();
    fs::remove(file());
    ASSERT_TRUE(types::save_config(types::Config::defaults(), file()));
    const std::string before = testing::read_file(file());
    ASSERT_EQ(::chmod(file().c_str(), 0444), 0);

    auto answer = save(s);
    EXPECT_EQ(mode_of(file()), 0444u);
    if (::geteuid() == 0) {
      ASSERT_TRUE(answer.ok) << answer.value.dump();
      auto on_disk = types::read_config_text(testing::read_file(file()));
      ASSERT_TRUE(on_disk.has_value());
      EXPECT_TRUE(s.applied(*on_disk));
    } else {
      ASSERT_FALSE(answer.ok);
      EXPECT_EQ(answer.value.dump(), R"({"code":"IO_ERROR","message":"IO error: Permission denied"})");
      EXPECT_EQ(testing::read_file(file()), before);
      EXPECT_EQ(s.applied(memory()), s.memory_kept_on_failure);
    }
    ::chmod(file().c_str(), 0644);
  }
}

// A file that cannot be replaced whoever runs the program: config.json
// links into a folder where no file can be created.
TEST_F(ConfigFile, AFileNobodyCanReplaceFailsTheSaveAndStaysALink) {
  for (const auto& s : savers_) {
    SCOPED_TRACE(s.name);
    reset();
    fs::remove(file());
    fs::create_symlink("/proc/self/zolvar-config.json", file());
    auto answer = save(s);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.value["code"], "IO_ERROR");
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(fs::read_symlink(file()), "/proc/self/zolvar-config.json");
    EXPECT_EQ(s.applied(memory()), s.memory_kept_on_failure);
  }
}

// Start-up could not read config.json: each command that saves first keeps
// the user's text beside it, once; a failed copy saves nothing.
TEST_F(ConfigFile, AnUnreadFileIsKeptBesideItBeforeTheFirstSave) {
  const std::string hand_edited = "{\"runtime\": {\"port\": 18080,},}";
  for (const auto& s : savers_) {
    SCOPED_TRACE(s.name);
    reset();
    for (const auto& p : invalid_copies(state_->paths.base_dir)) fs::remove(p);
    fs::remove(file());
    std::ofstream(file()) << hand_edited;
    (*state_->config.write())->file_unread = true;

    auto answer = save(s);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    const auto copies = invalid_copies(state_->paths.base_dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(testing::read_file(copies[0]), hand_edited);
    EXPECT_EQ(mode_of(copies[0]), 0600u);
    auto on_disk = types::read_config_text(testing::read_file(file()));
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_TRUE(s.applied(*on_disk));

    // The next save writes without another copy.
    ASSERT_TRUE(save(s).ok);
    EXPECT_EQ(invalid_copies(state_->paths.base_dir).size(), 1u);
  }
}

}  // namespace
}  // namespace zolvar
