/*
 * Tests unpacking of gzip-compressed tar archives into a pack directory: ordinary entries must
 * land inside it, and nothing may be written anywhere else. UnpackTest builds a fresh temporary
 * root holding skills/pack and a sibling outside folder seeded with one file. Each test builds an
 * archive with the tar builder, writes it into a second temporary directory and unpacks it from
 * that file. expect_outside_untouched then inspects everything under the root except the pack
 * directory, so a new file, a changed file or an extra folder fails the test.
 */
#include "infra/archive.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support/temp_dir.hpp"
#include "tar_builder.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;
using testing::TarEntry;

using testing::read_file;
using testing::write_file;

// Every path below `root`, relative, symbolic links not followed.
std::set<std::string> tree(const fs::path& root) {
  // The set is ordered and holds paths relative to root. The iterator does not follow directory
  // symlinks by default, so a link inside outside_ is listed but not entered.
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    out.insert(fs::relative(it->path(), root).string());
  }
  return out;
}

class UnpackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new TempDir, so the trees start the same and earlier tests leave nothing
    // behind.
    root_ = dir_.path();
    pack_ = root_ / "skills" / "pack";
    outside_ = root_ / "outside";
    fs::create_directories(pack_);
    fs::create_directories(outside_);
    // The file's content acts as a marker: expect_outside_untouched reads it back, so an overwrite
    // through a link shows up even when no new name appears.
    write_file(outside_ / "secret", "original");
  }

  // Unpacks `body` the way a downloaded pack is unpacked: from a file, kept
  // apart from the tree the tests look at.
  Status unpack(std::string_view body) { return unpack_tar_gz_file(archive_dir_.write("pack.tar.gz", body), pack_); }

  // Asserts that nothing but the pack directory changed.
  void expect_outside_untouched() {
    EXPECT_EQ(tree(outside_), std::set<std::string>{"secret"});
    EXPECT_EQ(read_file(outside_ / "secret"), "original");
    std::set<std::string> top;
    // Only top-level names are compared here. A stray file in root_ itself, or a second folder
    // under skills, fails at this point even though tree(outside_) would not see it.
    for (const auto& e : fs::directory_iterator(root_)) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"outside", "skills"}));
    std::set<std::string> skills;
    for (const auto& e : fs::directory_iterator(root_ / "skills")) skills.insert(e.path().filename().string());
    EXPECT_EQ(skills, std::set<std::string>{"pack"});
  }

  // archive_dir_ is a separate directory, so the archive file never appears in the trees that are
  // compared.
  testing::TempDir dir_, archive_dir_;
  fs::path root_, pack_, outside_;
};

TEST_F(UnpackTest, WritesFilesDirectoriesAndInnerLinks) {
  // A file of the same name already exists, which shows that an archive entry replaces it instead
  // of failing or keeping the old content.
  write_file(pack_ / "old.txt", "stale");
  // The entries mix a leading "./", a file whose parent folders are not listed as entries, a
  // relative symlink that stays inside the pack, and a hard link to an earlier entry.
  const auto body = testing::build_tar({
      testing::dir_entry("docs/"),
      testing::file_entry("docs/guide.md", "# Guide\n"),
      testing::file_entry("./prompt.txt", "You are a helper."),
      testing::file_entry("old.txt", "fresh"),
      testing::file_entry("nested/deeper/x.txt", "x"),
      testing::symlink_entry("docs/link", "../prompt.txt"),
      testing::hardlink_entry("copy.txt", "prompt.txt"),
  });
  ASSERT_TRUE(unpack(body));
  EXPECT_EQ(read_file(pack_ / "docs/guide.md"), "# Guide\n");
  EXPECT_EQ(read_file(pack_ / "prompt.txt"), "You are a helper.");
  EXPECT_EQ(read_file(pack_ / "old.txt"), "fresh");
  EXPECT_EQ(read_file(pack_ / "nested/deeper/x.txt"), "x");
  // docs/link resolves "../prompt.txt" relative to docs, which is pack/prompt.txt, so reading
  // through the link gives that file's text.
  EXPECT_EQ(read_file(pack_ / "docs/link"), "You are a helper.");
  EXPECT_EQ(read_file(pack_ / "copy.txt"), "You are a helper.");
  expect_outside_untouched();
}

