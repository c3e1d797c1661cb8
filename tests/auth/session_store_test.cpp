// The stored session (row 1 and its credential item), the device identifier
// and the offline verifier, below the commands.
#include <gtest/gtest.h>

#include <thread>

#include "auth/account_harness.hpp"
#include "commands/auth/offline_credential.hpp"
#include "commands/auth/session_store.hpp"
#include "core/cloud.hpp"
#include "core/sync.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

using commands::auth::SessionStore;

class StoredSession : public AccountBench {
 protected:
  SessionStore store() { return commands::auth::session_store(*state); }
  Status exec(const std::string& sql) {
    return state->db->with_conn([&](Connection& conn) { return conn.execute(sql); });
  }
  static types::Session session(std::optional<std::string> phone = "+1") {
    return {"u-1", "a@b", "Ann", std::move(phone), "tok", "ref", "2030-01-01T00:00:00+00:00"};
  }
};

TEST_F(StoredSession, TokensFoundInAnOldRowMoveIntoTheKeyring) {
  ASSERT_TRUE(
      exec("INSERT INTO user_session (id, user_id, email, display_name, phone, token, refresh_token, expires_at) "
           "VALUES (1, 'u-old', 'old@x', NULL, '', 'old-access', 'old-refresh', '2020-01-01T00:00:00+00:00')"));
  // Read with the tokens from the row; an expired session is answered as it is.
  auto got = call("get_session");
  ASSERT_TRUE(got.ok) << got.value.dump();
  EXPECT_EQ(
      got.value.dump(),
      R"({"displayName":null,"email":"old@x","expiresAt":"2020-01-01T00:00:00+00:00","phone":"","refreshToken":"old-refresh","token":"old-access","userId":"u-old"})");
  EXPECT_EQ(query_text("SELECT token || '|' || refresh_token FROM user_session"), "|");
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"old-refresh","token":"old-access"})");
  EXPECT_EQ(call("get_session").value, got.value);
}

TEST_F(StoredSession, AnOldRowKeepsItsTokensWhenTheKeyringIsMissing) {
  ASSERT_TRUE(
      exec("INSERT INTO user_session (id, user_id, email, token, refresh_token, expires_at) "
           "VALUES (1, 'u', 'a@b', 'old-access', 'old-refresh', 'x')"));
  keyring->set_unavailable(true);
  auto got = call("get_session");
  EXPECT_EQ(got.code(), "GENERIC_ERROR");
  EXPECT_EQ(got.message().rfind("The system keyring is not available: ", 0), 0u) << got.message();
  EXPECT_EQ(query_text("SELECT token || '|' || refresh_token FROM user_session"), "old-access|old-refresh");
}

TEST_F(StoredSession, WritesReplaceTheWholeRowAndTheItem) {
  ASSERT_TRUE(commands::auth::save_session(store(), session()));
  const auto created = query_text("SELECT created_at FROM user_session");
  ASSERT_TRUE(exec("UPDATE user_session SET created_at = '2000-01-01 00:00:00'"));
  auto second = session(std::nullopt);
  second.user_id = "u-2";
  second.token = "tok2";
  ASSERT_TRUE(commands::auth::save_session(store(), second));
  // The replaced row is stamped anew: not the old value, and between the
  // first write and now (the stamp has one-second steps, so a second may
  // have passed between the writes). The format sorts as text.
  const auto replaced = query_text("SELECT created_at FROM user_session");
  ASSERT_TRUE(created && replaced);
  EXPECT_NE(*replaced, "2000-01-01 00:00:00");
  EXPECT_GE(*replaced, *created);
  EXPECT_LE(*replaced, query_text("SELECT datetime('now')").value_or(""));
  auto loaded = commands::auth::load_session(store());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, second);  // a null phone comes back as null
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"ref","token":"tok2"})");

  // A new account's row does not name the phone: it takes the default "".
  ASSERT_TRUE(commands::auth::save_new_account_session(store(), session("+44")));
  EXPECT_EQ(commands::auth::load_session(store())->phone, "");
}

