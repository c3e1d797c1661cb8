#include "commands/extensions/skill_store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"
#include "tar_builder.hpp"

namespace zolvar::commands::extensions {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::FakeReply;

SkillPackInstall pack_named(std::string id, std::optional<std::string> url = std::nullopt) {
  return {id,
          id + " name",
          "1.0.0",
          "language",
          R"(["alpha","beta"])",
          id + " prompt",
          id + " rules",
          "about " + id,
          std::move(url)};
}

class SkillStoreTest : public ::testing::Test {
 protected:
  SkillStoreTest() : state_(testing::make_test_state(dir_.path())), skills_(state_->paths.skills_dir) {}

  std::vector<std::string> ids() { return get_installed_skill_ids(*state_).value(); }

  std::string installed_at(const std::string& id) {
    return state_->db
        ->with_conn([&](Connection& conn) -> Result<std::string> {
          auto st = conn.prepare("SELECT installed_at FROM installed_skill_packs WHERE id = ?1");
          if (!st || !st->bind(1, id) || !st->step()) return std::string();
          return st->text(0).value_or("");
        })
        .value();
  }

  // Everything in the skills directory, hidden staging folders included.
  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
    return names;
  }

  void execute(const std::string& sql) {
    ASSERT_TRUE(state_->db->with_conn([&](Connection& conn) { return conn.execute(sql); }));
  }

  testing::TempDir dir_;
  std::shared_ptr<AppState> state_;
  fs::path skills_;
  FakeHttpServer server_;
};

TEST_F(SkillStoreTest, InstallWithoutArchiveRecordsTheDirectoryOnly) {
  for (const std::optional<std::string>& url : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ASSERT_TRUE(install_skill_pack(*state_, pack_named("plain", url)));
  }
  EXPECT_FALSE(fs::exists(skills_ / "plain"));
  const auto packs = get_installed_skill_packs_data(*state_);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(
      packs[0],
      (LocalSkillPack{
          "plain", "plain name", {"alpha", "beta"}, "plain prompt", "plain rules", (skills_ / "plain").string()}));
}

TEST_F(SkillStoreTest, InstallUnpacksTheArchiveAndReinstallReplacesTheRow) {
  server_.on_get("/pack.tar.gz", FakeReply::file(testing::build_tar({
                                     testing::file_entry("SKILL.md", "# Skill"),
                                     testing::file_entry("../escape.txt", "no"),
                                 })));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("archived", server_.url("/pack.tar.gz"))));
  EXPECT_EQ(testing::read_file(skills_ / "archived" / "SKILL.md"), "# Skill");
  EXPECT_FALSE(fs::exists(skills_ / "escape.txt"));
  EXPECT_FALSE(installed_at("archived").empty());

  auto again = pack_named("archived");
  again.name = "Renamed";
  again.keywords = "not json";
  ASSERT_TRUE(install_skill_pack(*state_, again));
  const auto packs = get_installed_skill_packs_data(*state_);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].name, "Renamed");
  EXPECT_TRUE(packs[0].keywords.empty());
}

TEST_F(SkillStoreTest, FailedInstallsWriteNoRow) {
  struct Case {
    std::string name;
    FakeReply reply;
    ErrorKind kind;
    std::string message_prefix;
  };
  const std::vector<Case> cases = {
      {"not found", FakeReply::text(404, "missing"), ErrorKind::NetworkError,
       "Network error: Download returned 404 Not Found"},
      {"not gzip", FakeReply::file(testing::build_tar({testing::file_entry("a", "a")}, false)), ErrorKind::Generic,
       "Failed to extract skill pack: "},
      {"body cut", FakeReply::dropped("partial", 1000), ErrorKind::NetworkError,
       "Network error: Failed to read response: "},
  };
  for (const auto& c : cases) {
    server_.on_get("/p.tgz", c.reply);
    const Status result = install_skill_pack(*state_, pack_named(c.name, server_.url("/p.tgz")));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.message_prefix)) << c.name << ": " << result.error().message();
    // Nothing of the pack remains: no folder, no staging leftovers.
    EXPECT_EQ(names_in(skills_), std::set<std::string>{}) << c.name;
  }
  const Status refused = install_skill_pack(
      *state_, pack_named("nobody", "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Network error: Download failed: ")) << refused.error().message();
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UnsafeIdsAndAddressesAreRefusedBeforeAnythingIsWritten) {
  server_.on_get("/p.tgz", FakeReply::file(testing::build_tar({testing::file_entry("a", "a")})));
  const std::vector<std::string> bad_ids = {"", ".", "..", "a/b", "/abs", "..\\up", std::string("nul\0x", 5)};
  for (const auto& id : bad_ids) {
    const Status result = install_skill_pack(*state_, pack_named(id, server_.url("/p.tgz")));
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().kind(), ErrorKind::PathError) << id;
  }
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/p.tgz", "p.tgz"}) {
    const Status result = install_skill_pack(*state_, pack_named("good", url));
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind(), ErrorKind::NetworkError) << url;
  }
  EXPECT_EQ(server_.count("/p.tgz"), 0u);
  EXPECT_TRUE(ids().empty());
  EXPECT_TRUE(fs::is_empty(skills_));
}

