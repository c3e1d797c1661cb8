// install_model against a fake account service, registry and model host.
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <tuple>

#include "commands/models/install.hpp"
#include "infra/db.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_http_servers.hpp"
#include "support/gguf_builder.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::models {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;
namespace fs = std::filesystem;

// One model-progress event as the tests compare it, after filtering by model id.
struct Progress {
  uint32_t progress;
  std::string status;
  bool operator==(const Progress&) const = default;
};

// Each test gets a fresh home directory, one fake server acting as account service, registry and
// file host, and a fake app handle that records emitted events.
class InstallModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZOLVAR_API_URL");
    testing::serve_health(server);
    state = testing::make_test_state(home.path(), types::Config::defaults(), infra::endpoints_under(server.origin()));
  }

  // A registry listing one model `id` whose file is served at /files/<id>.
  void list_in_registry(const std::string& id, uint64_t size, FakeReply file) {
    // The download URL points back at the same server, and sizeBytes is the catalogue size used
    // when the reply declares no length.
    Json entry = testing::registry_entry(id, "Model " + id, "2.0", server.url("/files/" + id));
    entry["sizeBytes"] = size;
    entry["capabilities"] = {"chat"};
    testing::serve_registry(server, Json::array({entry}));
    server.on_get("/files/" + id, std::move(file));
  }

  Status install(const std::string& id, InstallOptions options = {}) {
    // install_model gets the cloud client, endpoints, models directory and database from the state
    // and emits its events through the fake app.
    ModelsEnv env{state->cloud, state->endpoints, state->paths.models_dir, *state->db, app};
    return install_model(env, id, options);
  }

  std::vector<Progress> progress(const std::string& id) const {
    std::vector<Progress> out;
    for (const auto& e : app.events_named("model-progress")) {
      // Each payload has exactly the three members modelId, progress and status.
      EXPECT_EQ(e.payload.size(), 3u);
      if (e.payload["modelId"] == id) out.push_back({e.payload["progress"].get<uint32_t>(), e.payload["status"]});
    }
    return out;
  }

  // The finished file is <id>.gguf in the models directory; during the download the bytes go to
  // <id>.gguf.partial.
  fs::path final_file(const std::string& id) const { return state->paths.models_dir / (id + ".gguf"); }
  fs::path partial_file(const std::string& id) const { return state->paths.models_dir / (id + ".gguf.partial"); }

  // Counts rows of installed_models for one id; 0 means nothing counts as installed.
  int64_t row_count(const std::string& id) {
    return state->db
        ->with_conn([&](Connection& c) -> Result<int64_t> {
          auto s = ZTRY(c.prepare("SELECT COUNT(*) FROM installed_models WHERE id = ?1"));
          if (auto b = s.bind(1, id); !b) return fail(b.error());
          ZTRY(s.step());
          return *s.integer(0);
        })
        .value();
  }

  // Checks the event rules of a successful installation.
  void expect_success_events(const std::vector<Progress>& events) {
    // A successful run opens with 0 installing and closes with 100 installed; in between every
    // value lies in 1 to 99 and rises strictly until 99 is reached, after which repeated 99s are
    // allowed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (Progress{0, "installing"}));
    EXPECT_EQ(events.back(), (Progress{100, "installed"}));
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].status, "installing");
      EXPECT_LE(events[i].progress, 99u);
      EXPECT_GE(events[i].progress, 1u);
      if (i > 1 && events[i - 1].progress < 99) {
        EXPECT_GT(events[i].progress, events[i - 1].progress);
      }
    }
    // At most 102 events: the opening 0, one event for each value 1 to 99, one repeated 99 and the
    // closing 100.
    EXPECT_LE(events.size(), 102u);
  }

  FakeHttpServer server;
  testing::TempDir home;
  testing::FakeAppHandle app;
  std::shared_ptr<AppState> state;
};

// A complete GGUF model file of exactly `n` bytes.
std::string model_of(std::size_t n) { return testing::gguf_of_size(n); }

