// refresh_session, sign_out and the four verification commands through the
// dispatcher.
#include <gtest/gtest.h>

#include "auth/account_harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

// Fixture for the refresh tests; serve_refresh only shortens setting the fake service's answer on
// the refresh path, and the tests call it before the command they exercise.
class Refresh : public AccountBench {
 protected:
  void serve_refresh(int status, const Json& reply) {
    service.on_post("/v1/auth/refresh", FakeReply::json(status, reply));
  }
};

// The account is created with a 60-second lifetime and then refreshed to 7200 seconds, so only the
// token, refresh token and expiry may change. The user fields stay as sign-up left them, including
// the empty phone that a new account's row takes by default.
TEST_F(Refresh, ReplacesOnlyTheTokensAndTheExpiry) {
  service.on_post("/v1/auth/sign-up",
                  FakeReply::json(200, sign_in_reply(cloud_user("u-1"), cloud_tokens("a0", "r0", 60))));
  // Sign-up, not sign-in, makes the stored row, so its phone column holds the empty text rather
  // than a null; the refreshed answer below must keep that "".
  ASSERT_TRUE(call("sign_up", {{"email", "a@b"}, {"password", "12345678"}, {"displayName", "Ann"}}).ok);
  const Json before = call("get_session").value;
  serve_refresh(200, {{"tokens", cloud_tokens("a1", "r1", 7200)}});
  auto a = call("refresh_session", {{"refreshToken", "client-side-token"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["userId"], "u-1");
  EXPECT_EQ(a.value["displayName"], "Ann");
  EXPECT_EQ(a.value["phone"], "");
  EXPECT_EQ(a.value["token"], "a1");
  EXPECT_EQ(a.value["refreshToken"], "r1");
  // Both expiries are computed from nearly the same moment, one 60 seconds ahead and one 7200
  // seconds ahead, so the new text must compare greater than the old.
  EXPECT_GT(a.value["expiresAt"].get<std::string>(), before["expiresAt"].get<std::string>());
  // The answer must equal what get_session reads back, which shows that the values returned are
  // the values stored.
  EXPECT_EQ(a.value, call("get_session").value);
  // The argument is sent, not the stored token.
  const std::string device = Json::parse(*query_text("SELECT value_json FROM app_settings WHERE key='device_id'"));
  EXPECT_EQ(service.requests().back().body, R"({"deviceId":")" + device + R"(","refreshToken":"client-side-token"})");
  // The two token columns are concatenated; the empty result shows that the new pair was not
  // written into the row.
  EXPECT_EQ(query_text("SELECT token || refresh_token FROM user_session"), "");
  // The keyring holds one item: the new pair as JSON with its keys sorted.
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"r1","token":"a1"})");
}