TEST_F(SkillStoreTest, UninstallRemovesRowAndDirectory) {
  server_.on_get("/p.tgz", FakeReply::file(testing::build_tar({testing::file_entry("x/y.txt", "y")})));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("one", server_.url("/p.tgz"))));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("two", server_.url("/p.tgz"))));
  EXPECT_EQ(ids(), (std::vector<std::string>{"one", "two"}));

  ASSERT_TRUE(uninstall_skill_pack(*state_, "one"));
  EXPECT_FALSE(fs::exists(skills_ / "one"));
  fs::remove_all(skills_ / "two");  // removed by hand
  ASSERT_TRUE(uninstall_skill_pack(*state_, "two"));
  ASSERT_TRUE(uninstall_skill_pack(*state_, "never-installed"));
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UninstallNeverRemovesADirectoryOutsideTheSkillsDirectory) {
  ASSERT_TRUE(get_installed_skill_ids(*state_));  // creates the table
  const fs::path outside = dir_ / "precious";
  dir_.write("precious/file", "keep");
  execute("INSERT INTO installed_skill_packs (id, name, version, local_path) VALUES ('evil', 'e', '1', '" +
          outside.string() + "'), ('nested', 'n', '1', '" + (skills_ / "a" / "..").string() + "')");
  ASSERT_TRUE(uninstall_skill_pack(*state_, "evil"));
  ASSERT_TRUE(uninstall_skill_pack(*state_, "nested"));
  EXPECT_EQ(testing::read_file(outside / "file"), "keep");
  EXPECT_TRUE(fs::exists(skills_));
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UninstallBeforeTheTableExistsIsADatabaseError) {
  const Status result = uninstall_skill_pack(*state_, "any");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Database);
}

TEST_F(SkillStoreTest, ReaderSkipsUnreadableRowsAndBadKeywords) {
  ASSERT_TRUE(ids().empty());  // a fresh store gets the table
  execute(
      "INSERT INTO installed_skill_packs (id, name, version, keywords_json, system_prompt) VALUES "
      "('a', 'A', '1', '[\"x\", 1]', 'p'), ('b', 'B', '1', '{\"k\":1}', 'p'), "
      "('c', 'C', '1', '[\"ok\"]', 'p'), ('d', 'D', '1', '[]', X'07')");
  const auto packs = get_installed_skill_packs_data(*state_);
  ASSERT_EQ(packs.size(), 3u);  // the system prompt of 'd' is a blob, not text
  EXPECT_TRUE(packs[0].keywords.empty());
  EXPECT_TRUE(packs[1].keywords.empty());
  EXPECT_EQ(packs[2].keywords, std::vector<std::string>{"ok"});
}

TEST_F(SkillStoreTest, PoisonedStoreGivesErrorsButAnEmptyPackList) {
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("p")));
  state_->db->poison_for_testing();
  EXPECT_TRUE(get_installed_skill_packs_data(*state_).empty());
  EXPECT_EQ(get_installed_skill_ids(*state_).error(), Database::poisoned());
  EXPECT_EQ(uninstall_skill_pack(*state_, "p").error(), Database::poisoned());
  EXPECT_EQ(install_skill_pack(*state_, pack_named("q")).error(), Database::poisoned());
}

