/*
 * Tests for installing, listing and uninstalling skill packs against a test application state in a
 * temporary directory. A fake HTTP server serves the tar archives. Install downloads and unpacks a
 * pack's archive into its own folder under the skills directory and writes one table row. The
 * readers and uninstall then work from those rows. The fixture goes straight to the database to
 * read a column and to plant rows the public calls would never write. The first store call creates
 * the table, so planting rows needs a store call before it.
 */
#include "commands/extensions/skill_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"
#include "tar_builder.hpp"

namespace zolvar::commands::extensions {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::FakeReply;

// Every field is derived from `id`, so two packs never share text. Keywords are passed as JSON
// text, which the reader turns into {"alpha","beta"}. With no url, nothing is downloaded.
SkillPackInstall pack_named(std::string id, std::optional<std::string> url = std::nullopt) {
  return {id, id + " name", "1.0.0", "language", R"(["alpha","beta"])", id + " prompt", id + " rules",
          "about " + id, std::move(url)};
}

class SkillStoreTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so `dir_` exists before its path is used to
  // build `state_`, and `state_` exists before `skills_` is read from it.
  SkillStoreTest() : state_(testing::make_test_state(dir_.path())), skills_(state_->paths.skills_dir) {}

  std::vector<std::string> ids() { return get_installed_skill_ids(*state_).value(); }

  std::string installed_at(const std::string& id) {
    // Returns an empty string when prepare, bind or step fails, so an empty result means either no
    // row or no value.
    return state_->db
        ->with_conn([&](Connection& conn) -> Result<std::string> {
          auto st = conn.prepare("SELECT installed_at FROM installed_skill_packs WHERE id = ?1");
          if (!st || !st->bind(1, id) || !st->step()) return std::string();
          return st->text(0).value_or("");
        })
        .value();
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
  // Both a missing url and an empty one mean no archive. Installing twice also shows that a repeat
  // install leaves a single row.
  for (const std::optional<std::string>& url : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    ASSERT_TRUE(install_skill_pack(*state_, pack_named("plain", url)));
  }
  // No directory is created, yet the listed pack still reports skills_/plain as its path.
  EXPECT_FALSE(fs::exists(skills_ / "plain"));
  const auto packs = get_installed_skill_packs_data(*state_);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0], (LocalSkillPack{"plain", "plain name", {"alpha", "beta"}, "plain prompt", "plain rules",
                                      (skills_ / "plain").string()}));
}

