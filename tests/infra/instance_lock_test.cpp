// The instance lock of a data directory: taken only on a regular file of this
// user, never through a link, and nothing outside the data folder changes.
#include "infra/instance_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Someone's notes outside the data folder, where a link may point.
constexpr std::string_view kNotes = "Notes that must survive a start of Zolvar.\n";

class InstanceLockFile : public ::testing::Test {
 protected:
  InstanceLockFile() {
    fs::create_directories(data);
    write_file(notes, kNotes);
  }
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path lock = data / "instance.lock";
  const fs::path notes = dir / "outside" / "notes.txt";
  const fs::path missing = dir / "outside" / "not-there";
};

// The pid goes in once the launch goes on as the instance: a launch that
// takes the lock and then finds another instance running (its lock file was
// removed or renamed) leaves the file as it found it.
TEST_F(InstanceLockFile, IsTakenOnAFileOfItsOwnAndHoldsThePidOnceAsked) {
  const std::string earlier = "an earlier holder's pid, longer than ours\n";
  write_file(lock, earlier);
  auto taken = InstanceLock::acquire(lock);
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_TRUE(std::holds_alternative<InstanceLock>(*taken));
  EXPECT_EQ(read_file(lock), earlier);
  std::get<InstanceLock>(*taken).write_pid();
  EXPECT_EQ(read_file(lock), std::to_string(::getpid()) + "\n");
  std::get<InstanceLock>(*taken).write_pid();
  EXPECT_EQ(read_file(lock), std::to_string(::getpid()) + "\n");

  // A file that did not exist is created for this user only.
  fs::remove(lock);
  auto created = InstanceLock::acquire(lock);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(testing::mode_of(lock), 0600u);
}

TEST_F(InstanceLockFile, AnythingButARegularFileOfThisUserIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"a link to a file elsewhere", [&] { fs::create_symlink(notes, lock); }, "is a symbolic link"},
      {"a dangling link", [&] { fs::create_symlink(missing, lock); }, "is a symbolic link"},
      {"a directory", [&] { fs::create_directory(lock); }, "is a directory"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, "is not a regular file"},
      // Tests run as root: chown makes the file another user's.
      {"another user's file",
       [&] {
         write_file(lock, "theirs\n");
         ASSERT_EQ(::chown(lock.c_str(), ::geteuid() + 1000, ::getegid()), 0) << "chown needs root";
       },
       "belongs to another user"},
      {"a second name of a file elsewhere", [&] { fs::create_hard_link(notes, lock); }, "has 2 names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(lock);
    c.make();
    const auto type_before = fs::symlink_status(lock).type();

    auto taken = InstanceLock::acquire(lock);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().detail().rfind(lock.string() + " ", 0), 0u) << taken.error().detail();
    EXPECT_NE(taken.error().detail().find(c.reason), std::string::npos) << taken.error().detail();

    EXPECT_EQ(fs::symlink_status(lock).type(), type_before) << "the file in the way was replaced";
    EXPECT_EQ(read_file(notes), kNotes) << "a file outside the data folder was written";
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing))) << "a file outside the data folder was created";
    if (type_before == fs::file_type::regular && fs::hard_link_count(lock) == 1) {
      EXPECT_EQ(read_file(lock), "theirs\n");
    }
  }
}

}  // namespace
}  // namespace zolvar::infra
