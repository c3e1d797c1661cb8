// The model catalogue: built-in list, registry element reading, fallbacks.
#include <gtest/gtest.h>

#include <limits>

#include "commands/models/catalogue.hpp"
#include "core/cloud.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::commands::models {
namespace {

using testing::FakeHttpServer;
using testing::FakeReply;
using types::HardwareRequirements;

// Reduces models to their ids so whole lists compare in one expectation.
std::vector<std::string> ids(const std::vector<types::Model>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

// The built-in list in its fixed order; every fallback below must give exactly this.
const std::vector<std::string> kBuiltinIds = {"phi-3-mini", "mistral-7b-instruct", "qwen2.5-coder-3b"};

TEST(DefaultModelRegistry, HoldsTheThreeBuiltInModelsInOrder) {
  auto models = default_model_registry();
  ASSERT_EQ(ids(models), kBuiltinIds);
  // Expected values per built-in model, in the order of kBuiltinIds; hw is filled in the field
  // order minRamGb, minDiskGb, minCpuCores, gpuRequired, minVramGb, the order the stored JSON in
  // the install tests shows.
  struct Row {
    const char* name;
    uint64_t size;
    HardwareRequirements hw;
    std::size_t capabilities;
  } rows[] = {{"Zolvar Lite 1.0", 2300000000ULL, {4, 3, 2, false, std::nullopt}, 4},
              {"Zolvar Pro 7B", 4370000000ULL, {8, 5, 4, false, std::nullopt}, 4},
              {"Zolvar Coder 3B", 1900000000ULL, {4, 2, 2, false, std::nullopt}, 3}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(models[i].name, rows[i].name);
    EXPECT_EQ(models[i].version, "1.0.0");
    EXPECT_EQ(models[i].size, rows[i].size);
    EXPECT_EQ(models[i].hardware_requirements, rows[i].hw);
    EXPECT_EQ(models[i].capabilities.size(), rows[i].capabilities);
    EXPECT_EQ(models[i].release_date, "2026-05-01T00:00:00Z");
    EXPECT_FALSE(models[i].description.empty());
  }
  EXPECT_EQ(models[2].capabilities, (std::vector<std::string>{"code-generation", "code-completion", "documentation"}));
  // The JSON form carries `size` under its record name.
  EXPECT_EQ(types::to_json(models[1])["size"], 4370000000ULL);
}

// Numbers and strings are both read as a signed 64-bit integer and then taken as unsigned: -1
// becomes the maximum, -2 one less, and the most negative value becomes 2^63. A string may carry
// one leading plus sign and leading zeros, but no blanks, fraction or exponent; anything else,
// including integral floats and values above the signed range, gives 0.
TEST(ReadSizeBytes, IntegersAndIntegerStringsOnly) {
  struct Case {
    const char* json;
    uint64_t size;
  } cases[] = {
      {"4370000000", 4370000000ULL},
      {"\"4370000000\"", 4370000000ULL},
      {"\"+5\"", 5},
      {"\"007\"", 7},
      {"\"-1\"", std::numeric_limits<uint64_t>::max()},
      {"-2", std::numeric_limits<uint64_t>::max() - 1},
      {"9223372036854775807", 9223372036854775807ULL},
      {"9223372036854775808", 0},  // above the signed range
      {"\"9223372036854775808\"", 0},
      {"\"-9223372036854775808\"", 9223372036854775808ULL},
      {"\" 5\"", 0},
      {"\"5 \"", 0},
      {"\"5.0\"", 0},
      {"\"4.37e9\"", 0},
      {"\"+\"", 0},
      {"\"\"", 0},
      {"\"+-5\"", 0},
      {"4.37e9", 0},
      {"2300000000.0", 0},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const auto& c : cases) {
    Json value = Json::parse(c.json);
    EXPECT_EQ(read_size_bytes(&value), c.size) << c.json;
  }
  // A missing member, passed as a null pointer, also gives 0.
  EXPECT_EQ(read_size_bytes(nullptr), 0u);
}

TEST(ParseRegistryModel, SkipsElementsWithoutTheThreeRequiredStrings) {
  // An element is kept only when it is an object whose id, name and version are all strings; any
  // other type or a missing member drops it.
  const char* skipped[] = {
      R"({"name":"n","version":"1"})",
      R"({"id":"a","version":"1"})",
      R"({"id":"a","name":"n"})",
      R"({"id":7,"name":"n","version":"1"})",
      R"({"id":"a","name":"n","version":1.0})",
      R"({"id":"a","name":null,"version":"1"})",
      R"("a")",
      R"(["a","n","1"])",
      R"(null)",
  };
  for (const char* text : skipped) EXPECT_FALSE(parse_registry_model(Json::parse(text))) << text;
}

TEST(ParseRegistryModel, ReadsOptionalMembersWithTheirFallbacks) {
  // The hardware fallback, which equals the requirements of the first built-in model.
  const HardwareRequirements registry_default{4, 3, 2, false, std::nullopt};
  // An element with only the three required strings: every optional member takes its fallback.
  auto minimal = parse_registry_model(Json::parse(R"({"id":"a","name":"n","version":"1"})"));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->size, 0u);
  EXPECT_EQ(minimal->description, "");
  EXPECT_TRUE(minimal->capabilities.empty());
  EXPECT_EQ(minimal->hardware_requirements, registry_default);
  EXPECT_EQ(minimal->release_date, "");

  // Capabilities count only when every element is a string; hardwareRequirements counts only when
  // minRamGb, minDiskGb, minCpuCores and gpuRequired are all present with usable values, else the
  // whole default is used, while minVramGb is optional and unknown keys are ignored.
  struct Case {
    const char* extra;  // members added to the minimal element
    std::vector<std::string> capabilities;
    HardwareRequirements hw;
    std::string description;
  } cases[] = {
      {R"("capabilities":["chat","code"])", {"chat", "code"}, registry_default, ""},
      {R"("capabilities":["chat",1])", {}, registry_default, ""},
      {R"("capabilities":"chat")", {}, registry_default, ""},
      {R"("capabilities":[])", {}, registry_default, ""},
      {R"("hardwareRequirements":{"minRamGb":16,"minDiskGb":9,"minCpuCores":8})", {}, registry_default, ""},
      {R"("hardwareRequirements":{"minRamGb":16,"minDiskGb":9,"minCpuCores":8,"gpuRequired":true})",
       {},
       {16, 9, 8, true, std::nullopt},
       ""},
      {R"("hardwareRequirements":{"minRamGb":16,"minDiskGb":9,"minCpuCores":8,"gpuRequired":false,"minVramGb":6,"other":1})",
       {},
       {16, 9, 8, false, 6u},
       ""},
      {R"("hardwareRequirements":{"minRamGb":-1,"minDiskGb":9,"minCpuCores":8,"gpuRequired":false})",
       {},
       registry_default,
       ""},
      {R"("hardwareRequirements":"big")", {}, registry_default, ""},
      {R"("description":"d","releaseDate":5)", {}, registry_default, "d"},
      {R"("description":3)", {}, registry_default, ""},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"id":"a","name":"n","version":"1",)") + c.extra + "}";
    auto model = parse_registry_model(Json::parse(text));
    ASSERT_TRUE(model) << text;
    EXPECT_EQ(model->capabilities, c.capabilities) << text;
    EXPECT_EQ(model->hardware_requirements, c.hw) << text;
    EXPECT_EQ(model->description, c.description) << text;
    // releaseDate 5 is not a string, so the date stays empty in every case, as it does when
    // absent.
    EXPECT_EQ(model->release_date, "") << text;
  }
}

