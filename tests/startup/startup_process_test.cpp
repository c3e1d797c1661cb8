// Start-up as a user meets it: the real executable, a temporary HOME, no
// display, --headless and the test flag --exit-after-start, which ends the
// event loop once start-up is complete.
#include <sys/stat.h>

#include "startup/process_fixture.hpp"

namespace {

using namespace zolvar::startup_test;
namespace fs = std::filesystem;

// Runs the real executable against a temporary home through the fixture's start() and checks each
// start's exit status and standard error. The first start creates the data tree, the database and
// a default config, which a later start leaves as it was. Configs that do not parse are also left
// as written. Fatal conditions on the config, the data tree or the database end with status 101
// and their message. Without --headless and without a display, the start fails with a clear
// message. A symbolic link at the instance lock is refused, and what it names is left alone.
TEST_F(StartupProcess, FirstStartCreatesTreeAndDefaultConfigSecondReadsIt) {
  Outcome first = start();
  ASSERT_EQ(first.status, 0) << first.err;
  for (const char* dir : {"models", "runtimes", "logs", "skills", "indexes", "adapters", "registry-cache"})
    EXPECT_TRUE(fs::is_directory(base() / dir)) << dir;
  EXPECT_TRUE(fs::exists(base() / "zolvar.db"));
  const std::string config = read_file(base() / "config.json");
  // rfind at position 0 checks that the default config begins with an opening brace and a
  // "$schema" key.
  EXPECT_EQ(config.rfind("{\n  \"$schema\"", 0), 0u) << config;

  expect_start_keeps_config(config, 0);
}

TEST_F(StartupProcess, ConfigThatDoesNotParseWarnsOnceAndStaysAsItWas) {
  fs::create_directories(base());
  // The three texts are a truncated object, a top-level array, and an object whose version is a
  // string.
  for (std::string_view text : {"{", "[1, 2]", R"({"version": "one"})"}) {
    SCOPED_TRACE(std::string(text));
    write_file(base() / "config.json", text);
    expect_start_keeps_config(text, 1);
  }
}

TEST_F(StartupProcess, EmptyObjectConfigStartsWithoutWarning) {
  fs::create_directories(base());
  write_file(base() / "config.json", "{}");
  expect_start_keeps_config("{}", 0);
}

TEST_F(StartupProcess, FatalConditionsEndWithTheirMessageAndStatus101) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& home)> arrange;
    const char* message;
  };
  const Case cases[] = {
      {"config not UTF-8",
       [](const fs::path& home) {
         fs::create_directories(home / ".zolvar");
         // The bytes 0xFF and 0xFE never occur in valid UTF-8, so the file cannot be read as UTF-8
         // text.
         write_file(home / ".zolvar" / "config.json", "{\"version\": \"\xff\xfe\"}");
       },
       "Failed to read config.json: "},
      {"config is a directory", [](const fs::path& home) { fs::create_directories(home / ".zolvar" / "config.json"); },
       "Failed to read config.json: "},
      {"plain file where the data directory goes",
       [](const fs::path& home) { write_file(home / ".zolvar", "not a directory"); },
       "Failed to create ~/.zolvar/ directory structure: "},
      {"plain file where models goes",
       [](const fs::path& home) {
         fs::create_directories(home / ".zolvar");
         write_file(home / ".zolvar" / "models", "x");
       },
       "Failed to create ~/.zolvar/ directory structure: "},
      {"config is a FIFO (start-up waited for a writer for ever)",
       [](const fs::path& home) {
         fs::create_directories(home / ".zolvar");
         // Opening a FIFO for reading would block until a writer appears; the expected message
         // shows that the start refuses non-regular files instead.
         ASSERT_EQ(::mkfifo((home / ".zolvar" / "config.json").c_str(), 0644), 0);
       },
       "Failed to read config.json: not a regular file"},
      {"config is a link to a device that never ends",
       [](const fs::path& home) {
         fs::create_directories(home / ".zolvar");
         fs::create_symlink("/dev/zero", home / ".zolvar" / "config.json");
       },
       "Failed to read config.json: not a regular file"},
      {"config larger than any configuration",
       [](const fs::path& home) {
         fs::create_directories(home / ".zolvar");
         write_file(home / ".zolvar" / "config.json", "{}");
         // 17 << 20 is 17825792 bytes, one MiB over the 16777216-byte limit named in the expected
         // message.
         fs::resize_file(home / ".zolvar" / "config.json", 17 << 20);
       },
       "Failed to read config.json: larger than 16777216 bytes"},
      {"database path is a directory",
       [](const fs::path& home) { fs::create_directories(home / ".zolvar" / "zolvar.db"); },
       "Failed to open database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an emptied home, so one case's leftovers cannot cause another's
    // failure.
    fs::remove_all(home_);
    fs::create_directories(home_);
    c.arrange(home_);
    Outcome out = start();
    EXPECT_EQ(out.status, 101) << out.err;
    // Matched as a substring, since the detail after ": " is not fixed for most cases.
    EXPECT_NE(out.err.find(c.message), std::string::npos) << out.err;
  }
}

TEST_F(StartupProcess, WithoutHeadlessAndWithoutDisplayEndsWithAClearMessage) {
  Outcome out;
  {
    // env -i clears the whole environment except HOME, so no display variable reaches the process.
    // 2>&1 sends standard error into the pipe read here.
    std::string cmd = "env -i HOME='" + home_.string() + "' '" + ZOLVAR_EXECUTABLE + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[1024];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.err.append(buf, n);
    int st = ::pclose(p);
    // A process that did not exit normally, such as one killed by a signal, is recorded as -1.
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  EXPECT_NE(out.status, 0);
  EXPECT_NE(out.err.find("no graphical display"), std::string::npos) << out.err;
}

// A link at the instance lock's place (dangling or not) is never followed:
// the file it names stays as it was, or is not created, and the start says
// which path it refused.
TEST_F(StartupProcess, ALinkAtTheInstanceLockIsRefusedAndWhatItNamesIsLeftAlone) {
  const fs::path notes = base().parent_path() / "notes.txt";
  const fs::path nowhere = base().parent_path() / "not-there";
  write_file(notes, "Notes kept outside the data folder.\n");
  // The link points once at an existing file and once at a path that does not exist. Each start
  // must still succeed and name the refused link path.
  for (const fs::path& target : {notes, nowhere}) {
    SCOPED_TRACE(target.filename().string());
    fs::create_directories(base());
    fs::remove(base() / "instance.lock");
    fs::create_symlink(target, base() / "instance.lock");
    Outcome started = start();
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.err.find((base() / "instance.lock").string() + " is a symbolic link"), std::string::npos)
        << started.err;
    EXPECT_EQ(read_file(notes), "Notes kept outside the data folder.\n");
    // symlink_status also counts a dangling link, so this checks that nothing at all was created
    // at that path.
    EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
    EXPECT_TRUE(fs::is_symlink(base() / "instance.lock"));
  }
}

}  // namespace