// Archives that unpack to far more than they weigh, and archives with too
// many entries, stop at the first entry past the limit; small limits keep
// the data to megabytes. A zero-filled entry is the classic gzip bomb: 8 MiB
// of zeros compress to a few kilobytes.
TEST_F(SkillStoreTest, ArchivesBeyondTheUnpackLimitsFailAndLeaveNothing) {
  const std::string zeros(8 << 20, '\0');
  std::vector<testing::TarEntry> many;
  for (int i = 0; i < 12; ++i) many.push_back(testing::file_entry("f" + std::to_string(i), "x"));
  SkillInstallOptions small;
  small.unpack = {/*max_entries=*/10, /*max_entry_bytes=*/4 << 20, /*max_total_bytes=*/6 << 20};
  struct Case {
    std::string name;
    std::string archive;
    std::string message;
  };
  const Case cases[] = {
      {"one entry too large", testing::build_tar({testing::file_entry("bomb.bin", zeros)}),
       "entry bomb.bin is larger than 4194304 bytes"},
      {"total too large",
       testing::build_tar({testing::file_entry("a.bin", zeros.substr(0, 3 << 20)),
                           testing::file_entry("b.bin", zeros.substr(0, 3 << 20)),
                           testing::file_entry("c.bin", zeros.substr(0, 3 << 20))}),
       "the archive unpacks to more than 6291456 bytes"},
      {"too many entries", testing::build_tar(many), "the archive has more than 10 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.archive.size(), 64u << 10);
    server_.on_get("/bomb.tgz", FakeReply::file(c.archive));
    const Status result = install_skill_pack(*state_, pack_named("bomb", server_.url("/bomb.tgz")), small);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Generic);
    EXPECT_EQ(result.error().detail(), "Failed to extract skill pack: " + c.message);
    EXPECT_EQ(names_in(skills_), std::set<std::string>{});
    EXPECT_TRUE(ids().empty());
  }
  // Within the limits the same kind of archive installs.
  server_.on_get("/ok.tgz",
                 FakeReply::file(testing::build_tar({testing::file_entry("z.bin", zeros.substr(0, 4 << 20))})));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("fits", server_.url("/ok.tgz")), small));
  EXPECT_EQ(fs::file_size(skills_ / "fits" / "z.bin"), 4u << 20);
}

// The download goes to a file under the skills directory, never whole into
// memory, and stops at the size limit whether or not the server declares
// the length.
TEST_F(SkillStoreTest, DownloadsBeyondTheSizeLimitStopAndLeaveNothing) {
  SkillInstallOptions small;
  small.max_download_bytes = 256 << 10;
  server_.on_get("/declared.tgz", FakeReply::generated(4 << 20));
  server_.on_get("/chunked.tgz", FakeReply::chunked(std::string(4 << 20, 'x'), 64 << 10));
  for (const char* path : {"/declared.tgz", "/chunked.tgz"}) {
    SCOPED_TRACE(path);
    const Status result = install_skill_pack(*state_, pack_named("big", server_.url(path)), small);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::NetworkError);
    EXPECT_EQ(result.error().detail(), "Failed to read response: the archive is larger than 262144 bytes");
    EXPECT_EQ(names_in(skills_), std::set<std::string>{});
  }
  EXPECT_TRUE(ids().empty());
}

// A stalled server fails the install once nothing has arrived for the idle
// limit, before the head ("Download failed") and after it ("Failed to read
// response"). libcurl measures over a window of a few seconds, so the stall
// is well past a 1 s limit.
TEST_F(SkillStoreTest, StalledDownloadsFailAfterTheIdleLimit) {
  using namespace std::chrono_literals;
  FakeReply late = FakeReply::file(testing::build_tar({testing::file_entry("a", "a")}));
  late.delay_before_head = 5s;
  server_.on_get("/late.tgz", late);
  server_.on_get("/stalled.tgz", FakeReply::trickle("xy", 1, 5s));
  SkillInstallOptions quick;
  quick.idle_timeout = 1s;
  const std::pair<const char*, const char*> cases[] = {
      {"/late.tgz", "Download failed: "},
      {"/stalled.tgz", "Failed to read response: "},
  };
  for (const auto& [path, prefix] : cases) {
    SCOPED_TRACE(path);
    const Status result = install_skill_pack(*state_, pack_named("slow", server_.url(path)), quick);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::NetworkError);
    EXPECT_TRUE(result.error().detail().starts_with(prefix)) << result.error().detail();
    EXPECT_EQ(names_in(skills_), std::set<std::string>{});
  }
}

