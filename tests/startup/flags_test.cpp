// Start-up flags: the test origin applies only in automation mode and only
// for a loopback http origin.
#include <gtest/gtest.h>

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
    const auto flags = scan_flags(c.args);
    EXPECT_EQ(flags.test_origin, c.origin) << c.args.back();
    EXPECT_FALSE(flags.headless);
  }
}

}  // namespace
}  // namespace zolvar::startup
