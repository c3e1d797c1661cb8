// Which connection gives way to a newcomer at the connection limit, and
// which bodies give way to a body that finds no room.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/api_context.hpp"
#include "api/body_budget.hpp"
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
      if (held.phase == Phase::ReceivingBody) registry.start_body(*conn, nullptr);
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

struct Body {
  milliseconds age;  // since the body was asked for
  std::size_t arrived;
  std::size_t share;  // its hold on the budget
  bool serving = false;
};

struct RoomCase {
  std::string name;
  std::vector<Body> open;
  std::size_t wanted;
  std::vector<int> give_way;  // indexes into `open`, in the order they are closed
};

TEST(Connections, BodiesBehindTheRateGiveTheirShareToABodyThatFindsNoRoom) {
  // Grace 1 s, then 1,000 bytes a second; the last connection asks.
  const std::vector<RoomCase> cases = {
      {"the one furthest behind, when its share is enough",
       {{milliseconds(5'000), 10, 100}, {milliseconds(9'000), 100, 100}, {milliseconds(3'000), 2'500, 500}},
       80,
       {1}},
      {"furthest behind first, until their shares cover what is missing",
       {{milliseconds(5'000), 10, 100}, {milliseconds(9'000), 100, 100}, {milliseconds(3'000), 2'500, 500}},
       150,
       {1, 0}},
      {"nobody, when the slow ones cannot cover it",
       {{milliseconds(5'000), 10, 100}, {milliseconds(9'000), 100, 100}, {milliseconds(3'000), 2'500, 500}},
       300,
       {}},
      {"never a body within its grace, one that keeps up, or one being served",
       {{milliseconds(900), 0, 100}, {milliseconds(3'000), 2'500, 100}, {milliseconds(60'000), 0, 100, true}},
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiLimits limits;
    limits.min_body_rate = 1000;
    limits.body_rate_grace = milliseconds(1'000);
    auto budget = BodyBudget::create(10'000);
    Connections registry;
    std::vector<int> closed;
    std::vector<std::shared_ptr<Connections::Connection>> open;
    std::vector<std::shared_ptr<BodyBudget::Hold>> holds;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      auto conn = registry.admit([&closed, i] { closed.push_back(static_cast<int>(i)); }, limits);
      ASSERT_TRUE(conn);
      holds.push_back(budget->take(c.open[i].share));
      ASSERT_TRUE(holds.back());
      registry.start_body(*conn, holds.back());
      registry.body_progress(*conn, c.open[i].arrived);
      if (c.open[i].serving) registry.start_serving(*conn);
      conn->since = Connections::Clock::now() - c.open[i].age;
      open.push_back(conn);
    }
    const auto asking = registry.admit([] {}, limits);
    ASSERT_TRUE(asking);
    EXPECT_EQ(registry.make_room(*asking, c.wanted, limits), !c.give_way.empty());
    EXPECT_EQ(closed, c.give_way);
    // The shares of those that gave way are back at once; the others keep
    // theirs, and a body that gave way learns it at its next step.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.open.size(); ++i) {
      const bool gone = std::find(c.give_way.begin(), c.give_way.end(), static_cast<int>(i)) != c.give_way.end();
      EXPECT_EQ(holds[i]->revoked(), gone) << i;
      EXPECT_EQ(registry.body_progress(*open[i], c.open[i].arrived + 1), !gone) << i;
      if (!gone) kept += c.open[i].share;
    }
    EXPECT_EQ(budget->available(), 10'000 - kept);
  }
}

// One connection whose body holds 600 of a 1,000-byte budget and is far
// behind the minimum rate (1,000 bytes a second after a second); `closed`
// counts the times it was made to give way.
struct OneSlowBody {
  ApiLimits limits;
  std::shared_ptr<BodyBudget> budget = BodyBudget::create(1'000);
  Connections registry;
  int closed = 0;
  std::shared_ptr<Connections::Connection> slow;
  std::shared_ptr<BodyBudget::Hold> share;

  void start() {
    limits.min_body_rate = 1000;
    limits.body_rate_grace = milliseconds(1'000);
    slow = registry.admit([this] { ++closed; }, limits);
    ASSERT_TRUE(slow);
    share = budget->take(600);
    ASSERT_TRUE(share);
    registry.start_body(*slow, share);
    slow->since = Connections::Clock::now() - milliseconds(60'000);  // far behind
  }
};

// What a body that finds no room asks for: room in the budget. While that
// much is free nobody is disturbed; otherwise the bodies behind the rate give
// way for what is missing, and none when they cannot cover it.
TEST(Connections, MakingRoomForABodyEndsSlowBodiesOnlyForWhatIsNotFree) {
  OneSlowBody b;
  ASSERT_NO_FATAL_FAILURE(b.start());
  auto& [limits, budget, registry, closed, slow, share] = b;
  const auto asking = registry.admit([] {}, limits);
  ASSERT_TRUE(asking);

  EXPECT_TRUE(registry.make_room_for(*asking, *budget, 400, limits));
  EXPECT_EQ(closed, 0) << "a body gave way although the room was free";
  EXPECT_FALSE(share->revoked());

  EXPECT_TRUE(registry.make_room_for(*asking, *budget, 500, limits));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(share->revoked());
  EXPECT_EQ(budget->available(), 1'000u);

  EXPECT_FALSE(registry.make_room_for(*asking, *budget, 2'000, limits)) << "more than the whole budget";
}

// A body refused part-way: the registry lets go of its share, so that the
// room is free once the session drops its own, and the connection writing
// its refusal is never made to give way as a slow body.
TEST(Connections, ARefusedBodyLetsGoOfItsShareAndNoLongerGivesWay) {
  OneSlowBody b;
  ASSERT_NO_FATAL_FAILURE(b.start());
  auto& [limits, budget, registry, closed, refused, share] = b;

  registry.drop_body(*refused);
  EXPECT_EQ(share.use_count(), 1) << "the registry still holds the body's share";
  share.reset();
  EXPECT_EQ(budget->available(), 1'000u);

  const auto asking = registry.admit([] {}, limits);
  ASSERT_TRUE(asking);
  EXPECT_FALSE(registry.make_room(*asking, 500, limits));
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(registry.body_progress(*refused, 0)) << "the refused body was made to give way";
}

}  // namespace
}  // namespace zolvar::api
