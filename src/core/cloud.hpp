// CloudClient: the client of the maker's account service.
//
// Built once by AppState::create and never changed afterwards, so it is read
// without a lock from any thread; any number of calls may run at once and
// share one pooled HTTP client. Every request (the probe included) has a
// total deadline of 10 s by default (connect, send, head and whole body).
//
// No request follows a redirect (a 3xx reply with a Location header). A
// redirect answering sign-in, sign-up, refresh or the probe fails with
// AuthError "Invalid response: the account service answered <status>, a
// redirect, which is not followed" (its body is not read); is_online()
// answers false for it; a verification request counts it as a rejection. A
// 3xx without a Location points nowhere: it is read as any other refusal
// (the probe is then offline, a call uses the body's message).
//
// Requests carry no header of their own beyond the JSON content type; every
// body is a JSON object of strings whose keys go out in ascending byte order.
// Replies are read strictly (one object, members in any order, unknown ones
// skipped, a listed member twice, missing or of the wrong type refused).
//
// Only http and https base URLs are used: with any other scheme the probe
// answers false and each call fails with its send-failure text before
// anything is sent. Nothing here logs a body, a password, a token or a code.
//
// Calls block their calling thread (never call them on the main loop) and
// report failures as ZolvarError values: NetworkError when no reply arrived,
// AuthError for refusals and unreadable replies. Nothing here throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.hpp"
#include "infra/version.hpp"

namespace zolvar::infra {
class HttpClient;
}

namespace zolvar::core {

// ---- Reply records ----

struct CloudUser {
  std::string id;
  std::string email;
  std::optional<std::string> display_name;
  std::optional<std::string> phone;
};

struct CloudTokens {
  std::string access;
  std::string refresh;
  std::uint64_t expires_in = 0;  // seconds
};

struct SignInResponse {
  CloudUser user;
  CloudTokens tokens;
  std::optional<bool> phone_verified;
};

struct SignUpResponse {
  CloudUser user;
  CloudTokens tokens;
};

struct RefreshResponse {
  CloudTokens tokens;
};

// Strict readers of the three replies; the error text is the reader's
// description of the first fault (for "Invalid response: {}").
Result<SignInResponse> read_sign_in_response(std::string_view body);
Result<SignUpResponse> read_sign_up_response(std::string_view body);
Result<RefreshResponse> read_refresh_response(std::string_view body);

// ---- Expiry of a token pair ----

// `now` + `expires_in` seconds as RFC 3339 text in UTC. An expiry after the
// last second of the year 9999 fails with AuthError "Invalid response: ...".
Result<std::string> token_expiry(std::uint64_t expires_in);
Result<std::string> token_expiry_at(std::chrono::system_clock::time_point now, std::uint64_t expires_in);

// ---- The client ----

struct CloudOptions {
  // Total deadline of every request.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(10);
  // Origin of the four verification requests; empty: the built-in origin.
  // ZOLVAR_API_URL never changes it.
  std::string verification_origin;
};

// What one verification request answers in each of its failures.
struct VerificationTexts {
  std::string_view transport;  // NetworkError, "{}" is the transport's description
  std::string_view fallback;   // AuthError when the rejection carries no message
  bool message_from_reply;     // use a rejection's string `message` member
};

class CloudClient {
 public:
  // Never fails. `base_url` given (even empty) is used unchanged; absent
  // gives the built-in account-service origin. When the HTTP client cannot be
  // built with the deadline, a default client (no deadline) is used.
  static CloudClient create(std::optional<std::string> base_url, CloudOptions options = {});

  const std::string& base_url() const { return base_url_; }
  const std::string& verification_origin() const { return verification_origin_; }
  const std::shared_ptr<infra::HttpClient>& client() const { return client_; }

  // GET <base_url>/health (its body is not read): true for a 2xx reply;
  // false for any other status, a transport failure, the deadline, or a
  // base URL that is not an http or https URL. A redirect is neither: it
  // fails with the AuthError of a redirected call, so that no account
  // command takes its offline path when the service answered.
  Result<bool> probe() const;
  // probe(), with a redirect counted as offline. Never fails.
  bool is_online() const;

  // POST <base_url>/v1/auth/sign-in with appVersion, deviceId, email,
  // password and platform.
  Result<SignInResponse> sign_in(const std::string& email, const std::string& password,
                                 const std::string& device_id) const;
  // POST <base_url>/v1/auth/sign-up with displayName (only when given),
  // email and password.
  Result<SignUpResponse> sign_up(const std::string& email, const std::string& password,
                                 const std::optional<std::string>& display_name) const;
  // POST <base_url>/v1/auth/refresh with deviceId and refreshToken.
  Result<RefreshResponse> refresh_token(const std::string& refresh_token, const std::string& device_id) const;

  // POST <verification_origin><path> with `body`; a 2xx reply answers
  // nothing (its body is not read), a rejection AuthError, no reply
  // NetworkError, with the texts given.
  Status verify(std::string_view path, const std::map<std::string, std::string>& body,
                const VerificationTexts& texts) const;

 private:
  CloudClient(std::string base_url, std::string verification_origin, std::shared_ptr<infra::HttpClient> client)
      : base_url_(std::move(base_url)),
        verification_origin_(std::move(verification_origin)),
        client_(std::move(client)) {}
  std::string base_url_;
  std::string verification_origin_;
  std::shared_ptr<infra::HttpClient> client_;
};

// The version and platform that every sign-in reports.
inline constexpr std::string_view kAppVersion = kVersion;
inline constexpr std::string_view kPlatform = "macos";

}  // namespace zolvar::core
