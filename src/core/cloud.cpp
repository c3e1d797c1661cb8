#include "core/cloud.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "infra/endpoints.hpp"
#include "infra/http_client.hpp"
#include "infra/json.hpp"
#include "infra/json_limits.hpp"
#include "infra/json_reader.hpp"
#include "infra/time.hpp"

namespace zolvar::core {

namespace {

namespace js = infra::json;

// The last second of the year 9999 (9999-12-31T23:59:59Z).
constexpr std::int64_t kLastRepresentableSecond = 253402300799;

constexpr std::string_view kNotAWebAddress = "the account service address is not an http or https URL";

const js::Reader<CloudUser>& cloud_user_reader() {
  static const auto r = js::Record<CloudUser>("struct CloudUser", js::kObjectOnly)
                            .required("id", &CloudUser::id, js::string_value())
                            .required("email", &CloudUser::email, js::string_value())
                            .optional("displayName", &CloudUser::display_name, js::nullable(js::string_value()))
                            .optional("phone", &CloudUser::phone, js::nullable(js::string_value()))
                            .reader();
  return r;
}

const js::Reader<CloudTokens>& cloud_tokens_reader() {
  static const auto r = js::Record<CloudTokens>("struct CloudTokens", js::kObjectOnly)
                            .required("access", &CloudTokens::access, js::string_value())
                            .required("refresh", &CloudTokens::refresh, js::string_value())
                            .required("expiresIn", &CloudTokens::expires_in, js::u64())
                            .reader();
  return r;
}

template <class T>
Result<T> read_reply(std::string_view body, const js::Reader<T>& reader) {
  auto read = js::read_text(body, reader);
  if (!read) return fail(ZolvarError::auth("Invalid response: " + read.error().describe()));
  return std::move(*read);
}

// What one request got back: the head, and the body unless reading it was
// skipped or failed (then `body_error` tells why).
struct Exchange {
  infra::HttpResponseHead head;
  std::string body;
  std::optional<infra::HttpError> body_error;
};

// Sends `request`; fails only when no response head arrived. The body is
// read only when `wants_body` says so for the head that arrived.
template <class WantsBody>
infra::HttpResult<Exchange> exchange(const infra::HttpClient& client, const infra::HttpRequest& request,
                                     WantsBody wants_body) {
  Exchange out;
  bool have_head = false;
  bool skipped = false;
  infra::HttpStreamHandler handler;
  handler.on_head = [&](const infra::HttpResponseHead& head) {
    out.head = head;
    have_head = true;
    skipped = !wants_body(head);
    return !skipped;
  };
  handler.on_data = [&](std::string_view piece) {
    out.body.append(piece);
    return true;
  };
  auto sent = client.stream(request, handler);
  if (!sent) {
    if (!have_head) return tl::unexpected(std::move(sent).error());
    if (!skipped) out.body_error = std::move(sent).error();
  }
  return out;
}

// A redirect is a 3xx reply that names where to go. A 3xx without a
// Location (a 300 Multiple Choices that lists its choices in the body, a
// 304) points nowhere and is read as any other refusal.
bool is_redirect(const infra::HttpResponseHead& head) { return head.redirection() && head.header("Location"); }

// The error of every account request answered with a redirect.
ZolvarError redirect_refused(const infra::HttpResponseHead& head) {
  return ZolvarError::auth(fmt::format(
      "Invalid response: the account service answered {}, a redirect, which is not followed", head.status_text()));
}

// The reply's `message` member when the body is a JSON object holding a
// string there (and nested no deeper than the limit for outside JSON).
std::optional<std::string> reply_message(const std::string& body) {
  const auto value = infra::parse_outside_json(body);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find("message");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

struct CallTexts {
  std::string_view send_failure;                    // NetworkError "<...>: {}"
  std::optional<std::string_view> rejection_fixed;  // refresh: the body is not read
  std::string_view rejection_fallback;              // sign-in, sign-up: when no message
};

Json body_of(const std::map<std::string, std::string>& members) {
  Json body = Json::object();  // keeps keys in ascending byte order
  for (const auto& [k, v] : members) body[k] = v;
  return body;
}

// One call through the base URL: the send-failure, rejection and reply
// rules shared by sign-in, sign-up and refresh.
Result<std::string> call(const infra::HttpClient& client, const std::string& base_url, std::string_view path,
                         const std::map<std::string, std::string>& members, const CallTexts& texts) {
  if (!infra::is_web_url(base_url))
    return fail(ZolvarError::network(fmt::format(fmt::runtime(texts.send_failure), kNotAWebAddress)));
  const auto request = infra::HttpRequest::post_json(base_url + std::string(path), body_of(members));
  // A refusal's body is needed only where its message is used.
  auto got = exchange(client, request, [&texts](const infra::HttpResponseHead& head) {
    return head.success() || (!is_redirect(head) && !texts.rejection_fixed);
  });
  if (!got) return fail(ZolvarError::network(fmt::format(fmt::runtime(texts.send_failure), got.error().message)));
  // A redirect is not followed (the body carries the password or a token),
  // and it is no refusal either: the service did not answer the call.
  if (is_redirect(got->head)) return fail(redirect_refused(got->head));
  if (!got->head.success()) {
    if (texts.rejection_fixed) return fail(ZolvarError::auth(std::string(*texts.rejection_fixed)));
    // A body that could not be read counts as empty.
    const std::string body = got->body_error ? std::string() : got->body;
    return fail(ZolvarError::auth(reply_message(body).value_or(std::string(texts.rejection_fallback))));
  }
  if (got->body_error) return fail(ZolvarError::auth("Invalid response: " + got->body_error->message));
  return std::move(got->body);
}

}  // namespace

Result<SignInResponse> read_sign_in_response(std::string_view body) {
  static const auto r = js::Record<SignInResponse>("struct SignInResponse", js::kObjectOnly)
                            .required("user", &SignInResponse::user, cloud_user_reader())
                            .required("tokens", &SignInResponse::tokens, cloud_tokens_reader())
                            .optional("phoneVerified", &SignInResponse::phone_verified, js::nullable(js::boolean()))
                            .reader();
  return read_reply(body, r);
}

Result<SignUpResponse> read_sign_up_response(std::string_view body) {
  static const auto r = js::Record<SignUpResponse>("struct SignUpResponse", js::kObjectOnly)
                            .required("user", &SignUpResponse::user, cloud_user_reader())
                            .required("tokens", &SignUpResponse::tokens, cloud_tokens_reader())
                            .reader();
  return read_reply(body, r);
}

Result<RefreshResponse> read_refresh_response(std::string_view body) {
  static const auto r = js::Record<RefreshResponse>("struct RefreshResponse", js::kObjectOnly)
                            .required("tokens", &RefreshResponse::tokens, cloud_tokens_reader())
                            .reader();
  return read_reply(body, r);
}

Result<std::string> token_expiry_at(std::chrono::system_clock::time_point now, std::uint64_t expires_in) {
  using namespace std::chrono;
  const auto ns_total = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  std::int64_t secs = ns_total / 1'000'000'000;
  std::int64_t frac = ns_total % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  // Compared without adding first, so no lifetime wraps around.
  if (secs > kLastRepresentableSecond || expires_in > static_cast<std::uint64_t>(kLastRepresentableSecond - secs)) {
    return fail(ZolvarError::auth(
        fmt::format("Invalid response: a token lifetime of {} seconds ends after the year 9999", expires_in)));
  }
  return infra::format_rfc3339(secs + static_cast<std::int64_t>(expires_in), static_cast<std::uint32_t>(frac));
}

Result<std::string> token_expiry(std::uint64_t expires_in) {
  return token_expiry_at(std::chrono::system_clock::now(), expires_in);
}

CloudClient CloudClient::create(std::optional<std::string> base_url, CloudOptions options) {
  // No account request follows a redirect: a 307 or 308 would send the
  // password (or the refresh token, or a verification code) on to whatever
  // address the reply names, https to http included.
  infra::HttpClientOptions http;
  http.follow_redirects = false;
  http.total_timeout = options.request_timeout;
  auto built = infra::HttpClient::create(http);
  // A client that cannot be built with the deadline falls back to one
  // without it (and still without redirects) rather than leaving the state
  // without one.
  http.total_timeout.reset();
  std::shared_ptr<infra::HttpClient> client =
      built ? std::move(*built) : std::make_shared<infra::HttpClient>(std::move(http));
  const std::string builtin = infra::default_endpoints().account_origin;
  std::string base = base_url ? std::move(*base_url) : builtin;
  // The address itself is not logged: it may carry a user name or password.
  if (!base.empty() && !infra::is_web_url(base))
    spdlog::warn("The account service address is not an http or https URL; account requests will fail");
  std::string verification = options.verification_origin.empty() ? builtin : std::move(options.verification_origin);
  return CloudClient(std::move(base), std::move(verification), std::move(client));
}

Result<bool> CloudClient::probe() const {
  if (!client_ || !infra::is_web_url(base_url_)) return false;
  auto got = exchange(*client_, infra::HttpRequest::get(base_url_ + "/health"),
                      [](const infra::HttpResponseHead&) { return false; });
  if (!got) return false;
  // The service answered, somewhere else: that is not being offline, and
  // taking the offline path would sign in with what is stored.
  if (is_redirect(got->head)) return fail(redirect_refused(got->head));
  return got->head.success();
}

bool CloudClient::is_online() const { return probe().value_or(false); }

Result<SignInResponse> CloudClient::sign_in(const std::string& email, const std::string& password,
                                            const std::string& device_id) const {
  static constexpr CallTexts texts{"Sign in failed: {}", std::nullopt, "Invalid email or password"};
  const std::map<std::string, std::string> body = {{"appVersion", std::string(kAppVersion)},
                                                   {"deviceId", device_id},
                                                   {"email", email},
                                                   {"password", password},
                                                   {"platform", std::string(kPlatform)}};
  auto reply = ZTRY(call(*client_, base_url_, "/v1/auth/sign-in", body, texts));
  return read_sign_in_response(reply);
}

Result<SignUpResponse> CloudClient::sign_up(const std::string& email, const std::string& password,
                                            const std::optional<std::string>& display_name) const {
  static constexpr CallTexts texts{"Sign up failed: {}", std::nullopt, "Sign up failed. Please try again."};
  std::map<std::string, std::string> body = {{"email", email}, {"password", password}};
  if (display_name) body.emplace("displayName", *display_name);
  auto reply = ZTRY(call(*client_, base_url_, "/v1/auth/sign-up", body, texts));
  return read_sign_up_response(reply);
}

Result<RefreshResponse> CloudClient::refresh_token(const std::string& refresh_token,
                                                   const std::string& device_id) const {
  static constexpr CallTexts texts{"Token refresh failed: {}", "Token expired or revoked", ""};
  const std::map<std::string, std::string> body = {{"deviceId", device_id}, {"refreshToken", refresh_token}};
  auto reply = ZTRY(call(*client_, base_url_, "/v1/auth/refresh", body, texts));
  return read_refresh_response(reply);
}

Status CloudClient::verify(std::string_view path, const std::map<std::string, std::string>& members,
                           const VerificationTexts& texts) const {
  if (!infra::is_web_url(verification_origin_))
    return fail(ZolvarError::network(fmt::format(fmt::runtime(texts.transport), kNotAWebAddress)));
  const auto request = infra::HttpRequest::post_json(verification_origin_ + std::string(path), body_of(members));
  auto got = exchange(*client_, request, [&texts](const infra::HttpResponseHead& head) {
    return !head.success() && texts.message_from_reply;
  });
  if (!got) return fail(ZolvarError::network(fmt::format(fmt::runtime(texts.transport), got.error().message)));
  if (got->head.success()) return {};
  std::optional<std::string> message;
  if (texts.message_from_reply && !got->body_error) message = reply_message(got->body);
  return fail(ZolvarError::auth(message.value_or(std::string(texts.fallback))));
}

}  // namespace zolvar::core
