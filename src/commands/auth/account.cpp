/*
 * Implements the account commands. Each checks its input, probes the cloud service, and then
 * either calls it or, for sign-in only, falls back to the stored session checked against the
 * offline password verifier. A successful online sign-in or sign-up derives a new verifier and
 * then saves the session row and keyring item through store_account. Refresh rewrites the tokens
 * and reloads the session. Sign-out drops the verifier together with the row. The four
 * verification calls share one helper that takes the endpoint and texts for each call.
 */
#include "commands/auth/account.hpp"

#include <spdlog/spdlog.h>

#include "commands/auth/offline_credential.hpp"
#include "commands/auth/session_store.hpp"
#include "core/sync.hpp"
#include "state/app_state.hpp"

namespace zolvar::commands::auth {

namespace {

constexpr const char* kRequired = "Email and password are required.";
constexpr const char* kFirstTime = "No internet connection. Sign in requires internet for the first time.";
constexpr const char* kWrongPassword = "Invalid email or password";

// Password length: the bytes that are not UTF-8 continuation bytes
// (10xxxxxx). For well-formed UTF-8 that is the number of characters; in
// ill-formed text a stray continuation byte counts nothing and every other
// byte one, which is not how unicode::code_point_count counts it.
std::size_t scalar_count(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Stores the verifier and then the session; a keyring that cannot be
// reached is found before anything is written.
template <class SaveSession>
Status store_account(AppState& state, const SessionStore& store, const std::string& email, const std::string& password,
                     SaveSession save) {
  // Derived before any lock is taken.
  OfflineCredential credential = ZTRY(derive_offline_credential(email, password, state.password_limits));
  // The keyring item is read only to find a locked or unreachable keyring before the verifier is
  // written; the value read is discarded.
  ZTRY(store.credentials.read(store.item_key));
  ZTRY(store_offline_credential(*state.db, credential));
  // save runs last, after the verifier row is already replaced, so its error is returned with the
  // new verifier in place.
  return save();
}

// One verification endpoint: its service path, the network error text used when the probe answers
// false, and the texts handed to cloud.verify.
struct Verification {
  std::string_view path;
  std::string_view offline;
  core::VerificationTexts texts;
};

constexpr Verification kVerifyEmail{"/v1/auth/verify-email",
                                    "Internet required for verification.",
                                    {"Verification failed: {}", "Verification failed", true}};
constexpr Verification kSendPhoneCode{"/v1/auth/send-phone-code",
                                      "Internet required to send SMS.",
                                      {"Failed to send SMS: {}", "Failed to send SMS", true}};
constexpr Verification kVerifyPhone{"/v1/auth/verify-phone",
                                    "Internet required for verification.",
                                    {"Verification failed: {}", "Verification failed", true}};
constexpr Verification kResend{"/v1/auth/resend-code",
                               "Internet required to resend code.",
                               {"Resend failed: {}", "Failed to resend verification code.", false}};

Status verification(AppState& state, const Verification& call, const std::map<std::string, std::string>& body) {
  // A probe that fails propagates its own error; only a probe that answers false produces the
  // call's offline text.
  const bool online = ZTRY(state.cloud.probe());
  if (!online) return fail(ZolvarError::network(std::string(call.offline)));
  return state.cloud.verify(call.path, body, call.texts);
}

}  // namespace

Result<types::SignInResult> sign_in(AppState& state, const std::string& email, const std::string& password) {
  if (email.empty() || password.empty()) return fail(ZolvarError::auth(kRequired));
  // The device id is fetched or created before the probe, so even an offline attempt creates one
  // on first use.
  const std::string device_id = ZTRY(core::sync::get_or_create_device_id(*state.db));
  const SessionStore store = session_store(state);

  const bool online = ZTRY(state.cloud.probe());
  if (!online) {
    // Offline, a stored row for this email and a verifier for the same email are both required; if
    // either is missing, the answer is the first-time message.
    auto stored = ZTRY(find_session_by_email(store, email));
    if (!stored) return fail(ZolvarError::auth(kFirstTime));
    // The ceiling is derived from this state's write limits, so a record costlier than it reads as
    // none and also gives the first-time message.
    auto credential = ZTRY(read_offline_credential(*state.db, offline_credential_ceiling(state.password_limits)));
    if (!credential || credential->email != email) return fail(ZolvarError::auth(kFirstTime));
    if (!verify_password(*credential, password)) return fail(ZolvarError::auth(kWrongPassword));
    spdlog::info("Signed in offline with the stored session");
    // Offline the second field is reported as true; online it is the service's phone_verified, or
    // false when the reply leaves it out.
    return types::SignInResult{std::move(*stored), true};
  }

  auto reply = ZTRY(state.cloud.sign_in(email, password, device_id));
  types::Session session;
  // The expiry is computed before anything is stored, so a bad expires_in fails the sign-in with
  // nothing written.
  session.expires_at = ZTRY(core::token_expiry(reply.tokens.expires_in));
  session.user_id = std::move(reply.user.id);
  session.email = email;
  session.display_name = std::move(reply.user.display_name);
  session.phone = std::move(reply.user.phone);
  session.token = std::move(reply.tokens.access);
  session.refresh_token = std::move(reply.tokens.refresh);
  // The lambda defers save_session until store_account has derived the verifier, checked the
  // keyring and stored the verifier.
  ZTRY(store_account(state, store, email, password, [&] { return save_session(store, session); }));
  return types::SignInResult{std::move(session), reply.phone_verified.value_or(false)};
}

Result<types::Session> sign_up(AppState& state, const std::string& email, const std::string& password,
                               const std::optional<std::string>& display_name) {
  if (email.empty() || password.empty()) return fail(ZolvarError::auth(kRequired));
  // Length counts characters, not bytes: "éééé" is eight bytes but counts 4, so it is refused.
  if (scalar_count(password) < 8) return fail(ZolvarError::auth("Password must be at least 8 characters."));
  const bool online = ZTRY(state.cloud.probe());
  // Sign-up has no offline path; it always needs the service.
  if (!online) return fail(ZolvarError::network("Internet connection required to create an account."));

  auto reply = ZTRY(state.cloud.sign_up(email, password, display_name));
  types::Session session;
  session.expires_at = ZTRY(core::token_expiry(reply.tokens.expires_in));
  session.user_id = std::move(reply.user.id);
  session.email = email;
  // The display name comes from the argument rather than the reply, and no phone is set, matching
  // save_new_account_session, which writes no phone column.
  session.display_name = display_name;
  session.token = std::move(reply.tokens.access);
  session.refresh_token = std::move(reply.tokens.refresh);
  const SessionStore store = session_store(state);
  ZTRY(store_account(state, store, email, password, [&] { return save_new_account_session(store, session); }));
  return session;
}

Result<types::Session> refresh_session(AppState& state, const std::string& refresh_token) {
  if (refresh_token.empty()) return fail(ZolvarError::auth("Refresh token is required."));
  const std::string device_id = ZTRY(core::sync::get_or_create_device_id(*state.db));
  const bool online = ZTRY(state.cloud.probe());
  if (!online) return fail(ZolvarError::auth("Cannot refresh session while offline."));
  auto reply = ZTRY(state.cloud.refresh_token(refresh_token, device_id));
  const std::string expires_at = ZTRY(core::token_expiry(reply.tokens.expires_in));
  const SessionStore store = session_store(state);
  // When no row 1 exists, update_session_tokens changes nothing and writes no item, so
  // load_session then fails with the no-rows error.
  ZTRY(update_session_tokens(store, reply.tokens.access, reply.tokens.refresh, expires_at));
  return load_session(store);
}

Status sign_out(AppState& state) {
  // The verifier goes with the row: no password check outlives the session,
  // even when the credential store then refuses to remove its item.
  return delete_session(session_store(state), delete_offline_credential);
}

Result<std::optional<types::Session>> get_session(AppState& state) {
  return load_optional_session(session_store(state));
}

Status verify_email(AppState& state, const std::string& email, const std::string& code) {
  // std::map keeps the body keys in sorted order whatever order they are listed in.
  return verification(state, kVerifyEmail, {{"code", code}, {"email", email}});
}

Status send_phone_code(AppState& state, const std::string& email, const std::string& phone) {
  return verification(state, kSendPhoneCode, {{"email", email}, {"phone", phone}});
}

Status verify_phone(AppState& state, const std::string& email, const std::string& phone, const std::string& code) {
  return verification(state, kVerifyPhone, {{"code", code}, {"email", email}, {"phone", phone}});
}

Status resend_verification(AppState& state, const std::string& email) {
  return verification(state, kResend, {{"email", email}});
}

}  // namespace zolvar::commands::auth