// The account server answers the health probe made through the cloud client; the registry server
// is reached only through its own URL.
class ListModels : public ::testing::Test {
 protected:
  FakeHttpServer account;
  FakeHttpServer registry;
  std::string registry_url = registry.url("/v1/models/registry");
  core::CloudClient cloud = core::CloudClient::create(account.origin());
};

// A 503 from the probe counts as offline, so the registry is never asked.
TEST_F(ListModels, OfflineGivesTheBuiltInListWithoutARegistryRequest) {
  testing::serve_health(account, 503);
  testing::serve_registry(registry, Json::array({testing::registry_entry("x", "X", "1")}));
  EXPECT_EQ(ids(list_models(cloud, registry_url)), kBuiltinIds);
  EXPECT_EQ(registry.count("/v1/models/registry"), 0u);
}

// Each account base is a different negative probe: a 404, a 500, a refused connection and an empty
// base URL; the shared registry counter must stay at 0 over all four.
TEST(ListModelsOffline, EveryNegativeProbeGivesTheBuiltInListWithoutARegistryRequest) {
  FakeHttpServer registry;
  testing::serve_registry(registry, Json::array({testing::registry_entry("x", "X", "1")}));
  const std::string registry_url = registry.url("/v1/models/registry");
  FakeHttpServer account;
  account.on_get("/missing/health", FakeReply::json(404, Json::object()));
  account.on_get("/error/health", FakeReply::json(500, Json::object()));
  struct Case {
    const char* what;
    std::string base;
  } cases[] = {
      {"404", account.url("/missing")},
      {"500", account.url("/error")},
      {"connection refused", "http://127.0.0.1:" + std::to_string(testing::refused_port())},
      {"empty base URL", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(list_models(core::CloudClient::create(c.base), registry_url)), kBuiltinIds) << c.what;
  }
  EXPECT_EQ(registry.count("/v1/models/registry"), 0u);
}

