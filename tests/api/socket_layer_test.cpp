// The socket layer on a real port: body and header limits, stalled clients,
// the connection limit, keep-alive, clients that vanish mid-stream, and a
// port that is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "api/mod.hpp"
#include "api_harness.hpp"
#include "infra/file.hpp"
#include "socket_fixture.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

TEST_F(SocketLayer, BodyLimitIsExactAndHeadersAreBounded) {
  h.start_api();
  std::string at_limit = R"({"modelId":")";
  at_limit += std::string(h.limits.body_limit - at_limit.size() - 2, 'a') + "\"}";
  {
    RawClient c(h.api_port());
    ASSERT_TRUE(c.send(post("/v1/models/switch", at_limit)));
    const std::string res = c.read_all();
    EXPECT_EQ(status_line(res), "HTTP/1.1 200 OK");
    EXPECT_NE(res.find(R"({"error":"Model not found","success":false})"), std::string::npos);
  }
  {
    RawClient c(h.api_port());
    c.send(post("/v1/models/switch", at_limit + " "));
    const std::string res = c.read_all();
    EXPECT_EQ(status_line(res), "HTTP/1.1 413 Payload Too Large");
    EXPECT_NE(res.find("Failed to buffer the request body: length limit exceeded"), std::string::npos);
  }
  {
    RawClient c(h.api_port());
    c.send("GET /v1/status HTTP/1.1\r\n" + host() + "X-Big: " + std::string(17 * 1024, 'x') + "\r\n\r\n");
    EXPECT_EQ(status_line(c.read_all()), "HTTP/1.1 431 Request Header Fields Too Large");
  }
  RawClient after(h.api_port());
  after.send(get_status());
  EXPECT_EQ(status_line(after.read_all()), "HTTP/1.1 200 OK");
}