TEST_F(InstallModel, WithContentLengthWritesFileRowAndOrderedEvents) {
  std::string body = model_of(300000);
  FakeReply file = FakeReply::file(body);
  list_in_registry("alpha", 999, FakeReply::chunked(body, 1000));
  server.on_get("/files/alpha", FakeReply::file(body));
  // The 300000-byte body is read in 1024-byte pieces, each adding about a third of a percent, so
  // no integer value is skipped.
  ASSERT_TRUE(install("alpha", {std::nullopt, 1024}));

  EXPECT_EQ(testing::read_file(final_file("alpha")), body);
  EXPECT_FALSE(fs::exists(partial_file("alpha")));
  auto events = progress("alpha");
  expect_success_events(events);
  // 1 KiB pieces of a 300000-byte body: every integer percentage is reached.
  EXPECT_EQ(events.size(), 102u);
  // The piece that completes the body is still reported as installing with 99; only the closing
  // event reads 100.
  EXPECT_EQ(events[events.size() - 2], (Progress{99, "installing"}));

  // The row's columns.
  auto row = state->db->with_conn([&](Connection& c) -> Result<std::vector<std::optional<std::string>>> {
    auto s =
        ZTRY(c.prepare("SELECT id, name, version, filename, local_path, description, capabilities_json, "
                       "hardware_requirements_json, release_date, installed_at, sha256, last_used_at, "
                       "size_bytes FROM installed_models"));
    // An empty table becomes an error so the assertion below reports it instead of reading a
    // missing row.
    if (!ZTRY(s.step())) return fail(Database::no_rows());
    std::vector<std::optional<std::string>> cols;
    for (int i = 0; i < 12; ++i) cols.push_back(s.text(i));
    // size_bytes is the only integer column; a NULL would show as -1.
    cols.push_back(std::to_string(s.integer(12).value_or(-1)));
    return cols;
  });
  ASSERT_TRUE(row) << row.error().message();
  const auto& r = *row;
  EXPECT_EQ(r[0], "alpha");
  EXPECT_EQ(r[1], "Model alpha");
  EXPECT_EQ(r[2], "2.0");
  EXPECT_EQ(r[3], "alpha.gguf");
  EXPECT_EQ(r[4], final_file("alpha").string());
  EXPECT_EQ(r[5], "");
  EXPECT_EQ(r[6], R"(["chat"])");
  // The entry has no hardwareRequirements, so the registry fallback is stored as JSON with
  // minVramGb null.
  EXPECT_EQ(r[7], R"({"minRamGb":4,"minDiskGb":3,"minCpuCores":2,"gpuRequired":false,"minVramGb":null})");
  EXPECT_EQ(r[8], "");
  ASSERT_TRUE(r[9]);
  EXPECT_NE(r[9]->find('T'), std::string::npos);
  EXPECT_EQ(r[9]->substr(r[9]->size() - 6), "+00:00");
  // RFC 3339 in UTC with 0, 3, 6 or 9 fraction digits and the offset +00:00.
  EXPECT_TRUE(
      std::regex_match(*r[9], std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << *r[9];
  EXPECT_EQ(r[10], "");
  EXPECT_EQ(r[11], std::nullopt);
  // The bytes received, not the catalogue's 999.
  EXPECT_EQ(r[12], "300000");
}

// Chunked replies declare no length, so the percentage is taken against the catalogue's sizeBytes.
TEST_F(InstallModel, WithoutContentLengthUsesTheCatalogueSize) {
  struct Case {
    const char* what;
    std::size_t body_size;
    uint64_t catalogue_size;
    std::vector<uint32_t> expected;  // the "installing" progress values after the first 0
  } cases[] = {
      // size 0: the first piece gives an infinite ratio, shown as 99.
      {"catalogue size 0", 5000, 0, {99}},
      // Body twice the catalogue size: past 100 every rise is shown as 99.
      {"body longer than catalogue", 4000, 2000, {50, 99, 99, 99}},
  };
  for (const auto& c : cases) {
    // A distinct id per case keeps the events and files of the cases apart.
    std::string id = std::string("m") + std::to_string(c.body_size) + "-" + std::to_string(c.catalogue_size);
    list_in_registry(id, c.catalogue_size, FakeReply::chunked(model_of(c.body_size), 1000));
    ASSERT_TRUE(install(id)) << c.what;
    std::vector<uint32_t> seen;
    auto events = progress(id);
    ASSERT_GE(events.size(), 2u) << c.what;
    EXPECT_EQ(events.front(), (Progress{0, "installing"})) << c.what;
    EXPECT_EQ(events.back(), (Progress{100, "installed"})) << c.what;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) seen.push_back(events[i].progress);
    EXPECT_EQ(seen, c.expected) << c.what;
    EXPECT_EQ(fs::file_size(final_file(id)), c.body_size) << c.what;
  }
}

TEST_F(InstallModel, ABrokenBodyLeavesOnlyThePartialFileWithTheBytesReceived) {
  std::string sent = model_of(70000);
  list_in_registry("beta", 0, FakeReply::dropped(sent, 200000));
  auto r = install("beta");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NetworkError);
  EXPECT_EQ(r.error().message().rfind("Network error: Download stream error: ", 0), 0u) << r.error().message();
  EXPECT_EQ(testing::read_file(partial_file("beta")), sent);
  EXPECT_FALSE(fs::exists(final_file("beta")));
  EXPECT_EQ(row_count("beta"), 0);
  auto events = progress("beta");
  ASSERT_FALSE(events.empty());
  // No installed event is sent: every event keeps the status installing.
  for (const auto& e : events) EXPECT_EQ(e.status, "installing");

  // The next attempt truncates the partial file and starts from the beginning.
  std::string full = model_of(1000);
  // Registering the path again changes the reply for the retry, which rewrites the partial file
  // from the start and renames it.
  server.on_get("/files/beta", FakeReply::file(full));
  ASSERT_TRUE(install("beta"));
  EXPECT_EQ(testing::read_file(final_file("beta")), full);
  EXPECT_FALSE(fs::exists(partial_file("beta")));
}

