// list_installed_models, update_model, uninstall_model, set_active_model.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/models/installed.hpp"
#include "infra/db.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::models {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Each test gets a fresh temporary home and an AppState built on it. The helpers write rows with
// raw SQL and read them back only through list_installed_models, so every check goes through the
// code under test.
class InstalledModels : public ::testing::Test {
 protected:
  // ZOLVAR_API_URL is removed before make_test_state runs, so the state is built without it
  // whatever the runner's environment holds.
  void SetUp() override {
    ::unsetenv("ZOLVAR_API_URL");
    state = testing::make_test_state(home.path());
  }

  // Runs one statement on the state's connection. ASSERT_TRUE in a void helper returns only from
  // the helper: a failing statement fails the test, but the caller carries on.
  void sql(const std::string& statement) {
    auto r = state->db->with_conn([&](Connection& c) { return c.execute(statement); });
    ASSERT_TRUE(r) << r.error().message();
  }

  // A row as installation writes it, with `overrides` of single columns.
  void insert(const std::string& id, const std::string& columns = "", const std::string& values = "") {
    // The stored local_path is the models directory plus "<id>.gguf", the same file the uninstall
    // tests create on disk.
    std::string path = (state->paths.models_dir / (id + ".gguf")).string();
    // `columns` and `values` are appended after the fixed lists, so each must begin with ", ". For
    // example, insert("used", ", last_used_at", ", 'yesterday'") adds one column. The id is pasted
    // between single quotes, so test ids must not contain one.
    sql("INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, "
        "installed_at" +
        columns + ") VALUES ('" + id + "', 'N', '1', '" + id + ".gguf', '" + path +
        "', 10, '2026-01-01T00:00:00+00:00'" + values + ")");
  }

  // Returns the ids in the order list_installed_models gives them. A failed call is reported
  // through EXPECT_TRUE.
  std::vector<std::string> listed_ids() {
    auto list = list_installed_models(*state->db);
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    for (const auto& m : *list) out.push_back(m.id);
    return out;
  }

  // `home` is declared before `state`, so `state` is destroyed before the temporary directory it
  // points into.
  testing::TempDir home;
  testing::FakeAppHandle app;
  std::shared_ptr<AppState> state;
};

// A row with one unreadable column is left out of the list rather than failing the whole call.
// "used" shows that a last_used_at holding arbitrary text is still read, while a blob in that
// column drops the row.
TEST_F(InstalledModels, ListReadsRowsStrictlyAndSkipsUnreadableOnes) {
  // An empty table lists as an empty vector, not as an error.
  EXPECT_TRUE(listed_ids().empty());
  insert("good");
  // Column affinity turns numbers into text and digit strings into numbers,
  // so the wrong types here are blobs and non-numeric text.
  struct Bad {
    const char* id;
    const char* set;
  } bad[] = {{"text-size", "size_bytes = 'abc'"},
             {"blob-name", "name = x'4e'"},
             {"blob-release", "release_date = x'31'"},
             {"blob-installed", "installed_at = x'31'"},
             {"blob-last-used", "last_used_at = x'31'"},
             {"blob-caps", "capabilities_json = x'5b5d'"},
             {"blob-hw", "hardware_requirements_json = x'7b7d'"},
             {"bad-utf8", "description = CAST(x'ff' AS TEXT)"}};
  // Each bad row is first inserted valid and then has exactly one column overwritten, so it
  // differs from "good" in that column alone.
  for (const auto& b : bad) {
    insert(b.id);
    sql(std::string("UPDATE installed_models SET ") + b.set + " WHERE id = '" + b.id + "'");
  }
  insert("used", ", last_used_at", ", 'yesterday'");
  // Only the two readable rows remain, in the order they were inserted.
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"good", "used"}));
}

