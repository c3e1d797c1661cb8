#include "dispatch/command_table.hpp"

#include <array>

#include <fmt/format.h>

#if __has_include("types/settings.hpp")
#include "types/settings.hpp"
#define ZOLVAR_HAVE_SETTINGS_READER 1
#endif

namespace zolvar::dispatch {
namespace {

using enum ArgKind;

constexpr ArgSpec kPatch[] = {{"patch", AnyValue}};
constexpr ArgSpec kSettings[] = {{"settings", Settings}};
constexpr ArgSpec kModelId[] = {{"modelId", RequiredString}};
constexpr ArgSpec kPath[] = {{"path", RequiredString}};
constexpr ArgSpec kSendChat[] = {
    {"message", RequiredString}, {"modelId", RequiredString}, {"conversationId", OptionalString}};
constexpr ArgSpec kConversationId[] = {{"conversationId", RequiredString}};
constexpr ArgSpec kEnhance[] = {{"prompt", RequiredString}, {"modelId", RequiredString}};
constexpr ArgSpec kInstallSkill[] = {
    {"id", RequiredString},          {"name", RequiredString},
    {"version", RequiredString},     {"skillType", RequiredString},
    {"keywords", RequiredString},    {"systemPrompt", RequiredString},
    {"rules", RequiredString},       {"description", RequiredString},
    {"downloadUrl", OptionalString}};
constexpr ArgSpec kId[] = {{"id", RequiredString}};
constexpr ArgSpec kCredentials[] = {{"email", RequiredString}, {"password", RequiredString}};
constexpr ArgSpec kSignUp[] = {
    {"email", RequiredString}, {"password", RequiredString}, {"displayName", OptionalString}};
constexpr ArgSpec kEmailCode[] = {{"email", RequiredString}, {"code", RequiredString}};
constexpr ArgSpec kVerifyPhone[] = {
    {"email", RequiredString}, {"phone", RequiredString}, {"code", RequiredString}};
constexpr ArgSpec kEmailPhone[] = {{"email", RequiredString}, {"phone", RequiredString}};
constexpr ArgSpec kEmail[] = {{"email", RequiredString}};
constexpr ArgSpec kRefresh[] = {{"refreshToken", RequiredString}};

constexpr std::span<const ArgSpec> kNone{};
constexpr RunMode S = RunMode::Sync;
constexpr RunMode A = RunMode::Async;

constexpr std::array<CommandSpec, 43> kTable{{
    {"init_app_data", kNone, S},
    {"get_config", kNone, S},
    {"update_config", kPatch, S},
    {"get_app_paths", kNone, S},
    {"is_launched_from_cli", kNone, S},
    {"close_app", kNone, S},
    {"read_settings", kNone, S},
    {"write_settings", kSettings, S},
    {"run_diagnostics", kNone, S},
    {"get_hardware_profile", kNone, S},
    {"check_for_update", kNone, A},
    {"download_update", kNone, A},
    {"install_update", kNone, A},
    {"restart_app", kNone, A},
    {"list_models", kNone, A},
    {"install_model", kModelId, A},
    {"list_installed_models", kNone, S},
    {"update_model", kModelId, A},
    {"uninstall_model", kModelId, A},
    {"set_active_model", kModelId, S},
    {"switch_model", kModelId, A},
    {"start_runtime", kNone, A},
    {"stop_runtime", kNone, A},
    {"get_runtime_status", kNone, S},
    {"read_runtime_logs", kNone, A},
    {"set_runtime_binary_path", kPath, S},
    {"send_chat_message", kSendChat, A},
    {"get_conversations", kNone, S},
    {"get_conversation", kConversationId, S},
    {"delete_conversation", kConversationId, S},
    {"enhance_prompt", kEnhance, A},
    {"install_skill_pack", kInstallSkill, A},
    {"uninstall_skill_pack", kId, S},
    {"get_installed_skill_ids", kNone, S},
    {"sign_in", kCredentials, A},
    {"sign_up", kSignUp, A},
    {"sign_out", kNone, A},
    {"verify_email", kEmailCode, A},
    {"verify_phone", kVerifyPhone, A},
    {"send_phone_code", kEmailPhone, A},
    {"resend_verification", kEmail, A},
    {"refresh_session", kRefresh, A},
    {"get_session", kNone, S},
}};

// How a JSON value is named in a type mismatch.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string missing_reason(const CommandSpec& spec, std::string_view key) {
  return fmt::format("command {} missing required key {}", spec.name, key);
}

// The reason `value` is not a valid `arg`, or nullopt when it is.
std::optional<std::string> reject_reason(const CommandSpec& spec, const ArgSpec& arg,
                                         const Json* value) {
  switch (arg.kind) {
    case RequiredString:
      if (!value) return missing_reason(spec, arg.key);
      if (!value->is_string())
        return fmt::format("invalid type: {}, expected a string", describe(*value));
      return std::nullopt;
    case OptionalString:
      if (!value || value->is_null() || value->is_string()) return std::nullopt;
      return fmt::format("invalid type: {}, expected a string or null", describe(*value));
    case AnyValue:
      if (!value) return missing_reason(spec, arg.key);
      return std::nullopt;
    case Settings: {
      if (!value) return missing_reason(spec, arg.key);
      if (!value->is_object())
        return fmt::format("invalid type: {}, expected struct AppSettings", describe(*value));
#ifdef ZOLVAR_HAVE_SETTINGS_READER
      auto read = types::read_app_settings(*value);
      if (!read) return read.error().describe();
#endif
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : kTable)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::optional<std::string> check_arguments(const CommandSpec& spec, const Json& args) {
  for (const auto& arg : spec.args) {
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(std::string(arg.key));
      if (it != args.end()) value = &*it;
    }
    if (auto reason = reject_reason(spec, arg, value))
      return fmt::format("invalid args `{}` for command `{}`: {}", arg.key, spec.name, *reason);
  }
  return std::nullopt;
}

std::string unknown_command_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace zolvar::dispatch
