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

// The page's side of the batches (the bridge script's deliverBatch): the
// latest payload of each stream it holds, kept from batch to batch until the
// stream's end.
struct Page {
  std::map<std::uint64_t, Json> streams;
  std::vector<std::uint64_t> lacking;  // of the last batch

  // Each event's name and payload; the events of streams it holds no
  // payload of are left out and noted in `lacking`.
  std::vector<std::pair<std::string, Json>> deliver(const std::string& batch) {
    std::vector<std::pair<std::string, Json>> out;
    lacking.clear();
    for (const auto& entry : Json::parse(batch)) {
      if (entry.size() == 1) {
        streams.erase(entry[0].get<std::uint64_t>());
        forget_lacking(entry[0]);
        continue;
      }
      Json payload;
      if (entry[1].is_number()) {
        const auto it = streams.find(entry[1].get<std::uint64_t>());
        if (it == streams.end()) {
          lacking.push_back(entry[1]);
          continue;
        }
        payload = it->second;
        payload["fullContent"] = payload["fullContent"].get<std::string>() + entry[2].get<std::string>();
        payload["token"] = entry[2];
        it->second = payload;
      } else {
        payload = entry[1];
        if (entry.size() > 2) {
          streams[entry[2].get<std::uint64_t>()] = payload;
          forget_lacking(entry[2]);
        }
      }
      out.emplace_back(entry[0], payload);
    }
    return out;
  }
  // A whole payload or the end later in the same batch: not lacking.
  void forget_lacking(const Json& id) { std::erase(lacking, id.get<std::uint64_t>()); }
};

Json token(const std::string& id, const std::string& full, const std::string& piece) {
  return Json{{"conversationId", id}, {"fullContent", full}, {"token", piece}};
}
Piece piece_of(std::uint64_t stream, const std::string& id, const std::string& full, const std::string& piece,
               const std::string& escaped) {
  return Piece(stream, token(id, full, piece).dump(), escaped);
}

TEST(EventQueue, ReplyPiecesAfterTheFirstOfTheirStreamGoAlone) {
  EventQueue queue;
  Page page;
  // Two replies whose pieces interleave, and an ordinary event between them.
  EXPECT_TRUE(queue.push_piece("chat-token", piece_of(7, "a", "He", "He", "He")));
  EXPECT_FALSE(queue.push_piece("chat-token", piece_of(8, "b", "\"", "\"", R"(\")")));
  EXPECT_FALSE(queue.push_piece("chat-token", piece_of(7, "a", "He\n", "\n", R"(\n)")));
  EXPECT_FALSE(queue.push("chat-stream-done", R"({"conversationId":"b"})"));
  EXPECT_FALSE(queue.push_piece("chat-token", piece_of(7, "a", "He\nllo", "llo", "llo")));
  const std::string batch = queue.take();
  EXPECT_EQ(batch, R"([["chat-token",{"conversationId":"a","fullContent":"He","token":"He"},7],)"
                   R"(["chat-token",{"conversationId":"b","fullContent":"\"","token":"\""},8],)"
                   R"(["chat-token",7,"\n"],["chat-stream-done",{"conversationId":"b"}],)"
                   R"(["chat-token",7,"llo"]])");
  const std::vector<std::pair<std::string, Json>> expected = {
      {"chat-token", token("a", "He", "He")},       {"chat-token", token("b", "\"", "\"")},
      {"chat-token", token("a", "He\n", "\n")},     {"chat-stream-done", Json{{"conversationId", "b"}}},
      {"chat-token", token("a", "He\nllo", "llo")},
  };
  EXPECT_EQ(page.deliver(batch), expected);
  EXPECT_TRUE(page.lacking.empty());
}

// The page keeps each stream's latest payload from batch to batch, so a
// reply's text crosses once however many batches carry it; the end of a
// stream lets the page drop it, and a stream the page reports lacking (a
// page loaded again) goes whole with its next piece.
TEST(EventQueue, APageKeepsEachStreamFromBatchToBatchUntilItsEnd) {
  EventQueue queue;
  Page page;
  queue.push_piece("chat-token", piece_of(7, "a", "He", "He", "He"));
  page.deliver(queue.take());

  EXPECT_TRUE(queue.push_piece("chat-token", piece_of(7, "a", "Hel", "l", "l")));
  std::string batch = queue.take();
  EXPECT_EQ(batch, R"([["chat-token",7,"l"]])") << "the page holds the stream: the piece goes alone";
  EXPECT_EQ(page.deliver(batch), (std::vector<std::pair<std::string, Json>>{{"chat-token", token("a", "Hel", "l")}}));

  // A page loaded again holds nothing: it reports the stream, whose next
  // piece then goes whole.
  Page reloaded;
  queue.push_piece("chat-token", piece_of(7, "a", "Hell", "l", "l"));
  EXPECT_TRUE(reloaded.deliver(queue.take()).empty());
  EXPECT_EQ(reloaded.lacking, std::vector<std::uint64_t>{7});
  queue.page_lacks(reloaded.lacking);
  queue.push_piece("chat-token", piece_of(7, "a", "Hello", "o", "o"));
  batch = queue.take();
  EXPECT_EQ(batch, R"([["chat-token",{"conversationId":"a","fullContent":"Hello","token":"o"},7]])");
  EXPECT_EQ(reloaded.deliver(batch),
            (std::vector<std::pair<std::string, Json>>{{"chat-token", token("a", "Hello", "o")}}));

  // The same when the page's answer is unknown, for every stream.
  queue.push_piece("chat-token", piece_of(9, "c", "x", "x", "x"));
  queue.page_lacks_all();
  queue.push_piece("chat-token", piece_of(9, "c", "xy", "y", "y"));
  queue.push_piece("chat-token", piece_of(7, "a", "Hello!", "!", "!"));
  EXPECT_EQ(queue.take(), R"([["chat-token",{"conversationId":"c","fullContent":"x","token":"x"},9],)"
                          R"(["chat-token",{"conversationId":"c","fullContent":"xy","token":"y"},9],)"
                          R"(["chat-token",{"conversationId":"a","fullContent":"Hello!","token":"!"},7]])");

  // Ends: each stream's once, and only of a stream that was queued.
  EXPECT_TRUE(queue.end_reply(7));
  EXPECT_FALSE(queue.end_reply(7));
  EXPECT_FALSE(queue.end_reply(42));
  batch = queue.take();
  EXPECT_EQ(batch, "[[7]]");
  EXPECT_TRUE(reloaded.deliver(batch).empty());
  EXPECT_EQ(reloaded.streams.count(7), 0u) << "the page let go of the ended stream";
  EXPECT_FALSE(queue.end_reply(42));
  EXPECT_EQ(queue.take(), "") << "ending a stream never queued queues nothing";
}

TEST(EventQueue, AWholePayloadIsAskedForOncePerStreamUntilThePageLacksIt) {
  // The whole payload grows with the reply; the pieces after the first must
  // not pay for it, in this batch or a later one.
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
  EXPECT_EQ(piece.asked, 1) << "a later batch goes on with the piece alone";
  queue.page_lacks({3});
  queue.push_piece("chat-token", piece);
  EXPECT_EQ(piece.asked, 2) << "a stream the page lacks starts again with the whole payload";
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
