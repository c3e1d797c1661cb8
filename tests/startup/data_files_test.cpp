// The data files as the user's machine may hold them, through the real
// start-up: store files and links whose modes must stay as they are.
#include <sys/stat.h>

#include "startup/process_fixture.hpp"

namespace {

using namespace zolvar::startup_test;
namespace fs = std::filesystem;

using zolvar::testing::mode_of;

TEST_F(StartupProcess, NewStoreFilesAreOwnerOnlyWhateverTheUmask) {
  const mode_t old = ::umask(0);
  Outcome out = start();
  ::umask(old);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(mode_of(base() / "zolvar.db"), 0600u);
  for (const char* companion : {"zolvar.db-wal", "zolvar.db-shm"})
    if (fs::exists(base() / companion)) {
      EXPECT_EQ(mode_of(base() / companion), 0600u) << companion;
    }
}

TEST_F(StartupProcess, ExistingStoreFilesKeepTheirModes) {
  Outcome first = start();
  ASSERT_EQ(first.status, 0) << first.err;
  // A user's own choices: a read-only store, companions readable by a group.
  const fs::path db = base() / "zolvar.db";
  ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
  for (const char* companion : {"zolvar.db-wal", "zolvar.db-shm"}) {
    const fs::path p = base() / companion;
    if (!fs::exists(p)) write_file(p, "");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  }
  Outcome out = start();
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(mode_of(db), 0444u);
  for (const char* companion : {"zolvar.db-wal", "zolvar.db-shm"})
    if (fs::exists(base() / companion)) {
      EXPECT_EQ(mode_of(base() / companion), 0640u) << companion;
    }
}

// The store is a link to something that is no database: start-up fails, and
// the link's target keeps its mode (before, the failed open still changed it).
TEST_F(StartupProcess, StoreLinkToANonDatabaseFailsWithoutTouchingTheTarget) {
  fs::create_directories(base());
  const fs::path target = home_ / "elsewhere.bin";
  write_file(target, std::string(8192, 'z'));
  ASSERT_EQ(::chmod(target.c_str(), 0664), 0);
  fs::create_symlink(target, base() / "zolvar.db");
  Outcome out = start();
  EXPECT_EQ(out.status, 101) << out.err;
  EXPECT_NE(out.err.find("Failed to open database: "), std::string::npos) << out.err;
  EXPECT_EQ(mode_of(target), 0664u);
  EXPECT_TRUE(fs::is_symlink(base() / "zolvar.db"));
  EXPECT_EQ(read_file(target), std::string(8192, 'z'));
}

}  // namespace

namespace {

using namespace zolvar::startup_test;
namespace fs = std::filesystem;

using zolvar::testing::invalid_copies;

// A hand-edited config.json with one trailing comma, and a model file found
// on disk. The start runs on the defaults, activates the model in memory,
// and leaves the user's text alone (before, the activation saved the
// defaults over it); a setting the user then changes saves, after keeping
// the text as config.json.invalid-<time>.
TEST_F(StartupProcess, AConfigThatDoesNotReadIsNeverSavedOverUnasked) {
  const std::string hand_edited = R"({
  "activeModelId": null,
  "runtime": {"binaryPath": "/opt/llama/bin/llama-server", "port": 18080, "contextSize": 2048},
  "manager": {"apiPort": 18081, "autoStartRuntime": false},
})";
  fs::create_directories(base() / "models");
  write_file(base() / "config.json", hand_edited);
  write_file(base() / "models" / "tiny.gguf", "weights");

  Outcome first = start();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(count(first.err, kWarning), 1u) << first.err;
  EXPECT_NE(first.err.find("config.json did not read"), std::string::npos) << "the log has the warning too";
  EXPECT_NE(first.err.find("Auto-activated model: tiny"), std::string::npos) << first.err;
  EXPECT_EQ(read_file(base() / "config.json"), hand_edited);
  EXPECT_TRUE(invalid_copies(base()).empty());

  // The user changes a setting: the text is kept beside, then the file saved.
  write_file(home_ / "call", R"(update_config {"patch": {"runtime": {"port": 19000}}})");
  Outcome second = start({"--test-call-file=" + (home_ / "call").string()});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.err.find("test call update_config answered: {\"ok\":true"), std::string::npos) << second.err;
  const auto copies = invalid_copies(base());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), hand_edited);
  const std::string saved = read_file(base() / "config.json");
  EXPECT_NE(saved.find("\"port\": 19000"), std::string::npos) << saved;

  // Now the file reads: a start neither warns nor copies again.
  Outcome third = start();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(count(third.err, kWarning), 0u) << third.err;
  EXPECT_EQ(invalid_copies(base()).size(), 1u);
}

}  // namespace
