// The stored session (row 1 and its credential item), the device identifier
// and the offline verifier, below the commands.
#include <gtest/gtest.h>

#include <functional>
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

// Fixture for the session store below the commands. store() wraps the application state, exec()
// runs raw SQL through the shared connection, and session() builds one fixed session whose phone
// can be set or left null.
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

// The row is inserted with its tokens in the columns, as an older row would hold them. The first
// read answers those tokens, moves them into the keyring and blanks the columns. The second read
// must give the same answer from the keyring alone.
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
  // A '|' joins the two columns, so "|" means both are empty text, not missing.
  EXPECT_EQ(query_text("SELECT token || '|' || refresh_token FROM user_session"), "|");
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"old-refresh","token":"old-access"})");
  EXPECT_EQ(call("get_session").value, got.value);
}

// With the keyring unavailable the move fails as a GENERIC_ERROR, and the tokens stay in their
// columns, so they are not lost.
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

// Each save replaces the whole row and the keyring item. The second save drops the phone, changes
// the user and the token, and must restamp created_at.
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
  // Both reads must have produced a value before the text comparisons below.
  ASSERT_TRUE(created && replaced);
  EXPECT_NE(*replaced, "2000-01-01 00:00:00");
  EXPECT_GE(*replaced, *created);
  EXPECT_LE(*replaced, query_text("SELECT datetime('now')").value_or(""));
  auto loaded = commands::auth::load_session(store());
  ASSERT_TRUE(loaded);
  // The loaded session equals the one last saved, field by field.
  EXPECT_EQ(*loaded, second);  // a null phone comes back as null
  EXPECT_EQ(keyring->only_secret(), R"({"refreshToken":"ref","token":"tok2"})");

  // A new account's row does not name the phone: it takes the default "".
  ASSERT_TRUE(commands::auth::save_new_account_session(store(), session("+44")));
  EXPECT_EQ(commands::auth::load_session(store())->phone, "");
}

// Email lookup has two layers: the outer result must succeed, and the inner optional is empty for
// any change of case or of surrounding spaces. Only the exact bytes "a@b" find the row with token
// "tok".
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

// Updating tokens with no row succeeds but writes no keyring item, and a later load still fails
// with no rows.
TEST_F(StoredSession, UpdatingTokensWithoutARowChangesNothing) {
  ASSERT_TRUE(commands::auth::update_session_tokens(store(), "t", "r", "e"));
  EXPECT_TRUE(keyring->items().empty());
  auto loaded = commands::auth::load_session(store());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "Database error: Query returned no rows");
}

// When the keyring refuses the write, the update fails and the loaded session, tokens and expiry
// included, equals the one saved before.
TEST_F(StoredSession, ARefusedTokenUpdateKeepsTheOldPair) {
  ASSERT_TRUE(commands::auth::save_session(store(), session()));
  keyring->refuse_writes(true);
  EXPECT_FALSE(commands::auth::update_session_tokens(store(), "t2", "r2", "2099-01-01T00:00:00+00:00"));
  keyring->refuse_writes(false);
  EXPECT_EQ(*commands::auth::load_session(store()), session());
}

// The row changes before the item is written; a refused item puts back the
// row exactly as it was (every column, its creation time and a phone that a
// new account's insert would reset included), or leaves no row where there
// was none.
TEST_F(StoredSession, ARefusedItemPutsBackTheRowAsItWas) {
  // Each column is quoted and rows are joined, so a NULL, an empty text and a type change all show
  // in the text. With no rows group_concat gives NULL, so "no row" before and after also compares
  // equal.
  const std::string whole_row =
      "SELECT group_concat(quote(id) || quote(user_id) || quote(email) || quote(display_name) || quote(phone) || "
      "quote(token) || quote(refresh_token) || quote(expires_at) || quote(created_at), ';') FROM user_session";
  using Write = std::function<Status(const SessionStore&)>;
  struct Case {
    const char* name;
    Write write;
    // Whether the write still tries to store an item when the table is empty; this decides whether
    // a refusal is expected without a row.
    bool writes_without_row;
  };
  const Case cases[] = {
      {"save_session", [](const SessionStore& s) { return commands::auth::save_session(s, session("+2")); }, true},
      {"save_new_account_session",
       [](const SessionStore& s) { return commands::auth::save_new_account_session(s, session()); }, true},
      // Without a row there is nothing to update and no item to write.
      {"update_session_tokens",
       [](const SessionStore& s) { return commands::auth::update_session_tokens(s, "t2", "r2", "2099"); }, false},
  };
  // Three writers, each run with and without an existing row: six cases. Every case starts from a
  // cleared table and a keyring that refuses writes.
  for (bool with_row : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_row ? " over a row" : " without a row"));
      ASSERT_TRUE(exec("DELETE FROM user_session"));
      if (with_row) {
        ASSERT_TRUE(
            exec("INSERT INTO user_session (id, user_id, email, display_name, phone, token, refresh_token, "
                 "expires_at, created_at) VALUES (1, 'u-old', 'old@x', NULL, '+1', '', '', 'then', '2000-01-01')"));
      }
      const auto before = query_text(whole_row);
      keyring->refuse_writes(true);
      const auto written = c.write(store());
      keyring->refuse_writes(false);
      // A refusal is expected whenever an item would be written; only update_session_tokens
      // without a row succeeds, having nothing to do.
      if (with_row || c.writes_without_row) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message().rfind("The system keyring refused to store the credential: ", 0), 0u);
      } else {
        EXPECT_TRUE(written);
      }
      // After a refusal the row must be byte-for-byte as before, and the keyring must stay empty.
      EXPECT_EQ(query_text(whole_row), before);
      EXPECT_TRUE(keyring->items().empty());
    }
  }
  // After the refusals the store works as before.
  ASSERT_TRUE(commands::auth::save_session(store(), session()));
  EXPECT_EQ(*commands::auth::load_session(store()), session());
}

