// Registration of model files found on disk and activation of a first model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "setup_fixture.hpp"
#include "startup/setup_app.hpp"

namespace zolvar::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DetectModels : public StateTest {};

TEST_F(DetectModels, RegistersOnlyModelFiles) {
  write_file(models() / "Llama-3.1_8B-instruct.Q4_K_M.gguf", "0123456789");
  write_file(models() / "x.gguf.gguf", "x");
  write_file(models() / "Model.GGUF", "upper case extension");
  write_file(models() / ".gguf", "no extension");
  write_file(models() / "notes.txt", "");
  write_file(models() / "half.gguf.partial", "");
  fs::create_directories(models() / "m.gguf");                  // a directory
  write_file(models() / "sub" / "nested.gguf", "not entered");  // only direct entries
  write_file(root_ / "elsewhere" / "target.bin", "linked!");
  fs::create_symlink(root_ / "elsewhere" / "target.bin", models() / "link.gguf");
  fs::create_symlink(root_ / "missing.bin", models() / "dangling.gguf");

  startup::detect_orphaned_models(*state_);

  EXPECT_THAT(ids(), ElementsAre("Llama-3.1_8B-instruct.Q4_K_M", "link", "x"));
  const auto all = rows();
  const auto& llama = all[0];
  EXPECT_EQ(llama.name, "Llama 3.1 8B Instruct.Q4 K M");
  EXPECT_EQ(llama.version, "1.0.0");
  EXPECT_EQ(llama.filename, "Llama-3.1_8B-instruct.Q4_K_M.gguf");
  EXPECT_EQ(llama.local_path, (models() / "Llama-3.1_8B-instruct.Q4_K_M.gguf").string());
  EXPECT_EQ(llama.size_bytes, 10);
  EXPECT_EQ(llama.description, "Auto-detected model");
  EXPECT_EQ(llama.sha256, "");
  EXPECT_EQ(llama.format, "GGUF");
  EXPECT_EQ(llama.quantization, "Q4_K_M");
  EXPECT_TRUE(std::regex_match(llama.installed_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << llama.installed_at;
  // The link's size is its target's.
  EXPECT_EQ(all[1].size_bytes, 7);
  EXPECT_EQ(all[1].filename, "link.gguf");

  EXPECT_THAT(
      log_lines_starting("Auto-detected model: "),
      ::testing::UnorderedElementsAre("Auto-detected model: Llama-3.1_8B-instruct.Q4_K_M at " + llama.local_path,
                                      "Auto-detected model: x at " + (models() / "x.gguf.gguf").string(),
                                      "Auto-detected model: link at " + (models() / "link.gguf").string()));
}

TEST_F(DetectModels, EmptyIdIsRegisteredWithEmptyName) {
  write_file(models() / ".gguf.gguf", "");
  startup::detect_orphaned_models(*state_);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].id, "");
  EXPECT_EQ(rows()[0].name, "");
  EXPECT_EQ(rows()[0].size_bytes, 0);
}

// A name that is not UTF-8 cannot be stored as the path it is: such a file
// is skipped with a warning (it was registered under a path that does not
// exist, and activated), and a file beside it is registered as usual.
TEST_F(DetectModels, NotUtf8FileNameIsSkippedWithAWarning) {
  write_file(models() / "caf\xE9.gguf", "");
  startup::detect_orphaned_models(*state_);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(active_in_memory(), std::nullopt);
  EXPECT_EQ(log_lines_starting("Skipped model file ").size(), 1u);

  write_file(models() / "plain.gguf", "");
  startup::detect_orphaned_models(*state_);
  EXPECT_THAT(ids(), ElementsAre("plain"));
  EXPECT_EQ(active_in_memory(), "plain");
  for (const auto& row : rows()) EXPECT_TRUE(fs::exists(row.local_path)) << row.local_path;
}

struct KnownCase {
  std::string name;
  std::string row_id;
  bool same_path;  // the existing row holds this file's path
};

class KnownFiles : public StateTest, public ::testing::WithParamInterface<KnownCase> {};

