// The account commands as typed functions: sign-in (with its offline
// fallback), sign-up, refresh, sign-out, the four verification steps and
// get_session.
//
// All but get_session block on the account service (up to the client's
// deadline for the probe and again for the call) and, for sign-in and
// sign-up, on the password derivation; every one that touches the stored
// session may wait on the system keyring for as long as its unlock prompt
// stays open. Run them on task threads, never on the main loop. No lock is held across a request or the derivation.
// Every command that needs the service probes it first and takes its offline path when the probe answers false;
// a probe answered with a redirect fails the command with the probe's AuthError instead.
// Failures are ZolvarError values whose texts the page shows; none of them carries a password, a token or a code.
#pragma once

#include <optional>
#include <string>

#include "infra/result.hpp"
#include "types/auth.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::commands::auth {

Result<types::SignInResult> sign_in(AppState& state, const std::string& email, const std::string& password);

Result<types::Session> sign_up(AppState& state, const std::string& email, const std::string& password,
                               const std::optional<std::string>& display_name);

Result<types::Session> refresh_session(AppState& state, const std::string& refresh_token);

// Removes the session row, its credential item and the offline credential.
Status sign_out(AppState& state);

// Row 1 with its tokens, or none. Never consults the account service.
Result<std::optional<types::Session>> get_session(AppState& state);

Status verify_email(AppState& state, const std::string& email, const std::string& code);
Status send_phone_code(AppState& state, const std::string& email, const std::string& phone);
Status verify_phone(AppState& state, const std::string& email, const std::string& phone, const std::string& code);
Status resend_verification(AppState& state, const std::string& email);

}  // namespace zolvar::commands::auth
