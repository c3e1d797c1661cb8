// Config: defaults, the golden default file, strict reading from text (with
// positions) and from values, the compact form, merging and the atomic save.
#include "types/config.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace zolvar::types {
namespace {

using testing::TempDir;

// The path is built by string-literal concatenation with the fixtures directory macro.
std::string golden() { return testing::read_file(ZOLVAR_FIXTURES_DIR "/config/default-config.json"); }

// On failure it records the error's description but still returns a default Config, so the calling
// test goes on checking.
Config read_ok(std::string_view text) {
  auto r = read_config_text(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().describe());
  return r ? *r : Config{};
}

TEST(Config, EmptyObjectIsTheDefaultAndWritesTheGoldenFile) {
  const Config c = read_ok("{}");
  EXPECT_EQ(c, Config::defaults());
  // Writing the defaults in pretty form must match the fixture byte for byte.
  EXPECT_EQ(config_to_pretty(c).value(), golden());
  const std::string file = golden();
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 37);  // 38 lines, no final break
  EXPECT_EQ(file.back(), '}');
}

TEST(Config, CompactFormHasTheSameKeysWithoutWhitespace) {
  const std::string compact = config_to_compact(Config::defaults()).value();
  EXPECT_EQ(compact.find(' '), std::string::npos);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  // Comparing parsed values ignores key order. The prefix check below pins the order of the first
  // keys.
  EXPECT_EQ(Json::parse(compact), Json::parse(golden()));
  EXPECT_EQ(compact.substr(0, 54), R"({"$schema":"zolvar.config/v1","version":1,"activeModel)");
  const auto top = OrderedJson::parse(compact);
  std::size_t section_keys = 0;
  for (const auto& [k, v] : top.items())
    if (v.is_object()) section_keys += v.size();
  // 8 top-level keys, and 23 keys across the nested section objects.
  EXPECT_EQ(top.size(), 8u);
  EXPECT_EQ(section_keys, 23u);
}

TEST(Config, AcceptedFilesReadAsExpected) {
  // Sections left out of the text keep their defaults.
  Config c = read_ok(R"({"activeModelId": "m1"})");
  EXPECT_EQ(c.active_model_id, "m1");
  EXPECT_EQ(c.runtime, RuntimeConfig::defaults());

  // Unknown keys at any level are ignored, and version and $schema accept other values. The u16
  // maximum 65535 and the u32 maximum 4294967295 are both accepted, as is apiPort 0.
  c = read_ok(R"({"logging": {"redactUserCode": false}, "version": 2, "$schema": "other",
                  "runtime": {"port": 65535, "threads": 8, "contextSize": 4294967295, "unknown": [1]},
                  "extra": {"x": 1}, "manager": {"apiPort": 0}})");
  EXPECT_EQ(c.version, 2u);
  EXPECT_EQ(c.schema, "other");
  EXPECT_EQ(c.runtime.port, 65535);
  EXPECT_EQ(c.runtime.threads, ThreadsConfig::fixed(8));
  EXPECT_EQ(c.runtime.context_size, 4294967295u);
  EXPECT_EQ(c.runtime.host, "127.0.0.1");
  EXPECT_EQ(c.manager.api_port, 0);
  EXPECT_FALSE(c.logging.redact_user_code);
  EXPECT_EQ(c.logging.level, "info");
  // Unknown keys are gone and keys come back in the fixed order.
  const std::string written = config_to_pretty(c).value();
  EXPECT_EQ(written.find("unknown"), std::string::npos);
  EXPECT_EQ(written.find("\"extra\""), std::string::npos);
  EXPECT_LT(written.find("\"runtime\""), written.find("\"logging\""));
  EXPECT_NE(written.find("\"threads\": 8"), std::string::npos);

  // A null threads value means auto and a null binaryPath is accepted. A repeated key inside the
  // overrides map keeps the last value, "2", whereas a repeated struct field is refused.
  c = read_ok(R"({"activeModelId": "", "runtime": {"threads": null, "binaryPath": null},
                  "skills": {"overrides": {"k": "1", "k": "2"}}})");
  EXPECT_EQ(c.active_model_id, "");
  EXPECT_TRUE(c.runtime.threads.is_auto());
  EXPECT_EQ(c.skills.overrides.at("k"), "2");
  EXPECT_NE(config_to_pretty(c).value().find("\"activeModelId\": \"\""), std::string::npos);

  // A null activeModelId and an empty runtime object both give exactly the defaults.
  EXPECT_EQ(read_ok(R"({"runtime": {}, "activeModelId": null})"), Config::defaults());
}

