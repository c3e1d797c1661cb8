// The body budget and the connection limit on a real port: a body in chunks
// is charged for what has arrived, an event stream keeps its request's share
// until its producer ends or its client leaves, bodies that trickle in give
// way to a newcomer at the connection limit and to bodies that find no room,
// and a sender refused by its head takes no room at all.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "api/mod.hpp"
#include "socket_fixture.hpp"
#include "support/wait.hpp"

namespace zolvar::testing {
namespace {

// A JSON body of exactly `size` bytes for POST /v1/models/switch.
std::string switch_body(std::size_t size) {
  const std::string head = R"({"modelId":")";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

std::string chunk(const std::string& bytes) { return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes); }

TEST_F(SocketLayer, ChunkedBodiesAreChargedForWhatHasArrived) {
  api::ApiLimits limits = test_limits();
  limits.read_stall = std::chrono::milliseconds(120'000);
  h.start_api(limits);
  const std::string head = "POST /v1/chat/tools HTTP/1.1\r\n" + host() +
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n"
                           "Connection: close\r\n\r\n";
  // Sixteen slow tool calls, a few bytes of each in so far: each is asked
  // for its body.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(std::make_unique<RawClient>(h.api_port()));
    slow.back()->send(head);
    ASSERT_EQ(status_line(slow.back()->read_until("\r\n\r\n")), "HTTP/1.1 100 Continue") << "tool call " << i;
    slow.back()->send(chunk(R"({")"));
  }
  // A body of the largest size still finds room meanwhile.
  RawClient large(h.api_port());
  large.send(post("/v1/models/switch", switch_body(limits.body_limit)));
  EXPECT_EQ(status_line(large.read_all()), "HTTP/1.1 200 OK");
  // Each tool call ends its body and is answered (the runtime is stopped).
  for (auto& c : slow) {
    c->send(chunk(R"(messages":[]})") + "0\r\n\r\n");
    EXPECT_EQ(status_line(c->read_all()), "HTTP/1.1 200 OK");
  }
}

TEST_F(SocketLayer, AChunkedBodyThatOutgrowsTheRoomIsRefused) {
  // Room for 1,000 bytes of JSON bodies at a time.
  api::ApiLimits limits = test_limits();
  limits.body_memory = 1000 * limits.json_body_cost;
  limits.read_stall = std::chrono::milliseconds(120'000);
  h.start_api(limits);
  const std::string body = switch_body(1200);
  RawClient chunked(h.api_port());
  chunked.send("POST /v1/models/switch HTTP/1.1\r\n" + host() +
               "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  ASSERT_EQ(status_line(chunked.read_until("\r\n\r\n")), "HTTP/1.1 100 Continue");
  chunked.send(chunk(body.substr(0, 600)));
  // Once the server has read it, what has arrived is charged: 600 bytes
  // leave no room for another 600.
  ASSERT_TRUE(eventually([&] { return chunked.server_read_all(); }));
  RawClient probe(h.api_port());
  probe.send(post("/v1/models/switch", switch_body(600)));
  const std::string other = probe.read_all();
  EXPECT_EQ(status_line(other), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(other.find("Too many request bodies are being read at once"), std::string::npos) << other;
  // Growing past the room refuses the body itself, and its share is free
  // again.
  chunked.send(chunk(body.substr(600)) + "0\r\n\r\n");
  const std::string refused = chunked.read_all();
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.find("Too many request bodies are being read at once"), std::string::npos) << refused;
  RawClient after(h.api_port());
  after.send(post("/v1/models/switch", switch_body(1000)));
  EXPECT_EQ(status_line(after.read_all()), "HTTP/1.1 200 OK");
}

// A loopback listener that never accepts: a runtime that takes a chat's
// request and never answers, until it is closed.
class SilentUpstream {
 public:
  SilentUpstream() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd_.get(), 16) != 0) return;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
  }
  int port() const { return port_; }
  // Connections waiting to be accepted are reset.
  void close() { fd_.reset(); }

 private:
  infra::UniqueFd fd_;
  int port_ = 0;
};

TEST_F(SocketLayer, AStreamKeepsItsRequestsShareUntilItsProducerEnds) {
  SilentUpstream upstream;
  ASSERT_GT(upstream.port(), 0);
  h.point_at(upstream.port());
  h.set_runtime_status("running");
  // Room for one body of this size at a time.
  const std::string chat_body = R"({"messages":[{"role":"user","content":")" + std::string(450, 'q') + "\"}]}";
  api::ApiLimits limits = test_limits();
  limits.body_memory = chat_body.size() * limits.json_body_cost;
  h.start_api(limits);

