// The shared records: key order, nulls written, and the strict readers of
// HardwareRequirements and AppSettings.
#include <gtest/gtest.h>

#include "types/auth.hpp"
#include "types/model.hpp"
#include "types/runtime.hpp"
#include "types/settings.hpp"

namespace zolvar::types {
namespace {

// A default status writes all six keys, with null for each unset optional and "stopped" as the
// state.
TEST(Records, InitialRuntimeStatusWritesEveryKey) {
  EXPECT_EQ(to_json(RuntimeStatus{}).dump(),
            R"({"status":"stopped","pid":null,"port":null,"activeModelId":null,"startedAt":null,"error":null})");
  RuntimeStatus s;
  s.status = RuntimeState::Running;
  s.pid = 42;
  s.port = 11435;
  // States are written as lowercase names.
  EXPECT_EQ(to_json(s)["status"], "running");
  EXPECT_EQ(to_json(s)["port"], 11435);
  EXPECT_EQ(to_string(RuntimeState::Starting), "starting");
  EXPECT_EQ(to_string(RuntimeState::Error), "error");
}

TEST(Records, ModelsWriteInDeclarationOrderWithNulls) {
  InstalledModel m;
  m.id = "a";
  m.size = 5;
  m.storage_used = 5;
  const std::string text = to_json(m).dump();
  // Empty strings and empty arrays are written too, and so is the nested hardwareRequirements with
  // minVramGb as null.
  EXPECT_EQ(
      text,
      R"({"id":"a","name":"","version":"","size":5,"description":"","capabilities":[],)"
      R"("hardwareRequirements":{"minRamGb":0,"minDiskGb":0,"minCpuCores":0,"gpuRequired":false,"minVramGb":null},)"
      R"("releaseDate":"","installDate":"","lastUsedDate":null,"storageUsed":5,"installedExtensions":[]})");
  Model catalogue;
  catalogue.capabilities = {"chat"};
  // The catalogue Model writes 8 keys against the installed record's 12.
  EXPECT_EQ(to_json(catalogue).size(), 8u);
}

// The account records are never read back, so their exact text is pinned
// here: every key in declaration order, an absent optional written as null.
TEST(Records, AccountRecordsWriteEveryKeyInOrder) {
  // Positional members, in the written order: userId, email, displayName, phone, token,
  // refreshToken, expiresAt.
  const Session full{"u-1", "a@b", "Ann", "+1", "tok", "ref", "2030-01-01T00:00:00+00:00"};
  // Absent name and phone become null, while empty strings stay "".
  const Session bare{"u-2", "c@d", std::nullopt, std::nullopt, "", "", ""};
  const struct {
    const char* name;
    OrderedJson json;
    const char* expected;
  } cases[] = {
      {"full session", to_json(full),
       R"({"userId":"u-1","email":"a@b","displayName":"Ann","phone":"+1","token":"tok","refreshToken":"ref",)"
       R"("expiresAt":"2030-01-01T00:00:00+00:00"})"},
      {"absent name and phone", to_json(bare),
       R"({"userId":"u-2","email":"c@d","displayName":null,"phone":null,"token":"","refreshToken":"","expiresAt":""})"},
      {"sign-in result", to_json(SignInResult{bare, true}),
       R"({"session":{"userId":"u-2","email":"c@d","displayName":null,"phone":null,"token":"","refreshToken":"",)"
       R"("expiresAt":""},"phoneVerified":true})"},
  };
  // The dump is compared verbatim, so both key order and spacing are pinned.
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.name;
}

TEST(Records, HardwareRequirementsRoundTripAndRefusals) {
  HardwareRequirements hw{8, 5, 4, false, std::nullopt};
  // to_text then read_hardware_requirements_text must give back an equal record.
  auto back = read_hardware_requirements_text(to_text(hw));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, hw);