// The status decides before the body is read: a refusal whose body breaks
// off is still reported as the refusal.
TEST_F(SkillStoreTest, RefusedDownloadIsReportedByItsStatusEvenWhenItsBodyBreaksOff) {
  FakeReply broken = FakeReply::dropped("Not he", 5000);
  broken.status = 404;
  server_.on_get("/gone.tgz", broken);
  const Status result = install_skill_pack(*state_, pack_named("gone", server_.url("/gone.tgz")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail(), "Download returned 404 Not Found");
}

// A reinstall replaces the pack's files (never a union of old and new), and
// a failed reinstall leaves the earlier pack as it was.
TEST_F(SkillStoreTest, ReinstallReplacesThePackWholeOnlyWhenItSucceeds) {
  server_.on_get("/a.tgz", FakeReply::file(testing::build_tar({testing::file_entry("a.txt", "a")})));
  server_.on_get("/b.tgz", FakeReply::file(testing::build_tar({testing::file_entry("b.txt", "b")})));
  server_.on_get("/bad.tgz", FakeReply::file("not an archive"));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("p", server_.url("/a.tgz"))));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("p", server_.url("/b.tgz"))));
  EXPECT_EQ(names_in(skills_ / "p"), std::set<std::string>{"b.txt"});

  auto failing = pack_named("p", server_.url("/bad.tgz"));
  failing.name = "should not be stored";
  ASSERT_FALSE(install_skill_pack(*state_, failing));
  EXPECT_EQ(names_in(skills_ / "p"), std::set<std::string>{"b.txt"});
  EXPECT_EQ(names_in(skills_), std::set<std::string>{"p"});
  EXPECT_EQ(get_installed_skill_packs_data(*state_).at(0).name, "p name");
}

// While one install of an id runs, a second one is refused at once; the
// first then completes with its own archive only.
TEST_F(SkillStoreTest, SecondInstallOfAnIdWhileOneRunsIsRefused) {
  using namespace std::chrono_literals;
  // The first download's head waits until the second install has answered.
  std::atomic<bool> release{false};
  const std::string first_archive = testing::build_tar({testing::file_entry("first.txt", "1")});
  server_.route("GET", "/slow.tgz", [&](const testing::RecordedRequest&) {
    for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(5ms);
    return FakeReply::file(first_archive);
  });
  server_.on_get("/other.tgz", FakeReply::file(testing::build_tar({testing::file_entry("second.txt", "2")})));
  std::optional<Status> first;
  std::thread runner([&] { first = install_skill_pack(*state_, pack_named("same", server_.url("/slow.tgz"))); });
  // The first install holds the id from before its request until it ends.
  while (server_.count("/slow.tgz") == 0) std::this_thread::sleep_for(10ms);
  const Status second = install_skill_pack(*state_, pack_named("same", server_.url("/other.tgz")));
  release = true;
  runner.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::Generic);
  EXPECT_EQ(second.error().detail(), "Skill pack same is already being installed; wait for that install to end");
  EXPECT_EQ(server_.count("/other.tgz"), 0u);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(names_in(skills_ / "same"), std::set<std::string>{"first.txt"});
  // Once it has ended, the id can be installed again.
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("same", server_.url("/other.tgz"))));
  EXPECT_EQ(names_in(skills_ / "same"), std::set<std::string>{"second.txt"});
}

// Runs the scope with the effective user "nobody" when the tests run as root
// (as in CI), so that a mode-000 folder is refused as it is for a user.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    if (::geteuid() != 0) return;
    dropped_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
  }
  ~AsUnprivilegedUser() {
    if (!dropped_) return;
    (void)::seteuid(0);
    (void)::setegid(0);
  }
  bool usable() const { return dropped_ || ::geteuid() != 0; }

 private:
  bool dropped_ = false;
};

TEST_F(SkillStoreTest, UninstallReportsAFolderItCouldNotRemove) {
  server_.on_get("/p.tgz", FakeReply::file(testing::build_tar({testing::file_entry("locked/f.txt", "f")})));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("stuck", server_.url("/p.tgz"))));
  const fs::path locked = skills_ / "stuck" / "locked";
  // The unprivileged user may write the store and the skills folder, but not
  // into the locked folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
    fs::permissions(entry.path(), fs::perms::all, fs::perm_options::add);
  }
  fs::permissions(dir_.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(locked, fs::perms::none);
  Status result;
  {
    AsUnprivilegedUser user;
    if (!user.usable()) GTEST_SKIP() << "cannot act as an unprivileged user";
    result = uninstall_skill_pack(*state_, "stuck");
  }
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(result.error().detail().starts_with("Failed to remove " + (skills_ / "stuck").string() + ": "))
      << result.error().detail();
  EXPECT_TRUE(fs::exists(locked / "f.txt"));
}

}  // namespace
}  // namespace zolvar::commands::extensions
