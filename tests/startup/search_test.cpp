// Where the installer looks for the tool and what its debug file says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "installer_fixture.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::testing {
namespace {

// Table-driven tests of install_cli_binary's search for the zolvar tool. Each case plants the tool
// at one place, or at none, and runs the installer. It then compares the whole debug file with the
// expected text after fill has put real paths in place of the placeholders. Strategies are tried
// in the order 1a, 1b, 2, 3, and the first hit ends the search. So each expected text is the lines
// of every earlier strategy plus one FOUND or NOT FOUND line. Separate tests cover a root-level
// executable, an unknown executable, rewriting at each start, a missing home, and the environment
// built for this process.
enum class Place { None, Bin1a, Direct1b, Exe2, Fixed3 };

struct SearchCase {
  std::string name;
  Place place;
  // When false, the case clears the env's resource_dir, so the expected text starts with the
  // single "Strategy 1: resource_dir() failed" line in place of the 1a and 1b lines.
  bool resource_dir_known;
  // Expected debug file; {res}, {exe}, {cand} and {fixed} are replaced.
  std::string expected;
};

// Replaces every occurrence of each key, one key after another; for example, "{res}/zolvar" with
// {res} = "/r" becomes "/r/zolvar".
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
  for (const auto& [key, value] : vars) {
    for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos)) {
      text.replace(pos, key.size(), value);
      // The search resumes after the inserted value, so a value that contains its own key is not
      // replaced again and the loop ends.
      pos += value.size();
    }
  }
  return text;
}

class SearchTable : public InstallerTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchTable, DebugFileAndSource) {
  const auto& c = GetParam();
  auto e = env();
  if (!c.resource_dir_known) e.resource_dir.reset();
  // This must equal the candidate path that strategy 2 reports for the fixture's executable, since
  // the Exe2 cases plant the tool here and expect it in the {cand} line.
  const fs::path candidate2 = root_ / "app" / "Resources" / "bin" / "zolvar";
  const std::string tool = "tool from " + c.name;
  switch (c.place) {
    case Place::Bin1a:
      write_file(resources_ / "bin" / "zolvar", tool);
      break;
    case Place::Direct1b:
      write_file(resources_ / "zolvar", tool);
      break;
    case Place::Exe2:
      write_file(candidate2, tool);
      break;
    case Place::Fixed3:
      write_file(e.fixed_location, tool);
      break;
    case Place::None:
      break;
  }

  startup::install_cli_binary(e);

  // The debug file is compared whole, so an extra, missing or reordered strategy line fails the
  // case.
  EXPECT_EQ(debug_file(), fill(c.expected, {{"{res}", resources_.string()},
                                            {"{exe}", e.executable->string()},
                                            {"{cand}", candidate2.string()},
                                            {"{fixed}", e.fixed_location.string()}}));
  // On success, the target must hold exactly this case's "tool from <name>" text, which shows that
  // the copy came from the planted place. On failure, nothing is installed and the signer is never
  // called.
  if (c.place == Place::None) {
    EXPECT_EQ(error_file(), "CLI binary not found in bundle resources");
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_TRUE(signer_.calls.empty());
  } else {
    EXPECT_EQ(read_file(target()), tool);
    EXPECT_FALSE(fs::exists(base() / "cli-install-error.txt"));
  }
}

// The debug file's lines of each strategy that finds nothing, in search order.
const std::string kTried1a = "Strategy 1a: {res}/bin/zolvar\n";
// Both bundle-resource lines, as written when resource_dir is known and neither path holds the
// tool.
const std::string kTried1 = kTried1a + "Strategy 1b: {res}/zolvar\n";
const std::string kTried2 = "Strategy 2: exe = {exe}\nStrategy 2 candidate: {cand}\n";
const std::string kTried3 = "Strategy 3: {fixed}\n";

INSTANTIATE_TEST_SUITE_P(
    Places, SearchTable,
    ::testing::Values(
        SearchCase{"InBundleBin", Place::Bin1a, true, kTried1a + "FOUND via Strategy 1a\n"},
        SearchCase{"InBundleRoot", Place::Direct1b, true, kTried1 + "FOUND via Strategy 1b\n"},
        SearchCase{"BesideExecutable", Place::Exe2, true, kTried1 + kTried2 + "FOUND via Strategy 2\n"},
        SearchCase{"ResourceDirUnknown", Place::Exe2, false,
                   "Strategy 1: resource_dir() failed\n" + kTried2 + "FOUND via Strategy 2\n"},
        SearchCase{"FixedLocation", Place::Fixed3, true, kTried1 + kTried2 + kTried3 + "FOUND via Strategy 3\n"},
        SearchCase{"NotFound", Place::None, true, kTried1 + kTried2 + kTried3 + "NOT FOUND by any strategy\n"}),
    [](const auto& info) { return info.param.name; });