// Every reply below must fail the command without touching the stored session, which is compared
// to a snapshot after each case. The 401 and 500 cases start with the same text whatever the body
// says, so only a prefix is checked.
TEST_F(Refresh, FailuresLeaveTheStoredSessionAsItWas) {
  sign_in_online("a@b", "pw");
  const Json before = call("get_session").value;
  struct Case {
    const char* name;
    FakeReply reply;
    const char* code;
    const char* message_prefix;
  } cases[] = {
      {"401 with message", FakeReply::json(401, {{"message", "revoked by admin"}}), "AUTH_ERROR",
       "Auth error: Token expired or revoked"},
      {"500", FakeReply::text(500, "oops"), "AUTH_ERROR", "Auth error: Token expired or revoked"},
      {"no tokens", FakeReply::json(200, {{"user", cloud_user()}}), "AUTH_ERROR",
       "Auth error: Invalid response: missing field `tokens`"},
      {"fraction", FakeReply::json(200, {{"tokens", cloud_tokens("a", "r", 3600.5)}}), "AUTH_ERROR",
       "Auth error: Invalid response: invalid type: floating point `3600.5`, expected u64"},
      {"trailing",
       FakeReply::text(200, R"({"tokens":{"access":"a","refresh":"r","expiresIn":1}} x)", "application/json"),
       "AUTH_ERROR", "Auth error: Invalid response: trailing characters"},
      {"doubled",
       FakeReply::text(200, R"({"tokens":{"access":"a","access":"b","refresh":"r","expiresIn":1}})",
                       "application/json"),
       "AUTH_ERROR", "Auth error: Invalid response: duplicate field `access`"},
      {"empty body", FakeReply::text(200, "", "application/json"), "AUTH_ERROR", "Auth error: Invalid response: "},
  };
  // Each case replaces the refresh reply before calling; SCOPED_TRACE puts the case name on any
  // failure inside the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on_post("/v1/auth/refresh", c.reply);
    auto a = call("refresh_session", {{"refreshToken", "ref-1"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code(), c.code);
    // rfind with a start position of 0 can only match at index 0, so this is a starts-with check
    // on the message.
    EXPECT_EQ(a.message().rfind(c.message_prefix, 0), 0u) << a.message();
    EXPECT_EQ(call("get_session").value, before);
  }
}

// The order of the checks shows up in the stored rows. An empty token is refused before the device
// identifier exists and before any request, since the count is 0. The offline refusal comes after
// the identifier has been made, since the count is then 1.
TEST_F(Refresh, EmptyTokenOfflineAndSignedOut) {
  auto a = call("refresh_session", {{"refreshToken", ""}});
  EXPECT_EQ(a.message(), "Auth error: Refresh token is required.");
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'device_id'"), 0);
  EXPECT_EQ(service.requests().size(), 0u);

  set_online(false);
  a = call("refresh_session", {{"refreshToken", "r"}});
  EXPECT_EQ(a.code(), "AUTH_ERROR");
  EXPECT_EQ(a.message(), "Auth error: Cannot refresh session while offline.");
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'device_id'"), 1);

  // Signed out: the service issues a pair, nothing is stored.
  set_online(true);
  // With no session row the service is still asked once and issues a pair, but the command fails
  // with no rows, and nothing reaches the keyring.
  serve_refresh(200, {{"tokens", cloud_tokens("a9", "r9")}});
  a = call("refresh_session", {{"refreshToken", "r"}});
  EXPECT_EQ(a.code(), "DATABASE_ERROR");
  EXPECT_EQ(a.message(), "Database error: Query returned no rows");
  EXPECT_EQ(service.count("/v1/auth/refresh"), 1u);
  EXPECT_TRUE(keyring->items().empty());
}

// The reply is held back 3 seconds before its head against a 300 ms request timeout. A stall
// before the head must surface as a network error that starts with "Token refresh failed", not as
// an invalid reply.
TEST_F(Refresh, AStalledServiceFailsWithinTheDeadline) {
  sign_in_online("a@b", "pw");
  set_request_timeout(std::chrono::milliseconds(300));
  FakeReply stalled = FakeReply::json(200, {{"tokens", cloud_tokens()}});
  stalled.delay_before_head = std::chrono::seconds(3);
  service.on_post("/v1/auth/refresh", stalled);
  auto a = call("refresh_session", {{"refreshToken", "r"}});
  EXPECT_EQ(a.code(), "NETWORK_ERROR");
  EXPECT_EQ(a.message().rfind("Network error: Token refresh failed: ", 0), 0u) << a.message();
}

// Sign-out tests need nothing beyond the shared account bench.
class SignOut : public AccountBench {};

// Sign-out succeeds with a null value even with no session, and a second call after a real sign-in
// changes nothing. Afterwards the row, the keyring item and the offline verifier are gone, while
// the device identifier stays. The offline sign-in then gets the first-time message because no
// verifier is left. The service's sign-out path is never called, so sign-out here is local only.
TEST_F(SignOut, RemovesTheRowTheItemAndTheVerifierTogether) {
  EXPECT_EQ(call("sign_out").value, nullptr);
  sign_in_online("a@b", "pw");
  ASSERT_EQ(keyring->items().size(), 1u);
  for (int i = 0; i < 2; ++i) {
    auto a = call("sign_out");
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, nullptr);
  }
  EXPECT_EQ(call("get_session").value, nullptr);
  EXPECT_TRUE(keyring->items().empty());
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'offline_credential'"), 0);
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'device_id'"), 1);
  set_online(false);
  EXPECT_EQ(call("sign_in", {{"email", "a@b"}, {"password", "pw"}}).message(),
            "Auth error: No internet connection. Sign in requires internet for the first time.");
  EXPECT_EQ(service.count("/v1/auth/sign-out"), 0u);
}

