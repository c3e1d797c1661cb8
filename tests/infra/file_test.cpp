// The file module: the self-closing descriptor, bounded whole-file reads and
// replacing a file through a temporary file.
#include "infra/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// fcntl(F_GETFD) returns -1 for a descriptor that is not open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

using testing::mode_of;

// umask can only be read by setting it, so a temporary value is set and the old mask restored at
// once.
mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

// Names in `dir` other than `keep`: temporary files left behind show here.
std::vector<std::string> other_names(const fs::path& dir, const std::vector<std::string>& keep) {
  // Lists every entry not in keep, so each replace test can show that no temporary file was left
  // behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
  }
  return names;
}

TEST(UniqueFd, ClosesWhenItGoesAndMovesOwnership) {
  int raw = -1;
  {
    auto fd = open_file("/dev/null", O_RDONLY);
    ASSERT_TRUE(fd);
    raw = fd->get();
    EXPECT_TRUE(is_open(raw));
    // Moving leaves the source holding -1 and the descriptor still open in the new holder.
    UniqueFd moved = std::move(*fd);
    EXPECT_EQ(fd->get(), -1);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  // Leaving the scope closed the descriptor held by moved.
  EXPECT_FALSE(is_open(raw));

  auto fd = open_file("/dev/null", O_RDONLY);
  ASSERT_TRUE(fd);
  // release hands the descriptor back without closing it, so the following reset() leaves it open.
  const int kept = fd->release();
  fd->reset();
  EXPECT_TRUE(is_open(kept));
  UniqueFd again(kept);
  EXPECT_TRUE(again.close());
  EXPECT_FALSE(is_open(kept));
  // A holder that is already empty reports success on close.
  EXPECT_TRUE(again.close()) << "closing an empty holder is not an error";
}

TEST(UniqueFd, OpenedDescriptorsDoNotLeakIntoChildren) {
  auto fd = open_file("/dev/null", O_RDONLY);
  ASSERT_TRUE(fd);
  // open_file sets close-on-exec, so programs started with exec do not inherit the descriptor.
  EXPECT_TRUE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC);
}

TEST(ReadFile, WholeContentUpToTheLimitThroughLinks) {
  TempDir dir;
  const auto file = dir.write("a.txt", std::string("ab\0cd", 5));
  fs::create_symlink("a.txt", dir / "link");
  // The whole content comes back, embedded NUL included, when the limit equals the size exactly.
  // Symlinks are followed, and an empty file with limit 0 reads as "".
  EXPECT_EQ(*read_file(file, 5), std::string("ab\0cd", 5));
  EXPECT_EQ(*read_file(dir / "link", 100), std::string("ab\0cd", 5));
  EXPECT_EQ(*read_file(dir.write("empty", ""), 0), "");
}

TEST(ReadFile, ErrorsNameTheReason) {
  TempDir dir;
  const auto file = dir.write("big", "12345");
  fs::create_directories(dir / "sub");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string detail;
  };
  // Five bytes exceed limit 4. Directories, FIFOs and devices such as /dev/zero, whose reads never
  // reach end of file, are refused. A missing file gives the system's text, and every case is of
  // kind Io.
  const Case cases[] = {
      {file, 4, "larger than 4 bytes"},
      {dir / "sub", 100, "not a regular file"},
      {dir / "fifo", 100, "not a regular file"},
      {"/dev/zero", 100, "not a regular file"},
      {dir / "missing", 100, "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = read_file(c.path, c.limit);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_EQ(r.error().detail(), c.detail) << c.path;
  }
}

