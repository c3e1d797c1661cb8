#include "commands/auth/handlers.hpp"

#include "commands/auth/account.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::auth {
namespace {

const std::string& text(const Json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }

std::optional<std::string> optional_text(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using commands::answer;

commands::CommandResult handle_sign_in(commands::CommandContext& ctx, const Json& args) {
  return answer(sign_in(*ctx.state, text(args, "email"), text(args, "password")));
}

commands::CommandResult handle_sign_up(commands::CommandContext& ctx, const Json& args) {
  return answer(sign_up(*ctx.state, text(args, "email"), text(args, "password"), optional_text(args, "displayName")));
}

commands::CommandResult handle_sign_out(commands::CommandContext& ctx, const Json&) {
  return answer(sign_out(*ctx.state));
}

commands::CommandResult handle_refresh_session(commands::CommandContext& ctx, const Json& args) {
  return answer(refresh_session(*ctx.state, text(args, "refreshToken")));
}

commands::CommandResult handle_get_session(commands::CommandContext& ctx, const Json&) {
  return answer(get_session(*ctx.state));
}

commands::CommandResult handle_verify_email(commands::CommandContext& ctx, const Json& args) {
  return answer(verify_email(*ctx.state, text(args, "email"), text(args, "code")));
}

commands::CommandResult handle_send_phone_code(commands::CommandContext& ctx, const Json& args) {
  return answer(send_phone_code(*ctx.state, text(args, "email"), text(args, "phone")));
}

commands::CommandResult handle_verify_phone(commands::CommandContext& ctx, const Json& args) {
  return answer(verify_phone(*ctx.state, text(args, "email"), text(args, "phone"), text(args, "code")));
}

commands::CommandResult handle_resend_verification(commands::CommandContext& ctx, const Json& args) {
  return answer(resend_verification(*ctx.state, text(args, "email")));
}

// The arguments of this area's commands, in reading order.
using enum commands::ArgKind;
constexpr commands::ArgSpec kCredentials[] = {{"email", RequiredString}, {"password", RequiredString}};
constexpr commands::ArgSpec kSignUp[] = {
    {"email", RequiredString}, {"password", RequiredString}, {"displayName", OptionalString}};
constexpr commands::ArgSpec kEmailCode[] = {{"email", RequiredString}, {"code", RequiredString}};
constexpr commands::ArgSpec kVerifyPhone[] = {
    {"email", RequiredString}, {"phone", RequiredString}, {"code", RequiredString}};
constexpr commands::ArgSpec kEmailPhone[] = {{"email", RequiredString}, {"phone", RequiredString}};
constexpr commands::ArgSpec kEmail[] = {{"email", RequiredString}};
constexpr commands::ArgSpec kRefresh[] = {{"refreshToken", RequiredString}};

}  // namespace

const std::vector<commands::Command>& auth_commands() {
  using enum commands::RunMode;
  static const std::vector<commands::Command> commands = {
      {"sign_in", kCredentials, Async, handle_sign_in},
      {"sign_up", kSignUp, Async, handle_sign_up},
      {"sign_out", commands::kNoArgs, Async, handle_sign_out},
      {"verify_email", kEmailCode, Async, handle_verify_email},
      {"verify_phone", kVerifyPhone, Async, handle_verify_phone},
      {"send_phone_code", kEmailPhone, Async, handle_send_phone_code},
      {"resend_verification", kEmail, Async, handle_resend_verification},
      {"refresh_session", kRefresh, Async, handle_refresh_session},
      {"get_session", commands::kNoArgs, Sync, handle_get_session},
  };
  return commands;
}

}  // namespace zolvar::commands::auth
