#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "infra/json.hpp"

namespace zolvar::shell {
namespace {

TEST(EventQueue, BatchHoldsTheEventsInOrderWithTheirPayloadBytes) {
  EventQueue queue;
  EXPECT_EQ(queue.take(), "");
  EXPECT_TRUE(queue.push("chat-token", R"({"fullContent":"a \"b\"\n","token":"\u00e9"})"));
  EXPECT_FALSE(queue.push("chat-token", R"({"token":"x"})"));
  EXPECT_FALSE(queue.push("chat-stream-done", R"({"conversationId":"c"})"));
  EXPECT_EQ(queue.take(),
            R"([["chat-token",{"fullContent":"a \"b\"\n","token":"\u00e9"}],)"
            R"(["chat-token",{"token":"x"}],["chat-stream-done",{"conversationId":"c"}]])");
  EXPECT_EQ(queue.take(), "");
  // After a take the next event asks for a delivery again.
  EXPECT_TRUE(queue.push("e\"v", "{}"));
  EXPECT_EQ(Json::parse(queue.take()), Json::parse(R"([["e\"v",{}]])"));
}

// The shell's use: whoever gets true schedules one take on the main loop.
// Under many pushing threads every event is taken exactly once, in each
// thread's order, and nothing is left queued without a take scheduled.
TEST(EventQueue, EveryEventIsTakenOnceByAScheduledTake) {
  EventQueue queue;
  std::mutex mutex;
  std::condition_variable wake;
  int scheduled = 0;
  bool pushing_done = false;
  std::vector<std::string> batches;
  std::thread main_loop([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return scheduled > 0 || pushing_done; });
      if (scheduled == 0) return;
      --scheduled;
      lock.unlock();
      batches.push_back(queue.take());
      lock.lock();
    }
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> pushers;
  for (int t = 0; t < kThreads; ++t) {
    pushers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (queue.push("e", Json{{"i", i}, {"t", t}}.dump())) {
          std::lock_guard lock(mutex);
          ++scheduled;
          wake.notify_one();
        }
      }
    });
  }
  for (auto& p : pushers) p.join();
  {
    std::lock_guard lock(mutex);
    pushing_done = true;
    wake.notify_one();
  }
  main_loop.join();

  EXPECT_EQ(queue.take(), "") << "events were left without a scheduled take";
  std::map<int, int> next;  // thread -> next expected index
  int events = 0;
  for (const auto& batch : batches) {
    ASSERT_FALSE(batch.empty()) << "a scheduled take found nothing";
    for (const auto& e : Json::parse(batch)) {
      ASSERT_EQ(e[0], "e");
      const int t = e[1]["t"];
      ASSERT_EQ(e[1]["i"], next[t]) << "thread " << t << " out of order";
      ++next[t];
      ++events;
    }
  }
  EXPECT_EQ(events, kThreads * kEach);
}

}  // namespace
}  // namespace zolvar::shell