TEST(ReadFileTail, LastBytesWithTheirOffsetAndNothingForAMissingFile) {
  TempDir dir;
  const auto file = dir.write("log", "0123456789");
  fs::create_symlink("log", dir / "link");
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string bytes;
    std::uint64_t offset;
  };
  // offset is the file size minus the bytes returned: 10 - 4 = 6 and 10 - 3 = 7 through the link.
  // A limit at or above the size gives the whole file at offset 0, and limit 0 gives nothing at
  // offset 10.
  const Case cases[] = {
      {file, 4, "6789", 6}, {file, 10, "0123456789", 0}, {file, 100, "0123456789", 0},
      {file, 0, "", 10},    {dir / "link", 3, "789", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto tail = read_file_tail(c.path, c.limit);
    // The outer result is false only on error. The inner optional is empty when the file does not
    // exist.
    ASSERT_TRUE(tail && *tail);
    EXPECT_EQ((*tail)->bytes, c.bytes);
    EXPECT_EQ((*tail)->offset, c.offset);
  }
  // A missing file is not an error: it gives success holding an empty optional. Non-regular files,
  // by contrast, are errors.
  auto missing = read_file_tail(dir / "missing", 4);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  fs::create_directories(dir / "sub");
  for (const fs::path& other : {dir / "sub", fs::path("/dev/zero")}) {
    auto r = read_file_tail(other, 4);
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().message(), "IO error: not a regular file") << other;
  }
}

TEST(WriteFile, CreatesOrTruncates) {
  TempDir dir;
  const auto file = dir.write("f", "long old content");
  // Longer existing content is truncated, not kept after the new bytes.
  ASSERT_TRUE(write_file(file, "new"));
  EXPECT_EQ(testing::read_file(file), "new");
  ASSERT_TRUE(write_file(dir / "g", "fresh"));
  EXPECT_EQ(testing::read_file(dir / "g"), "fresh");
  // A missing parent directory makes the write fail.
  EXPECT_FALSE(write_file(dir / "no-dir" / "f", "x"));
}

TEST(ReplaceFile, NewFileGetsTheModeLessTheUmask) {
  TempDir dir;
  ASSERT_TRUE(replace_file(dir / "new.json", "{}", 0644));
  EXPECT_EQ(testing::read_file(dir / "new.json"), "{}");
  // A new file gets the requested mode less the umask; with umask 022, 0644 stays 0644.
  EXPECT_EQ(mode_of(dir / "new.json"), 0644 & ~current_umask());
  EXPECT_TRUE(other_names(dir.path(), {"new.json"}).empty());
}

TEST(ReplaceFile, ExistingFileKeepsItsMode) {
  TempDir dir;
  const auto file = dir.write("secret", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(file, "new", 0644));
  EXPECT_EQ(testing::read_file(file), "new");
  // The existing file's mode wins over the 0644 passed in.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_TRUE(other_names(dir.path(), {"secret"}).empty());
}