TEST_F(StoredSession, FindByEmailMatchesByteForByte) {
  ASSERT_TRUE(commands::auth::save_session(store(), session()));
  for (const char* email : {"A@b", "a@b ", " a@b", "a@B"}) {
    SCOPED_TRACE(email);
    auto found = commands::auth::find_session_by_email(store(), email);
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
  }
  auto found = commands::auth::find_session_by_email(store(), "a@b");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->token, "tok");
}

TEST_F(StoredSession, UpdatingTokensWithoutARowChangesNothing) {
  ASSERT_TRUE(commands::auth::update_session_tokens(store(), "t", "r", "e"));
  EXPECT_TRUE(keyring->items().empty());
  auto loaded = commands::auth::load_session(store());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Database error: Query returned no rows");
}

TEST_F(StoredSession, ARefusedTokenUpdateKeepsTheOldPair) {
  ASSERT_TRUE(commands::auth::save_session(store(), session()));
  keyring->refuse_writes(true);
  EXPECT_FALSE(commands::auth::update_session_tokens(store(), "t2", "r2", "2099-01-01T00:00:00+00:00"));
  keyring->refuse_writes(false);
  EXPECT_EQ(*commands::auth::load_session(store()), session());
}

TEST_F(StoredSession, AColumnOfAnotherTypeIsADatabaseError) {
  ASSERT_TRUE(
      exec("INSERT INTO user_session (id, user_id, email, token, refresh_token, expires_at) "
           "VALUES (1, X'3432', 'a@b', '', '', 'x')"));
  auto got = call("get_session");
  EXPECT_EQ(got.code(), "DATABASE_ERROR");
  EXPECT_NE(got.message().find("user_id"), std::string::npos) << got.message();
}

class DeviceId : public AccountBench {};