// user_id is inserted as a blob, so reading it as text fails. The error must be a DATABASE_ERROR
// whose message names the column.
TEST_F(StoredSession, AColumnOfAnotherTypeIsADatabaseError) {
  ASSERT_TRUE(
      exec("INSERT INTO user_session (id, user_id, email, token, refresh_token, expires_at) "
           "VALUES (1, X'3432', 'a@b', '', '', 'x')"));
  auto got = call("get_session");
  EXPECT_EQ(got.code(), "DATABASE_ERROR");
  EXPECT_NE(got.message().find("user_id"), std::string::npos) << got.message();
}

// Device identifier tests need nothing beyond the shared account bench.
class DeviceId : public AccountBench {};

// The first call creates the identifier and stores it as a JSON string; the second call returns
// the same one. Reading trims double quotes from both ends, however many, and keeps inner ones:
// ""x"" reads as x, """" as the empty string, a"b unchanged. An empty result is returned as it is,
// not replaced.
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

// Eight threads ask for the identifier at once. value_or("failed") turns any failure into a
// mismatch, and all must agree, with only one row written.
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

// Two derivations of the same password use different salts and so give different hashes. Each
// record keeps its algorithm label and limits. Only the exact password verifies: changing ä to a,
// adding a trailing space, using an empty password or changing case all fail. A record whose
// algorithm or memory limit has been altered no longer verifies.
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

// The limits used in production must be at least the interactive ones in both passes and memory,
// and must be accepted by the hashing library.
TEST(OfflineVerifier, ProductionLimitsAreAtLeastTheInteractiveOnes) {
  const auto production = infra::default_password_limits();
  const auto floor = infra::interactive_password_limits();
  EXPECT_GE(production.ops_limit, floor.ops_limit);
  EXPECT_GE(production.mem_limit, floor.mem_limit);
  EXPECT_TRUE(infra::password_limits_supported(production));
}

// Fixture for stored verifiers. ceiling() derives the highest cost allowed from the state's
// limits, and store() asserts that the write succeeded.
class StoredVerifier : public AccountBench {
 protected:
  infra::PasswordHashLimits ceiling() const {
    return commands::auth::offline_credential_ceiling(state->password_limits);
  }
  void store(const commands::auth::OfflineCredential& c) {
    ASSERT_TRUE(commands::auth::store_offline_credential(*state->db, c));
  }
};

// Each field of the ceiling is four times the larger of the written and production values,
// computed separately and saturating instead of wrapping. Example: three times the production
// passes gives twelve times, while memory stays at four times production. Written limits cheaper
// than production still give four times production. UINT64_MAX / 2 times four stops at UINT64_MAX.
TEST(OfflineVerifierCeiling, IsFourTimesTheLargerOfTheWrittenAndTheProductionLimits) {
  const auto production = infra::default_password_limits();
  const infra::PasswordHashLimits four_times{production.ops_limit * 4, production.mem_limit * 4};
  struct Case {
    const char* name;
    infra::PasswordHashLimits written;
    infra::PasswordHashLimits ceiling;
  } cases[] = {
      {"production", production, four_times},
      {"cheaper than production", infra::minimal_password_limits(), four_times},
      {"dearer passes",
       {production.ops_limit * 3, production.mem_limit},
       {production.ops_limit * 12, four_times.mem_limit}},
      {"more memory",
       {production.ops_limit, production.mem_limit * 2},
       {four_times.ops_limit, production.mem_limit * 8}},
      {"values that would wrap", {UINT64_MAX, UINT64_MAX / 2}, {UINT64_MAX, UINT64_MAX}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands::auth::offline_credential_ceiling(c.written), c.ceiling);
  }
}

