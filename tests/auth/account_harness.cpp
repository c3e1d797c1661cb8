/*
 * Builds the account test bench and the JSON replies the fake account service sends. The
 * constructor points the state's endpoints at the built-in server, swaps in a cloud client aimed
 * at the service server and marks the service online, in that order, since each step needs the
 * state made before it. call runs commands through the dispatcher on that context, and query_text
 * and count_rows read the state's database straight for assertions.
 */
#include "auth/account_harness.hpp"

#include "infra/db.hpp"
#include "state/app_state.hpp"
#include "support/dispatch.hpp"

namespace zolvar::testing {

Json cloud_user(const std::string& id, const std::string& email, std::optional<std::string> display_name,
                std::optional<std::string> phone) {
  Json u = {{"id", id}, {"email", email}};
  // Missing optional fields are written as an explicit JSON null, never left out.
  u["displayName"] = display_name ? Json(*display_name) : Json(nullptr);
  u["phone"] = phone ? Json(*phone) : Json(nullptr);
  return u;
}

Json cloud_tokens(const std::string& access, const std::string& refresh, Json expires_in) {
  return {{"access", access}, {"refresh", refresh}, {"expiresIn", std::move(expires_in)}};
}

Json sign_in_reply(Json user, Json tokens, Json extra) {
  Json r = {{"user", std::move(user)}, {"tokens", std::move(tokens)}};
  // Members of extra are added after user and tokens, so a clashing key overwrites them.
  for (auto& [k, v] : extra.items()) r[k] = v;
  return r;
}

AccountBench::AccountBench() {
  infra::Endpoints endpoints = infra::endpoints_under(builtin.origin());
  state = make_test_state(dir.path(), types::Config::defaults(), endpoints);
  // static_cast assumes the state's store is a FakeCredentialStore; keyring only borrows it.
  keyring = static_cast<FakeCredentialStore*>(state->credentials.get());
  // Must follow state creation because it replaces state->cloud with a client aimed at the service
  // server.
  set_request_timeout(std::chrono::seconds(10));
  set_online(true);
  ctx = std::make_unique<commands::CommandContext>(app.context(state));
}

// Joins the tasks started by asynchronous commands before the bench's members, the state included,
// are destroyed.
AccountBench::~AccountBench() { app.join_tasks(); }

void AccountBench::set_request_timeout(std::chrono::milliseconds timeout) {
  core::CloudOptions options;
  options.request_timeout = timeout;
  options.verification_origin = builtin.origin();
  state->cloud = core::CloudClient::create(service.origin(), options);
}

void AccountBench::set_online(bool online) { serve_health(service, online ? 200 : 503); }

CommandAnswer AccountBench::call(std::string_view name, const Json& args) {
  auto got = call_command(*ctx, app, name, args);
  // The answer is reparsed from its dumped text into the plain Json type that the bench uses.
  return {got.ok, Json::parse(got.value.dump())};
}

void AccountBench::sign_in_online(const std::string& email, const std::string& password, Json reply) {
  service.on_post("/v1/auth/sign-in", FakeReply::json(200, reply));
  auto a = call("sign_in", {{"email", email}, {"password", password}});
  ASSERT_TRUE(a.ok) << a.value.dump();
}

std::optional<std::string> AccountBench::query_text(const std::string& sql) {
  auto r = state->db->with_conn([&](Connection& conn) -> Result<std::optional<std::string>> {
    auto stmt = ZTRY(conn.prepare(sql));
    if (!ZTRY(stmt.step())) return std::optional<std::string>();
    if (stmt.is_null(0)) return std::optional<std::string>("");
    return stmt.text(0);
  });
  // A failed query also fails the running test and then reads as nullopt.
  EXPECT_TRUE(r) << sql;
  return r ? *r : std::nullopt;
}

long long AccountBench::count_rows(const std::string& sql) {
  auto r = state->db->with_conn([&](Connection& conn) -> Result<long long> {
    auto stmt = ZTRY(conn.prepare(sql));
    ZTRY(stmt.step());
    // A non-integer first column reads as -1, as does a failed query.
    return stmt.integer(0).value_or(-1);
  });
  return r ? *r : -1;
}

}  // namespace zolvar::testing