TEST_F(DeviceId, IsStoredQuotedAndReadWithoutQuotes) {
  auto first = core::sync::get_or_create_device_id(*state->db);
  ASSERT_TRUE(first);
  EXPECT_EQ(query_text("SELECT value_json FROM app_settings WHERE key = 'device_id'"), "\"" + *first + "\"");
  EXPECT_EQ(core::sync::get_or_create_device_id(*state->db), first);

  struct Case {
    const char* stored;
    const char* read;
  } cases[] = {{R"("abc")", "abc"}, {"abc", "abc"}, {R"(""x"")", "x"}, {R"("""")", ""}, {R"(a"b)", R"(a"b)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(state->db->with_conn([&](Connection& conn) -> Status {
      auto stmt = ZTRY(conn.prepare("UPDATE app_settings SET value_json = ?1 WHERE key = 'device_id'"));
      ZTRY(stmt.bind(1, c.stored));
      return stmt.run();
    }));
    EXPECT_EQ(core::sync::get_or_create_device_id(*state->db), c.read);
  }
}

TEST_F(DeviceId, OverlappingFirstUsesGetOneIdentifier) {
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { ids[i] = core::sync::get_or_create_device_id(*state->db).value_or("failed"); });
  for (auto& t : threads) t.join();
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(count_rows("SELECT count(*) FROM app_settings WHERE key = 'device_id'"), 1);
}

TEST(OfflineVerifier, RecordsItsParametersAndVerifiesOnlyThePassword) {
  const auto limits = infra::minimal_password_limits();
  auto a = commands::auth::derive_offline_credential("a@b", "pässword", limits);
  auto b = commands::auth::derive_offline_credential("a@b", "pässword", limits);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->salt.size(), 32u);
  EXPECT_EQ(a->hash.size(), 64u);
  EXPECT_NE(a->salt, b->salt) << "a fresh salt every time";
  EXPECT_NE(a->hash, b->hash);
  EXPECT_EQ(a->algorithm, "argon2id13");
  EXPECT_EQ(a->limits, limits);
  EXPECT_TRUE(commands::auth::verify_password(*a, "pässword"));
  for (const char* wrong : {"password", "pässword ", "", "Pässword"})
    EXPECT_FALSE(commands::auth::verify_password(*a, wrong)) << wrong;

  auto other_algorithm = *a;
  other_algorithm.algorithm = "argon2i13";
  EXPECT_FALSE(commands::auth::verify_password(other_algorithm, "pässword"));
  auto bad_limits = *a;
  bad_limits.limits.mem_limit = 1;
  EXPECT_FALSE(commands::auth::verify_password(bad_limits, "pässword"));
}

TEST(OfflineVerifier, ProductionLimitsAreAtLeastTheInteractiveOnes) {
  const auto production = infra::default_password_limits();
  const auto floor = infra::interactive_password_limits();
  EXPECT_GE(production.ops_limit, floor.ops_limit);
  EXPECT_GE(production.mem_limit, floor.mem_limit);
  EXPECT_TRUE(infra::password_limits_supported(production));
}

class StoredVerifier : public AccountBench {};

TEST_F(StoredVerifier, AnUnreadableRecordReadsAsNone) {
  auto c = commands::auth::derive_offline_credential("a@b", "pw", infra::minimal_password_limits());
  ASSERT_TRUE(c);
  ASSERT_TRUE(commands::auth::store_offline_credential(*state->db, *c));
  auto back = commands::auth::read_offline_credential(*state->db);
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE(commands::auth::verify_password(**back, "pw"));
  for (const char* text : {"{}", "not json", R"({"email":"a@b","salt":"00","hash":"00"})", "[]"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(state->db->with_conn([&](Connection& conn) -> Status {
      auto stmt = ZTRY(conn.prepare("UPDATE app_settings SET value_json = ?1 WHERE key = 'offline_credential'"));
      ZTRY(stmt.bind(1, text));
      return stmt.run();
    }));
    auto read = commands::auth::read_offline_credential(*state->db);
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
  }
}

TEST(TokenExpiry, AddsTheLifetimeUpToTheEndOfTheYear9999) {
  using namespace std::chrono;
  const auto now = sys_days{2026y / 12 / 16} + 12h + 30min + 5s + 250ms;
  EXPECT_EQ(core::token_expiry_at(now, 3600), "2026-12-16T13:30:05.250+00:00");
  EXPECT_EQ(core::token_expiry_at(now, 0), "2026-12-16T12:30:05.250+00:00");
  const auto whole = sys_days{2026y / 1 / 1};
  const std::uint64_t to_end = 253402300799ull - duration_cast<seconds>(whole.time_since_epoch()).count();
  EXPECT_EQ(core::token_expiry_at(whole, to_end), "9999-12-31T23:59:59+00:00");
  for (std::uint64_t lifetime : {to_end + 1, std::uint64_t{1} << 63, std::uint64_t{18446744073709551615ull}}) {
    SCOPED_TRACE(lifetime);
    auto r = core::token_expiry_at(whole, lifetime);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "AUTH_ERROR");
    EXPECT_EQ(r.error().message().rfind("Auth error: Invalid response: ", 0), 0u);
  }
}

TEST(CloudScheme, OnlyHttpAndHttpsBasesAreUsed) {
  FakeHttpServer server;
  serve_health(server);
  for (std::string base : {std::string("ftp://127.0.0.1:") + std::to_string(server.port()), std::string("file:///etc"),
                           std::string("127.0.0.1:") + std::to_string(server.port())}) {
    SCOPED_TRACE(base);
    auto cloud = core::CloudClient::create(base);
    EXPECT_FALSE(cloud.is_online());
    auto r = cloud.sign_in("a@b", "pw", "d");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Network error: Sign in failed: the account service address is not an http or https URL");
  }
  EXPECT_TRUE(core::CloudClient::create("HTTP://127.0.0.1:" + std::to_string(server.port())).is_online());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace zolvar::testing
