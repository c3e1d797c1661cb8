// The account commands' test bench: a state over a temporary directory, a
// fake account service on loopback (the configured base) and a second one
// at the built-in origin (where the verification requests go), an in-memory
// credential store, and calls through the dispatcher as the page makes them.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "commands/command_context.hpp"
#include "infra/json.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_credential_store.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::testing {

// A user object as the account service writes it.
Json cloud_user(const std::string& id = "u-1", const std::string& email = "ann@example.com",
                std::optional<std::string> display_name = std::string("Ann"),
                std::optional<std::string> phone = std::nullopt);
Json cloud_tokens(const std::string& access = "acc-1", const std::string& refresh = "ref-1", Json expires_in = 3600);
// {"user", "tokens"} plus `extra` members.
Json sign_in_reply(Json user = cloud_user(), Json tokens = cloud_tokens(), Json extra = Json::object());

struct CommandAnswer {
  bool ok = false;
  Json value;  // the result, the error object or the plain rejection text
  std::string code() const { return value.is_object() ? value.value("code", "") : ""; }
  std::string message() const { return value.is_object() ? value.value("message", "") : ""; }
};

class AccountBench : public ::testing::Test {
 protected:
  AccountBench();
  ~AccountBench() override;

  // One command through the dispatcher; asynchronous ones are joined.
  CommandAnswer call(std::string_view name, const Json& args = Json::object());

  // The account service answers the probe (or, with false, 503).
  void set_online(bool online);
  // Replaces the client with one whose requests time out after `timeout`.
  void set_request_timeout(std::chrono::milliseconds timeout);

  // Signs in online as `email` with `password`; expects success.
  void sign_in_online(const std::string& email, const std::string& password, Json reply = sign_in_reply());

  // A single-value query on the database ("" for SQL NULL, nullopt for no row).
  std::optional<std::string> query_text(const std::string& sql);
  long long count_rows(const std::string& sql);

  TempDir dir;
  FakeHttpServer service;  // the configured base (ZOLVAR_API_URL)
  FakeHttpServer builtin;  // the built-in origin: verification requests
  std::shared_ptr<AppState> state;
  FakeCredentialStore* keyring = nullptr;  // owned by state
  FakeAppHandle app;
  std::unique_ptr<commands::CommandContext> ctx;
};

}  // namespace zolvar::testing