TEST_F(SkillStoreTest, InstallUnpacksTheArchiveAndReinstallReplacesTheRow) {
  // The second archive entry names a path above the pack folder. The test checks it is not written
  // beside the pack directory.
  server_.on_get("/pack.tar.gz", FakeReply::file(testing::build_tar({
                                     testing::file_entry("SKILL.md", "# Skill"),
                                     testing::file_entry("../escape.txt", "no"),
                                 })));
  ASSERT_TRUE(install_skill_pack(*state_, pack_named("archived", server_.url("/pack.tar.gz"))));
  EXPECT_EQ(testing::read_file(skills_ / "archived" / "SKILL.md"), "# Skill");
  EXPECT_FALSE(fs::exists(skills_ / "escape.txt"));
  EXPECT_FALSE(installed_at("archived").empty());

  // This reinstall has no url. Keywords that are not JSON are read as an empty list rather than as
  // an error.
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
    bool directory_created;
  };
  // Only the download that arrives whole but fails to unpack leaves the pack directory behind. A
  // 404 and a truncated body fail before any directory is made.
  const std::vector<Case> cases = {
      {"not found", FakeReply::text(404, "missing"), ErrorKind::NetworkError,
       "Network error: Download returned 404 Not Found", false},
      {"not gzip", FakeReply::file(testing::build_tar({testing::file_entry("a", "a")}, false)),
       ErrorKind::Generic, "Failed to extract skill pack: ", true},
      {"body cut", FakeReply::dropped("partial", 1000), ErrorKind::NetworkError,
       "Network error: Failed to read response: ", false},
  };
  for (const auto& c : cases) {
    server_.on_get("/p.tgz", c.reply);
    const Status result = install_skill_pack(*state_, pack_named(c.name, server_.url("/p.tgz")));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_TRUE(result.error().message().starts_with(c.message_prefix)) << c.name << ": " << result.error().message();
    EXPECT_EQ(fs::exists(skills_ / c.name), c.directory_created) << c.name;
  }
  // A port that refuses connections fails at the connection itself, which gives the "Download
  // failed" prefix.
  const Status refused = install_skill_pack(*state_, pack_named("nobody", "http://127.0.0.1:" +
                                                                        std::to_string(testing::refused_port()) + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Network error: Download failed: ")) << refused.error().message();
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UnsafeIdsAndAddressesAreRefusedBeforeAnythingIsWritten) {
  server_.on_get("/p.tgz", FakeReply::file(testing::build_tar({testing::file_entry("a", "a")})));
  // The last id is built with an explicit length of 5, so its embedded NUL is kept instead of
  // ending the string there.
  const std::vector<std::string> bad_ids = {"", ".", "..", "a/b", "/abs", "..\\up", std::string("nul\0x", 5)};
  for (const auto& id : bad_ids) {
    const Status result = install_skill_pack(*state_, pack_named(id, server_.url("/p.tgz")));
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().kind(), ErrorKind::PathError) << id;
  }
  // Non-http addresses and a bare relative name are refused with NetworkError. The zero request
  // count shows no download was even tried.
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
  // Uninstall succeeds when the directory is already gone, and also when the id was never
  // installed.
  fs::remove_all(skills_ / "two");  // removed by hand
  ASSERT_TRUE(uninstall_skill_pack(*state_, "two"));
  ASSERT_TRUE(uninstall_skill_pack(*state_, "never-installed"));
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UninstallNeverRemovesADirectoryOutsideTheSkillsDirectory) {
  ASSERT_TRUE(get_installed_skill_ids(*state_));  // creates the table
  const fs::path outside = dir_ / "precious";
  dir_.write("precious/file", "keep");
  // One row points outside the skills directory. The other points at skills/a/.., which resolves
  // to the skills directory itself. Both rows are removed, and both directories survive.
  execute("INSERT INTO installed_skill_packs (id, name, version, local_path) VALUES ('evil', 'e', '1', '" +
          outside.string() + "'), ('nested', 'n', '1', '" + (skills_ / "a" / "..").string() + "')");
  ASSERT_TRUE(uninstall_skill_pack(*state_, "evil"));
  ASSERT_TRUE(uninstall_skill_pack(*state_, "nested"));
  EXPECT_EQ(testing::read_file(outside / "file"), "keep");
  EXPECT_TRUE(fs::exists(skills_));
  EXPECT_TRUE(ids().empty());
}

TEST_F(SkillStoreTest, UninstallBeforeTheTableExistsIsADatabaseError) {
  // No store call has run yet, so the table is missing. Unlike an unknown id, this is an error.
  const Status result = uninstall_skill_pack(*state_, "any");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Database);
}

TEST_F(SkillStoreTest, ReaderSkipsUnreadableRowsAndBadKeywords) {
  ASSERT_TRUE(ids().empty());  // a fresh store gets the table
  // Row a's array has a non-string element and row b's keywords are an object, so both read as
  // empty keywords. Row d's system prompt is a blob, so the whole row is dropped.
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
  // After poisoning, the pack-list reader returns an empty list, while the other three calls
  // return the poisoned error.
  state_->db->poison_for_testing();
  EXPECT_TRUE(get_installed_skill_packs_data(*state_).empty());
  EXPECT_EQ(get_installed_skill_ids(*state_).error(), Database::poisoned());
  EXPECT_EQ(uninstall_skill_pack(*state_, "p").error(), Database::poisoned());
  EXPECT_EQ(install_skill_pack(*state_, pack_named("q")).error(), Database::poisoned());
}

}  // namespace
}  // namespace zolvar::commands::extensions
