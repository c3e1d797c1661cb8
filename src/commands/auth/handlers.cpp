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

commands::CommandResult answer(Result<types::Session> r) {
  if (!r) return fail(std::move(r).error());
  return r->to_json();
}

commands::CommandResult answer(Status r) {
  if (!r) return fail(std::move(r).error());
  return OrderedJson(nullptr);
}

commands::CommandResult handle_sign_in(commands::CommandContext& ctx, const Json& args) {
  auto r = sign_in(*ctx.state, text(args, "email"), text(args, "password"));
  if (!r) return fail(std::move(r).error());
  return r->to_json();
}

commands::CommandResult handle_sign_up(commands::CommandContext& ctx, const Json& args) {
  return answer(sign_up(*ctx.state, text(args, "email"), text(args, "password"), optional_text(args, "displayName")));
}

commands::CommandResult handle_sign_out(commands::CommandContext& ctx, const Json&) { return answer(sign_out(*ctx.state)); }

commands::CommandResult handle_refresh_session(commands::CommandContext& ctx, const Json& args) {
  return answer(refresh_session(*ctx.state, text(args, "refreshToken")));
}

commands::CommandResult handle_get_session(commands::CommandContext& ctx, const Json&) {
  auto r = get_session(*ctx.state);
  if (!r) return fail(std::move(r).error());
  return *r ? (*r)->to_json() : OrderedJson(nullptr);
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

}  // namespace

const std::vector<commands::NamedHandler>& auth_handlers() {
  static const std::vector<commands::NamedHandler> handlers = {
      {"sign_in", &handle_sign_in},
      {"sign_up", &handle_sign_up},
      {"sign_out", &handle_sign_out},
      {"verify_email", &handle_verify_email},
      {"verify_phone", &handle_verify_phone},
      {"send_phone_code", &handle_send_phone_code},
      {"resend_verification", &handle_resend_verification},
      {"refresh_session", &handle_refresh_session},
      {"get_session", &handle_get_session},
  };
  return handlers;
}

}  // namespace zolvar::commands::auth
