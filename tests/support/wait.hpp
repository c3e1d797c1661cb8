// Waiting in tests for something another thread or process does.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace zolvar::testing {

// Polls `done` every 10 ms for up to `limit`; true as soon as it holds. The
// default bound is generous: it is reached only when the awaited event never
// comes, and a machine under heavy load may take many seconds to bring it.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (done()) return true;
  return done();
}

}  // namespace zolvar::testing