TEST_F(InstalledModels, ListFillsRecordsWithStoredDefaults) {
  // A row registered from disk: column defaults and SQLite's own time text.
  sql("INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, "
      "installed_at) VALUES ('disk', 'disk', 'unknown', 'disk.gguf', '/m/disk.gguf', 77, "
      "datetime('now'))");
  // Capabilities stored as numbers, and hardware keys that map in order onto the struct's first
  // four fields.
  insert("numbers", ", capabilities_json, hardware_requirements_json",
         ", '[1,2]', '{\"minRamGb\":16,\"minDiskGb\":9,\"minCpuCores\":8,\"gpuRequired\":true}'");
  auto list = list_installed_models(*state->db);
  ASSERT_TRUE(list);
  // One record per row, in insertion order: "disk" first, then "numbers".
  ASSERT_EQ(list->size(), 2u);
  const auto& disk = (*list)[0];
  // A row inserted without hardware_requirements_json reads back as 8, 5, 4, false.
  EXPECT_EQ(disk.hardware_requirements, (types::HardwareRequirements{8, 5, 4, false, std::nullopt}));
  // install_date is returned as stored, so SQLite's datetime('now') text keeps its space at index
  // 10 and is not rewritten.
  EXPECT_EQ(disk.install_date.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(disk.install_date[10], ' ');
  EXPECT_EQ(disk.size, 77u);
  // For this row, storage_used equals the stored size_bytes of 77.
  EXPECT_EQ(disk.storage_used, 77u);
  EXPECT_FALSE(disk.last_used_date);
  EXPECT_TRUE(disk.installed_extensions.empty());
  const auto& numbers = (*list)[1];
  // Non-string capabilities give an empty list; the row itself is still listed.
  EXPECT_TRUE(numbers.capabilities.empty());
  EXPECT_EQ(numbers.hardware_requirements, (types::HardwareRequirements{16, 9, 8, true, std::nullopt}));

  // Once the connection is poisoned, listing fails with kind Database instead of returning an
  // empty list.
  state->db->poison_for_testing();
  auto poisoned = list_installed_models(*state->db);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().kind(), ErrorKind::Database);
}

// Updating a built-in id that has a row sends eleven "model-progress" events. It rewrites version,
// capabilities and hardware requirements from built-in data and leaves name untouched.
TEST_F(InstalledModels, UpdateRewritesBuiltInDataWithProgressSteps) {
  insert("phi-3-mini", ", capabilities_json", ", '[]'");
  ASSERT_TRUE(update_model(*state->db, app, "phi-3-mini", {1ms}));
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& e : app.events_named("model-progress")) {
    EXPECT_EQ(e.payload["modelId"], "phi-3-mini");
    seen.emplace_back(e.payload["progress"].get<int>(), e.payload["status"]);
  }
  std::vector<std::pair<int, std::string>> expected;
  // The steps 0, 10, ..., 90 give ten "updating" events; the final "installed" at 100 makes
  // eleven.
  for (int p = 0; p <= 90; p += 10) expected.emplace_back(p, "updating");
  expected.emplace_back(100, "installed");
  EXPECT_EQ(seen, expected);

  auto list = list_installed_models(*state->db);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].version, "1.0.0");
  EXPECT_EQ((*list)[0].capabilities.size(), 4u);
  EXPECT_EQ((*list)[0].hardware_requirements, (types::HardwareRequirements{4, 3, 2, false, std::nullopt}));
  EXPECT_EQ((*list)[0].name, "N");  // left as it was
}