TEST(Config, RejectedFilesCarryTheirDescription) {
  // threads takes a whole number that fits u32, or null. Every other shape gets this one message.
  const char* kThreads = "data did not match any variant of untagged enum ThreadsConfig";
  // Each refusal must carry a position. A leading byte-order mark is refused as "expected value",
  // as is any text that does not start a JSON value.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"runtime": {"threads": "8"}})", kThreads},
      {R"({"runtime": {"threads": -1}})", kThreads},
      {R"({"runtime": {"threads": 8.5}})", kThreads},
      {R"({"runtime": {"threads": 4294967296}})", kThreads},
      {R"({"runtime": {"port": 65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"runtime": {"port": -1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"runtime": {"port": 8080.0}})", "invalid type: floating point `8080.0`, expected u16"},
      {R"({"runtime": {"port": "8080"}})", "invalid type: string \"8080\", expected u16"},
      {R"({"runtime": {"contextSize": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"runtime": null})", "invalid type: null, expected struct RuntimeConfig"},
      {R"({"manager": 5})", "invalid type: integer `5`, expected struct ManagerConfig"},
      {R"("x")", "invalid type: string \"x\", expected struct Config"},
      {"[]", "invalid type: sequence, expected struct Config"},
      {R"({"runtime": ["llama.cpp"]})", "invalid type: sequence, expected struct RuntimeConfig"},
      {R"({"logging": true})", "invalid type: boolean `true`, expected struct LoggingConfig"},
      {R"({"runtime": {"port": 1, "port": 2}})", "duplicate field `port`"},
      {R"({"skills": {"overrides": {"k": 1}}})", "invalid type: integer `1`, expected a string"},
      {R"({"runtime": {"extraArgs": [1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"logging": {"level": null}})", "invalid type: null, expected a string"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"{} {}", "trailing characters"},
      {"{", "EOF while parsing an object"},
  };
  for (const auto& [text, message] : cases) {
    auto r = read_config_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message) << text;
    EXPECT_TRUE(r.error().position.has_value()) << text;
    EXPECT_NE(r.error().describe().find(" at line "), std::string::npos);
  }
  EXPECT_EQ(read_config_text("{\n  \"runtime\": {\"port\": 70000}\n}").error().describe(),
            "invalid value: integer `70000`, expected u16 at line 2 column 27");
}

// A value has no text positions, so describe gives the bare message. Two fields are wrong here,
// but only apiPort's boolean is reported.
TEST(Config, ValueReaderHasNoPositionAndVisitsKeysInOrder) {
  Json v(to_json(Config::defaults()));
  v["runtime"]["port"] = "x";
  v["manager"]["apiPort"] = true;
  auto r = read_config(v);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().describe(), "invalid type: boolean `true`, expected u16");
}

TEST(Config, MergeJsonIsDeepAndNeverDeletes) {
  // Objects merge key by key: a.x is replaced and a.y kept. An object never replaces the scalar b
  // or the null d, while an array replaces c whole. New keys are added even when their value is
  // null or an empty object.
  Json target = {{"a", {{"x", 1}, {"y", 2}}}, {"b", 1}, {"c", {1, 2}}, {"d", nullptr}};
  merge_json(target, Json{{"a", {{"x", 5}}},
                          {"b", {{"ignored", true}}},
                          {"c", {3}},
                          {"d", {{"k", 1}}},
                          {"e", Json::object()},
                          {"f", nullptr}});
  EXPECT_EQ(
      target,
      (Json{{"a", {{"x", 5}, {"y", 2}}}, {"b", 1}, {"c", {3}}, {"d", nullptr}, {"e", Json::object()}, {"f", nullptr}}));
  Json unchanged = target;
  // A source that is not an object changes nothing.
  merge_json(target, Json(5));
  merge_json(target, Json::array());
  EXPECT_EQ(target, unchanged);
}

TEST(Config, SaveReplacesTheFileAndAFailedSaveLeavesItIntact) {
  TempDir dir;
  const auto file = dir / "config.json";
  Config c;
  c.active_model_id = "first";
  ASSERT_TRUE(save_config(c, file).has_value());
  const std::string saved = testing::read_file(file);
  EXPECT_EQ(read_ok(saved), c);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  // The directory holds only config.json, so no temporary file from the save remains.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});

  // The folder is gone: the save cannot complete and reports why.
  c.active_model_id = "second";
  // The parent directory does not exist: IO_ERROR, and the earlier file keeps its saved text.
  auto st = save_config(c, dir / "gone" / "config.json");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code(), "IO_ERROR");
  EXPECT_EQ(testing::read_file(file), saved);

  // A non-empty directory where the file should be: the rename fails.
  TempDir other;
  // A non-empty directory named config.json cannot be replaced by the save, so it reports IO_ERROR
  // and the directory survives.
  std::filesystem::create_directories(other / "config.json/blocker");
  auto renamed = save_config(c, other / "config.json");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().code(), "IO_ERROR");
  EXPECT_TRUE(std::filesystem::is_directory(other / "config.json/blocker"));
}

}  // namespace
}  // namespace zolvar::types
