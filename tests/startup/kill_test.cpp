// kill -9 of the application at random points of a model installation and
// of configuration saves: afterwards config.json reads, the store passes
// its integrity check, no row names a missing or partial file, and the next
// start succeeds.
#include <sys/prctl.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "infra/db.hpp"
#include "infra/gguf.hpp"
#include "startup/app_process.hpp"
#include "support/child_processes.hpp"
#include "support/fake_http_servers.hpp"
#include "support/fake_llama_launcher.hpp"
#include "types/config.hpp"

namespace {

using namespace zolvar::startup_test;
using zolvar::Connection;
using zolvar::Database;
using zolvar::Result;
using zolvar::testing::FakeHttpServer;
using zolvar::testing::FakeReply;

// The store's own verdict on its file: "ok" when it is sound.
std::string integrity_check(Database& db) {
  auto check = db.with_conn([](Connection& c) -> Result<std::string> {
    auto s = ZTRY(c.prepare("PRAGMA integrity_check"));
    ZTRY(s.step());
    return s.text(0).value_or("");
  });
  return check.value_or("failed");
}

TEST(KillAnywhere, EveryRunLeavesReadableFilesAndStartsAgain) {
  FakeHttpServer host;
  zolvar::testing::serve_health(host);
  zolvar::testing::serve_registry(host, FakeReply::json(500, zolvar::Json::object()));  // the built-in catalogue
  FakeReply model = FakeReply::generated_gguf(2 << 20, 32 * 1024);
  model.delay_between_pieces = std::chrono::milliseconds(2);
  host.on_get("/models/phi-3-mini.gguf", model);

  const zolvar::testing::TempDir home_dir;
  const fs::path home = home_dir.path();
  const fs::path base = home / ".zolvar";
  std::mt19937 random(12345);
  constexpr int kRuns = 50;
  int runs_with_a_model = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // An installation, then saves, one after another.
    {
      std::ofstream calls(home / "calls");
      calls << "install_model {\"modelId\": \"phi-3-mini\"}\n";
      for (int i = 0; i < 30; ++i)
        calls << "update_config {\"patch\": {\"skills\": {\"overrides\": {\"k" << i << "\": \"v\"}}}}\n";
    }
    AppProcess app = launch(home,
                            {"--headless", "--automation", "--test-origin=" + host.origin(),
                             "--test-call-file=" + (home / "calls").string()},
                            home / "output.txt");
    ASSERT_GT(app.pid, 0);
    // Every fifth run lets the installation finish first, so that the checks
    // of the rows below run however slow the machine is; the kill then falls
    // among the saves.
    if (run % 5 == 0) {
      ASSERT_TRUE(eventually([&] { return app.text().find("test call install_model answered") != std::string::npos; },
                             std::chrono::seconds(120)))
          << app.text();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)));
    ::kill(app.pid, SIGKILL);
    ::waitpid(app.pid, nullptr, 0);

    if (fs::exists(base / "config.json")) {
      auto config = zolvar::types::read_config_text(read_file(base / "config.json"));
      EXPECT_TRUE(config.has_value()) << read_file(base / "config.json");
    }
    if (fs::exists(base / "zolvar.db")) {
      auto db = Database::open(base / "zolvar.db");
      ASSERT_TRUE(db.has_value()) << db.error().message();
      EXPECT_EQ(integrity_check(**db), "ok");
      auto paths = (*db)->with_conn([](Connection& c) -> Result<std::vector<std::string>> {
        auto s = ZTRY(c.prepare("SELECT local_path FROM installed_models"));
        std::vector<std::string> out;
        while (ZTRY(s.step())) out.push_back(s.text(0).value_or(""));
        return out;
      });
      ASSERT_TRUE(paths.has_value());
      if (!paths->empty()) ++runs_with_a_model;
      for (const auto& p : *paths) {
        EXPECT_EQ(p.find(".partial"), std::string::npos) << p;
        EXPECT_TRUE(zolvar::infra::gguf::check_file(p).has_value()) << p << " is not a complete model";
      }
    }
    // The next start succeeds (the killed process's lock is gone with it).
    AppProcess next = launch(home, {"--headless", "--exit-after-start"}, home / "next.txt");
    EXPECT_EQ(wait_exit(next.pid, std::chrono::seconds(60)), std::optional<int>(0)) << read_file(home / "next.txt");
    fs::remove(home / "next.txt");
    fs::remove(home / "output.txt");
  }
  std::printf("runs after which a model was installed: %d of %d\n", runs_with_a_model, kRuns);
  // Otherwise the checks of the rows and their files above never ran.
  EXPECT_GT(runs_with_a_model, 0);
}

// What installations cut short by a kill -9 leave (a skill pack's staging
// folder, a model's partial download) is gone at the next start, the store
// still passes its check, and the auto-start brings the server up.
TEST(KillAnywhere, TheNextStartClearsLeftoversAndAutoStarts) {
  // The killed application's server comes to us, so we see it end.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const zolvar::testing::TempDir home_dir;
  const fs::path home = home_dir.path();
  const fs::path base = home / ".zolvar";
  fs::create_directories(base / "models");
  std::ofstream(base / "models" / "m.gguf") << "weights";
  const fs::path server = zolvar::testing::write_fake_llama_launcher(home / "bin" / "llama-server");
  std::ofstream(base / "config.json") << "{\"activeModelId\": \"m\", \"runtime\": {\"binaryPath\": \""
                                      << server.string() << "\", \"port\": " << free_port()
                                      << "}, \"manager\": {\"autoStartRuntime\": true}}";
  const std::string started = "llama-server started successfully on port";
  const std::vector<std::string> args = {"--headless", "--api-port=0"};

  AppProcess first = launch(home, args, home / "first.txt");
  ASSERT_GT(first.pid, 0);
  ASSERT_TRUE(eventually([&] { return first.text().find(started) != std::string::npos; }, std::chrono::seconds(120)))
      << first.text();
  const std::vector<fs::path> leftovers = {base / "skills" / ".install-Ab12Cd", base / "models" / "big.gguf.partial"};
  zolvar::testing::write_file(leftovers[0] / "pack" / "SKILL.md", "half unpacked");
  zolvar::testing::write_file(leftovers[1], "half downloaded");
  ::kill(first.pid, SIGKILL);
  ::waitpid(first.pid, nullptr, 0);
  ASSERT_TRUE(eventually([] { return zolvar::testing::running_children().empty(); }, std::chrono::seconds(60)))
      << "the killed application's server still runs";

  AppProcess next = launch(home, args, home / "next.txt");
  ASSERT_GT(next.pid, 0);
  EXPECT_TRUE(eventually([&] { return next.text().find(started) != std::string::npos; }, std::chrono::seconds(120)))
      << next.text();
  for (const auto& path : leftovers) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(base / "models" / "m.gguf"));
  {
    auto db = Database::open(base / "zolvar.db");
    ASSERT_TRUE(db.has_value()) << db.error().message();
    EXPECT_EQ(integrity_check(**db), "ok");
  }
  ::kill(next.pid, SIGTERM);
  EXPECT_EQ(wait_exit(next.pid, std::chrono::seconds(60)), std::optional<int>(0)) << next.text();
  EXPECT_TRUE(eventually([] { return zolvar::testing::running_children().empty(); }, std::chrono::seconds(60)));
}

}  // namespace
