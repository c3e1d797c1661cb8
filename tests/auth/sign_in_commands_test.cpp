// sign_in, sign_up and get_session through the dispatcher: what is sent,
// what is answered, what is stored, online and offline.
#include <gtest/gtest.h>

#include <regex>

#include "auth/account_harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

// RFC 3339 in UTC with a +00:00 offset and an optional fraction of 3, 6 or 9 digits.
const std::regex kRfc3339Utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

class SignIn : public AccountBench {};

// The reply carries an upper-case email, a null phone, phoneVerified and a deeply nested unknown
// field. The unknown field must be ignored, and the stored email is the one typed.
TEST_F(SignIn, OnlineSendsTheExactBodyAndStoresTokensOnlyInTheKeyring) {
  // The reply's e-mail differs in case from the typed one: the typed one wins.
  Json reply =
      sign_in_reply(cloud_user("u-7", "ANN@example.com", "Ann", std::nullopt), cloud_tokens("acc-1", "ref-1", 3600),
                    {{"phoneVerified", true}, {"unlisted", {{"deep", {1, 2, {{"x", nullptr}}}}}}});
  sign_in_online("ann@example.com", " pass word ", reply);

  const auto sent = service.requests();
  // The loop keeps the last sign-in request, in case more than one was made.
  const RecordedRequest* post = nullptr;
  for (const auto& r : sent)
    if (r.path == "/v1/auth/sign-in") post = &r;
  ASSERT_TRUE(post);
  EXPECT_EQ(post->method, "POST");
  const std::string device = Json::parse(*query_text("SELECT value_json FROM app_settings WHERE key='device_id'"));
  // The password is sent with its spaces, untrimmed, and the keys appear in sorted order,
  // alongside the app version and platform.
  EXPECT_EQ(post->body, R"({"appVersion":"0.1.0","deviceId":")" + device +
                            R"(","email":"ann@example.com","password":" pass word ","platform":"macos"})");
  EXPECT_EQ(post->header("Content-Type"), "application/json");
  EXPECT_FALSE(post->header("Authorization"));

  auto got = call("get_session");
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["userId"], "u-7");
  EXPECT_EQ(got.value["email"], "ann@example.com");
  EXPECT_EQ(got.value["phone"], nullptr);
  EXPECT_EQ(got.value["token"], "acc-1");
  EXPECT_EQ(got.value["refreshToken"], "ref-1");
  EXPECT_TRUE(std::regex_match(got.value["expiresAt"].get<std::string>(), kRfc3339Utc)) << got.value;
  EXPECT_EQ(query_text("SELECT token || '|' || refresh_token FROM user_session WHERE id = 1"), "|");
  ASSERT_EQ(keyring->items().size(), 1u);
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"ref-1","token":"acc-1"})");
  // The verifier holds neither the password nor the tokens.
  const auto verifier = query_text("SELECT value_json FROM app_settings WHERE key = 'offline_credential'");
  ASSERT_TRUE(verifier);
  EXPECT_EQ(verifier->find("pass word"), std::string::npos);
  EXPECT_EQ(verifier->find("acc-1"), std::string::npos);
}

