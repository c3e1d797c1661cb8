// Connections: the open connections of the local API, for the limit on
// their number.
//
// Each connection is in one of three phases: waiting for a request head
// (idle), receiving a request body, or busy (a request is being served or
// its reply written). When a new connection finds every place taken, one
// connection gives way to it, if one may:
//   1. the one that has waited longest for a head;
//   2. else, among those receiving a body, the one furthest behind the
//      minimum body rate (ApiLimits::min_body_rate after body_rate_grace):
//      a body that arrives a byte at a time cannot keep the server from
//      answering everyone else;
//   3. else none, and the newcomer is closed at once.
// A connection that gives way is marked and closed through the closer given
// at admission (which must not call back into the registry); its session
// then ends without an answer. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zolvar::api {

struct ApiLimits;

class Connections {
 public:
  using Clock = std::chrono::steady_clock;

  struct Connection;

  // A place for a new connection, or none when no connection may give way.
  // `close` ends the connection from any thread.
  std::shared_ptr<Connection> admit(std::function<void()> close, const ApiLimits& limits);
  void leave(const Connection& c);

  // The phase changes. Each answers false when the connection has given way
  // to a newer one; its session then closes without answering.
  bool start_waiting(Connection& c);
  bool start_body(Connection& c);
  // `bytes` of the body have arrived so far.
  bool body_progress(Connection& c, std::size_t bytes);
  bool start_serving(Connection& c);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> open_;
};

struct Connections::Connection {
  enum class Phase { WaitingForHead, ReceivingBody, Serving };
  explicit Connection(std::function<void()> closer) : close(std::move(closer)) {}
  std::function<void()> close;
  // Guarded by the registry's mutex.
  Phase phase = Phase::WaitingForHead;
  Clock::time_point since = Clock::now();  // when the phase began
  std::size_t body_bytes = 0;
  bool evicted = false;
};

}  // namespace zolvar::api