// Each failure comes before any body byte, so no partial file exists; still, each attempt has
// already sent its opening 0 event, which the last check counts.
TEST_F(InstallModel, FailuresBeforeTheBodyWriteNothing) {
  server.on_get("/gone", FakeReply::json(404, Json::object()));
  server.on_get("/moved-nowhere", FakeReply::redirect("/gone", 301));
  FakeReply late = FakeReply::file("late");
  // The head arrives after 2.5 s, past the 1 s idle time-out given in quick.
  late.delay_before_head = 2500ms;
  server.on_get("/late", late);
  InstallOptions quick;
  quick.idle_timeout = 1s;
  struct Case {
    const char* what;
    std::string url;
    std::string message_prefix;
    InstallOptions options;
  } cases[] = {
      {"404", server.url("/gone"), "Network error: Download returned status 404 Not Found", {}},
      {"redirect to a 404", server.url("/moved-nowhere"), "Network error: Download returned status 404 Not Found", {}},
      {"refused",
       "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/f",
       "Network error: Download failed: ",
       {}},
      {"time-out before the head", server.url("/late"), "Network error: Download failed: ", quick},
  };
  for (const auto& c : cases) {
    Json entry = testing::registry_entry("gamma", "G", "1", c.url);
    testing::serve_registry(server, Json::array({entry}));
    auto r = install("gamma", c.options);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), ErrorKind::NetworkError) << c.what;
    EXPECT_EQ(r.error().message().rfind(c.message_prefix, 0), 0u) << r.error().message();
    EXPECT_FALSE(fs::exists(partial_file("gamma"))) << c.what;
    EXPECT_FALSE(fs::exists(final_file("gamma"))) << c.what;
    EXPECT_EQ(row_count("gamma"), 0);
  }
  // One opening event per case, all for the same id.
  EXPECT_EQ(progress("gamma"), std::vector<Progress>(std::size(cases), {0, "installing"}));
}

TEST_F(InstallModel, BuiltInModelFallsBackToItsFixedUrlAndFollowsRedirects) {
  // The registry is down: the built-in catalogue and the fixed URL are used.
  testing::serve_registry(server, FakeReply::json(500, Json::object()));
  // With the registry failing, the download uses the built-in fixed URL under the endpoints'
  // origin, and the redirect to /cdn/phi is followed.
  server.on_get("/models/phi-3-mini.gguf", FakeReply::redirect("/cdn/phi"));
  server.on_get("/cdn/phi", FakeReply::file(model_of(500)));
  ASSERT_TRUE(install("phi-3-mini"));
  EXPECT_EQ(testing::read_file(final_file("phi-3-mini")), model_of(500));
}

