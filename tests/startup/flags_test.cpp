// Start-up flags: the test origin applies only in automation mode and only
// for a loopback http origin.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "startup/startup.hpp"

namespace zolvar::startup {
namespace {

TEST(StartupFlags, TestOriginNeedsAutomationAndALoopbackOrigin) {
  const struct {
    std::vector<std::string> args;
    std::string origin;
  } cases[] = {
      {{"zolvar", "--automation", "--test-origin=http://127.0.0.1:4100"}, "http://127.0.0.1:4100"},
      {{"zolvar", "--test-origin=http://127.0.0.1:4100", "--automation"}, "http://127.0.0.1:4100"},
      {{"zolvar", "--test-origin=http://127.0.0.1:4100"}, ""},
      {{"zolvar", "--automation", "--test-origin=https://api.example.com"}, ""},
      {{"zolvar", "--automation", "--test-origin="}, ""},
      {{"zolvar", "--automation"}, ""},
  };
  for (const auto& c : cases) {
    // scan_flags is given the whole argv, with the program name first, as main would see it.
    const auto flags = scan_flags(c.args);
    EXPECT_EQ(flags.test_origin, c.origin) << c.args.back();
    // None of these cases passes --headless, so headless must stay false whatever else is set.
    EXPECT_FALSE(flags.headless);
    // Each case puts --automation either right after the program name or last, so this check finds
    // the expected flag in every case. For example, the second case has it last.
    EXPECT_EQ(flags.automation, c.args[1] == "--automation" || c.args.back() == "--automation") << c.args.back();
  }
}

// Only the first --api-port counts; a value that is not a port leaves it unset.
TEST(StartupFlags, ApiPortTakesTheFirstValueWhenItIsAPort) {
  const struct {
    std::vector<std::string> args;
    // Port 0 is a real, accepted value here, unlike nullopt, which means unset.
    std::optional<std::uint16_t> port;
  } cases[] = {
      {{"zolvar", "--api-port=4321"}, 4321},
      {{"zolvar", "--api-port=0"}, 0},
      {{"zolvar", "--api-port=65535"}, 65535},
      {{"zolvar", "--api-port=65536"}, std::nullopt},
      {{"zolvar", "--api-port="}, std::nullopt},
      {{"zolvar", "--api-port=12a"}, std::nullopt},
      {{"zolvar", "--api-port=123456"}, std::nullopt},
      {{"zolvar", "--api-port=x", "--api-port=4321"}, std::nullopt},
      {{"zolvar", "--api-port=4321", "--api-port=5000"}, 4321},
      {{"zolvar", "--api-port", "4321"}, std::nullopt},
  };
  // The first --api-port decides even when it is invalid: "x" followed by "4321" gives nullopt.
  // Only the "=" form is read, so "--api-port 4321" as two arguments also gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(scan_flags(c.args).api_port, c.port) << c.args[1];
}

}  // namespace
}  // namespace zolvar::startup