TEST_F(UnpackTest, HostileEntriesLeaveNothingOutside) {
  const std::string abs_outside = (outside_ / "abs.txt").string();
  TarEntry fifo;
  fifo.kind = TarEntry::Kind::Fifo;
  fifo.path = "pipe";
  TarEntry device;
  device.kind = TarEntry::Kind::CharDevice;
  device.path = "null-device";
  TarEntry foreign = testing::file_entry("foreign.txt", "owned by someone else");
  foreign.uid = 4242;
  // Each entry tries a different way out: an absolute path, a leading or embedded "..", a symlink
  // followed by a file written through it, absolute and self-referring links, and hard links
  // through those links or to outside paths. Special files, a setuid mode and a foreign owner come
  // last.
  const auto body = testing::build_tar({
      testing::file_entry(abs_outside, "absolute"),
      testing::file_entry("../../outside/dotdot.txt", "dotdot"),
      testing::file_entry("docs/../../../outside/inner-dotdot.txt", "dotdot"),
      testing::symlink_entry("up", "../../outside"),
      testing::file_entry("up/through-link.txt", "through"),
      testing::symlink_entry("abs-link", outside_.string()),
      testing::symlink_entry("self", "."),
      testing::symlink_entry("parent", "self/.."),
      testing::hardlink_entry("hard-parent", "parent/secret"),
      testing::hardlink_entry("hard-dotdot", "../../outside/secret"),
      testing::hardlink_entry("hard-abs", (outside_ / "secret").string()),
      testing::file_entry("hard-dotdot", "overwrite attempt"),
      fifo,
      device,
      testing::file_entry("setuid.sh", "#!/bin/sh\n", 04755),
      foreign,
      testing::file_entry("kept.txt", "kept"),
  });
  // The unpack still succeeds because offending entries are skipped or neutralised instead of
  // failing the archive. kept.txt is the last entry, so finding it proves processing went on to
  // the end.
  ASSERT_TRUE(unpack(body));
  expect_outside_untouched();
  EXPECT_EQ(read_file(pack_ / "kept.txt"), "kept");
  for (const char* skipped : {"abs-link", "parent", "hard-parent", "hard-abs", "pipe", "null-device"}) {
    // symlink_status does not follow links, so a dangling link left behind would still count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(pack_ / skipped))) << skipped;
  }
  // The refused link "up" became a plain directory for the file below it.
  EXPECT_FALSE(fs::is_symlink(pack_ / "up"));
  EXPECT_EQ(read_file(pack_ / "up/through-link.txt"), "through");
  // A plain file of that name is harmless; the link out was never made.
  EXPECT_EQ(read_file(pack_ / "hard-dotdot"), "overwrite attempt");

  struct stat st {};
  ASSERT_EQ(::stat((pack_ / "setuid.sh").c_str(), &st), 0);
  // The archive asked for mode 04755, but the setuid, setgid and sticky bits must all be cleared
  // on the written file.
  EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_ISVTX), 0u);
  ASSERT_EQ(::stat((pack_ / "foreign.txt").c_str(), &st), 0);
  // The entry's uid was 4242; the file must belong to the user running the unpack instead.
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(UnpackTest, LinkTurnedOutwardsByALaterEntryIsRemoved) {
  // "later/.." is harmless while "later" does not exist; the second entry
  // makes it point at the parent of the pack directory.
  const auto body = testing::build_tar({
      testing::symlink_entry("sneaky", "later/.."),
      testing::symlink_entry("later", "."),
  });
  ASSERT_TRUE(unpack(body));
  // sneaky is harmless when it is made and only points outwards once "later" exists. Because it
  // must be gone at the end, links are checked again after later entries, not only when each one
  // is created.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pack_ / "sneaky")));
  expect_outside_untouched();
}

struct RefusedBody {
  std::string name;
  std::string body;
};

TEST_F(UnpackTest, RefusesBodiesThatAreNotGzipTar) {
  // Every body here is refused before any entry is written, including a valid tar that is simply
  // not compressed.
  const std::vector<RefusedBody> cases = {
      {"plain tar", testing::build_tar({testing::file_entry("a.txt", "a")}, /*gzip=*/false)},
      {"text", "<html>not found</html>"},
      {"empty", ""},
      {"gzip of non-tar",
       [] {
         // 2000 repeated bytes make a real gzip stream, so the half-cut body starts with a valid
         // header but breaks off inside the data.
         auto gz = testing::build_tar({testing::file_entry("a.txt", std::string(2000, 'a'))});
         return gz.substr(0, gz.size() / 2);  // cut in the middle of the stream
       }()},
  };
  for (const auto& c : cases) {
    const Status result = unpack(c.body);
    ASSERT_FALSE(result) << c.name;
    // Every refusal reports ErrorKind::Generic with a non-empty detail, so callers cannot tell the
    // cases apart by kind.
    EXPECT_EQ(result.error().kind(), ErrorKind::Generic) << c.name;
    EXPECT_FALSE(result.error().detail().empty()) << c.name;
  }
  // a.txt is the only entry in the plain and cut archives, and it must not appear even partly
  // written.
  EXPECT_FALSE(fs::exists(pack_ / "a.txt"));
  expect_outside_untouched();
}

}  // namespace
}  // namespace zolvar::infra