TEST_F(InstallModel, UnknownIdsAndUnusableIdsAreRefusedBeforeAnyEvent) {
  // Ids that are not one plain file name: parent and current directory, either path separator, an
  // embedded NUL and the empty string.
  Json registry = Json::array({testing::registry_entry("no-url", "N", "1"),
                               testing::registry_entry("../escape", "E", "1", server.url("/f")),
                               testing::registry_entry("a/b", "E", "1", server.url("/f")),
                               testing::registry_entry("a\\b", "E", "1", server.url("/f")),
                               testing::registry_entry("..", "E", "1", server.url("/f")),
                               testing::registry_entry(".", "E", "1", server.url("/f")),
                               testing::registry_entry(std::string("a\0b", 3), "E", "1", server.url("/f")),
                               testing::registry_entry("", "E", "1", server.url("/f"))});
  testing::serve_registry(server, registry);
  server.on_get("/f", FakeReply::file("x"));
  struct Case {
    std::string id;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"missing", ErrorKind::ModelNotFound, "Model not found: missing"},
      {"no-url", ErrorKind::ModelNotFound, "Model not found: No download URL for no-url"},
      {"../escape", ErrorKind::PathError, ""},
      {"a/b", ErrorKind::PathError, ""},
      {"a\\b", ErrorKind::PathError, ""},
      {"..", ErrorKind::PathError, ""},
      {".", ErrorKind::PathError, ""},
      {std::string("a\0b", 3), ErrorKind::PathError, ""},
      {"", ErrorKind::PathError, ""},
  };
  // An empty expected message means only the kind is checked, as for the path cases.
  for (const auto& c : cases) {
    auto r = install(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().kind(), c.kind) << c.id;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
  }
  // Every refusal comes before the opening event and before any request to /f, and nothing is
  // written in the models directory.
  EXPECT_TRUE(app.events_named("model-progress").empty());
  EXPECT_EQ(server.count("/f"), 0u);
  EXPECT_TRUE(fs::is_empty(state->paths.models_dir));
  EXPECT_TRUE(fs::is_empty(home.path() / ".zolvar" / "models"));
}

TEST_F(InstallModel, ASecondInstallOfTheSameModelIsRefusedWhileTheFirstRuns) {
  // 1000 bytes in pieces of 100, 30 ms apart, keep the first install running while the second
  // attempt is made.
  list_in_registry("slow", 0, FakeReply::trickle(model_of(1000), 100, 30ms));
  Status first;
  std::thread runner([&] { first = install("slow"); });
  // Two events mean the first install has passed its opening 0 and is receiving the body.
  ASSERT_TRUE(app.wait_for_events("model-progress", 2));  // the download is under way
  auto second = install("slow");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind(), ErrorKind::Generic);
  EXPECT_NE(second.error().message().find("already being installed"), std::string::npos);
  // Another model installs meanwhile: only the same partial file is guarded.
  Json both = Json::array({testing::registry_entry("slow", "S", "1", server.url("/files/slow")),
                           testing::registry_entry("other", "O", "1", server.url("/files/other"))});
  // Listing both models replaces the registry reply while slow still downloads its file.
  testing::serve_registry(server, both);
  server.on_get("/files/other", FakeReply::file(model_of(400)));
  EXPECT_TRUE(install("other"));
  EXPECT_EQ(testing::read_file(final_file("other")), model_of(400));
  // Joining before reading first makes the worker's result visible to this thread.
  runner.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(fs::file_size(final_file("slow")), 1000u);
  // Once the first has ended, installing again works.
  EXPECT_TRUE(install("slow"));
}

TEST_F(InstallModel, ReinstallReplacesFileAndRowWithColumnDefaults) {
  list_in_registry("delta", 0, FakeReply::file(model_of(300)));
  ASSERT_TRUE(install("delta"));
  // Sets columns install_model does not write, to see whether a reinstall keeps them.
  ASSERT_TRUE(state->db->with_conn(
      [](Connection& c) { return c.execute("UPDATE installed_models SET last_used_at = 'x', total_sessions = 5"); }));
  server.on_get("/files/delta", FakeReply::file(model_of(333)));
  ASSERT_TRUE(install("delta"));
  EXPECT_EQ(testing::read_file(final_file("delta")), model_of(333));
  auto cols = state->db->with_conn([](Connection& c) -> Result<std::tuple<bool, std::optional<int64_t>, int64_t>> {
    auto s = ZTRY(c.prepare("SELECT last_used_at, total_sessions, size_bytes FROM installed_models"));
    ZTRY(s.step());
    return std::tuple{s.is_null(0), s.integer(1), *s.integer(2)};
  });
  ASSERT_TRUE(cols);
  auto [last_used_is_null, total_sessions, size_bytes] = *cols;
  EXPECT_TRUE(last_used_is_null);
  EXPECT_EQ(total_sessions, 0);  // the column default again
  EXPECT_EQ(size_bytes, 333);
  // The reinstall replaced the row rather than adding a second one.
  EXPECT_EQ(row_count("delta"), 1);
}

