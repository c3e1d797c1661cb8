/*
 * Registers the account commands with the dispatcher. Each argument struct has a js::Record reader
 * that names its JSON keys. Each handler passes the decoded fields to the typed command and wraps
 * the result with answer. auth_commands holds the table, built once, with every entry Async so
 * that waits on the account service or keyring stay off the caller's thread.
 */
#include "commands/auth/handlers.hpp"

#include "commands/auth/account.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::auth {
namespace {

namespace js = infra::json;

// The arguments of this area's commands, in reading order.
struct CredentialsArgs {
  std::string email;
  std::string password;
};
// Both keys are required strings, so a missing key or non-string value is refused before sign_in
// runs; an empty string still passes here and is then refused by sign_in.
js::Record<CredentialsArgs> credentials_args() {
  return js::Record<CredentialsArgs>("struct CredentialsArgs")
      .required("email", &CredentialsArgs::email, js::string_value())
      .required("password", &CredentialsArgs::password, js::string_value());
}

struct SignUpArgs {
  std::string email;
  std::string password;
  std::optional<std::string> display_name;
};
// displayName may be left out, which reaches sign_up as no value; sign_up copies whatever arrives
// into the session it stores.
js::Record<SignUpArgs> sign_up_args() {
  return js::Record<SignUpArgs>("struct SignUpArgs")
      .required("email", &SignUpArgs::email, js::string_value())
      .required("password", &SignUpArgs::password, js::string_value())
      .optional("displayName", &SignUpArgs::display_name, commands::optional_string());
}

struct EmailCodeArgs {
  std::string email;
  std::string code;
};
// The code is taken as any string; its format is checked only by the service.
js::Record<EmailCodeArgs> email_code_args() {
  return js::Record<EmailCodeArgs>("struct EmailCodeArgs")
      .required("email", &EmailCodeArgs::email, js::string_value())
      .required("code", &EmailCodeArgs::code, js::string_value());
}

struct VerifyPhoneArgs {
  std::string email;
  std::string phone;
  std::string code;
};
// All three keys are required; the phone and code travel unchanged to the service body.
js::Record<VerifyPhoneArgs> verify_phone_args() {
  return js::Record<VerifyPhoneArgs>("struct VerifyPhoneArgs")
      .required("email", &VerifyPhoneArgs::email, js::string_value())
      .required("phone", &VerifyPhoneArgs::phone, js::string_value())
      .required("code", &VerifyPhoneArgs::code, js::string_value());
}

struct EmailPhoneArgs {
  std::string email;
  std::string phone;
};
// Used only by send_phone_code, which sends both values to the service.
js::Record<EmailPhoneArgs> email_phone_args() {
  return js::Record<EmailPhoneArgs>("struct EmailPhoneArgs")
      .required("email", &EmailPhoneArgs::email, js::string_value())
      .required("phone", &EmailPhoneArgs::phone, js::string_value());
}

struct EmailArgs {
  std::string email;
};
js::Record<EmailArgs> email_args() {
  return js::Record<EmailArgs>("struct EmailArgs").required("email", &EmailArgs::email, js::string_value());
}

struct RefreshArgs {
  std::string refresh_token;
};
js::Record<RefreshArgs> refresh_args() {
  // The JSON key refreshToken fills refresh_token; an empty token passes here and is refused by
  // refresh_session.
  return js::Record<RefreshArgs>("struct RefreshArgs")
      .required("refreshToken", &RefreshArgs::refresh_token, js::string_value());
}

using commands::answer;

commands::CommandResult handle_sign_in(commands::CommandContext& ctx, const CredentialsArgs& args) {
  return answer(sign_in(*ctx.state, args.email, args.password));
}

commands::CommandResult handle_sign_up(commands::CommandContext& ctx, const SignUpArgs& args) {
  return answer(sign_up(*ctx.state, args.email, args.password, args.display_name));
}

// sign_out takes no arguments and always acts on session row 1.
commands::CommandResult handle_sign_out(commands::CommandContext& ctx) { return answer(sign_out(*ctx.state)); }

commands::CommandResult handle_refresh_session(commands::CommandContext& ctx, const RefreshArgs& args) {
  return answer(refresh_session(*ctx.state, args.refresh_token));
}

// get_session never contacts the service, but it can still wait on the keyring, hence its Async
// entry.
commands::CommandResult handle_get_session(commands::CommandContext& ctx) { return answer(get_session(*ctx.state)); }

commands::CommandResult handle_verify_email(commands::CommandContext& ctx, const EmailCodeArgs& args) {
  return answer(verify_email(*ctx.state, args.email, args.code));
}

commands::CommandResult handle_send_phone_code(commands::CommandContext& ctx, const EmailPhoneArgs& args) {
  return answer(send_phone_code(*ctx.state, args.email, args.phone));
}

commands::CommandResult handle_verify_phone(commands::CommandContext& ctx, const VerifyPhoneArgs& args) {
  return answer(verify_phone(*ctx.state, args.email, args.phone, args.code));
}

commands::CommandResult handle_resend_verification(commands::CommandContext& ctx, const EmailArgs& args) {
  return answer(resend_verification(*ctx.state, args.email));
}

}  // namespace

const std::vector<commands::Command>& auth_commands() {
  using enum commands::RunMode;
  // The strings are the command names callers invoke; each entry pairs a name with its argument
  // reader, run mode and handler.
  static const std::vector<commands::Command> commands = {
      {"sign_in", credentials_args(), Async, handle_sign_in},
      {"sign_up", sign_up_args(), Async, handle_sign_up},
      {"sign_out", commands::kNoArgs, Async, handle_sign_out},
      {"verify_email", email_code_args(), Async, handle_verify_email},
      {"verify_phone", verify_phone_args(), Async, handle_verify_phone},
      {"send_phone_code", email_phone_args(), Async, handle_send_phone_code},
      {"resend_verification", email_args(), Async, handle_resend_verification},
      {"refresh_session", refresh_args(), Async, handle_refresh_session},
      {"get_session", commands::kNoArgs, Async, handle_get_session},
  };
  return commands;
}

}  // namespace zolvar::commands::auth