  // The extra "other" key is ignored, and a missing minVramGb reads as absent. The other four
  // members are required, as the refusals below show.
  auto ok = read_hardware_requirements_text(
      R"({"minRamGb": 8, "minDiskGb": 5, "minCpuCores": 4, "gpuRequired": false, "other": "x"})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_FALSE(ok->min_vram_gb.has_value());
  auto vram = read_hardware_requirements(
      Json{{"minRamGb", 1}, {"minDiskGb", 1}, {"minCpuCores", 1}, {"gpuRequired", true}, {"minVramGb", 6}});
  ASSERT_TRUE(vram.has_value());
  EXPECT_EQ(vram->min_vram_gb, 6u);

  // A missing field is named, and a negative value or one above 4294967295 is refused as not a
  // u32. The integer 0 is not taken as a boolean.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"minRamGb": 8, "minDiskGb": 5, "minCpuCores": 4})", "missing field `gpuRequired`"},
      {R"({"minRamGb": -1, "minDiskGb": 5, "minCpuCores": 4, "gpuRequired": false})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"minRamGb": 4294967296, "minDiskGb": 5, "minCpuCores": 4, "gpuRequired": false})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"minRamGb": 1, "minRamGb": 1, "minDiskGb": 5, "minCpuCores": 4, "gpuRequired": false})",
       "duplicate field `minRamGb`"},
      {R"({"minRamGb": 1, "minDiskGb": 5, "minCpuCores": 4, "gpuRequired": 0})",
       "invalid type: integer `0`, expected a boolean"},
      // Only an object reads: the members in declaration order as an array do not.
      {R"([8, 5, 4, false, null])", "invalid type: sequence, expected struct HardwareRequirements"},
      {R"("8")", "invalid type: string \"8\", expected struct HardwareRequirements"},
  };
  for (const auto& [text, message] : refused) {
    auto r = read_hardware_requirements_text(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message, message);
  }
}

TEST(Records, AppSettingsReaderRequiresEveryMember) {
  const char* full = R"({"storageDirectory": "/s", "updateCheckFrequency": "daily", "launchAtStartup": true,
                         "defaultView": "chat", "notifications": {"updateAlerts": true, "downloadComplete": false, "x": 1},
                         "extra": 1})";
  // Extra keys at both levels, "extra" and the notifications' "x", are accepted on reading and are
  // absent when the settings are written back.
  auto r = read_app_settings_text(full);
  ASSERT_TRUE(r.has_value()) << r.error().describe();
  EXPECT_EQ(to_text(*r).value(),
            R"({"storageDirectory":"/s","updateCheckFrequency":"daily","launchAtStartup":true,"defaultView":"chat",)"
            R"("notifications":{"updateAlerts":true,"downloadComplete":false}})");
  // A missing field is named at either level, and an array is refused even when its members follow
  // declaration order.
  const std::pair<Json, const char*> refused[] = {
      {Json::parse(
           R"({"storageDirectory": "/s", "updateCheckFrequency": "d", "launchAtStartup": true, "defaultView": "c"})"),
       "missing field `notifications`"},
      {Json::parse(
           R"({"storageDirectory": "/s", "updateCheckFrequency": "d", "launchAtStartup": true, "defaultView": "c",
                       "notifications": {"updateAlerts": true}})"),
       "missing field `downloadComplete`"},
      {Json::parse(R"({"storageDirectory": 1})"), "invalid type: integer `1`, expected a string"},
      {Json::parse(R"(["/s", "d", true, "c", {"updateAlerts": true, "downloadComplete": true}])"),
       "invalid type: sequence, expected struct AppSettings"},
      {Json::parse(R"({"storageDirectory": "/s", "updateCheckFrequency": "d", "launchAtStartup": true,
                       "defaultView": "c", "notifications": [true, true]})"),
       "invalid type: sequence, expected struct NotificationSettings"},
  };
  for (const auto& [value, message] : refused) {
    auto bad = read_app_settings(value);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, message);
  }
  // The duplicate is reported rather than the four missing members, so a repeated field is caught
  // as soon as it is met.
  EXPECT_EQ(read_app_settings_text((R"({"storageDirectory": "a", "storageDirectory": "b"})")).error().message,
            "duplicate field `storageDirectory`");
}

}  // namespace
}  // namespace zolvar::types