// An id that is not built in fails after one progress event. A built-in id without a row succeeds
// and sends the full sequence, but inserts nothing.
TEST_F(InstalledModels, UpdateOfOtherIdsAndOfUninstalledBuiltIns) {
  auto r = update_model(*state->db, app, "cloud-only", {1ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Model not found: cloud-only");
  ASSERT_EQ(app.events_named("model-progress").size(), 1u);

  ASSERT_TRUE(update_model(*state->db, app, "qwen2.5-coder-3b", {1ms}));
  // events_named returns every event the fake handle has seen, so the count is the earlier 1 plus
  // the new 11.
  EXPECT_EQ(app.events_named("model-progress").size(), 1u + 11u);
  EXPECT_TRUE(listed_ids().empty());  // no row is created
}

// Uninstalling deletes the row, the stored file and its ".partial" companion. A stored file that
// is already missing does not turn the call into an error.
TEST_F(InstalledModels, UninstallRemovesRowModelFileAndPartialFile) {
  insert("m");
  auto file = state->paths.models_dir / "m.gguf";
  auto partial = state->paths.models_dir / "m.gguf.partial";
  std::ofstream(file) << "x";
  std::ofstream(partial) << "y";
  ASSERT_TRUE(uninstall_model(*state, "m"));
  EXPECT_TRUE(listed_ids().empty());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(partial));

  // A file already deleted by hand: still a success.
  insert("gone");
  EXPECT_TRUE(uninstall_model(*state, "gone"));
  EXPECT_TRUE(listed_ids().empty());
}

// The active model is refused with its file and row intact. An id without a row is refused as not
// found, and a partial file of that id is not touched.
TEST_F(InstalledModels, UninstallRefusals) {
  insert("active");
  auto file = state->paths.models_dir / "active.gguf";
  std::ofstream(file) << "x";
  // The write guard is a temporary, so the lock is released at the end of this statement, before
  // uninstall_model takes it again.
  state->config.write().value()->active_model_id = "active";
  auto r = uninstall_model(*state, "active");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Model is active: active");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"active"});

  // No row: ModelNotFound, and a partial file of that id stays.
  auto orphan = state->paths.models_dir / "orphan.gguf.partial";
  std::ofstream(orphan) << "z";
  auto missing = uninstall_model(*state, "orphan");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Model not found: orphan");
  EXPECT_TRUE(fs::exists(orphan));
}

// The partial name is derived from local_path, not from the id. For example, "b.bin" loses ".bin"
// and gains ".gguf.partial", and "c-model" only gains it.
TEST_F(InstalledModels, UninstallFindsThePartialFileFromTheStoredPath) {
  // The partial file is the stored path with its last extension replaced by
  // "gguf.partial", or with that extension added when it has none.
  struct Case {
    const char* id;
    const char* file;
    const char* partial;
  } cases[] = {
      {"a", "a.gguf", "a.gguf.partial"}, {"b", "b.bin", "b.gguf.partial"}, {"c", "c-model", "c-model.gguf.partial"}};
  for (const auto& c : cases) {
    auto file = state->paths.models_dir / c.file;
    auto partial = state->paths.models_dir / c.partial;
    insert(c.id);
    // local_path is overwritten after insert, replacing the default "<id>.gguf" path with this
    // case's file.
    sql("UPDATE installed_models SET local_path = '" + file.string() + "' WHERE id = '" + c.id + "'");
    std::ofstream(file) << "x";
    std::ofstream(partial) << "y";
    ASSERT_TRUE(uninstall_model(*state, c.id)) << c.id;
    EXPECT_FALSE(fs::exists(file)) << c.id;
    EXPECT_FALSE(fs::exists(partial)) << c.id;
  }
  EXPECT_TRUE(listed_ids().empty());
}

// With the config lock poisoned, both commands fail with kind Generic. Neither deletes the file,
// rewrites config.json nor removes the row.
TEST_F(InstalledModels, PoisonedLocksChangeNothing) {
  insert("m");
  auto file = state->paths.models_dir / "m.gguf";
  std::ofstream(file) << "x";
  const std::string before = testing::read_file(state->paths.config_file);

  state->config.poison();
  // uninstall_model and set_active_model share the signature (AppState&, id), so one loop over
  // their addresses covers both.
  for (auto* command : {&uninstall_model, &set_active_model}) {
    auto r = (*command)(*state, "m");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Generic);
    EXPECT_EQ(r.error().message(), "Config lock: poisoned lock: another task failed inside");
  }
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(testing::read_file(state->paths.config_file), before);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"m"});
}

// A poisoned connection makes uninstall and set_active both return Database::poisoned(), and the
// active id is not changed.
TEST_F(InstalledModels, APoisonedConnectionIsADatabaseErrorEverywhere) {
  insert("phi-3-mini");
  state->db->poison_for_testing();
  EXPECT_EQ(uninstall_model(*state, "phi-3-mini").error(), Database::poisoned());
  EXPECT_EQ(set_active_model(*state, "phi-3-mini").error(), Database::poisoned());
  EXPECT_NE(state->config.read().value()->active_model_id, "phi-3-mini");

  // update_model has sent its steps up to 90 when the write fails; no 100.
  auto r = update_model(*state->db, app, "phi-3-mini", {1ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Database::poisoned());
  auto events = app.events_named("model-progress");
  // Ten events are progress 0 through 90, so the database write happens after the last "updating"
  // step and before the 100.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events.back().payload["progress"], 90);
  EXPECT_EQ(events.back().payload["status"], "updating");
}

// A successful set updates the in-memory config and config.json under "activeModelId". An unknown
// id fails and keeps the previous value.
TEST_F(InstalledModels, SetActiveModelRewritesConfigJson) {
  insert("m");
  ASSERT_TRUE(set_active_model(*state, "m"));
  EXPECT_EQ(state->config.read().value()->active_model_id, "m");
  Json written = Json::parse(testing::read_file(state->paths.config_file));
  EXPECT_EQ(written["activeModelId"], "m");

  auto r = set_active_model(*state, "not-installed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Model not found: not-installed");
  EXPECT_EQ(state->config.read().value()->active_model_id, "m");
}

TEST_F(InstalledModels, SetActiveModelWithAnUnwritableConfigKeepsTheChangeInMemory) {
  insert("m");
  // A directory in the way of config.json (permissions do not stop root).
  fs::remove(state->paths.config_file);
  // config.json is made a non-empty directory, so the write fails even for root, where permission
  // bits would not.
  fs::create_directories(state->paths.config_file / "blocker");
  auto r = set_active_model(*state, "m");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  // The in-memory change is made before the failed write and stays after the Io error.
  EXPECT_EQ(state->config.read().value()->active_model_id, "m");
}

}  // namespace
}  // namespace zolvar::commands::models
