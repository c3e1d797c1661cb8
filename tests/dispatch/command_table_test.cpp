// The command table entry by entry: name, run mode and argument keys with
// their optional markers, written out independently of the table in the
// source, so a command moved to the wrong thread or an argument dropped,
// renamed or made optional shows here. What each argument accepts is
// checked through the dispatcher (dispatcher_test.cpp).
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "dispatch/command_table.hpp"
#include "dispatch/dispatcher.hpp"

namespace zolvar::dispatch {
namespace {

struct Expected {
  const char* name;
  RunMode mode;
  // Argument keys in reading order; "?" marks an optional one.
  std::vector<std::string> args;
};

std::string describe(const CommandSpec& spec) {
  std::string out;
  for (const auto& a : spec.args) {
    if (!out.empty()) out += ',';
    out += a.key;
    if (a.optional) out += '?';
  }
  return out;
}

std::string join(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
  return out;
}

constexpr RunMode S = RunMode::Sync;
constexpr RunMode A = RunMode::Async;

const std::vector<Expected> kExpected = {
    {"init_app_data", S, {}},
    {"get_config", S, {}},
    {"update_config", S, {"patch"}},
    {"get_app_paths", S, {}},
    {"is_launched_from_cli", S, {}},
    {"close_app", S, {}},
    {"read_settings", S, {}},
    {"write_settings", S, {"settings"}},
    {"run_diagnostics", S, {}},
    {"get_hardware_profile", S, {}},
    {"check_for_update", A, {}},
    {"download_update", A, {}},
    {"install_update", A, {}},
    {"restart_app", A, {}},
    {"list_models", A, {}},
    {"install_model", A, {"modelId"}},
    {"list_installed_models", S, {}},
    {"update_model", A, {"modelId"}},
    {"uninstall_model", A, {"modelId"}},
    {"set_active_model", S, {"modelId"}},
    {"switch_model", A, {"modelId"}},
    {"start_runtime", A, {}},
    {"stop_runtime", A, {}},
    {"get_runtime_status", S, {}},
    {"read_runtime_logs", A, {}},
    {"set_runtime_binary_path", S, {"path"}},
    {"send_chat_message", A, {"message", "modelId", "conversationId?"}},
    {"get_conversations", S, {}},
    {"get_conversation", S, {"conversationId"}},
    {"delete_conversation", S, {"conversationId"}},
    {"enhance_prompt", A, {"prompt", "modelId"}},
    {"install_skill_pack",
     A,
     {"id", "name", "version", "skillType", "keywords", "systemPrompt", "rules", "description", "downloadUrl?"}},
    {"uninstall_skill_pack", S, {"id"}},
    {"get_installed_skill_ids", S, {}},
    {"sign_in", A, {"email", "password"}},
    {"sign_up", A, {"email", "password", "displayName?"}},
    {"sign_out", A, {}},
    {"verify_email", A, {"email", "code"}},
    {"verify_phone", A, {"email", "phone", "code"}},
    {"send_phone_code", A, {"email", "phone"}},
    {"resend_verification", A, {"email"}},
    {"refresh_session", A, {"refreshToken"}},
    {"get_session", A, {}},
};

TEST(CommandTableEntries, EveryCommandHasItsModeAndArguments) {
  auto table = command_table();
  ASSERT_EQ(table.size(), kExpected.size());
  for (size_t i = 0; i < kExpected.size(); ++i) {
    const auto& want = kExpected[i];
    SCOPED_TRACE(want.name);
    const CommandSpec* spec = find_command(want.name);
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->mode, want.mode);
    EXPECT_EQ(describe(*spec), join(want.args));
    EXPECT_EQ(table[i].name, want.name) << "the table keeps its documented order";
  }
}

TEST(CommandTableEntries, NamesAreUniqueAndEveryCommandHasItsHandler) {
  std::set<std::string_view> seen;
  for (const auto& spec : command_table()) {
    SCOPED_TRACE(std::string(spec.name));
    EXPECT_TRUE(seen.insert(spec.name).second) << "registered twice";
    ASSERT_TRUE(spec.bind);
    // A command without arguments binds any call to its handler.
    if (spec.args.empty()) {
      const commands::Binding bound = spec.bind(Json::object());
      ASSERT_TRUE(bound);
      EXPECT_TRUE(*bound);
    }
  }
}

}  // namespace
}  // namespace zolvar::dispatch
