// AppState construction: initial runtime record and the account-service base
// taken from ZOLVAR_API_URL.
#include "state/app_state.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.hpp"

namespace zolvar {
namespace {

using testing::TempDir;

// Builds AppState with make_test_state over a temporary home. It checks the initial runtime status
// and process record, the base directory, and how ZOLVAR_API_URL sets the account-service base
// URL.
TEST(AppState, StartsStoppedWithEveryOptionalAbsent) {
  TempDir home;
  auto state = testing::make_test_state(home.path());
  auto status = state->runtime_status.lock();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(**status, types::RuntimeStatus{});
  EXPECT_EQ(types::to_json(**status)["status"], "stopped");
  auto process = state->runtime_process.lock();
  ASSERT_TRUE(process.has_value());
  EXPECT_EQ((*process)->process, nullptr);
  EXPECT_FALSE((*process)->closed);
  EXPECT_EQ(state->paths.base_dir, home / ".zolvar");
}

TEST(AppState, AccountBaseFollowsTheEnvironment) {
  TempDir home;
  const auto endpoints = infra::endpoints_under("http://127.0.0.1:1");
  // A URL is used as it is, and an empty value stays empty. A value that is not valid UTF-8 falls
  // back to the endpoints' account_origin, as does an unset variable.
  const std::pair<const char*, std::string> cases[] = {
      {"http://127.0.0.1:5/api", "http://127.0.0.1:5/api"},
      {"", ""},
      {"\xFF\xFE", endpoints.account_origin},
      {nullptr, endpoints.account_origin},
  };
  for (const auto& [value, expected] : cases) {
    if (value)
      ::setenv("ZOLVAR_API_URL", value, 1);
    else
      ::unsetenv("ZOLVAR_API_URL");
    auto state = testing::make_test_state(home.path(), types::Config::defaults(), endpoints);
    // The variable is read when the state is built, so each case needs a new state.
    EXPECT_EQ(state->cloud.base_url(), expected) << (value ? value : "(unset)");
  }
  ::unsetenv("ZOLVAR_API_URL");
}

}  // namespace
}  // namespace zolvar
