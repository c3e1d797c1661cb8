// GET /v1/models, POST /v1/models/switch, GET /v1/status and GET /v1/skills
// against the real store.
#include <gtest/gtest.h>

#include "api/router.hpp"
#include "api_harness.hpp"
#include "commands/extensions/skill_store.hpp"
#include "infra/db.hpp"
#include "infra/event_relay.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::testing {
namespace {

// Inserts a row as SQL sees it; `size` and `quantization` are SQL literals
// so that wrong column types can be stored.
void insert_model(AppState& state, const std::string& id, const std::string& name, const std::string& size,
                  const std::string& quantization) {
  // with_conn runs the closure on the store's connection and hands back its result. Only id and
  // name are quoted here, version, filename and installed_at are fixed, and local_path comes from
  // id, so id "a" is stored at '/m/a.gguf'.
  auto done = state.db->with_conn([&](Connection& conn) {
    return conn.execute(
        "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, installed_at, "
        "quantization) VALUES ('" +
        id + "', '" + name + "', '1', 'f.gguf', '/m/" + id + ".gguf', " + size + ", '2026-01-01', " + quantization +
        ")");
  });
  // An ASSERT in a void helper returns only from this helper, so the calling test goes on after a
  // failed insert; the store's message says why it failed.
  ASSERT_TRUE(done) << done.error().message();
}

// Each test gets its own ApiHarness, and every request is served through api::serve with the
// harness context.
class StateRoutes : public ::testing::Test {
 protected:
  // POST with a non-empty body goes through post_json, and anything else goes through a plain
  // request. Every reply here, errors included, must be 200 with a JSON content type. When serve
  // fails, a placeholder from ApiReply::empty(0) comes back, so the caller's body comparisons fail
  // instead of dereferencing nothing.
  api::ApiReply call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = method == "POST" && !body.empty() ? h.post_json(path, body) : h.request(method, path);
    auto reply = api::serve(h.context(), r);
    EXPECT_TRUE(reply);
    if (!reply) return api::ApiReply::empty(0);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type").value_or(""), "application/json");
    return *reply;
  }
  // Changes only the in-memory configuration, under its write guard, which is held until the
  // function returns; std::nullopt clears the active id.
  void set_active(std::optional<std::string> id) {
    auto config = h.state->config.write();
    (*config)->active_model_id = std::move(id);
  }
  ApiHarness h;
};

// Of six rows, three carry values of the wrong kind: text size '12x', a blob quantization and size
// -1. Only those three are dropped. The rest are ordered by comparing name bytes, so "Alpha" and
// "Zeta" come before "beta" because capitals sort first.
TEST_F(StateRoutes, ModelsInByteOrderWithBadRowsLeftOut) {
  EXPECT_EQ(call("GET", "/v1/models").body, "[]");
  insert_model(*h.state, "b", "beta", "20", "'Q4_K_M'");
  insert_model(*h.state, "z", "Zeta", "30", "NULL");
  insert_model(*h.state, "t", "text size", "'12x'", "NULL");
  insert_model(*h.state, "q", "blob quant", "5", "X'34'");
  insert_model(*h.state, "n", "negative", "-1", "NULL");
  insert_model(*h.state, "a", "Alpha", "10", "'Q8_0'");
  EXPECT_EQ(call("GET", "/v1/models").body,
            R"([{"id":"a","name":"Alpha","active":false,"sizeBytes":10,"quantization":"Q8_0"},)"
            R"({"id":"z","name":"Zeta","active":false,"sizeBytes":30,"quantization":null},)"
            R"({"id":"b","name":"beta","active":false,"sizeBytes":20,"quantization":"Q4_K_M"}])");
  // An active id that matches no installed row marks no entry active.
  set_active("not-installed");
  EXPECT_EQ(call("GET", "/v1/models").body.find("\"active\":true"), std::string::npos);
  set_active("z");
  EXPECT_NE(call("GET", "/v1/models").body.find(R"({"id":"z","name":"Zeta","active":true)"), std::string::npos);
}

// Once the store is poisoned, listing becomes an empty array and switch answers "Model not found".
// Both are ordinary 200 replies rather than a failed serve.
TEST_F(StateRoutes, ModelsFromAPoisonedStoreAreAnEmptyList) {
  insert_model(*h.state, "a", "Alpha", "10", "NULL");
  h.state->db->poison_for_testing();
  EXPECT_EQ(call("GET", "/v1/models").body, "[]");
  EXPECT_EQ(call("POST", "/v1/models/switch", R"({"modelId":"a"})").body,
            R"({"error":"Model not found","success":false})");
}