TEST(ReplaceFile, WritesThroughLinksAndKeepsThemLinks) {
  TempDir dir;
  fs::create_directories(dir / "real");
  const auto real = dir.write("real/config.json", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  fs::create_symlink("real/config.json", dir / "hop");   // relative
  fs::create_symlink(dir / "hop", dir / "config.json");  // absolute, to a link
  fs::create_symlink("real/not-yet.json", dir / "dangling.json");

  // The chain config.json → hop → real/config.json is followed to the final file. Both links stay
  // links, and the target keeps its 0640 mode.
  ASSERT_TRUE(replace_file(dir / "config.json", "new"));
  EXPECT_TRUE(fs::is_symlink(dir / "config.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "hop"));
  EXPECT_EQ(testing::read_file(real), "new");
  EXPECT_EQ(mode_of(real), 0640u);

  // A dangling link gets the file it names created, and it stays a link.
  ASSERT_TRUE(replace_file(dir / "dangling.json", "made"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(testing::read_file(dir / "real" / "not-yet.json"), "made");
  // No temporary file is left in the directory of the resolved target.
  EXPECT_TRUE(other_names(dir / "real", {"config.json", "not-yet.json"}).empty());
}

// The copy replaces the name itself: a link there becomes the copy and what it
// pointed to (perhaps the running program) is left as it was.
TEST(CopyIntoPlace, ReplacesTheNameWithExactlyTheModeAndLeavesLinkTargetsAlone) {
  TempDir dir;
  const auto source = dir.write("source", "new tool");
  const auto pointed_to = dir.write("elsewhere", "keep me");
  fs::create_symlink(pointed_to, dir / "tool");
  // The link at the name becomes a regular file with exactly 0755, and the file it pointed to
  // keeps its content.
  ASSERT_TRUE(copy_into_place(source, dir / "tool", 0755));
  EXPECT_FALSE(fs::is_symlink(dir / "tool"));
  EXPECT_EQ(testing::read_file(dir / "tool"), "new tool");
  EXPECT_EQ(mode_of(dir / "tool"), 0755u);
  EXPECT_EQ(testing::read_file(pointed_to), "keep me");

  const auto existing = dir.write("private", "old");
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  // Unlike replace_file, the given mode overrides the existing file's 0600.
  ASSERT_TRUE(copy_into_place(source, existing, 0755));
  EXPECT_EQ(mode_of(existing), 0755u);
  EXPECT_TRUE(other_names(dir.path(), {"source", "elsewhere", "tool", "private"}).empty());
}

TEST(CopyIntoPlace, AFailedCopyLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.write("tool", "old");
  // A missing source and a directory source both fail before the target is touched, and the target
  // keeps "old".
  const auto missing = copy_into_place(dir / "missing", target, 0755);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().detail(), "No such file or directory");
  fs::create_directories(dir / "folder");
  const auto folder = copy_into_place(dir / "folder", target, 0755);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().detail(), "not a regular file");
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_TRUE(other_names(dir.path(), {"tool", "folder"}).empty());
}

TEST(ReplaceFile, RefusesWhatItCannotReplaceAndLeavesItAlone) {
  TempDir dir;
  fs::create_directories(dir / "a-dir");
  fs::create_symlink("a-dir", dir / "link-to-dir");
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    fs::path target;
    std::string detail;
  };
  // A directory, reached directly or through a link, is not a regular file. A self-referring link
  // gives ELOOP's text, and a missing parent gives ENOENT's.
  const Case cases[] = {
      {dir / "a-dir", "not a regular file"},
      {dir / "link-to-dir", "not a regular file"},
      {dir / "loop", "Too many levels of symbolic links"},
      {dir / "missing-dir" / "f", "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = replace_file(c.target, "x");
    ASSERT_FALSE(r) << c.target;
    EXPECT_EQ(r.error().detail(), c.detail) << c.target;
  }
  // The refused directory is left as it was.
  EXPECT_TRUE(fs::is_directory(dir / "a-dir"));
  EXPECT_TRUE(other_names(dir.path(), {"a-dir", "link-to-dir", "loop"}).empty());
}

// Renaming over a read-only file would succeed in a writable directory, so
// the check must be the module's own. Root may write any file: there the call
// is made by a child process that has given up root.
TEST(ReplaceFile, RefusesAReadOnlyTarget) {
  TempDir dir;
  const auto file = dir.write("ro", "keep");
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // With a world-writable directory a rename over the file would succeed, so only the module's own
  // check can refuse it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // The outcome is encoded as an exit code so the same check can run in a forked child.
  const auto attempt = [&]() -> int {
    auto r = replace_file(file, "lost");
    if (r) return 1;
    return r.error().detail() == "Permission denied" ? 0 : 2;
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(attempt(), 0);
  } else {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The group is changed first, because once the user is no longer root setgid would be
      // refused.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(attempt());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: replaced, 2: another error, 3: could not drop root";
  }
  // In both branches the read-only file keeps its content and no temporary file remains.
  EXPECT_EQ(testing::read_file(file), "keep");
  EXPECT_TRUE(other_names(dir.path(), {"ro"}).empty());
}

}  // namespace
}  // namespace zolvar::infra
