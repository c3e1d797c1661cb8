// The copy, its skip rule, the order of the steps after it, and its failures.
#include <gtest/gtest.h>

#include "installer_fixture.hpp"

namespace zolvar::testing {
namespace {

class CopyTest : public InstallerTest {
 protected:
  // The base fixture's SetUp must run first, since `resources_` comes from it.
  void SetUp() override {
    InstallerTest::SetUp();
    source_ = resources_ / "bin" / "zolvar";
  }
  fs::path source_;
};

TEST_F(CopyTest, CopyThenModeThenSignThenPathLine) {
  write_file(source_, "#!/bin/sh\necho tool\n");
  write_file(home_ / ".zshrc", "# my settings\n");
  startup::install_cli_binary(env());

  // The fake signer records the target's content, its mode and .zshrc as they were when it was
  // called. That fixes the order: copy, then chmod, then sign, then the PATH line.
  ASSERT_EQ(signer_.calls.size(), 1u);
  const auto& call = signer_.calls[0];
  EXPECT_EQ(call.target, target());
  EXPECT_EQ(call.content, "#!/bin/sh\necho tool\n");  // copied before signing
  EXPECT_EQ(call.mode, 0755u);                        // executable before signing
  EXPECT_EQ(call.zshrc, "# my settings\n");           // PATH line only after signing
  // The PATH line is appended after a blank line and puts base()/bin ahead of the existing PATH.
  EXPECT_EQ(read_file(home_ / ".zshrc"), "# my settings\n\nexport PATH=\"" + (base() / "bin").string() + ":$PATH\"\n");
  EXPECT_EQ(mode_of(target()), 0755u);
}

TEST_F(CopyTest, NoTemporaryFileStaysBehind) {
  write_file(source_, "tool");
  startup::install_cli_binary(env());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base() / "bin")) names.push_back(entry.path().filename().string());
  // Only the tool itself remains in bin, so nothing used during the copy is left there.
  EXPECT_EQ(names, std::vector<std::string>{"zolvar"});
}

// A running program cannot be written over on Linux; the installer puts a new
// file in its place instead, so whoever holds the old one keeps it intact.
TEST_F(CopyTest, ReplacesTheTargetInsteadOfWritingIntoIt) {
  write_file(source_, "new version");
  write_file(target(), "old");
  // The hard link shares the old file's inode. Had the installer written into that file, the link
  // would read "new version" too.
  fs::create_hard_link(target(), root_ / "still-running");
  startup::install_cli_binary(env());
  EXPECT_EQ(read_file(target()), "new version");
  EXPECT_EQ(read_file(root_ / "still-running"), "old");
}

struct SkipCase {
  std::string name;
  std::string source;
  std::optional<std::string> existing_target;
  bool copied;
};

class SkipTable : public CopyTest, public ::testing::WithParamInterface<SkipCase> {};

// Only size is compared. Same-size content is skipped even when it differs, while an empty source
// is copied even over an empty target.
TEST_P(SkipTable, SizeDecides) {
  const auto& c = GetParam();
  write_file(source_, c.source);
  if (c.existing_target) write_file(target(), *c.existing_target);
  write_file(home_ / ".zshrc", "");

  startup::install_cli_binary(env());

  EXPECT_EQ(signer_.calls.size(), c.copied ? 1u : 0u);
  // Every case with `copied` false sets `existing_target`, so dereferencing it is valid here.
  EXPECT_EQ(read_file(target()), c.copied ? c.source : *c.existing_target);
  // Without a fresh copy the start-up file is not even looked at.
  EXPECT_EQ(read_file(home_ / ".zshrc").empty(), !c.copied);
}

INSTANTIATE_TEST_SUITE_P(Targets, SkipTable,
                         ::testing::Values(SkipCase{"NoTarget", "tool-v1", std::nullopt, true},
                                           SkipCase{"SameSizeOtherContent", "tool-v1", "TOOL-V9", false},
                                           SkipCase{"OtherSize", "tool-v10", "tool-v9", true},
                                           SkipCase{"EmptySourceAlwaysCopied", "", "", true},
                                           SkipCase{"EmptyTarget", "tool", "", true}),
                         [](const auto& info) { return info.param.name; });

// The second start finds the target the same size as the source. It neither signs nor touches
// .bashrc, even though the re-written .bashrc now lacks the PATH line.
TEST_F(CopyTest, SecondStartWithUnchangedBundleDoesNothing) {
  write_file(source_, "tool");
  write_file(home_ / ".bashrc", "");
  startup::install_cli_binary(env());
  const auto after_first = read_file(home_ / ".bashrc");
  fs::remove(home_ / ".bashrc");
  write_file(home_ / ".bashrc", "# no marker here\n");

  startup::install_cli_binary(env());
  EXPECT_EQ(signer_.calls.size(), 1u);
  EXPECT_EQ(read_file(home_ / ".bashrc"), "# no marker here\n");
  EXPECT_NE(after_first.find(".zolvar/bin"), std::string::npos);
}

// An empty source always counts as changed, so each start copies and signs again.
TEST_F(CopyTest, EmptyToolIsCopiedAtEveryStart) {
  write_file(source_, "");
  startup::install_cli_binary(env());
  startup::install_cli_binary(env());
  EXPECT_EQ(signer_.calls.size(), 2u);
}

TEST_F(CopyTest, FailedCopyWritesTheErrorFileAndStops) {
  write_file(source_, "tool");
  write_file(home_ / ".zshrc", "");
  // With a directory at the target path, the copy fails. Bin then still holds that one entry and
  // nothing else.
  fs::create_directories(target());  // a directory where the program goes
  startup::install_cli_binary(env());

  EXPECT_EQ(error_file(), "Failed to copy CLI: " + source_.string() + " -> " + target().string() + ": Is a directory");
  EXPECT_EQ(debug_file(), "Strategy 1a: " + source_.string() + "\nFOUND via Strategy 1a\n");
  EXPECT_TRUE(signer_.calls.empty());
  EXPECT_EQ(read_file(home_ / ".zshrc"), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(base() / "bin"), fs::directory_iterator()), 1);
}

TEST_F(CopyTest, UnreadableSourceReportsTheSystemText) {
  fs::create_directories(source_);  // present, but a directory cannot be read as a file
  startup::install_cli_binary(env());
  const auto text = error_file();
  // rfind with position 0 is a prefix check, since the system's error text after the prefix may
  // vary.
  EXPECT_EQ(text.rfind("Failed to copy CLI: " + source_.string() + " -> " + target().string() + ": ", 0), 0u) << text;
  EXPECT_FALSE(fs::exists(target()));
}

// The first start finds no tool and writes the error file. A later successful start does not clear
// it.
TEST_F(CopyTest, ErrorFileOfAnEarlierStartStays) {
  startup::install_cli_binary(env());  // nothing found
  write_file(source_, "tool");
  startup::install_cli_binary(env());
  EXPECT_EQ(error_file(), "CLI binary not found in bundle resources");
  EXPECT_EQ(read_file(target()), "tool");
}

}  // namespace
}  // namespace zolvar::testing