// ZOLVAR_API_URL is set only around make_test_state so later tests see no leftover value; it moves
// the cloud client's base to the account server while the registry URL still comes from the
// endpoints.
TEST(ListModelsState, TheAccountBaseFromTheEnvironmentMovesOnlyTheProbe) {
  FakeHttpServer account;
  testing::serve_health(account);
  FakeHttpServer registry;
  testing::serve_registry(registry, Json::array({testing::registry_entry("cloud-model", "C", "1")}));
  testing::TempDir home;
  ::setenv("ZOLVAR_API_URL", account.origin().c_str(), 1);
  auto state =
      testing::make_test_state(home.path(), types::Config::defaults(), infra::endpoints_under(registry.origin()));
  ::unsetenv("ZOLVAR_API_URL");
  // base_url reports the account origin, not the registry origin passed through the endpoints.
  EXPECT_EQ(state->cloud.base_url(), account.origin());
  EXPECT_EQ(ids(list_models(state->cloud, state->endpoints.model_registry_url)),
            std::vector<std::string>{"cloud-model"});
  // One probe went to the account server and one list request to the registry, with no crossover.
  EXPECT_EQ(account.count("/health"), 1u);
  EXPECT_EQ(account.count("/v1/models/registry"), 0u);
  EXPECT_EQ(registry.count("/health"), 0u);
  EXPECT_EQ(registry.count("/v1/models/registry"), 1u);
}

// Each reply looks usable in some way yet must give the built-in list: a wrapped list, a non-200
// status with a valid array, a byte-order mark before the JSON, a body cut off, or no valid
// element.
TEST_F(ListModels, UnusableRegistryRepliesGiveTheBuiltInList) {
  testing::serve_health(account);
  Json one = Json::array({testing::registry_entry("x", "X", "1")});
  struct Case {
    const char* what;
    FakeReply reply;
  } cases[] = {
      {"empty array", FakeReply::json(200, Json::array())},
      {"wrapped list", FakeReply::json(200, Json{{"models", one}})},
      {"404 with a valid array", FakeReply::json(404, one)},
      {"not JSON", FakeReply::text(200, "<html>")},
      {"byte-order mark", FakeReply::text(200, "\xEF\xBB\xBF" + one.dump())},
      {"every element invalid",
       FakeReply::json(200, Json::parse(R"([{"id":1,"name":"n","version":"1"},{"id":"a"},3])"))},
      {"body cut short", FakeReply::dropped(one.dump().substr(0, 5), 500)},
      // Nesting beyond the limit for outside values refuses the whole body,
      // before any element is copied or read.
      {"element nested 20,000 deep",
       FakeReply::text(200, "[{\"id\":\"x\",\"name\":\"X\",\"version\":\"1\",\"tags\":" + std::string(20000, '[') +
                                std::string(20000, ']') + "}]")},
  };
  // serve_registry replaces the registry reply, so each case is served on its own.
  for (auto& c : cases) {
    testing::serve_registry(registry, c.reply);
    EXPECT_EQ(ids(list_models(cloud, registry_url)), kBuiltinIds) << c.what;
  }
  // An unreachable registry address also gives the built-in list.
  EXPECT_EQ(
      ids(list_models(cloud, "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/v1/models/registry")),
      kBuiltinIds);
}

// Invalid elements are dropped without losing the rest; order and duplicate ids are kept as sent.
TEST_F(ListModels, KeepsUsableRegistryElementsInOrderWithDuplicates) {
  testing::serve_health(account);
  Json reply = Json::parse(R"([
    {"id":"b","name":"B","version":"2","sizeBytes":"42","downloadUrl":"http://x"},
    {"id":"skipped","name":"S"},
    {"id":"a","name":"A","version":"1"},
    {"id":"b","name":"B again","version":"3"}
  ])");
  testing::serve_registry(registry, reply);
  auto models = list_models(cloud, registry_url);
  EXPECT_EQ(ids(models), (std::vector<std::string>{"b", "a", "b"}));
  // sizeBytes may be a string of digits, here read as 42.
  EXPECT_EQ(models[0].size, 42u);
  EXPECT_EQ(models[2].name, "B again");
  // The registry is reached at its own address, not under the account base.
  EXPECT_EQ(registry.count("/v1/models/registry"), 1u);
  EXPECT_EQ(account.count("/v1/models/registry"), 0u);
  EXPECT_EQ(account.count("/health"), 1u);
}

}  // namespace
}  // namespace zolvar::commands::models
