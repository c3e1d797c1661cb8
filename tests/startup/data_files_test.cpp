// The data files as the user's machine may hold them, through the real
// start-up: store files and links whose modes must stay as they are.
#include <sys/stat.h>

#include "startup/process_fixture.hpp"

namespace {

using namespace zolvar::startup_test;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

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