  RawClient chat(h.api_port());
  chat.send(post("/v1/chat", chat_body));
  ASSERT_NE(chat.read_until("Enhancing prompt...").find("Enhancing prompt..."), std::string::npos);
  // The producer holds the parsed request while it waits for the runtime:
  // its share is still taken.
  RawClient during(h.api_port());
  during.send(post("/v1/models/switch", switch_body(chat_body.size())));
  const std::string refused = during.read_all();
  EXPECT_EQ(status_line(refused), "HTTP/1.1 503 Service Unavailable");
  EXPECT_NE(refused.find("Too many request bodies are being read at once"), std::string::npos) << refused;
  // The runtime goes away: the producer ends, and so does the stream.
  upstream.close();
  EXPECT_NE(chat.read_all().find(R"("type":"error")"), std::string::npos);
  // The share goes back as the producer's coroutine finishes, which may be
  // just after the stream's last bytes reached the client.
  std::string after;
  EXPECT_TRUE(eventually(
      [&] {
        RawClient next(h.api_port());
        next.send(post("/v1/models/switch", switch_body(chat_body.size())));
        after = status_line(next.read_all());
        return after == "HTTP/1.1 200 OK";
      },
      std::chrono::seconds(20)))
      << after;
}

TEST_F(SocketLayer, AtTheConnectionLimitABodyThatTricklesInGivesWayToANewcomer) {
  api::ApiLimits limits = test_limits();
  ASSERT_EQ(limits.max_connections, 256u);
  limits.read_stall = std::chrono::milliseconds(120'000);
  limits.body_rate_grace = std::chrono::milliseconds(500);
  h.start_api(limits);
  // Every place is taken by a client sending a 65-byte body a byte at a time.
  auto trickling = open_clients(256,
                                "POST /v1/runtime/stop HTTP/1.1\r\n" + host() +
                                    "Expect: 100-continue\r\nContent-Length: 65\r\nConnection: close\r\n\r\n",
                                "\r\n\r\n", "HTTP/1.1 100 Continue");
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int sent = 0; sent < 60 && !stop; ++sent) {
      for (auto& c : trickling) c->send("x");
      for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Past the grace every one of them is behind the minimum rate.
  std::this_thread::sleep_for(2 * limits.body_rate_grace);
  RawClient newcomer(h.api_port());
  newcomer.send(get_status());
  const std::string answer = newcomer.read_all();
  stop = true;
  trickle.join();
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK");
  const auto gave_way = [&] {
    int n = 0;
    for (const auto& c : trickling) n += c->server_end_open() ? 0 : 1;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return gave_way() > 0; }, std::chrono::seconds(20)));
  EXPECT_EQ(gave_way(), 1) << "one trickling body makes room, and only one";
}