// A record is only ever derived again within the ceiling: one beyond it (by
// hand or planted) would hold the sign-in for hours or take all memory.
TEST_F(StoredVerifier, ARecordCostingMoreThanTheCeilingReadsAsNone) {
  // Each case plants the same record with changed limits and reads it against the ceiling. A
  // record over the ceiling in any one field reads as a successful empty optional, not as an
  // error; one exactly at the ceiling is read.
  auto c = commands::auth::derive_offline_credential("a@b", "pw", infra::minimal_password_limits());
  ASSERT_TRUE(c);
  const auto top = ceiling();
  struct Case {
    const char* name;
    std::uint64_t ops;
    std::uint64_t mem;
    bool read;
  } cases[] = {
      {"at the ceiling", top.ops_limit, top.mem_limit, true},
      {"one pass more", top.ops_limit + 1, c->limits.mem_limit, false},
      {"a KiB more memory", c->limits.ops_limit, top.mem_limit + 1024, false},
      {"libsodium's largest pass count", 4294967295ull, c->limits.mem_limit, false},
      {"two TiB", c->limits.ops_limit, 2ull << 40, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto planted = *c;
    planted.limits = {k.ops, k.mem};
    store(planted);
    auto read = commands::auth::read_offline_credential(*state->db, top);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->has_value(), k.read);
  }
}

// After a real sign-in, the verifier is replaced by one for the right password that needs one pass
// more than allowed. The offline sign-in treats it as missing, which gives the first-time message.
// The same password at the ceiling then signs in.
TEST_F(StoredVerifier, AnOfflineSignInWithACostlyRecordIsAFirstSignIn) {
  sign_in_online("a@b", "right horse");
  set_online(false);
  // A valid verifier of the right password, cheap in memory but with one
  // pass more than the ceiling allows.
  auto costly = commands::auth::derive_offline_credential(
      "a@b", "right horse", {ceiling().ops_limit + 1, infra::minimal_password_limits().mem_limit});
  ASSERT_TRUE(costly);
  store(*costly);
  auto a = call("sign_in", {{"email", "a@b"}, {"password", "right horse"}});
  EXPECT_EQ(a.message(), "Auth error: No internet connection. Sign in requires internet for the first time.");
  // The same verifier within the ceiling signs in.
  auto within = commands::auth::derive_offline_credential(
      "a@b", "right horse", {ceiling().ops_limit, infra::minimal_password_limits().mem_limit});
  ASSERT_TRUE(within);
  store(*within);
  EXPECT_TRUE(call("sign_in", {{"email", "a@b"}, {"password", "right horse"}}).ok);
}

// A stored record reads back and verifies. Each unreadable text written over it (an empty object,
// non-JSON, missing fields, an array) must read as none, not as an error.
TEST_F(StoredVerifier, AnUnreadableRecordReadsAsNone) {
  auto c = commands::auth::derive_offline_credential("a@b", "pw", infra::minimal_password_limits());
  ASSERT_TRUE(c);
  ASSERT_TRUE(commands::auth::store_offline_credential(*state->db, *c));
  auto back = commands::auth::read_offline_credential(*state->db, ceiling());
  ASSERT_TRUE(back && *back);
  EXPECT_TRUE(commands::auth::verify_password(**back, "pw"));
  for (const char* text : {"{}", "not json", R"({"email":"a@b","salt":"00","hash":"00"})", "[]"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(state->db->with_conn([&](Connection& conn) -> Status {
      auto stmt = ZTRY(conn.prepare("UPDATE app_settings SET value_json = ?1 WHERE key = 'offline_credential'"));
      ZTRY(stmt.bind(1, text));
      return stmt.run();
    }));
    auto read = commands::auth::read_offline_credential(*state->db, ceiling());
    ASSERT_TRUE(read);
    EXPECT_FALSE(*read);
  }
}

// The lifetime in seconds is added to the given time and formatted in UTC. Milliseconds are shown
// when the time has them and omitted on a whole second: 12:30:05.250 plus 3600 gives 13:30:05.250.
TEST(TokenExpiry, AddsTheLifetimeUpToTheEndOfTheYear9999) {
  using namespace std::chrono;
  const auto now = sys_days{2026y / 12 / 16} + 12h + 30min + 5s + 250ms;
  EXPECT_EQ(core::token_expiry_at(now, 3600), "2026-12-16T13:30:05.250+00:00");
  EXPECT_EQ(core::token_expiry_at(now, 0), "2026-12-16T12:30:05.250+00:00");
  const auto whole = sys_days{2026y / 1 / 1};
  // to_end is the lifetime that lands exactly on the last second of the year 9999, as the next
  // assertion shows.
  const std::uint64_t to_end = 253402300799ull - duration_cast<seconds>(whole.time_since_epoch()).count();
  EXPECT_EQ(core::token_expiry_at(whole, to_end), "9999-12-31T23:59:59+00:00");
  // One second past that, 2^63 and the largest u64 must each fail as an invalid response, not wrap
  // around to an earlier time.
  for (std::uint64_t lifetime : {to_end + 1, std::uint64_t{1} << 63, std::uint64_t{18446744073709551615ull}}) {
    SCOPED_TRACE(lifetime);
    auto r = core::token_expiry_at(whole, lifetime);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "AUTH_ERROR");
    EXPECT_EQ(r.error().message().rfind("Auth error: Invalid response: ", 0), 0u);
  }
}

// Bases without an http or https scheme are reported offline, and sign-in fails before any
// request. An upper-case HTTP base is accepted, and its probe is the only request the server ever
// sees.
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