TEST_F(SocketLayer, KeepAliveServesRequestsInTurn) {
  h.start_api();
  RawClient c(h.api_port());
  c.send(get_status(false) + "GET /v1/skills HTTP/1.1\r\n" + host() + "\r\n" + get_status(true));
  const std::string all = c.read_all();
  std::size_t count = 0;
  for (std::size_t at = all.find("HTTP/1.1 200 OK"); at != std::string::npos; at = all.find("HTTP/1.1 200 OK", at + 1))
    ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(SocketLayer, ClientThatStopsSendingIsDropped) {
  h.start_api();
  RawClient c(h.api_port());
  c.send("GET /v1/status HTTP/1.1\r\nHost: 127.0");  // and nothing more
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(SocketLayer, ClientThatStopsReadingIsDropped) {
  // The 2048 pieces the route asks for, 10 kB each: about 20 MB of events,
  // far more than the socket buffers hold.
  h.start_server({{"FAKE_LLAMA_TOKENS", Json(std::vector<std::string>(10, std::string(10'000, 'z'))).dump()},
                  {"FAKE_LLAMA_TOKEN_REPEAT", "300"}});
  h.set_runtime_status("running");
  h.start_api();
  RawClient c(h.api_port());
  ASSERT_TRUE(c.send(post("/v1/chat", R"({"messages":[]})")));
  // Nothing is read until the server has given up on this client, however
  // long producing the reply takes; the limit only bounds a server that
  // never does.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (c.server_end_open() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_FALSE(c.server_end_open()) << "the server kept a client that reads nothing";
  const std::string got = c.read_all();
  EXPECT_EQ(status_line(got), "HTTP/1.1 200 OK");
  EXPECT_EQ(got.find(R"("type":"done")"), std::string::npos) << "the stream was not cut off";
  // The server itself goes on.
  RawClient next(h.api_port());
  next.send(get_status());
  EXPECT_EQ(status_line(next.read_all()), "HTTP/1.1 200 OK");
}

TEST_F(SocketLayer, ClientThatVanishesMidStreamHarmsNothing) {
  h.start_server(
      {{"FAKE_LLAMA_TOKENS", Json(std::vector<std::string>(400, " w")).dump()}, {"FAKE_LLAMA_TOKEN_DELAY_MS", "5"}});
  h.set_runtime_status("running");
  h.start_api();
  for (int i = 0; i < 3; ++i) {
    RawClient c(h.api_port());
    c.send(post("/v1/chat", R"({"messages":[]})"));
    c.read_until(R"("type":"token")");
    c.close_now();  // later writes of the server meet a closed socket
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RawClient next(h.api_port());
  next.send(get_status());
  EXPECT_EQ(status_line(next.read_all()), "HTTP/1.1 200 OK");
}

TEST_F(SocketLayer, ConnectionsPastTheLimitAreClosedWhileNoneWaitsForAHead) {
  api::ApiLimits limits = test_limits();
  limits.max_connections = 3;
  // Long enough that the held bodies stay due for the whole test, and
  // without a minimum rate, so that none of them may give way.
  limits.read_stall = std::chrono::milliseconds(120'000);
  limits.min_body_rate = 0;
  h.start_api(limits);
  // Each held connection is busy: its head is in and the server has asked
  // for the body, which never comes.
  auto held = open_clients(
      3, "POST /v1/runtime/stop HTTP/1.1\r\n" + host() + "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n",
      "\r\n\r\n", "HTTP/1.1 100 Continue");
  RawClient extra(h.api_port());
  extra.send(get_status());
  EXPECT_EQ(extra.read_all(), "");
  held.pop_back();
  // The freed place is taken again once the server has seen the close.
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    RawClient again(h.api_port());
    again.send(get_status());
    served = status_line(again.read_all()) == "HTTP/1.1 200 OK";
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(served);
}

TEST_F(SocketLayer, AtTheLimitTheConnectionIdleLongestGivesWay) {
  api::ApiLimits limits = test_limits();
  limits.max_connections = 3;
  limits.head_timeout = std::chrono::milliseconds(120'000);
  h.start_api(limits);
  // The first connection sends nothing: it waits for a head from the moment
  // it is accepted, before the two after it (the server accepts in order),
  // which are idle again after one exchange each.
  RawClient silent(h.api_port());
  auto idle = open_clients(2, get_status(false), "\"version\"", "HTTP/1.1 200 OK");
  // A fourth client is served in its place.
  RawClient newcomer(h.api_port());
  newcomer.send(get_status());
  EXPECT_EQ(status_line(newcomer.read_all()), "HTTP/1.1 200 OK");
  EXPECT_EQ(silent.read_all(), "") << "the longest idle connection was not closed";
  for (const auto& other : idle) EXPECT_TRUE(other->server_end_open());
}

TEST_F(SocketLayer, AConnectionWithoutAWholeHeadIsClosedAtTheHeadLimit) {
  // Body and reply stalls far longer than the head limit (10 s by default):
  // only the head limit can end these connections in time.
  api::ApiLimits limits = test_limits();
  limits.read_stall = std::chrono::milliseconds(120'000);
  limits.write_stall = std::chrono::milliseconds(120'000);
  limits.head_timeout = api::ApiLimits{}.head_timeout;
  h.start_api(limits);
  RawClient silent(h.api_port());
  RawClient trickling(h.api_port());
  const auto started = std::chrono::steady_clock::now();
  const std::string head = "GET /v1/status HTTP/1.1\r\n" + host() + "X-Slow: ";
  std::size_t sent = 0;
  // The trickling client sends a byte every 100 ms and never ends its head.
  while (trickling.server_end_open() && std::chrono::steady_clock::now() - started < std::chrono::seconds(90)) {
    trickling.send(std::string(1, sent < head.size() ? head[sent] : 'x'));
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(trickling.server_end_open());
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60))
      << "the connections were kept for as long as a body may stall";
}

TEST_F(SocketLayer, BodiesThatFindNoRoomAreRefusedWith503) {
  // Room for one JSON body of up to 1,000 bytes at a time.
  api::ApiLimits limits = test_limits();
  limits.body_memory = 1000 * limits.json_body_cost;
  limits.read_stall = std::chrono::milliseconds(120'000);
  h.start_api(limits);
  const std::string body = R"({"modelId":")" + std::string(1000 - 14, 'a') + "\"}";
  ASSERT_EQ(body.size(), 1000u);
  // The first body is due: the server has taken its room and asks for it.
  RawClient first(h.api_port());
  first.send("POST /v1/models/switch HTTP/1.1\r\n" + host() +
             "Content-Type: application/json\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: 1000"
             "\r\n\r\n");
  ASSERT_EQ(status_line(first.read_until("\r\n\r\n")), "HTTP/1.1 100 Continue");

  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a JSON body", post("/v1/models/switch", R"({"modelId":"x"})"), "HTTP/1.1 503 Service Unavailable",
       "Too many request bodies are being read at once"},
      {"a body that is not read as JSON", "POST /v1/runtime/stop HTTP/1.1\r\n" + host() + "Content-Length: 1\r\n\r\nx",
       "HTTP/1.1 503 Service Unavailable", "Too many request bodies are being read at once"},
      {"the guard comes first",
       "POST /v1/models/switch HTTP/1.1\r\nHost: elsewhere.example\r\nContent-Type: application/json\r\n"
       "Content-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403 Forbidden", "Host not allowed"},
      {"no body needs no room", get_status(), "HTTP/1.1 200 OK", "\"version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient other(h.api_port());
    other.send(c.request);
    const std::string res = other.read_all();
    EXPECT_EQ(status_line(res), c.status);
    EXPECT_NE(res.find(c.text), std::string::npos) << res;
    if (c.status.find("503") != std::string::npos) {
      EXPECT_NE(lower(res).find("access-control-allow-origin: *"), std::string::npos) << res;
      EXPECT_NE(lower(res).find("connection: close"), std::string::npos) << res;
    }
  }
  // The first body is read and answered; then its room is free again.
  first.send(body);
  const std::string answered = first.read_all();
  EXPECT_EQ(status_line(answered), "HTTP/1.1 200 OK");
  EXPECT_NE(answered.find(R"({"error":"Model not found","success":false})"), std::string::npos);
  RawClient after(h.api_port());
  after.send(post("/v1/models/switch", body));
  EXPECT_EQ(status_line(after.read_all()), "HTTP/1.1 200 OK");
}

TEST_F(SocketLayer, StreamsToHttp10ClientsEndWithTheConnection) {
  h.start_server({{"FAKE_LLAMA_TOKENS", R"(["a","b"])"}});
  h.set_runtime_status("running");
  h.start_api();
  const std::string body = R"({"messages":[]})";
  const std::string events =
      "data: {\"type\":\"status\",\"message\":\"Processing request...\"}\n\n"
      "data: {\"type\":\"status\",\"message\":\"Enhancing prompt...\"}\n\n"
      "data: {\"type\":\"token\",\"content\":\"a\"}\n\n"
      "data: {\"type\":\"token\",\"content\":\"b\"}\n\n"
      "data: {\"type\":\"done\",\"usage\":{\"promptTokens\":0,\"completionTokens\":2}}\n\n";
  for (const std::string connection : {"", "Connection: keep-alive\r\n"}) {
    SCOPED_TRACE(connection);
    RawClient c(h.api_port());
    c.send("POST /v1/chat HTTP/1.0\r\n" + host() + connection +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string res = c.read_all();
    EXPECT_EQ(status_line(res), "HTTP/1.0 200 OK");
    const std::size_t head_end = res.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << res;
    const std::string head = lower(res.substr(0, head_end));
    EXPECT_EQ(head.find("transfer-encoding"), std::string::npos) << head;
    EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
    EXPECT_NE(head.find("content-type: text/event-stream"), std::string::npos) << head;
    EXPECT_EQ(res.substr(head_end + 4), events);
  }
}

TEST_F(SocketLayer, TwoHostHeadersGet400OnTheWire) {
  h.start_api();
  RawClient c(h.api_port());
  c.send("GET /v1/status HTTP/1.1\r\n" + host() + host() + "\r\n");
  EXPECT_EQ(status_line(c.read_all()), "HTTP/1.1 400 Bad Request");
}

TEST(ApiBusy, TheExecutorsRefusalGoesThroughTheGuard) {
  TempDir dir;
  auto state = make_test_state(dir.path());
  api::ServerOptions options;
  options.run_blocking = [](std::function<void()>) { return false; };
  options.io_threads = 1;
  auto server = api::ApiServer::start(state, 0, options);
  ASSERT_TRUE(server);
  const std::string port = std::to_string((*server)->port());
  const std::string good_host = "Host: 127.0.0.1:" + port + "\r\n";
  struct Case {
    std::string name;
    std::string headers;
    std::string status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"from a tool", good_host, "HTTP/1.1 503 Service Unavailable", "No worker is free to serve the request"},
      {"a rebinding host", "Host: attacker.example:" + port + "\r\n", "HTTP/1.1 403 Forbidden", "Host not allowed"},
      {"a foreign page", good_host + "Origin: http://attacker.example\r\n", "HTTP/1.1 403 Forbidden",
       "Origin not allowed"},
      {"two hosts", good_host + good_host, "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client((*server)->port());
    client.send("POST /v1/runtime/stop HTTP/1.1\r\n" + c.headers + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string res = client.read_all();
    EXPECT_EQ(status_line(res), c.status);
    EXPECT_NE(res.find(c.text), std::string::npos) << res;
    EXPECT_EQ(lower(res).find("access-control-allow-origin") != std::string::npos,
              c.status.find("503") != std::string::npos)
        << res;
  }
}

TEST(ApiStart, IoThreadsThatCannotBeCreatedCostOnlyTheApi) {
  TempDir dir;
  auto state = make_test_state(dir.path());
  JoinedRunner jobs;
  api::ServerOptions options;
  options.run_blocking = jobs.runner();
  options.io_threads = 3;
  int made = 0;
  // The second thread cannot be had; the first is running by then.
  options.start_thread = [&made](std::function<void()> run) {
    if (++made == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(run));
  };
  auto server = api::ApiServer::start(state, 0, options);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().kind, api::StartError::Kind::Threads);
  EXPECT_FALSE(server.error().message.empty());
  // start_server returns after its warning instead of ending the process.
  made = 0;
  options.port = 0;
  api::start_server(state, options);
  EXPECT_EQ(made, 2);
}

TEST_F(SocketLayer, RebindingHostAndForeignOriginGet403OnTheWire) {
  h.start_api();
  RawClient rebound(h.api_port());
  rebound.send("GET /v1/status HTTP/1.1\r\nHost: attacker.example:" + std::to_string(h.api_port()) +
               "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(rebound.read_all()), "HTTP/1.1 403 Forbidden");
  RawClient foreign(h.api_port());
  foreign.send("POST /v1/runtime/stop HTTP/1.1\r\n" + host() +
               "Origin: http://attacker.example\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(foreign.read_all()), "HTTP/1.1 403 Forbidden");
}

TEST(ApiStart, PortInUseCostsOnlyTheApi) {
  TempDir dir;
  auto state = make_test_state(dir.path());
  JoinedRunner jobs;
  api::ServerOptions options;
  options.run_blocking = jobs.runner();
  auto first = api::ApiServer::start(state, 0, options);
  ASSERT_TRUE(first);
  auto second = api::ApiServer::start(state, (*first)->port(), options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Address already in use");
  {
    auto config = state->config.write();
    (*config)->manager.api_port = (*first)->port();
    (*config)->manager.api_host = "0.0.0.0";
  }
  // Returns at once (after its warning) instead of serving.
  api::start_server(state, options);
}

}  // namespace
}  // namespace zolvar::testing