TEST_F(SocketLayer, BodiesBehindTheMinimumRateGiveWayToBodiesThatFindNoRoom) {
  api::ApiLimits limits = test_limits();
  limits.read_stall = std::chrono::milliseconds(120'000);
  limits.body_rate_grace = std::chrono::milliseconds(500);
  ASSERT_EQ(limits.body_memory, std::size_t{240} << 20);
  h.start_api(limits);
  // Chats that declare 1 MiB bodies (16 MiB each of what reading may cost)
  // and, once asked for them, send a byte every 300 ms.
  std::mutex slow_mutex;
  std::vector<std::unique_ptr<RawClient>> slow;
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      {
        std::lock_guard lock(slow_mutex);
        for (auto& c : slow) c->send("[");
      }
      for (int i = 0; i < 3 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Opens `n` slow chats; each head has been judged once its first answer
  // line is in (asked for its body, or refused for want of room).
  const auto open_slow = [&](int n) {
    for (int i = 0; i < n; ++i) {
      auto c = std::make_unique<RawClient>(h.api_port());
      c->send("POST /v1/chat HTTP/1.1\r\n" + host() +
              "Content-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 1048576\r\n"
              "Connection: close\r\n\r\n");
      const std::string first = status_line(c->read_until("\r\n\r\n"));
      EXPECT_TRUE(first == "HTTP/1.1 100 Continue" || first == "HTTP/1.1 503 Service Unavailable") << first;
      std::lock_guard lock(slow_mutex);
      slow.push_back(std::move(c));
    }
  };
  const std::string switch_head =
      "POST /v1/models/switch HTTP/1.1\r\n" + host() + "Content-Type: application/json\r\nConnection: close\r\n";
  const std::string small = R"({"modelId":"x"})";
  // Each kind meets a full budget, the room taken by bodies that are all
  // behind the minimum rate: the first newcomer of each must make one give
  // way (a body in chunks when it grows, one with a length before it is
  // asked for).
  const std::vector<std::pair<std::string, std::string>> newcomers = {
      {"a body in chunks", switch_head + "Transfer-Encoding: chunked\r\n\r\n" + chunk(small) + "0\r\n\r\n"},
      {"a declared length", post("/v1/models/switch", small)},
  };
  int answered = 0;
  bool first_kind = true;
  for (const auto& [name, request] : newcomers) {
    SCOPED_TRACE(name);
    // Forty slow chats the first time: fifteen take all the room. After
    // that, one more takes the room that the last newcomers made.
    open_slow(first_kind ? 40 : 1);
    first_kind = false;
    // Past the grace every one of them is behind the minimum rate.
    std::this_thread::sleep_for(2 * limits.body_rate_grace);
    for (int i = 0; i < 6; ++i) {
      RawClient newcomer(h.api_port());
      newcomer.send(request);
      const std::string res = newcomer.read_all();
      EXPECT_EQ(status_line(res), "HTTP/1.1 200 OK") << res;
      answered += res.find(R"({"error":"Model not found","success":false})") != std::string::npos ? 1 : 0;
    }
  }
  stop = true;
  trickle.join();
  EXPECT_EQ(answered, 12) << "newcomers answered beside the slow bodies";
}

TEST_F(SocketLayer, ForeignHeadsAreAnsweredBeforeTheirBodiesAreReservedOrAskedFor) {
  // Bodies may stall for longer than the test runs.
  api::ApiLimits limits = test_limits();
  limits.read_stall = std::chrono::milliseconds(120'000);
  h.start_api(limits);
  const std::string declared = "Content-Type: application/json\r\nContent-Length: 1048576\r\n";
  const std::string ours = host();
  struct Case {
    std::string name;
    std::string head;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a foreign Host", "Host: evil.example\r\n" + declared, "Host not allowed"},
      {"a foreign Host that waits to be asked", "Host: evil.example\r\nExpect: 100-continue\r\n" + declared,
       "Host not allowed"},
      {"a web page's Origin", ours + "Origin: http://evil.example\r\n" + declared, "Origin not allowed"},
      {"a web page's Origin that waits to be asked",
       ours + "Origin: http://evil.example\r\nExpect: 100-continue\r\n" + declared, "Origin not allowed"},
  };
  // Twenty such heads whose bodies never come, all kept open.
  std::vector<std::unique_ptr<RawClient>> foreign;
  for (int i = 0; i < 20; ++i) {
    const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
    SCOPED_TRACE(c.name + " #" + std::to_string(i));
    foreign.push_back(std::make_unique<RawClient>(h.api_port()));
    foreign.back()->set_receive_timeout(std::chrono::seconds(5));
    foreign.back()->send("POST /v1/chat HTTP/1.1\r\n" + c.head + "\r\n");
    const std::string res = foreign.back()->read_until(c.text);
    EXPECT_EQ(status_line(res), "HTTP/1.1 403 Forbidden") << res;
    EXPECT_NE(lower(res).find("connection: close"), std::string::npos) << res;
    EXPECT_NE(res.find(c.text), std::string::npos) << res;
  }
  // They took no room: a body of the largest size is read meanwhile.
  RawClient large(h.api_port());
  large.send(post("/v1/models/switch", switch_body(limits.body_limit)));
  EXPECT_EQ(status_line(large.read_all()), "HTTP/1.1 200 OK");
}

TEST_F(SocketLayer, AStreamWhoseClientLeavesGivesBackItsPlaceAndItsShareAtOnce) {
  // A runtime that takes the chat's request and never answers.
  SilentUpstream upstream;
  ASSERT_GT(upstream.port(), 0);
  h.point_at(upstream.port());
  h.set_runtime_status("running");
  // One connection at a time, and room for one body of this size.
  const std::string chat_body = R"({"messages":[{"role":"user","content":")" + std::string(450, 'q') + "\"}]}";
  api::ApiLimits limits = test_limits();
  limits.max_connections = 1;
  limits.body_memory = chat_body.size() * limits.json_body_cost;
  h.start_api(limits);

  RawClient chat(h.api_port());
  chat.send(post("/v1/chat", chat_body));
  ASSERT_NE(chat.read_until("Enhancing prompt...").find("Enhancing prompt..."), std::string::npos);
  chat.close_now();
  // The stream's place goes with its client...
  std::string status;
  EXPECT_TRUE(eventually(
      [&] {
        RawClient next(h.api_port());
        next.send(get_status());
        status = status_line(next.read_all());
        return status == "HTTP/1.1 200 OK";
      },
      std::chrono::seconds(5)))
      << "a newcomer got \"" << status << "\" while the runtime stays silent";
  // ...and so does its request's share of the budget.
  EXPECT_TRUE(eventually(
      [&] {
        RawClient next(h.api_port());
        next.send(post("/v1/models/switch", switch_body(chat_body.size())));
        status = status_line(next.read_all());
        return status == "HTTP/1.1 200 OK";
      },
      std::chrono::seconds(5)))
      << "a body of the stream's size got \"" << status << "\" while the runtime stays silent";
}

}  // namespace
}  // namespace zolvar::testing
