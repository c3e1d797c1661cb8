// Connections: the open connections of the local API, for the limit on
// their number and for the bodies that fall behind.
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
// Bodies behind the minimum rate also give way when another body finds no
// room in the body budget (make_room): their shares go back at once, the
// furthest behind first, so that slow bodies cannot hold the budget for as
// long as they keep trickling.
// A connection that gives way is marked, its body's share revoked, and it
// is closed through the closer given at admission (which must not call back
// into the registry); its session then ends without an answer. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "api/body_budget.hpp"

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
  // The body is due and `hold` is its share of the budget: from now on the
  // body may be made to give way (make_room).
  bool start_body(Connection& c, std::shared_ptr<BodyBudget::Hold> hold);
  // `bytes` of the body have arrived so far.
  bool body_progress(Connection& c, std::size_t bytes);
  bool start_serving(Connection& c);
  // The body is refused before it is whole: the registry lets go of its
  // share at once (the caller drops its own), and the connection, busy with
  // its refusal, is no longer a body that may be made to give way.
  void drop_body(Connection& c);

  // Makes `bytes` of the body budget free for `asking`, when bodies behind
  // the minimum rate hold that much between them: the ones furthest behind
  // give way until their shares cover it. False, and nobody disturbed, when
  // they do not hold enough. The room may be taken by another body before
  // `asking` takes it.
  bool make_room(const Connection& asking, std::size_t bytes, const ApiLimits& limits);
  // Makes room in `budget` for `cost` more bytes of `asking`'s body: true at
  // once, and nobody disturbed, when that much is free now; otherwise the
  // bodies behind the minimum rate give way for what is missing (make_room).
  // The room may be taken by another body before `asking` takes it.
  bool make_room_for(const Connection& asking, BodyBudget& budget, std::size_t cost, const ApiLimits& limits);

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
  std::shared_ptr<BodyBudget::Hold> body_hold;  // while receiving a body
  bool evicted = false;
};

}  // namespace zolvar::api