// resource_dir is unset and the executable sits at "/", so strategy 2 writes its exe line but no
// candidate line, and the search goes on to strategy 3.
TEST_F(InstallerTest, ExecutableWithoutGrandparentGivesNoCandidate) {
  auto e = env();
  e.resource_dir.reset();
  e.executable = "/zolvar-manager";  // parent "/", which has no parent
  startup::install_cli_binary(e);
  EXPECT_EQ(debug_file(),
            "Strategy 1: resource_dir() failed\nStrategy 2: exe = /zolvar-manager\n"
            "Strategy 3: " +
                e.fixed_location.string() + "\nNOT FOUND by any strategy\n");
}

// With no executable, strategy 2 writes nothing at all, so the text goes from the 1b line straight
// to the 3 line.
TEST_F(InstallerTest, UnknownExecutableWritesNoStrategy2Line) {
  auto e = env();
  e.executable.reset();
  startup::install_cli_binary(e);
  EXPECT_EQ(debug_file(), "Strategy 1a: " + (resources_ / "bin/zolvar").string() +
                              "\nStrategy 1b: " + (resources_ / "zolvar").string() +
                              "\nStrategy 3: " + e.fixed_location.string() + "\nNOT FOUND by any strategy\n");
}

// The first start finds the tool via 1b and the second via 1a. The expected text holds only the
// second start's lines, so the file is replaced, not appended to.
TEST_F(InstallerTest, DebugFileIsRewrittenAtEveryStart) {
  write_file(resources_ / "zolvar", "tool");
  startup::install_cli_binary(env());
  fs::remove(resources_ / "zolvar");
  write_file(resources_ / "bin" / "zolvar", "tool");
  startup::install_cli_binary(env());
  EXPECT_EQ(debug_file(), "Strategy 1a: " + (resources_ / "bin/zolvar").string() + "\nFOUND via Strategy 1a\n");
}

TEST_F(InstallerTest, NoHomeInstallsNothing) {
  write_file(resources_ / "bin" / "zolvar", "tool");
  auto e = env();
  e.home.reset();
  std::ostringstream log;
  // A temporary sink on the default logger captures the reason. pop_back removes it before the
  // local stream goes away, which assumes the call added no sink of its own.
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  spdlog::default_logger()->sinks().push_back(sink);
  startup::install_cli_binary(e);
  spdlog::default_logger()->sinks().pop_back();
  EXPECT_TRUE(fs::is_empty(home_));
  EXPECT_TRUE(signer_.calls.empty());
  // The reason is logged, since no file can carry it.
  EXPECT_NE(log.str().find("no home directory could be determined"), std::string::npos) << log.str();
}

// Checks cli_install_env against this process: the executable is what /proc/self/exe links to, and
// the fixed location is the constant path checked below.
TEST_F(InstallerTest, EnvironmentOfThisProcess) {
  auto e = startup::cli_install_env(resources_, signer_);
  EXPECT_EQ(e.resource_dir, resources_);
  EXPECT_EQ(e.executable, fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(e.fixed_location, "/Applications/Zolvar.app/Contents/Resources/bin/zolvar");
  EXPECT_EQ(e.signer, &signer_);

  // An empty resource directory counts as unknown.
  EXPECT_EQ(startup::cli_install_env(fs::path(), signer_).resource_dir, std::nullopt);
}

// A missing or relative HOME never yields a relative or shared folder: the
// home then comes from the user account database.
TEST_F(InstallerTest, HomeIsAlwaysAbsolute) {
  // Sets HOME, or unsets it for an empty optional. The process's own value is saved first and
  // restored at the end, so later tests see it unchanged.
  auto set_home = [](const std::optional<std::string>& value) {
    if (value)
      ::setenv("HOME", value->c_str(), 1);
    else
      ::unsetenv("HOME");
  };
  const char* saved = std::getenv("HOME");
  const auto original = saved ? std::optional<std::string>(saved) : std::nullopt;
  // The cases are: unset, empty, relative and ".". Each must give an absolute home or none, and
  // never /tmp.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/home"),
        std::optional<std::string>(".")}) {
    set_home(value);
    const auto e = startup::cli_install_env(fs::path(), signer_);
    if (e.home) {
      EXPECT_TRUE(e.home->is_absolute()) << e.home->string();
    }
    EXPECT_NE(e.home, fs::path("/tmp"));
  }
  ::setenv("HOME", home_.c_str(), 1);
  EXPECT_EQ(startup::cli_install_env(fs::path(), signer_).home, home_);
  set_home(original);
}

}  // namespace
}  // namespace zolvar::testing