TEST_P(KnownFiles, AreLeftAloneWithoutALogLine) {
  const auto& c = GetParam();
  const auto file = models() / "mistral.gguf";
  write_file(file, "weights");
  insert_row(c.row_id, c.same_path ? file.string() : "/somewhere/else.gguf");

  startup::detect_orphaned_models(*state_);

  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].id, c.row_id);
  EXPECT_EQ(rows()[0].version, "2.0.0");  // untouched
  EXPECT_THAT(log_lines_starting("Auto-detected model"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, KnownFiles,
                         ::testing::Values(KnownCase{"SameIdOtherPath", "mistral", false},
                                           KnownCase{"SamePathOtherId", "other-id", true}),
                         [](const auto& info) { return info.param.name; });

// Two files of one scan that share an id: the first one listed is
// registered, the other counts as known.
TEST_F(DetectModels, FilesSharingAnIdRegisterOnce) {
  write_file(models() / "x.gguf", "one");
  write_file(models() / "x.gguf.gguf", "two");
  startup::detect_orphaned_models(*state_);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].id, "x");
  EXPECT_EQ(log_lines_starting("Auto-detected model").size(), 1u);
}

// A file skipped because its path is known under another id does not keep a
// later file with that id out.
TEST_F(DetectModels, SkippedFileDoesNotHideAnotherWithItsId) {
  insert_row("old", (models() / "x.gguf").string());
  write_file(models() / "x.gguf", "one");
  write_file(models() / "x.gguf.gguf", "two");
  startup::detect_orphaned_models(*state_);
  EXPECT_THAT(ids(), ElementsAre("old", "x"));
  EXPECT_EQ(rows()[1].filename, "x.gguf.gguf");
}

TEST_F(DetectModels, ActivatesTheOnlyRowAndWritesConfig) {
  write_file(models() / "phi.gguf", "p");
  startup::detect_orphaned_models(*state_);

  EXPECT_EQ(active_in_memory(), "phi");
  std::ifstream in(state_->paths.config_file);
  const auto file = nlohmann::json::parse(in);
  EXPECT_EQ(file["activeModelId"], "phi");
  EXPECT_THAT(log_lines_starting("Auto-activated model: "), ElementsAre("Auto-activated model: phi"));
}

TEST_F(DetectModels, NextStartKeepsTheChoice) {
  write_file(models() / "phi.gguf", "p");
  startup::detect_orphaned_models(*state_);
  insert_row("aaa-first-by-id", "/x/aaa.gguf");
  write_file(models() / "another.gguf", "a");

  state_ = make_state();
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), "phi");
  EXPECT_EQ(ids().size(), 3u);  // the new file is registered, the choice stays
}

TEST_F(DetectModels, ActiveModelIsNeverReplaced) {
  {
    auto config = state_->config.write();
    (*config)->active_model_id = "chosen";
  }
  write_file(models() / "phi.gguf", "p");
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), "chosen");
  EXPECT_FALSE(fs::exists(state_->paths.config_file));
}

TEST_F(DetectModels, NoModelsDirectoryActivatesNothing) {
  insert_row("present", "/x/present.gguf");
  fs::remove_all(models());
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), std::nullopt);
}

TEST_F(DetectModels, ModelsPathThatIsAFileActivatesNothing) {
  insert_row("present", "/x/present.gguf");
  fs::remove_all(models());
  write_file(models(), "not a directory");
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), std::nullopt);
}

TEST_F(DetectModels, EmptyTableActivatesNothing) {
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), std::nullopt);
  EXPECT_FALSE(fs::exists(state_->paths.config_file));
}

// config.json cannot be replaced (a directory is in the way): the choice
// holds for this run only, and the next start makes it again.
TEST_F(DetectModels, UnwritableConfigKeepsTheChoiceInMemory) {
  fs::create_directories(state_->paths.config_file);
  write_file(models() / "phi.gguf", "p");
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), "phi");
  EXPECT_TRUE(fs::is_directory(state_->paths.config_file));

  state_ = make_state();
  startup::detect_orphaned_models(*state_);
  EXPECT_EQ(active_in_memory(), "phi");
  EXPECT_EQ(log_lines_starting("Auto-activated model: ").size(), 2u);
}

TEST_F(DetectModels, PoisonedConfigLockActivatesNothing) {
  write_file(models() / "phi.gguf", "p");
  state_->config.poison();
  startup::detect_orphaned_models(*state_);
  EXPECT_THAT(ids(), ElementsAre("phi"));  // registration does not need the lock
  EXPECT_FALSE(fs::exists(state_->paths.config_file));
}

TEST_F(DetectModels, PoisonedDatabaseSkipsEveryFile) {
  write_file(models() / "phi.gguf", "p");
  state_->db->poison_for_testing();
  startup::detect_orphaned_models(*state_);
  EXPECT_THAT(log_lines_starting("Auto-detected model"), IsEmpty());
  EXPECT_EQ(active_in_memory(), std::nullopt);
}

}  // namespace
}  // namespace zolvar::testing
