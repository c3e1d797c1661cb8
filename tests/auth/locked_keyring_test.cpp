// A keyring that must be unlocked first holds each of its answers until the
// user deals with the prompt. While it does, the window's own thread keeps
// answering: no account command waits for the keyring on it, and none holds
// the database lock while it waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "auth/account_harness.hpp"
#include "dispatch/dispatcher.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

using namespace std::chrono_literals;

// Holds every operation until released, then passes it to the fake store.
// A hold gives way by itself after `give_up` so that a build that waits for
// the keyring on the calling thread fails the test instead of hanging it.
class LockedKeyring final : public infra::CredentialStore {
 public:
  explicit LockedKeyring(std::shared_ptr<infra::CredentialStore> inner) : inner_(std::move(inner)) {}

  Result<std::optional<std::string>> read(std::string_view key) override {
    wait();
    return inner_->read(key);
  }
  Status write(std::string_view key, std::string_view label, std::string_view secret) override {
    wait();
    return inner_->write(key, label, secret);
  }
  Status remove(std::string_view key) override {
    wait();
    return inner_->remove(key);
  }

  // Holds every operation after the first `let_through`.
  void lock(int let_through = 0) {
    std::lock_guard hold(mutex_);
    locked_ = true;
    let_through_ = let_through;
  }
  void unlock() {
    {
      std::lock_guard hold(mutex_);
      locked_ = false;
    }
    changed_.notify_all();
  }
  // Waits until an operation is held (true), or `limit` passed.
  bool wait_for_a_waiter(std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, limit, [&] { return waiting_ > 0; });
  }
  int waiting() {
    std::lock_guard hold(mutex_);
    return waiting_;
  }

 private:
  static constexpr auto give_up = 60s;

  void wait() {
    std::unique_lock hold(mutex_);
    if (let_through_ > 0) {
      --let_through_;
      return;
    }
    ++waiting_;
    changed_.notify_all();
    changed_.wait_for(hold, give_up, [&] { return !locked_; });
    --waiting_;
  }

  std::shared_ptr<infra::CredentialStore> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool locked_ = false;
  int let_through_ = 0;
  int waiting_ = 0;
};

// One pending answer of an asynchronous call.
struct Pending {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<dispatch::Answer> answer;

  dispatch::Responder responder() {
    return [this](dispatch::Answer a) {
      {
        std::lock_guard hold(mutex);
        answer = std::move(a);
      }
      changed.notify_all();
    };
  }
  bool answered() {
    std::lock_guard hold(mutex);
    return answer.has_value();
  }
  std::optional<dispatch::Answer> wait(std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex);
    changed.wait_for(hold, limit, [&] { return answer.has_value(); });
    return answer;
  }
};

class LockedKeyringTest : public AccountBench {
 protected:
  void SetUp() override {
    sign_in_online("ann@example.com", "right horse");
    locked = std::make_shared<LockedKeyring>(state->credentials);
    state->credentials = locked;
    serve_refresh();
  }

  void serve_refresh() {
    service.on_post("/v1/auth/refresh", FakeReply::json(200, {{"tokens", cloud_tokens("acc-2", "ref-2", 3600)}}));
  }

  // A synchronous command, answered before dispatch_command returns.
  dispatch::Answer answer_now(std::string_view name) {
    std::optional<dispatch::Answer> got;
    EXPECT_TRUE(
        dispatch::dispatch_command(*ctx, name, Json::object(), [&](dispatch::Answer a) { got = std::move(a); }));
    EXPECT_TRUE(got) << name << " was not answered at once";
    return got.value_or(dispatch::Answer{false, OrderedJson("not answered")});
  }

  std::shared_ptr<LockedKeyring> locked;
};

TEST_F(LockedKeyringTest, TheWindowsThreadAnswersWhileAnAccountCommandWaitsForTheKeyring) {
  struct Case {
    const char* command;
    Json args;
    // Keyring operations of the command that go through before the one held.
    int let_through;
  };
  const Case cases[] = {
      {"get_session", Json::object(), 0},
      // Held while the new tokens are written, then while the session is read.
      {"refresh_session", {{"refreshToken", "ref-1"}}, 0},
      {"refresh_session", {{"refreshToken", "ref-1"}}, 1},
      // The first operation checks that the keyring answers at all.
      {"sign_in", {{"email", "ann@example.com"}, {"password", "right horse"}}, 1},
      {"sign_out", Json::object(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " after " + std::to_string(c.let_through));
    locked->lock(c.let_through);
    Pending pending;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(dispatch::dispatch_command(*ctx, c.command, c.args, pending.responder()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the call waited for the keyring";
    ASSERT_TRUE(locked->wait_for_a_waiter(30s)) << "the command never reached the keyring";
    // The keyring still holds the command; the window's commands answer,
    // the ones that read the database included.
    for (const char* sync : {"get_config", "read_settings", "get_conversations", "list_installed_models"}) {
      SCOPED_TRACE(sync);
      EXPECT_TRUE(answer_now(sync).ok);
    }
    EXPECT_EQ(locked->waiting(), 1) << "answered only once the keyring gave way";
    EXPECT_FALSE(pending.answered());

    locked->unlock();
    auto got = pending.wait(30s);
    ASSERT_TRUE(got) << "not answered after the keyring was unlocked";
    EXPECT_TRUE(got->ok) << got->value.dump();
  }
  // The last command signed out.
  EXPECT_EQ(call("get_session").value, nullptr);
}

}  // namespace
}  // namespace zolvar::testing