// When the keyring refuses to remove the item, the error is reported, but the session row and the
// verifier are already deleted. The database side is not rolled back.
TEST_F(SignOut, AKeyringThatRefusesTheRemovalIsReportedAfterTheRowIsGone) {
  sign_in_online("a@b", "pw");
  keyring->refuse_removals(true);
  auto a = call("sign_out");
  EXPECT_EQ(a.code(), "GENERIC_ERROR");
  EXPECT_EQ(a.message().rfind("The system keyring refused to remove the credential: ", 0), 0u) << a.message();
  EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'offline_credential'"), 0);
}

// A poisoned connection lock must come back as a DATABASE_ERROR whose message contains "Lock
// poisoned: " somewhere, not only at the start.
TEST_F(SignOut, APoisonedConnectionLockIsADatabaseError) {
  state->db->poison_for_testing();
  auto a = call("sign_out");
  EXPECT_EQ(a.code(), "DATABASE_ERROR");
  EXPECT_NE(a.message().find("Lock poisoned: "), std::string::npos) << a.message();
}

// One row per verification command. body is the exact JSON expected on the wire, with keys sorted.
// offline is the message used when the probe says offline. transport_prefix starts the message
// when the request itself cannot complete. fallback is used when a rejection carries no usable
// message. uses_message says whether the command takes the reply's message at all.
struct VerificationCase {
  const char* command;
  Json args;
  const char* path;
  const char* body;
  const char* offline;
  const char* transport_prefix;
  const char* fallback;
  bool uses_message;
};

// verify_phone sends its code " 42 " with the spaces kept, which shows the arguments are passed
// through untrimmed; resend_verification is the one command that ignores the reply's message.
const VerificationCase kVerifications[] = {
    {"verify_email",
     {{"email", "a@b"}, {"code", "123456"}},
     "/v1/auth/verify-email",
     R"({"code":"123456","email":"a@b"})",
     "Internet required for verification.",
     "Verification failed: ",
     "Verification failed",
     true},
    {"send_phone_code",
     {{"email", "a@b"}, {"phone", "+15550100"}},
     "/v1/auth/send-phone-code",
     R"({"email":"a@b","phone":"+15550100"})",
     "Internet required to send SMS.",
     "Failed to send SMS: ",
     "Failed to send SMS",
     true},
    {"verify_phone",
     {{"email", "a@b"}, {"phone", "+15550100"}, {"code", " 42 "}},
     "/v1/auth/verify-phone",
     R"({"code":" 42 ","email":"a@b","phone":"+15550100"})",
     "Internet required for verification.",
     "Verification failed: ",
     "Verification failed",
     true},
    {"resend_verification",
     {{"email", "a@b"}},
     "/v1/auth/resend-code",
     R"({"email":"a@b"})",
     "Internet required to resend code.",
     "Resend failed: ",
     "Failed to resend verification code.",
     false},
};

class Verification : public AccountBench {};

// Every status from 200 to 299 counts as success with a null value, even when the body is empty
// (204) or is not JSON. Requests go to the built-in fake origin, carry a JSON content type and
// have no Authorization header.
TEST_F(Verification, RequestsGoToTheBuiltInOriginWithTheirExactBodies) {
  for (const auto& c : kVerifications) {
    SCOPED_TRACE(c.command);
    for (int status : {200, 204, 299}) {
      // A success body that is not JSON is not read.
      builtin.on_post(c.path, FakeReply::text(status, status == 204 ? "" : "not json"));
      auto a = call(c.command, c.args);
      EXPECT_TRUE(a.ok) << status << " " << a.value.dump();
      EXPECT_EQ(a.value, nullptr);
    }
    // The last request recorded is the one made for status 299; all three calls send the same
    // body.
    const auto sent = builtin.requests().back();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_FALSE(sent.header("Authorization"));
    EXPECT_EQ(service.count(c.path), 0u) << "the configured base only answers the probe";
  }
}