// phoneVerified is true only when the reply sends true; absent, null and false all answer false.
// The session keeps the reply's null display name and its phone "+100".
TEST_F(SignIn, AnswersTheSessionAndPhoneVerified) {
  struct Case {
    const char* name;
    Json extra;
    bool phone_verified;
  } cases[] = {{"absent", Json::object(), false},
               {"null", {{"phoneVerified", nullptr}}, false},
               {"false", {{"phoneVerified", false}}, false},
               {"true", {{"phoneVerified", true}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on_post(
        "/v1/auth/sign-in",
        FakeReply::json(200, sign_in_reply(cloud_user("u-1", "a@b", std::nullopt, "+100"), cloud_tokens(), c.extra)));
    auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["phoneVerified"], c.phone_verified);
    const Json& s = a.value["session"];
    EXPECT_EQ(s["displayName"], nullptr);
    EXPECT_EQ(s["phone"], "+100");
  }
}

// A refusal uses the reply's message only when it is a string in JSON that can be read. Non-JSON,
// nesting 200 levels deep, a number or a null all fall back to "Invalid email or password", even
// for status 500. A 200 reply with a field of the wrong type, a negative lifetime, or a lifetime
// past the year 9999 is an invalid response. No case stores anything.
TEST_F(SignIn, RefusalsAndFailuresOfTheServiceLeaveNothingStored) {
  struct Case {
    const char* name;
    FakeReply reply;
    const char* code;
    std::string message;
  } cases[] = {
      {"message", FakeReply::json(401, {{"message", "Account locked: too many attempts"}}), "AUTH_ERROR",
       "Auth error: Account locked: too many attempts"},
      {"not json", FakeReply::text(401, "<html>nope</html>"), "AUTH_ERROR", "Auth error: Invalid email or password"},
      {"nested too deep",
       FakeReply::text(401, R"({"message":"deep","x":)" + std::string(200, '[') + std::string(200, ']') + "}"),
       "AUTH_ERROR", "Auth error: Invalid email or password"},
      {"number", FakeReply::json(401, {{"message", 7}}), "AUTH_ERROR", "Auth error: Invalid email or password"},
      {"null", FakeReply::json(500, {{"message", nullptr}}), "AUTH_ERROR", "Auth error: Invalid email or password"},
      {"id number", FakeReply::json(200, sign_in_reply(Json{{"id", 5}, {"email", "a"}})), "AUTH_ERROR",
       "Auth error: Invalid response: invalid type: integer `5`, expected a string"},
      {"expiresIn -1", FakeReply::json(200, sign_in_reply(cloud_user(), cloud_tokens("a", "r", -1))), "AUTH_ERROR",
       "Auth error: Invalid response: invalid value: integer `-1`, expected u64"},
      {"phoneVerified text",
       FakeReply::json(200, sign_in_reply(cloud_user(), cloud_tokens(), {{"phoneVerified", "yes"}})), "AUTH_ERROR",
       "Auth error: Invalid response: invalid type: string \"yes\", expected a boolean"},
      {"max lifetime",
       FakeReply::json(200, sign_in_reply(cloud_user(), cloud_tokens("a", "r", 18446744073709551615ull))), "AUTH_ERROR",
       "Auth error: Invalid response: a token lifetime of 18446744073709551615 seconds ends after the year 9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on_post("/v1/auth/sign-in", c.reply);
    auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code(), c.code);
    // Only the expected text's length is compared, so longer messages still match their prefix.
    EXPECT_EQ(a.message().substr(0, c.message.size()), c.message) << a.message();
    EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'offline_credential'"), 0);
    EXPECT_TRUE(keyring->items().empty());
  }
}

// Even though a session and a verifier are stored, a timed-out sign-in is a network error that
// mentions the timeout. It does not fall back to the offline answer.
TEST_F(SignIn, NoReplyIsANetworkErrorWithoutFallingBackToTheStoredSession) {
  sign_in_online("a@b", "pw");
  set_request_timeout(std::chrono::milliseconds(300));
  FakeReply stalled = FakeReply::json(200, sign_in_reply());
  stalled.delay_before_head = std::chrono::seconds(3);
  service.on_post("/v1/auth/sign-in", stalled);
  auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
  EXPECT_EQ(a.code(), "NETWORK_ERROR");
  EXPECT_EQ(a.message().rfind("Network error: Sign in failed: ", 0), 0u) << a.message();
  EXPECT_NE(a.message().find("timed out"), std::string::npos) << a.message();
}

// Once the head has arrived, a body that runs past the 500 ms deadline or is cut short is an
// invalid reply (AUTH_ERROR). A stall before the head is a network error instead.
TEST_F(SignIn, ADeadlineOrDropWhileTheReplyIsReadIsAnInvalidReply) {
  set_request_timeout(std::chrono::milliseconds(500));
  const std::string body = sign_in_reply().dump();
  struct Case {
    const char* name;
    FakeReply reply;
  } cases[] = {{"trickle past the deadline", FakeReply::trickle(body, 4, std::chrono::milliseconds(100))},
               {"dropped", FakeReply::dropped(body.substr(0, 10), body.size())}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.reply.content_type = "application/json";
    service.on_post("/v1/auth/sign-in", c.reply);
    auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
    EXPECT_EQ(a.code(), "AUTH_ERROR");
    EXPECT_EQ(a.message().rfind("Auth error: Invalid response: ", 0), 0u) << a.message();
  }
  // A refusal whose body cannot be read counts as one without a message.
  FakeReply refused = FakeReply::dropped(R"({"message":"x)", 200);
  // The same cut-short body under status 401 is treated as a refusal without a message, so the
  // fallback text is shown and nothing is stored.
  refused.status = 401;
  service.on_post("/v1/auth/sign-in", refused);
  EXPECT_EQ(call("sign_in", {{"email", "a@b"}, {"password", "pw"}}).message(), "Auth error: Invalid email or password");
  EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
}

// Offline, the stored session is answered only for the exact email bytes and the right password;
// phoneVerified is then true. A wrong password is an invalid login. Any change to the email is
// treated as a first sign-in. Empty fields are rejected first. The only sign-in request is the one
// from setup.
TEST_F(SignIn, OfflineAnswersTheStoredSessionOnlyForTheSameEmailAndPassword) {
  sign_in_online("ann@example.com", "right horse");
  const Json stored = call("get_session").value;
  set_online(false);
  struct Case {
    const char* email;
    const char* password;
    bool ok;
    const char* message;
  } cases[] = {
      {"ann@example.com", "right horse", true, nullptr},
      {"ann@example.com", "wrong horse", false, "Auth error: Invalid email or password"},
      {"Ann@example.com", "right horse", false,
       "Auth error: No internet connection. Sign in requires internet for the first time."},
      {"ann@example.com ", "right horse", false,
       "Auth error: No internet connection. Sign in requires internet for the first time."},
      {"", "right horse", false, "Auth error: Email and password are required."},
      {"ann@example.com", "", false, "Auth error: Email and password are required."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + "/" + c.password);
    auto a = call("sign_in", {{"email", c.email}, {"password", c.password}});
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    if (c.ok) {
      EXPECT_EQ(a.value["session"], stored);
      EXPECT_EQ(a.value["phoneVerified"], true);
    } else {
      EXPECT_EQ(a.message(), c.message);
    }
  }
  EXPECT_EQ(service.count("/v1/auth/sign-in"), 1u);
}

// Signing up as bob leaves bob's verifier, and the row is then renamed to ann. The offline sign-in
// needs the verifier's email to match as well as the row's; otherwise it is a first sign-in, just
// as with no verifier at all.
TEST_F(SignIn, OfflineWithoutAMatchingVerifierIsAFirstTimeSignIn) {
  sign_in_online("ann@example.com", "pw1");
  // A verifier for another e-mail (as left by an overlapping sign-in).
  service.on_post("/v1/auth/sign-up", FakeReply::json(200, sign_in_reply()));
  auto up = call("sign_up", {{"email", "bob@example.com"}, {"password", "pw123456"}});
  ASSERT_TRUE(up.ok) << up.value.dump();
  state->db->with_conn(
      [](Connection& conn) -> Status { return conn.execute("UPDATE user_session SET email = 'ann@example.com'"); });
  set_online(false);
  auto a = call("sign_in", {{"email", "ann@example.com"}, {"password", "pw1"}});
  EXPECT_EQ(a.message(), "Auth error: No internet connection. Sign in requires internet for the first time.");
  // No verifier row at all.
  state->db->with_conn([](Connection& conn) -> Status {
    return conn.execute("DELETE FROM app_settings WHERE key = 'offline_credential'");
  });
  a = call("sign_in", {{"email", "ann@example.com"}, {"password", "pw1"}});
  EXPECT_EQ(a.message(), "Auth error: No internet connection. Sign in requires internet for the first time.");
}

// An empty base and an ftp base both count as offline. Sign-in answers from the stored verifier,
// while sign-up needs a connection.
TEST_F(SignIn, AnEmptyOrNonWebBaseTakesTheOfflinePath) {
  sign_in_online("a@b", "pw");
  for (const char* base : {"", "ftp://127.0.0.1:1"}) {
    SCOPED_TRACE(base);
    state->cloud = core::CloudClient::create(std::string(base));
    auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["phoneVerified"], true);
    EXPECT_EQ(call("sign_up", {{"email", "n@x"}, {"password", "12345678"}}).message(),
              "Network error: Internet connection required to create an account.");
  }
}

