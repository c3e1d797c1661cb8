// What the local API still answers while other programs on the machine hold
// it with slow or foreign requests, against the production limits.
//
//   1. N slow chats (default 40): each declares a 1 MiB body for
//      POST /v1/chat and sends one byte of it every 2 s. Once they are past
//      the body-rate grace, M newcomers (default 12) are sent one after the
//      other, alternating a small POST /v1/models/switch with a declared
//      length, the same in chunks, and GET /v1/status; each newcomer's status
//      and time are printed, then how many were answered.
//   2. On a fresh server, 20 heads with `Host: evil.example` declaring 1 MiB
//      bodies that never come: how many are answered (within 2 s each) and
//      with what, then whether a small JSON request is still answered.
//
// Blocking work runs on the application's shared executor.
//
// Usage: bench_api_slow_clients [slow-connections] [newcomers]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/mod.hpp"
#include "api_server.hpp"
#include "infra/executor.hpp"
#include "state/app_state.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zolvar;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string status_line(const std::string& response) {
  const std::size_t end = response.find("\r\n");
  return end == std::string::npos ? response : response.substr(0, end);
}

using bench::start_api;

std::string host(std::uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

int slow_bodies(std::uint16_t port, int slow_count, int newcomer_count) {
  const std::string head = "POST /v1/chat HTTP/1.1\r\n" + host(port) +
                           "Content-Type: application/json\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n";
  std::vector<std::unique_ptr<testing::RawClient>> slow;
  for (int i = 0; i < slow_count; ++i) {
    slow.push_back(std::make_unique<testing::RawClient>(port));
    slow.back()->send(head);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (auto& c : slow) c->send("[");
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // The production grace is 2 s: past it, every slow body is behind.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  const std::string small = R"({"modelId":"x"})";
  const std::string switch_head =
      "POST /v1/models/switch HTTP/1.1\r\n" + host(port) + "Content-Type: application/json\r\nConnection: close\r\n";
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"POST /v1/models/switch (length)",
       switch_head + "Content-Length: " + std::to_string(small.size()) + "\r\n\r\n" + small},
      {"POST /v1/models/switch (chunks)",
       switch_head + "Transfer-Encoding: chunked\r\n\r\nf\r\n" + small + "\r\n0\r\n\r\n"},
      {"GET /v1/status", "GET /v1/status HTTP/1.1\r\n" + host(port) + "Connection: close\r\n\r\n"},
  };
  int answered = 0;
  std::printf("1. %d slow chats (1 MiB declared, one byte every 2 s); %d newcomers:\n", slow_count, newcomer_count);
  for (int i = 0; i < newcomer_count; ++i) {
    const auto& [name, request] = kinds[static_cast<std::size_t>(i) % kinds.size()];
    testing::RawClient c(port);
    const auto start = Clock::now();
    c.send(request);
    const std::string res = c.read_all();
    const double ms = ms_since(start);
    const std::string status = status_line(res);
    if (status == "HTTP/1.1 200 OK") ++answered;
    std::printf("   %2d %-34s %-34s %8.1f ms\n", i + 1, name.c_str(), status.empty() ? "(closed)" : status.c_str(), ms);
  }
  stop = true;
  trickle.join();
  std::printf("   answered %d of %d\n", answered, newcomer_count);
  return 0;
}

int foreign_heads(std::uint16_t port) {
  const std::string head =
      "POST /v1/chat HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\nContent-Length: "
      "1048576\r\n\r\n";
  std::vector<std::unique_ptr<testing::RawClient>> foreign;
  std::map<std::string, int> outcomes;
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    foreign.push_back(std::make_unique<testing::RawClient>(port));
    foreign.back()->set_receive_timeout(std::chrono::seconds(2));
    foreign.back()->send(head);
  }
  for (auto& c : foreign) {
    const std::string status = status_line(c->read_until("\r\n\r\n"));
    ++outcomes[status.empty() ? "(no answer within 2 s)" : status];
  }
  std::printf("2. 20 heads with Host: evil.example, 1 MiB declared, no body (%.0f ms in all):\n", ms_since(start));
  for (const auto& [status, n] : outcomes) std::printf("   %2d %s\n", n, status.c_str());
  testing::RawClient after(port);
  const std::string small = R"({"modelId":"x"})";
  const auto asked = Clock::now();
  after.send("POST /v1/models/switch HTTP/1.1\r\n" + host(port) +
             "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(small.size()) +
             "\r\n\r\n" + small);
  const std::string status = status_line(after.read_all());
  std::printf("   then a small POST /v1/models/switch: %s (%.1f ms)\n", status.c_str(), ms_since(asked));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int slow_count = argc > 1 ? std::atoi(argv[1]) : 40;
  const int newcomer_count = argc > 2 ? std::atoi(argv[2]) : 12;
  infra::Executor tasks;
  {
    testing::TempDir dir;
    auto state = testing::make_test_state(dir.path());
    auto server = start_api(state, tasks);
    if (!server) return 1;
    if (slow_bodies(server->port(), slow_count, newcomer_count) != 0) return 1;
  }
  testing::TempDir dir;
  auto state = testing::make_test_state(dir.path());
  auto server = start_api(state, tasks);
  if (!server) return 1;
  return foreign_heads(server->port());
}
