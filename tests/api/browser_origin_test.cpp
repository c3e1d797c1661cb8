// The cross-origin rules as a real browser engine meets them: pages of a
// foreign origin and of a loopback origin in a WebKitGTK web view (under
// xvfb-run) call the API; curl calls it without an Origin and with a
// rebinding Host.
#include <gtest/gtest.h>

#include <filesystem>

#include "api_harness.hpp"
#include "infra/process.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

namespace fs = std::filesystem;

Json open_page(const std::string& origin, const std::string& api) {
  auto run = infra::run_captured("xvfb-run", {"-a", std::string(ZOLVAR_FAKES_DIR) + "/fake_browser_page", origin, api});
  EXPECT_TRUE(run) << run.error().message();
  if (!run) return Json();
  EXPECT_EQ(run->exit_status, 0) << run->standard_error;
  const auto parsed = Json::parse(run->standard_output, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << run->standard_output << run->standard_error;
  return parsed;
}

TEST(BrowserOrigins, ForeignPagesAreRefusedLoopbackPagesAndToolsServed) {
  if (!fs::exists("/usr/bin/xvfb-run") || !fs::exists("/usr/bin/curl")) GTEST_SKIP() << "needs xvfb-run and curl";
  ApiHarness h;
  // A start that reaches its handler launches this, which leaves its
  // arguments in `launched` and exits at once.
  const fs::path launched = h.dir / "launched";
  h.prepare_launch({{"FAKE_LLAMA_ARGS_FILE", launched.string()}, {"FAKE_LLAMA_EXIT_AT_ONCE", "0"}});
  // The probe ends when that launch exits; its limit (10 s) only bounds a
  // launch that never does. A shorter one could give up and kill the launch
  // before it has even written its arguments.
  api::ApiLimits limits = test_limits();
  limits.runtime_timings.probe_attempts = 500;
  h.start_api(limits);
  const std::string api = "http://127.0.0.1:" + std::to_string(h.api_port());

  const Json foreign = open_page("http://attacker.example", api);
  for (const char* call : {"status", "start", "chat"}) {
    EXPECT_TRUE(foreign[call].contains("error")) << call << ": " << foreign[call];
    EXPECT_FALSE(foreign[call].contains("body")) << call << ": " << foreign[call];
  }
  EXPECT_FALSE(fs::exists(launched)) << "the foreign page started the runtime";
  {
    auto status = h.state->runtime_status.lock();
    EXPECT_EQ((*status)->status, types::RuntimeState::Stopped);
  }

  const Json local = open_page("http://localhost:5173", api);
  ASSERT_EQ(local["status"].value("status", 0), 200) << local;
  EXPECT_EQ(Json::parse(local["status"]["body"].get<std::string>())["version"], "0.1.0");
  EXPECT_EQ(local["start"].value("status", 0), 200) << local;
  EXPECT_EQ(local["start"].value("body", ""),
            R"({"message":"Runtime failed to become ready within 30 seconds","status":"error"})");
  EXPECT_TRUE(fs::exists(launched)) << "the loopback page's start did not reach the runtime";
  EXPECT_EQ(local["chat"].value("status", 0), 200) << local;
  EXPECT_EQ(local["chat"].value("body", "").rfind(R"(data: {"type":"status","message":"Processing request..."})", 0),
            0u);

  auto plain = infra::run_captured("curl", {"-s", api + "/v1/status"});
  ASSERT_TRUE(plain);
  EXPECT_EQ(Json::parse(plain->standard_output)["version"], "0.1.0");
  auto rebound = infra::run_captured(
      "curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-H",
               "Host: rebind.attacker.example:" + std::to_string(h.api_port()), api + "/v1/status"});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->standard_output, "403");
}

}  // namespace
}  // namespace zolvar::testing
