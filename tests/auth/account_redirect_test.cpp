// Account requests and redirects: a reply that points elsewhere never gets
// the sign-in body (the password), the refresh token or a verification code.
// The service below answers every account call with a redirect; a second
// server stands at the place it points to and must see nothing.
#include <gtest/gtest.h>

#include "auth/account_harness.hpp"
#include "infra/http_client.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

class AccountRedirects : public AccountBench {
 protected:
  // Another port is another origin, like another host would be.
  FakeHttpServer elsewhere;
};

struct Call {
  const char* command;
  const char* path;
  Json args;
};

const Call kCalls[] = {
    {"sign_in", "/v1/auth/sign-in", {{"email", "ann@example.com"}, {"password", "secret horse"}}},
    {"sign_up", "/v1/auth/sign-up", {{"email", "ann@example.com"}, {"password", "secret horse"}}},
    {"refresh_session", "/v1/auth/refresh", {{"refreshToken", "ref-secret"}}},
};

TEST_F(AccountRedirects, NoCallFollowsARedirectAndEachFailsAsAnInvalidResponse) {
  // What the redirect target would answer, had it been asked.
  for (const auto& c : kCalls) elsewhere.on_post(c.path, FakeReply::json(200, sign_in_reply()));
  const std::string closed = "http://127.0.0.1:" + std::to_string(refused_port());
  struct Target {
    const char* name;
    std::string location;
  };
  const Target targets[] = {
      {"another port", elsewhere.origin()},
      {"another port and path", elsewhere.origin() + "/moved"},
      {"the same origin", service.origin()},
      {"a closed port", closed},
  };
  for (const auto& call_case : kCalls) {
    for (int status : {301, 302, 303, 307, 308}) {
      for (const auto& target : targets) {
        SCOPED_TRACE(std::string(call_case.command) + " " + std::to_string(status) + " to " + target.name);
        const std::string location = target.location + call_case.path;
        // The body of the redirect carries a message: it is not a refusal's text.
        service.route("POST", call_case.path, [&](const RecordedRequest&) {
          FakeReply r = FakeReply::redirect(location, status);
          r.body = R"({"message":"moved"})";
          return r;
        });
        const std::size_t before = service.count(call_case.path);
        auto a = call(call_case.command, call_case.args);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.code(), "AUTH_ERROR");
        EXPECT_EQ(a.message().rfind("Auth error: Invalid response: ", 0), 0u) << a.message();
        EXPECT_NE(a.message().find(std::to_string(status)), std::string::npos) << a.message();
        EXPECT_EQ(service.count(call_case.path), before + 1) << "asked once, not again at the same origin";
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the redirect target was asked";
  EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'offline_credential'"), 0);
  EXPECT_TRUE(keyring->items().empty());
}

// A probe answered with a redirect has reached the service: no command
// takes its offline path (sign-in would answer with the stored, stale
// session), each fails as a redirected call does and sends nothing more.
TEST_F(AccountRedirects, ARedirectedProbeFailsEveryCommandThatProbes) {
  sign_in_online("ann@example.com", "secret horse");
  const auto stored_token = keyring->items();
  elsewhere.on_get("/health", FakeReply::text(200, "ok"));
  const std::pair<const char*, Json> commands[] = {
      {"sign_in", {{"email", "ann@example.com"}, {"password", "secret horse"}}},
      {"sign_up", {{"email", "bob@example.com"}, {"password", "secret horse"}}},
      {"refresh_session", {{"refreshToken", "ref-1"}}},
      {"verify_email", {{"email", "ann@example.com"}, {"code", "123456"}}},
  };
  for (int status : {301, 302, 307, 308}) {
    service.on_get("/health", FakeReply::redirect(elsewhere.url("/health"), status));
    for (const auto& [command, args] : commands) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(status));
      const std::size_t sent = service.requests().size() + builtin.requests().size();
      auto a = call(command, args);
      EXPECT_FALSE(a.ok) << a.value.dump();
      EXPECT_EQ(a.code(), "AUTH_ERROR");
      EXPECT_EQ(a.message(), "Auth error: Invalid response: the account service answered " +
                                 infra::http_status_text(status) + ", a redirect, which is not followed");
      EXPECT_EQ(service.requests().size() + builtin.requests().size(), sent + 1) << "only the probe was sent";
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(keyring->items(), stored_token) << "the stored session changed";
  // The model catalogue only asks whether the service answers: it does not.
  EXPECT_FALSE(state->cloud.is_online());
}

// A 300 without a Location points nowhere: it is a refusal like a 400, read
// with the body's message where the call reads one.
TEST_F(AccountRedirects, AMultipleChoicesReplyWithoutLocationIsARefusal) {
  const std::pair<Call, const char*> cases[] = {
      {kCalls[0], "Auth error: Choose an account"},
      {kCalls[1], "Auth error: Choose an account"},
      {kCalls[2], "Auth error: Token expired or revoked"},
  };
  for (const auto& [c, message] : cases) {
    SCOPED_TRACE(c.command);
    service.on_post(c.path, FakeReply::json(300, {{"message", "Choose an account"}}));
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.code(), "AUTH_ERROR");
    EXPECT_EQ(a.message(), message);
  }
  // A probe answered so is offline, as any other refusal.
  service.on_get("/health", FakeReply::json(300, {{"message", "Choose a service"}}));
  EXPECT_FALSE(state->cloud.is_online());
  auto a = call("sign_in", {{"email", "ann@example.com"}, {"password", "secret horse"}});
  EXPECT_EQ(a.message(), "Auth error: No internet connection. Sign in requires internet for the first time.");
}

TEST_F(AccountRedirects, AVerificationRedirectIsARejectionAndIsNotFollowed) {
  elsewhere.on_post("/v1/auth/verify-email", FakeReply::json(200, Json::object()));
  for (int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    builtin.on_post("/v1/auth/verify-email", FakeReply::redirect(elsewhere.url("/v1/auth/verify-email"), status));
    auto a = call("verify_email", {{"email", "ann@example.com"}, {"code", "123456"}});
    EXPECT_EQ(a.code(), "AUTH_ERROR");
    EXPECT_EQ(a.message(), "Auth error: Verification failed");
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace zolvar::testing
