#include "shell/event_queue.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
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
  EXPECT_EQ(queue.take(), R"([["chat-token",{"fullContent":"a \"b\"\n","token":"\u00e9"}],)"
                          R"(["chat-token",{"token":"x"}],["chat-stream-done",{"conversationId":"c"}]])");
  EXPECT_EQ(queue.take(), "");
  // After a take the next event asks for a delivery again.
  EXPECT_TRUE(queue.push("e\"v", "{}"));
  EXPECT_EQ(Json::parse(queue.take()), Json::parse(R"([["e\"v",{}]])"));
}

// A reply piece with its payload as given.
struct Piece final : infra::ReplyPiece {
  Piece(std::uint64_t id, std::string whole, std::string escaped)
      : id_(id), whole_(std::move(whole)), escaped_(std::move(escaped)) {}
  std::uint64_t stream() const override { return id_; }
  std::string_view escaped_piece() const override { return escaped_; }
  std::string payload() const override { return whole_; }
  std::uint64_t id_;
  std::string whole_, escaped_;
};

// What the page makes of a batch: each event's name and payload.
std::vector<std::pair<std::string, Json>> delivered(const std::string& batch) {
  std::vector<std::pair<std::string, Json>> out;
  std::map<std::uint64_t, Json> streams;
  for (const auto& entry : Json::parse(batch)) {
    Json payload;
    if (entry[1].is_number()) {
      payload = streams.at(entry[1]);
      payload["fullContent"] = payload["fullContent"].get<std::string>() + entry[2].get<std::string>();
      payload["token"] = entry[2];
      streams[entry[1]] = payload;
    } else {
      payload = entry[1];
      if (entry.size() > 2) streams[entry[2]] = payload;
    }
    out.emplace_back(entry[0], payload);
  }
  return out;
}

TEST(EventQueue, ReplyPiecesAfterTheFirstOfTheirStreamGoAlone) {
  EventQueue queue;
  // Two replies whose pieces interleave, and an ordinary event between them.
  const auto piece = [](const std::string& id, const std::string& full, const std::string& token) {
    return Json{{"conversationId", id}, {"fullContent", full}, {"token", token}}.dump();
  };
  EXPECT_TRUE(queue.push_piece("chat-token", Piece(7, piece("a", "He", "He"), "He")));
  EXPECT_FALSE(queue.push_piece("chat-token", Piece(8, piece("b", "\"", "\""), R"(\")")));
  EXPECT_FALSE(queue.push_piece("chat-token", Piece(7, piece("a", "He\n", "\n"), R"(\n)")));
  EXPECT_FALSE(queue.push("chat-stream-done", R"({"conversationId":"b"})"));
  EXPECT_FALSE(queue.push_piece("chat-token", Piece(7, piece("a", "He\nllo", "llo"), "llo")));
  const std::string batch = queue.take();
  EXPECT_EQ(batch, R"([["chat-token",{"conversationId":"a","fullContent":"He","token":"He"},7],)"
                   R"(["chat-token",{"conversationId":"b","fullContent":"\"","token":"\""},8],)"
                   R"(["chat-token",7,"\n"],["chat-stream-done",{"conversationId":"b"}],)"
                   R"(["chat-token",7,"llo"]])");
  const std::vector<std::pair<std::string, Json>> expected = {
      {"chat-token", Json::parse(piece("a", "He", "He"))},       {"chat-token", Json::parse(piece("b", "\"", "\""))},
      {"chat-token", Json::parse(piece("a", "He\n", "\n"))},     {"chat-stream-done", Json{{"conversationId", "b"}}},
      {"chat-token", Json::parse(piece("a", "He\nllo", "llo"))},
  };
  EXPECT_EQ(delivered(batch), expected);

  // The next batch starts the stream again with a whole payload.
  EXPECT_TRUE(queue.push_piece("chat-token", Piece(7, piece("a", "He\nllo!", "!"), "!")));
  EXPECT_EQ(queue.take(), R"([["chat-token",{"conversationId":"a","fullContent":"He\nllo!","token":"!"},7]])");
}

TEST(EventQueue, AWholePayloadIsAskedForOncePerStreamAndBatch) {
  // The whole payload grows with the reply; the pieces after the first of a
  // batch must not pay for it.
  struct Counting final : infra::ReplyPiece {
    mutable int asked = 0;
    std::uint64_t stream() const override { return 3; }
    std::string_view escaped_piece() const override { return "p"; }
    std::string payload() const override {
      ++asked;
      return R"({"fullContent":"p","token":"p"})";
    }
  } piece;
  EventQueue queue;
  for (int i = 0; i < 50; ++i) queue.push_piece("chat-token", piece);
  EXPECT_EQ(piece.asked, 1);
  const Json first = Json::parse(queue.take());
  ASSERT_EQ(first.size(), 50u);
  EXPECT_EQ(first[49], Json::parse(R"(["chat-token",3,"p"])"));
  queue.push_piece("chat-token", piece);
  EXPECT_EQ(piece.asked, 2) << "a new batch starts with the whole payload";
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