TEST_F(InstallModel, TheDeclaredLengthIsTheTotalWhenThereIsOne) {
  // Pieces 30 ms apart so each arrives on its own.
  FakeReply halves = FakeReply::generated_gguf(2000, 1000);
  halves.delay_between_pieces = 30ms;
  struct Case {
    const char* id;
    uint64_t catalogue_size;
    FakeReply reply;
    std::size_t body_size;
    std::vector<uint32_t> expected;  // the "installing" values after the first 0
  } cases[] = {
      // Half of the declared 2000 bytes is 50 %, not the catalogue's 25 %.
      {"declared", 4000, halves, 2000, {50, 99}},
  };
  for (auto& c : cases) {
    list_in_registry(c.id, c.catalogue_size, c.reply);
    ASSERT_TRUE(install(c.id)) << c.id;
    auto events = progress(c.id);
    expect_success_events(events);
    std::vector<uint32_t> seen;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) seen.push_back(events[i].progress);
    EXPECT_EQ(seen, c.expected) << c.id;
    EXPECT_EQ(fs::file_size(final_file(c.id)), c.body_size) << c.id;
    EXPECT_EQ(row_count(c.id), 1) << c.id;
  }
}

// The body ends without a declared length before the file is whole (the
// connection closed early), or is no model file at all: the installation
// fails, the bytes stay as the partial file, and nothing counts as installed.
TEST_F(InstallModel, AFileThatIsNoCompleteModelStaysPartial) {
  // A complete model needs 1000000 bytes by its own tensor sizes, so the first 300000 are
  // recognisably cut.
  const std::string model = model_of(1000000);
  struct Case {
    const char* id;
    FakeReply reply;
    std::string received;
    std::string reason;
  } cases[] = {
      {"cut", FakeReply::chunked(model.substr(0, 300000), 64 * 1024), model.substr(0, 300000),
       "holds 300000 bytes of the 1000000 its tensors need"},
      {"html", FakeReply::file("<html>Service unavailable</html>"), "<html>Service unavailable</html>",
       "not a GGUF file"},
      {"empty", FakeReply::file(""), "", "not a GGUF file"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    list_in_registry(c.id, 1000000, c.reply);
    auto r = install(c.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::NetworkError);
    EXPECT_EQ(r.error().message(), std::string("Network error: Download incomplete: ") + c.reason);
    EXPECT_EQ(testing::read_file(partial_file(c.id)), c.received);
    EXPECT_FALSE(fs::exists(final_file(c.id)));
    EXPECT_EQ(row_count(c.id), 0);
    for (const auto& e : progress(c.id)) EXPECT_EQ(e.status, "installing");
  }
}

// Each blocker is a directory with a child, so it cannot be replaced by a file.
TEST_F(InstallModel, FileSystemFailuresAreIoAndKeepWhatWasThere) {
  const std::string body = model_of(3000);
  struct Case {
    const char* id;
    // What stands in the way, under the models directory.
    std::string blocker;
    bool partial_left;  // the partial file holds the whole body afterwards
  } cases[] = {
      // The partial file cannot be created: nothing new on disk.
      {"eps", "eps.gguf.partial/x", false},
      // The rename onto a non-empty directory fails: the partial file stays.
      {"zeta", "zeta.gguf/x", true},
  };
  for (const auto& c : cases) {
    // The blocker sits at the partial path or the final path, making either the create or the
    // rename fail.
    fs::create_directories(state->paths.models_dir / c.blocker);
    list_in_registry(c.id, 0, FakeReply::file(body));
    auto r = install(c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io) << c.id << ": " << r.error().message();
    EXPECT_EQ(row_count(c.id), 0) << c.id;
    if (c.partial_left) {
      EXPECT_EQ(testing::read_file(partial_file(c.id)), body) << c.id;
    }
    // The opening event is sent before the file work fails, and no installed event follows.
    auto events = progress(c.id);
    ASSERT_FALSE(events.empty()) << c.id;
    EXPECT_EQ(events.front(), (Progress{0, "installing"})) << c.id;
    for (const auto& e : events) EXPECT_EQ(e.status, "installing") << c.id;
  }
}

TEST_F(InstallModel, WhereTheDownloadUrlComesFrom) {
  // Different sizes make the two bodies distinct, so the file shows which URL was used.
  const std::string fixed = model_of(600), cloud = model_of(700);
  server.on_get("/models/phi-3-mini.gguf", FakeReply::file(fixed));
  server.on_get("/cloud/phi", FakeReply::file(cloud));
  Json with_url = testing::registry_entry("phi-3-mini", "Phi", "9", server.url("/cloud/phi"));
  struct Case {
    const char* what;
    FakeReply registry;
    std::string expected_body;
    std::string expected_version;  // which catalogue the row came from
  } cases[] = {
      {"the cloud's downloadUrl wins", FakeReply::json(200, Json::array({with_url})), cloud, "9"},
      {"no downloadUrl in the cloud: the fixed URL",
       FakeReply::json(200, Json::array({testing::registry_entry("phi-3-mini", "Phi", "9")})), fixed, "9"},
      // The catalogue falls back to the built-in list on a 500, but the URL
      // lookup does not test the status: any JSON array is used.
      {"a 500 with an array still gives its URL", FakeReply::json(500, Json::array({with_url})), cloud, "1.0.0"},
  };
  // Each case reinstalls the same id, so the file and row come from the latest run.
  for (auto& c : cases) {
    testing::serve_registry(server, c.registry);
    ASSERT_TRUE(install("phi-3-mini")) << c.what;
    EXPECT_EQ(testing::read_file(final_file("phi-3-mini")), c.expected_body) << c.what;
    auto version = state->db->with_conn([](Connection& conn) -> Result<std::optional<std::string>> {
      auto s = ZTRY(conn.prepare("SELECT version FROM installed_models WHERE id = 'phi-3-mini'"));
      ZTRY(s.step());
      return s.text(0);
    });
    ASSERT_TRUE(version) << c.what;
    EXPECT_EQ(*version, c.expected_version) << c.what;
  }
}

// The built-in catalogue is used once the registry is unreachable, and its fixed URL is refused
// too, so the failure comes from the download.
TEST(InstallModelOffline, NoNetworkAtAllFailsAfterTheFirstEventAndWritesNothing) {
  ::unsetenv("ZOLVAR_API_URL");
  testing::TempDir home;
  testing::FakeAppHandle app;
  // Account service, registry and fixed URLs all on a port that refuses.
  auto state =
      testing::make_test_state(home.path(), types::Config::defaults(),
                               infra::endpoints_under("http://127.0.0.1:" + std::to_string(testing::refused_port())));
  ModelsEnv env{state->cloud, state->endpoints, state->paths.models_dir, *state->db, app};
  auto r = install_model(env, "phi-3-mini");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NetworkError);
  EXPECT_EQ(r.error().message().rfind("Network error: Download failed: ", 0), 0u) << r.error().message();
  auto events = app.events_named("model-progress");
  // Exactly one event: the opening 0, sent before the download fails.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, (Json{{"modelId", "phi-3-mini"}, {"progress", 0}, {"status", "installing"}}));
  EXPECT_TRUE(fs::is_empty(state->paths.models_dir));
}

// The result is downloaded * 100 / total, truncated, so 1 of 200 is 0 and 199 of 200 is 99; it
// passes 100 when downloaded exceeds total, 0 of 0 is 0, and any other zero total or a result
// beyond the uint32 range, as with UINT64_MAX of 1, gives the uint32 maximum.
TEST(DownloadPercentage, TruncatesAndSaturates) {
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  struct Case {
    uint64_t downloaded, total;
    uint32_t percent;
  } cases[] = {{0, 100, 0},     {1, 200, 0}, {2, 200, 1}, {199, 200, 99},      {200, 200, 100},
               {400, 200, 200}, {0, 0, 0},   {1, 0, max}, {UINT64_MAX, 1, max}};
  for (const auto& c : cases)
    EXPECT_EQ(download_percentage(c.downloaded, c.total), c.percent) << c.downloaded << "/" << c.total;
}

}  // namespace
}  // namespace zolvar::commands::models
