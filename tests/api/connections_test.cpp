// Which connection gives way to a newcomer at the connection limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_context.hpp"
#include "api/connections.hpp"

namespace zolvar::api {
namespace {

using Phase = Connections::Connection::Phase;
using std::chrono::milliseconds;

struct Held {
  Phase phase;
  milliseconds age;  // how long it has been in its phase
  std::size_t body_bytes = 0;
};

struct Case {
  std::string name;
  std::vector<Held> open;
  std::size_t min_body_rate;
  int gives_way;  // index into `open`, or -1: the newcomer is refused
};

TEST(Connections, AtTheLimitTheIdlestThenTheBodyFurthestBehindGivesWay) {
  // Grace 1 s, then 1,000 bytes a second.
  const std::vector<Case> cases = {
      {"an idle connection before any body",
       {{Phase::ReceivingBody, milliseconds(60'000), 0}, {Phase::WaitingForHead, milliseconds(10)}},
       1000,
       1},
      {"the idle one that waited longest",
       {{Phase::WaitingForHead, milliseconds(10)}, {Phase::WaitingForHead, milliseconds(500)}},
       1000,
       1},
      {"the body furthest behind",
       {{Phase::ReceivingBody, milliseconds(5'000), 10},
        {Phase::ReceivingBody, milliseconds(9'000), 100},
        {Phase::ReceivingBody, milliseconds(500), 0}},
       1000,
       1},
      {"bodies within their grace or keeping up stay",
       {{Phase::ReceivingBody, milliseconds(900), 0}, {Phase::ReceivingBody, milliseconds(3'000), 2'500}},
       1000,
       -1},
      {"connections being served never give way",
       {{Phase::Serving, milliseconds(60'000)}, {Phase::Serving, milliseconds(60'000)}},
       1000,
       -1},
      {"without a minimum rate bodies are not hurried",
       {{Phase::ReceivingBody, milliseconds(60'000), 0}, {Phase::Serving, milliseconds(10)}},
       0,
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiLimits limits;
    limits.max_connections = c.open.size();
    limits.min_body_rate = c.min_body_rate;
    limits.body_rate_grace = milliseconds(1'000);
    Connections registry;
    std::vector<int> closed;
    std::vector<std::shared_ptr<Connections::Connection>> open;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      auto conn = registry.admit([&closed, i] { closed.push_back(static_cast<int>(i)); }, limits);
      ASSERT_TRUE(conn);
      const Held& held = c.open[i];
      if (held.phase == Phase::ReceivingBody) registry.start_body(*conn);
      if (held.phase == Phase::Serving) registry.start_serving(*conn);
      registry.body_progress(*conn, held.body_bytes);
      conn->since = Connections::Clock::now() - held.age;
      open.push_back(conn);
    }
    auto newcomer = registry.admit([] {}, limits);
    if (c.gives_way < 0) {
      EXPECT_FALSE(newcomer);
      EXPECT_TRUE(closed.empty());
      continue;
    }
    ASSERT_TRUE(newcomer);
    EXPECT_EQ(closed, std::vector<int>{c.gives_way});
    // The one that gave way learns it at its next step.
    EXPECT_FALSE(registry.start_waiting(*open[static_cast<std::size_t>(c.gives_way)]));
  }
}

}  // namespace
}  // namespace zolvar::api
