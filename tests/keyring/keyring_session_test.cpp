// The stored session against a real Secret Service (GNOME Keyring).
//
// Not run on its own: tests/keyring/run.sh starts this binary in phases,
// each a separate process, so a "restart" is a real new process:
//   ZOLVAR_KEYRING_TEST=sign-in   inside a private D-Bus session with an
//                                 unlocked keyring: sign in, check where the
//                                 tokens went;
//   ZOLVAR_KEYRING_TEST=restart   same session, new process: the session comes
//                                 back with its tokens; sign-out removes them;
//   ZOLVAR_KEYRING_TEST=none      no session bus at all: sign-in fails with
//                                 the clear error and stores nothing.
// HOME is the script's temporary folder; the data directory lives under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "infra/credential_store.hpp"
#include "infra/db.hpp"
#include "infra/paths.hpp"
#include "state/app_state.hpp"
#include "support/dispatch.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::testing {
namespace {

constexpr const char* kAccess = "access-9f3c2e7a-only-in-the-keyring";
constexpr const char* kRefresh = "refresh-51b0d4c8-only-in-the-keyring";

std::string phase() {
  const char* v = std::getenv("ZOLVAR_KEYRING_TEST");
  return v ? v : "";
}

// The application's state over $HOME, as start-up builds it: the system
// credential store and a cloud client pointed at the fake service.
class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home);
    auto paths = ensure_directory_structure_in(home);
    ASSERT_TRUE(paths);
    auto db = Database::open(paths->db_file);
    ASSERT_TRUE(db);
    state = AppState::create(*db, *paths, types::Config::defaults(), infra::endpoints_under(service.origin()));
    state->cloud = core::CloudClient::create(service.origin(), {std::chrono::seconds(10), service.origin()});
    state->password_limits = infra::minimal_password_limits();  // the cost is not under test here
    ctx = std::make_unique<commands::CommandContext>(app.context(state));
    serve_health(service);
    service.on_post("/v1/auth/sign-in",
                    FakeReply::json(200, {{"user", {{"id", "u-1"}, {"email", "ann@example.com"}}},
                                          {"tokens", {{"access", kAccess}, {"refresh", kRefresh}, {"expiresIn", 3600}}},
                                          {"phoneVerified", true}}));
  }

  std::pair<bool, Json> call(std::string_view name, const Json& args = Json::object()) {
    auto got = call_command(*ctx, app, name, args);
    return {got.ok, Json::parse(got.value.dump())};
  }

  // Every byte SQLite wrote for the store (the file and its write-ahead log).
  std::string store_bytes() const {
    const auto& db = state->paths.db_file;
    return read_file(db) + read_file(db.string() + "-wal");
  }

  std::optional<std::string> item() const {
    auto r = infra::system_credential_store()->read("session:" + state->paths.db_file.string());
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::nullopt;
  }

  FakeHttpServer service;
  FakeAppHandle app;
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::CommandContext> ctx;
};

TEST_F(RealKeyring, SignInStoresTheTokensInTheKeyringAndNotInTheStore) {
  if (phase() != "sign-in") GTEST_SKIP() << "run by tests/keyring/run.sh";
  auto [ok, answer] = call("sign_in", {{"email", "ann@example.com"}, {"password", "pw"}});
  ASSERT_TRUE(ok) << answer.dump();
  EXPECT_EQ(answer["session"]["token"], kAccess);
  EXPECT_EQ(item(), std::string(R"({"refreshToken":")") + kRefresh + R"(","token":")" + kAccess + R"("})");
  const std::string bytes = store_bytes();
  ASSERT_NE(bytes.find("ann@example.com"), std::string::npos) << "the row itself is in the file";
  EXPECT_EQ(bytes.find(kAccess), std::string::npos);
  EXPECT_EQ(bytes.find(kRefresh), std::string::npos);
}

TEST_F(RealKeyring, ARestartReadsThemBackAndSignOutRemovesThem) {
  if (phase() != "restart") GTEST_SKIP() << "run by tests/keyring/run.sh";
  auto [ok, session] = call("get_session");
  ASSERT_TRUE(ok) << session.dump();
  EXPECT_EQ(session["email"], "ann@example.com");
  EXPECT_EQ(session["token"], kAccess);
  EXPECT_EQ(session["refreshToken"], kRefresh);

  auto [out_ok, out] = call("sign_out");
  ASSERT_TRUE(out_ok) << out.dump();
  EXPECT_EQ(item(), std::nullopt);
  EXPECT_EQ(call("get_session").second, nullptr);
}

TEST_F(RealKeyring, WithoutASecretServiceSignInFailsClearlyAndStoresNothing) {
  if (phase() != "none") GTEST_SKIP() << "run by tests/keyring/run.sh";
  auto [ok, error] = call("sign_in", {{"email", "ann@example.com"}, {"password", "pw"}});
  ASSERT_FALSE(ok);
  EXPECT_EQ(error["code"], "GENERIC_ERROR");
  std::printf("sign_in answered: %s\n", error.dump().c_str());
  EXPECT_EQ(error["message"].get<std::string>().rfind("The system keyring is not available: ", 0), 0u) << error;
  EXPECT_EQ(service.count("/v1/auth/sign-in"), 1u);
  const std::string bytes = store_bytes();
  EXPECT_EQ(bytes.find(kAccess), std::string::npos);
  EXPECT_EQ(bytes.find("offline_credential"), std::string::npos);
  EXPECT_EQ(call("get_session").second, nullptr);
}

}  // namespace
}  // namespace zolvar::testing