// For the three commands that read it, a string message is used as it is, even when empty. A
// number or a non-JSON body falls back to the command's fixed text. Statuses 300 and 429 count as
// rejections, so success is limited to the 2xx range. Example: resend_verification given "Code
// expired" still answers "Auth error: Failed to resend verification code."
TEST_F(Verification, RejectionsUseTheReplysMessageWhereTheCommandReadsIt) {
  struct Reply {
    const char* name;
    FakeReply reply;
    std::optional<std::string> message;  // none: the fallback
  } replies[] = {
      {"message", FakeReply::json(400, {{"message", "Code expired"}}), "Code expired"},
      {"empty message", FakeReply::json(422, {{"message", ""}}), ""},
      {"number", FakeReply::json(400, {{"message", 3}}), std::nullopt},
      {"not json", FakeReply::text(400, "<h1>bad</h1>"), std::nullopt},
      {"300", FakeReply::json(300, {{"message", "multiple"}}), "multiple"},
      {"429", FakeReply::json(429, {{"message", "Slow down"}}), "Slow down"},
  };
  for (const auto& c : kVerifications) {
    for (const auto& r : replies) {
      SCOPED_TRACE(std::string(c.command) + " " + r.name);
      builtin.on_post(c.path, r.reply);
      auto a = call(c.command, c.args);
      EXPECT_EQ(a.code(), "AUTH_ERROR");
      // The reply's text is used only when both the command reads messages and the case carries a
      // string; otherwise the command's fallback is expected.
      const std::string text = c.uses_message && r.message ? *r.message : c.fallback;
      EXPECT_EQ(a.message(), "Auth error: " + text);
    }
  }
}

// Offline is decided before any request is sent: the built-in origin counts no request for any
// command.
TEST_F(Verification, OfflineAndTransportFailures) {
  for (const auto& c : kVerifications) {
    SCOPED_TRACE(c.command);
    // The probe of the configured base decides, although the request
    // itself would go to the built-in origin.
    builtin.on_post(c.path, FakeReply::json(200, Json::object()));
    set_online(false);
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.code(), "NETWORK_ERROR");
    EXPECT_EQ(a.message(), std::string("Network error: ") + c.offline);
    EXPECT_EQ(builtin.count(c.path), 0u);
    set_online(true);
  }
  // The built-in origin cannot be reached while the base answers.
  core::CloudOptions options;
  options.verification_origin = "http://127.0.0.1:" + std::to_string(refused_port());
  // Replacing state->cloud makes later dispatcher calls use a client whose base still answers the
  // probe but whose verification origin is the refused port. The online check passes and the
  // request itself fails.
  state->cloud = core::CloudClient::create(service.origin(), options);
  for (const auto& c : kVerifications) {
    SCOPED_TRACE(c.command);
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.code(), "NETWORK_ERROR");
    EXPECT_EQ(a.message().rfind(std::string("Network error: ") + c.transport_prefix, 0), 0u) << a.message();
  }
}

// A head stalled past the 300 ms timeout gives the same network-error prefix as a connection that
// cannot be made.
TEST_F(Verification, AStalledServiceFailsWithinTheDeadline) {
  set_request_timeout(std::chrono::milliseconds(300));
  for (const auto& c : kVerifications) {
    SCOPED_TRACE(c.command);
    FakeReply stalled = FakeReply::json(200, Json::object());
    stalled.delay_before_head = std::chrono::seconds(3);
    builtin.on_post(c.path, stalled);
    auto a = call(c.command, c.args);
    EXPECT_EQ(a.code(), "NETWORK_ERROR");
    EXPECT_EQ(a.message().rfind(std::string("Network error: ") + c.transport_prefix, 0), 0u) << a.message();
  }
}

}  // namespace
}  // namespace zolvar::testing
