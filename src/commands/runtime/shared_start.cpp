#include "commands/runtime/shared_start.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "state/app_state.hpp"

namespace zolvar::commands::runtime {

// The outcome of the start under way, for the starts that joined it.
struct SharedStart {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Result<LaunchOutcome>> outcome;  // set once, by the leader

  Result<LaunchOutcome> wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return outcome.has_value(); });
    return *outcome;
  }
};

namespace {

// The leader's side: hands its outcome to the joiners once, also when the
// launch leaves by an exception, so that no joiner waits for ever.
class Leading {
 public:
  Leading(AppState& state, std::shared_ptr<SharedStart> share) : state_(state), share_(std::move(share)) {}
  Leading(const Leading&) = delete;
  Leading& operator=(const Leading&) = delete;
  ~Leading() {
    if (share_) publish(fail(ZolvarError::runtime("The start under way ended without an answer")));
  }

  void publish(const Result<LaunchOutcome>& outcome) {
    {
      // From here on a new start leads a launch of its own. A poisoned
      // ledger is entered all the same: only this pointer is reset.
      auto launches = state_.runtime_launches.lock_even_if_poisoned();
      if (launches->start == share_) launches->start.reset();
    }
    {
      std::lock_guard lock(share_->mutex);
      share_->outcome = outcome;
    }
    share_->done.notify_all();
    share_.reset();
  }

 private:
  AppState& state_;
  std::shared_ptr<SharedStart> share_;
};

}  // namespace

Result<LaunchOutcome> shared_start(AppState& state, const LaunchRequest& request) {
  std::shared_ptr<SharedStart> share;
  bool leads = false;
  {
    auto launches = state.runtime_launches.lock();
    if (!launches) return fail(poisoned_error(request.locks.status));
    share = (*launches)->start;
    if (!share) {
      share = std::make_shared<SharedStart>();
      (*launches)->start = share;
      leads = true;
    }
  }
  if (!leads) return share->wait();
  Leading leading(state, share);
  Result<LaunchOutcome> outcome = launch_runtime(state, request);
  leading.publish(outcome);
  return outcome;
}

}  // namespace zolvar::commands::runtime
