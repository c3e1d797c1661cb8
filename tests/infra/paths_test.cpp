// The data directory: home resolution, the ten paths, creation order and the
// first failure stopping the sequence.
#include "infra/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.hpp"

namespace zolvar {
namespace {

using testing::TempDir;

// Sets HOME for one test and restores it afterwards.
class HomeOverride {
 public:
  explicit HomeOverride(const char* value) {
    // Saves HOME only if it is set, so the destructor can tell unset from empty.
    if (const char* old = std::getenv("HOME")) saved_ = old;
    // A null value unsets HOME, which is a case separate from an empty HOME.
    if (value)
      ::setenv("HOME", value, 1);
    else
      ::unsetenv("HOME");
  }
  ~HomeOverride() {
    if (saved_)
      ::setenv("HOME", saved_->c_str(), 1);
    else
      ::unsetenv("HOME");
  }

 private:
  std::optional<std::string> saved_;
};

// The real user's password-database entry, which resolve_home_dir is expected to fall back to.
std::string account_home() { return getpwuid(getuid())->pw_dir; }

TEST(Paths, TenPathsUnderTheBase) {
  // The base is only a string here; it is never created.
  const auto p = ZolvarPaths::under("/h/.zolvar");
  EXPECT_EQ(p.config_file, "/h/.zolvar/config.json");
  EXPECT_EQ(p.models_dir, "/h/.zolvar/models");
  EXPECT_EQ(p.runtimes_dir, "/h/.zolvar/runtimes");
  EXPECT_EQ(p.logs_dir, "/h/.zolvar/logs");
  EXPECT_EQ(p.skills_dir, "/h/.zolvar/skills");
  EXPECT_EQ(p.indexes_dir, "/h/.zolvar/indexes");
  EXPECT_EQ(p.adapters_dir, "/h/.zolvar/adapters");
  EXPECT_EQ(p.registry_cache_dir, "/h/.zolvar/registry-cache");
  EXPECT_EQ(p.db_file, "/h/.zolvar/zolvar.db");
}

TEST(Paths, HomeComesFromHomeOrTheAccountDatabase) {
  TempDir dir;
  // Only an existing absolute HOME is taken as it is; empty, relative and unset HOME all fall back
  // to the account database.
  const std::pair<const char*, std::string> cases[] = {
      {dir.path().c_str(), dir.path().string()},
      {"", account_home()},
      {"relative/home", account_home()},
      {nullptr, account_home()},
  };
  for (const auto& [home, expected] : cases) {
    HomeOverride o(home);
    // Streaming a null char* is undefined, so an unset HOME is labelled "(unset)".
    EXPECT_EQ(resolve_home_dir(), std::filesystem::path(expected)) << (home ? home : "(unset)");
  }
}

TEST(Paths, CreatesTheTreeAndSucceedsAgain) {
  TempDir dir;
  HomeOverride o(dir.path().c_str());
  // A second run over the tree already made must succeed just as the first did.
  for (int run = 0; run < 2; ++run) {
    auto paths = ensure_directory_structure();
    ASSERT_TRUE(paths.has_value()) << paths.error().message();
    EXPECT_EQ(paths->base_dir, dir / ".zolvar");
    for (const auto* d : {&paths->models_dir, &paths->runtimes_dir, &paths->logs_dir, &paths->skills_dir,
                          &paths->indexes_dir, &paths->adapters_dir, &paths->registry_cache_dir}) {
      EXPECT_TRUE(std::filesystem::is_directory(*d)) << *d;
    }
    // Only directories are made; the config file and database are left alone.
    EXPECT_FALSE(std::filesystem::exists(paths->config_file));
    EXPECT_FALSE(std::filesystem::exists(paths->db_file));
  }
}

TEST(Paths, PlainFileInTheWayStopsTheSequence) {
  TempDir dir;
  // A plain file stands where the models directory belongs.
  dir.write(".zolvar/models", "not a directory");
  // Takes the home as an argument, so no HomeOverride is needed.
  auto paths = ensure_directory_structure_in(dir.path());
  ASSERT_FALSE(paths.has_value());
  EXPECT_EQ(paths.error().code(), "IO_ERROR");
  // The base, made before the failing models step, stays; runtimes, which comes after models, is
  // never made.
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".zolvar"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".zolvar/runtimes"));
}

}  // namespace
}  // namespace zolvar