TEST_F(StateRoutes, SwitchRewritesTheConfigurationOnlyForAnInstalledModel) {
  const auto file = h.state->paths.config_file;
  // A known text is seeded so a refused switch can be shown to leave the file byte for byte
  // unchanged.
  const std::string before = "{\n  \"activeModelId\": \"old\"\n}";
  // h.dir.write takes a path relative to the harness directory, so the absolute config path is
  // made relative first.
  h.dir.write(std::filesystem::relative(file, h.dir.path()).string(), before);
  insert_model(*h.state, "m1", "One", "1", "NULL");
  insert_model(*h.state, "m2", "Two", "2", "NULL");
  {
    // The runtime is marked running with m1 so the status reply can show the launched model and
    // the configured one diverging after the switch.
    auto r = h.state->runtime_status.lock();
    (*r)->status = types::RuntimeState::Running;
    (*r)->active_model_id = "m1";
    (*r)->port = 11435;
    (*r)->pid = 77;
  }

  // An unknown id gets an error body with success false, still at status 200.
  EXPECT_EQ(call("POST", "/v1/models/switch", R"({"modelId":"nope"})").body,
            R"({"error":"Model not found","success":false})");
  EXPECT_EQ(read_file(file), before);

  EXPECT_EQ(call("POST", "/v1/models/switch", R"({"modelId":"m2"})").body, R"({"activeModelId":"m2","success":true})");
  // The new id is written in pretty-printed form with a space after the colon.
  EXPECT_NE(read_file(file).find("\"activeModelId\": \"m2\""), std::string::npos);
  EXPECT_NE(call("GET", "/v1/models").body.find(R"({"id":"m2","name":"Two","active":true)"), std::string::npos);
  // The running server keeps the model it was launched with.
  EXPECT_EQ(call("GET", "/v1/status").body,
            R"({"runtime":{"status":"running","port":11435,"activeModelId":"m1","pid":77},)"
            R"("activeModel":"m2","version":"0.1.0"})");

  // The same id again still rewrites the file.
  std::filesystem::remove(file);
  EXPECT_EQ(call("POST", "/v1/models/switch", R"({"modelId":"m2"})").body, R"({"activeModelId":"m2","success":true})");
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The window learns of a switch made here only through this event; it goes
// through the relay that start-up hands the API, which drops what is sent
// before the shell attaches.
TEST_F(StateRoutes, SwitchTellsTheWindowOfTheNewActiveModel) {
  insert_model(*h.state, "m1", "One", "1", "NULL");
  insert_model(*h.state, "m2", "Two", "2", "NULL");
  // The relay starts unattached, so the switch to m1 is sent before any window is listening and
  // must not be seen later.
  auto relay = std::make_shared<infra::EventRelay>();
  FakeAppHandle window;
  auto ctx = h.context();
  ctx.events = relay;
  const auto post = [&](const std::string& body) { return api::serve(ctx, h.post_json("/v1/models/switch", body)); };

  ASSERT_TRUE(post(R"({"modelId":"m1"})"));
  relay->attach(window);
  // A refused switch emits nothing, so only the m2 switch should reach the window.
  ASSERT_TRUE(post(R"({"modelId":"nope"})"));
  ASSERT_TRUE(post(R"({"modelId":"m2"})"));
  const auto told = window.events_named("active-model-changed");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, R"({"modelId":"m2"})");
  // The window received exactly one event of any name, not just one of this name.
  EXPECT_EQ(window.events().size(), 1u);

  // After detach, a further successful switch reaches the window no more.
  relay->detach();
  ASSERT_TRUE(post(R"({"modelId":"m1"})"));
  EXPECT_EQ(window.events().size(), 1u);
}

TEST_F(StateRoutes, SwitchWhoseFileCannotBeWrittenStillSucceedsInMemory) {
  insert_model(*h.state, "m1", "One", "1", "NULL");
  std::filesystem::remove(h.state->paths.config_file);
  // The config path becomes a non-empty directory, so writing the file fails while the in-memory
  // switch still goes through.
  std::filesystem::create_directories(h.state->paths.config_file / "in-the-way");
  EXPECT_EQ(call("POST", "/v1/models/switch", R"({"modelId":"m1"})").body, R"({"activeModelId":"m1","success":true})");
  auto config = h.state->config.read();
  EXPECT_EQ((*config)->active_model_id, std::optional<std::string>("m1"));
}

TEST_F(StateRoutes, StatusWhenStoppedAndPoisonedLocks) {
  // A stopped runtime with no configured model reports null for port, pid and both model ids.
  EXPECT_EQ(call("GET", "/v1/status").body,
            R"({"runtime":{"status":"stopped","port":null,"activeModelId":null,"pid":null},)"
            R"("activeModel":null,"version":"0.1.0"})");
  insert_model(*h.state, "x", "X", "1", "NULL");
  // With the configuration lock poisoned, all three routes fail serve itself instead of returning
  // a JSON error. A model row is inserted first, so the models route has something to list.
  h.state->config.poison();
  EXPECT_FALSE(api::serve(h.context(), h.request("GET", "/v1/status")));
  EXPECT_FALSE(api::serve(h.context(), h.request("GET", "/v1/models")));
  EXPECT_FALSE(api::serve(h.context(), h.post_json("/v1/models/switch", R"({"modelId":"x"})")));
}

TEST_F(StateRoutes, SkillsListedWithoutPromptsInRowOrder) {
  EXPECT_EQ(call("GET", "/v1/skills").body, "[]");
  // The first pack carries a prompt text that must not appear in the listing. The second pack's
  // keywords text is not JSON and lists as an empty array.
  commands::extensions::SkillPackInstall first{"rust",          "Rustacean", "1", "language",  R"(["cargo","crate"])",
                                               "secret prompt", "rules",     "",  std::nullopt};
  commands::extensions::SkillPackInstall second{"bad", "Broken", "1", "language",  "not json",
                                                "p",   "r",      "",  std::nullopt};
  ASSERT_TRUE(commands::extensions::install_skill_pack(*h.state, first));
  ASSERT_TRUE(commands::extensions::install_skill_pack(*h.state, second));
  // localPath is the skills directory joined with the pack id, and packs come out in the order
  // they were installed.
  const std::string skills = (h.state->paths.skills_dir).string();
  EXPECT_EQ(call("GET", "/v1/skills").body,
            R"([{"id":"rust","name":"Rustacean","keywords":["cargo","crate"],"localPath":")" + skills +
                R"(/rust"},{"id":"bad","name":"Broken","keywords":[],"localPath":")" + skills + R"(/bad"}])");
}

}  // namespace
}  // namespace zolvar::testing
