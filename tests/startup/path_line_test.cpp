// The PATH line and the choice of the shell start-up file.
#include <gtest/gtest.h>

#include "installer_fixture.hpp"

namespace zolvar::testing {
namespace {

TEST(PathLine, OrdinaryAndUnusualDirectories) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ann/.zolvar/bin", "\nexport PATH=\"/home/ann/.zolvar/bin:$PATH\"\n"},
      {"/home/a b/.zolvar/bin", "\nexport PATH=\"/home/a b/.zolvar/bin:$PATH\"\n"},
      {"/home/x\"; rm -rf ~; \"/.zolvar/bin", "\nexport PATH=\"/home/x\\\"; rm -rf ~; \\\"/.zolvar/bin:$PATH\"\n"},
      {"/home/$(id)/.zolvar/bin", "\nexport PATH=\"/home/\\$(id)/.zolvar/bin:$PATH\"\n"},
      {"/home/`id`/.zolvar/bin", "\nexport PATH=\"/home/\\`id\\`/.zolvar/bin:$PATH\"\n"},
      {"/home/back\\slash/.zolvar/bin", "\nexport PATH=\"/home/back\\\\slash/.zolvar/bin:$PATH\"\n"},
  };
  for (const auto& [dir, line] : cases) EXPECT_EQ(startup::path_line(dir), line) << dir;
}

// The escaped line really gives the directory back when a shell reads it.
TEST(PathLine, ShellReadsTheDirectoryBack) {
  const std::string dir = "/tmp/odd \"$HOME\" `x` \\ dir/.zolvar/bin";
  // ${PATH%%:*} removes everything from the first colon, leaving the first PATH entry, where
  // path_line put the directory. printf %s adds no newline, so the output can be compared exactly.
  const std::string script = startup::path_line(dir) + "printf %s \"${PATH%%:*}\"\n";
  // The script is passed to sh -c inside single quotes. PATH is fixed so the child's start does
  // not depend on the test's own PATH.
  const std::string command = "PATH=/usr/bin:/bin /bin/sh -c '" + [&] {
    std::string quoted;
    // Inside single quotes only the quote itself is special, so each ' is written as '\'' (close,
    // escaped quote, reopen).
    for (char c : script) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted;
  }() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (auto n = ::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  // An exact match shows the shell dropped no backslash and expanded no $, ` or "$HOME" in the
  // directory.
  EXPECT_EQ(out, dir);
}

// One home directory's start-up files, and the single file expected to gain the line.
struct StartupFileCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::string expected_changed;                            // "" when none
};

class StartupFileTable : public InstallerTest, public ::testing::WithParamInterface<StartupFileCase> {};

// Only the first present file of .zshrc, .bashrc, .profile is looked at. A mention of .zolvar/bin
// in it, even in a comment, means nothing is appended, and the later files stay untouched.
TEST_P(StartupFileTable, FirstPresentFileAndMarker) {
  const auto& c = GetParam();
  for (const auto& [name, content] : c.files) write_file(home_ / name, content);
  const fs::path bin = base() / "bin";

  startup::add_to_path(home_, bin);

  for (const auto& [name, content] : c.files) {
    const auto now = read_file(home_ / name);
    if (name == c.expected_changed)
      EXPECT_EQ(now, content + startup::path_line(bin)) << name;
    else
      EXPECT_EQ(now, content) << name;
  }
  // add_to_path never creates a start-up file that was not there.
  for (const char* name : {".zshrc", ".bashrc", ".profile"}) {
    const bool given = std::any_of(c.files.begin(), c.files.end(), [&](const auto& f) { return f.first == name; });
    EXPECT_EQ(fs::exists(home_ / name), given) << name << " must not be created";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Homes, StartupFileTable,
    ::testing::Values(StartupFileCase{"NoneExists", {}, ""},
                      StartupFileCase{"OnlyProfile", {{".profile", "umask 022\n"}}, ".profile"},
                      StartupFileCase{"BashrcBeforeProfile", {{".bashrc", ""}, {".profile", ""}}, ".bashrc"},
                      StartupFileCase{"ZshrcFirstEvenWithMarker",
                                      {{".zshrc", "export PATH=\"$HOME/.zolvar/bin:$PATH\"\n"}, {".bashrc", ""}},
                                      ""},
                      StartupFileCase{"MarkerInAComment", {{".zshrc", "# see ~/.zolvar/bin some day\n"}}, ""},
                      StartupFileCase{"NotUtf8CountsAsEmpty", {{".zshrc", "\xff\xfe .zolvar/bin \x80\n"}}, ".zshrc"}),
    [](const auto& info) { return info.param.name; });

// A directory at .zshrc still counts as the first present file, so .bashrc is not used instead.
TEST_F(InstallerTest, StartupFileThatIsADirectoryIsLeftAlone) {
  fs::create_directories(home_ / ".zshrc");
  write_file(home_ / ".bashrc", "");
  startup::add_to_path(home_, base() / "bin");
  EXPECT_TRUE(fs::is_directory(home_ / ".zshrc"));
  EXPECT_EQ(read_file(home_ / ".bashrc"), "");  // only the first present file counts
}

// Content that is not UTF-8 reads as empty, so the line added by the first call is not seen and
// the second call appends it again.
TEST_F(InstallerTest, NotUtf8FileGetsTheLineAtEveryFreshCopy) {
  write_file(home_ / ".zshrc", "\xff\n");
  startup::add_to_path(home_, base() / "bin");
  startup::add_to_path(home_, base() / "bin");
  const auto line = startup::path_line(base() / "bin");
  EXPECT_EQ(read_file(home_ / ".zshrc"), "\xff\n" + line + line);
}

}  // namespace
}  // namespace zolvar::testing