// An empty argument is rejected before the identifier is made. An offline attempt makes one,
// stored quoted with the version-4 UUID shape. A later online sign-in reuses it unchanged.
TEST_F(SignIn, TheDeviceIdentifierIsMadeOnceEvenOffline) {
  // Empty arguments stop before the identifier is needed.
  call("sign_in", {{"email", ""}, {"password", "pw"}});
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'device_id'"), 0);
  set_online(false);
  call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
  const auto id = query_text("SELECT value_json FROM app_settings WHERE key = 'device_id'");
  ASSERT_TRUE(id);
  EXPECT_TRUE(
      std::regex_match(*id, std::regex(R"("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")")))
      << *id;
  set_online(true);
  sign_in_online("a@b", "pw");
  EXPECT_EQ(query_text("SELECT value_json FROM app_settings WHERE key = 'device_id'"), id);
}

// Without a keyring, both sign-in and sign-up fail with GENERIC_ERROR and store neither a row nor
// a verifier. The sign-up reply is set inside the loop so each command has an answer ready.
TEST_F(SignIn, WithoutAKeyringNothingIsStoredAndTheErrorSaysSo) {
  keyring->set_unavailable(true);
  service.on_post("/v1/auth/sign-in", FakeReply::json(200, sign_in_reply()));
  for (const char* command : {"sign_in", "sign_up"}) {
    SCOPED_TRACE(command);
    service.on_post("/v1/auth/sign-up", FakeReply::json(200, sign_in_reply()));
    auto a = call(command, {{"email", "a@b"}, {"password", "password"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.code(), "GENERIC_ERROR");
    EXPECT_EQ(a.message().rfind("The system keyring is not available: ", 0), 0u) << a.message();
    EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
    EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'offline_credential'"), 0);
  }
  // A fresh installation still answers get_session without the keyring.
  EXPECT_EQ(call("get_session").value, nullptr);
}

// A refused keyring write during a second sign-in leaves the first session's user and tokens in
// place.
TEST_F(SignIn, AKeyringThatRefusesTheWriteLeavesThePreviousSession) {
  sign_in_online("a@b", "pw", sign_in_reply(cloud_user("u-old"), cloud_tokens("old-acc", "old-ref")));
  keyring->refuse_writes(true);
  service.on_post("/v1/auth/sign-in",
                  FakeReply::json(200, sign_in_reply(cloud_user("u-new"), cloud_tokens("new", "new"))));
  auto a = call("sign_in", {{"email", "a@b"}, {"password", "pw"}});
  EXPECT_EQ(a.message().rfind("The system keyring refused to store the credential: ", 0), 0u) << a.message();
  auto s = call("get_session").value;
  EXPECT_EQ(s["userId"], "u-old");
  EXPECT_EQ(s["token"], "old-acc");
}

class SignUp : public AccountBench {};

// Length is counted in characters, not bytes: four two-byte characters and three four-byte
// characters are both too short. Only the 8-digit password reaches the service, so exactly one
// request is made. An empty email gets its own message.
TEST_F(SignUp, ChecksThePasswordLengthInCharactersBeforeAnythingIsSent) {
  service.on_post("/v1/auth/sign-up", FakeReply::json(200, sign_in_reply()));
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {{"1234567", false},
               {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false},                  // 4 characters, 8 bytes
               {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", false},  // 3 characters, 12 bytes
               {"12345678", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto a = call("sign_up", {{"email", "a@b"}, {"password", c.password}});
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    if (!c.ok) {
      EXPECT_EQ(a.message(), "Auth error: Password must be at least 8 characters.");
    }
  }
  EXPECT_EQ(service.count("/v1/auth/sign-up"), 1u);
  EXPECT_EQ(call("sign_up", {{"email", ""}, {"password", "12345678"}}).message(),
            "Auth error: Email and password are required.");
}

// displayName is left out of the body when it is absent or null, and sent when it is empty text.
// Status 201 counts as success. The answered phone is null, while the stored row holds the empty
// text.
TEST_F(SignUp, SendsTheDisplayNameOnlyWhenGivenAndAnswersTheBuiltSession) {
  struct Case {
    const char* name;
    Json args;
    std::string body;
    Json display_name;
  } cases[] = {
      {"absent", {{"email", "a@b"}, {"password", "12345678"}}, R"({"email":"a@b","password":"12345678"})", nullptr},
      {"null",
       {{"email", "a@b"}, {"password", "12345678"}, {"displayName", nullptr}},
       R"({"email":"a@b","password":"12345678"})",
       nullptr},
      {"empty",
       {{"email", "a@b"}, {"password", "12345678"}, {"displayName", ""}},
       R"({"displayName":"","email":"a@b","password":"12345678"})",
       ""},
      {"given",
       {{"email", "a@b"}, {"password", "12345678"}, {"displayName", "Zoë"}},
       R"({"displayName":"Zoë","email":"a@b","password":"12345678"})",
       "Zoë"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply's own name, phone and e-mail are not used.
    service.route("POST", "/v1/auth/sign-up", [&](const RecordedRequest& r) {
      EXPECT_EQ(r.body, c.body);
      return FakeReply::json(201, sign_in_reply(cloud_user("u-9", "other@x", "Server Name", "+1")));
    });
    auto a = call("sign_up", c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value["displayName"], c.display_name);
    EXPECT_EQ(a.value["phone"], nullptr);
    EXPECT_EQ(a.value["email"], "a@b");
    // Stored: the phone column takes its default, the empty text.
    auto s = call("get_session").value;
    EXPECT_EQ(s["displayName"], c.display_name);
    EXPECT_EQ(s["phone"], "");
    EXPECT_EQ(s["token"], "acc-1");
  }
}

// Offline sign-up is a network error. A 409 with a message uses it; a 502 with a text body gets
// the fixed retry text. No case leaves a row.
TEST_F(SignUp, OfflineAndRefusedSignUps) {
  set_online(false);
  auto a = call("sign_up", {{"email", "a@b"}, {"password", "12345678"}});
  EXPECT_EQ(a.code(), "NETWORK_ERROR");
  EXPECT_EQ(a.message(), "Network error: Internet connection required to create an account.");
  set_online(true);
  service.on_post("/v1/auth/sign-up", FakeReply::json(409, {{"message", "Email already registered"}}));
  EXPECT_EQ(call("sign_up", {{"email", "a@b"}, {"password", "12345678"}}).message(),
            "Auth error: Email already registered");
  service.on_post("/v1/auth/sign-up", FakeReply::text(502, "bad gateway"));
  EXPECT_EQ(call("sign_up", {{"email", "a@b"}, {"password", "12345678"}}).message(),
            "Auth error: Sign up failed. Please try again.");
  EXPECT_EQ(count_rows("SELECT count(*) FROM user_session"), 0);
}

// Sign-up also stores a verifier, so the new account signs in offline with the same password; the
// stored phone is the empty default.
TEST_F(SignUp, ASignedUpAccountSignsInOfflineWithItsPassword) {
  service.on_post("/v1/auth/sign-up", FakeReply::json(200, sign_in_reply()));
  ASSERT_TRUE(call("sign_up", {{"email", "new@x"}, {"password", "12345678"}}).ok);
  set_online(false);
  auto a = call("sign_in", {{"email", "new@x"}, {"password", "12345678"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["session"]["phone"], "");
}

// A missing argument is rejected by the dispatcher, which answers a plain string naming the
// argument. This happens before the online probe, so /health is never requested.
TEST_F(SignIn, ArgumentsAreCheckedByTheDispatcher) {
  auto a = call("sign_in", {{"email", "a@b"}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.value.is_string()) << a.value.dump();
  EXPECT_NE(a.value.get<std::string>().find("password"), std::string::npos);
  EXPECT_EQ(service.count("/health"), 0u);
}

}  // namespace
}  // namespace zolvar::testing
