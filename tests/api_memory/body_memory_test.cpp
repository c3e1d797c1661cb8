// Peak memory of reading request bodies of the largest size, by the process's
// own high-water mark (VmHWM), in a test program of its own so that no other
// test's allocations land in the measurement.
//
// Each case resets the mark to the present resident size, serves one request
// through the request-to-reply core and takes the rise of the mark: what the
// body cost while it was read and answered (the runtime is stopped, so the
// routes answer without asking an inference server).
#include <malloc.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/event_channel.hpp"
#include "api/router.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::testing {
namespace {

constexpr std::uint16_t kPort = 40124;

// A field of /proc/self/status in bytes ("VmHWM", "VmRSS").
std::size_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

bool reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// `prefix`, then as many copies of `unit` joined by commas as fit, then
// `suffix`: exactly `size` bytes (blanks pad the last element's place).
std::string body_of(const std::string& prefix, const std::string& unit, const std::string& suffix, std::size_t size) {
  std::string body = prefix;
  const std::size_t room = size - prefix.size() - suffix.size();
  const std::size_t n = (room + 1) / (unit.size() + 1);
  body.reserve(size);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) body += ',';
    body += unit;
  }
  body.append(size - body.size() - suffix.size(), ' ');
  body += suffix;
  return body;
}

struct Case {
  std::string name;
  std::string target;
  std::string prefix;
  std::string unit;
  std::string suffix;
  int status;
};

TEST(BodyMemory, AFullBodyCostsAtMostItsShareOfTheBudget) {
  const api::ApiLimits limits;
  // The budget for bodies read at once holds under 256 MiB, each body counted
  // at the factor measured here.
  EXPECT_LE(limits.body_memory, std::size_t{256} << 20);

  TempDir dir;
  std::mutex mutex;
  std::vector<std::thread> jobs;
  api::ApiContext ctx;
  ctx.state = make_test_state(dir.path());
  ctx.port = kPort;
  ctx.run_blocking = [&](std::function<void()> job) {
    std::lock_guard lock(mutex);
    jobs.emplace_back(std::move(job));
    return true;
  };

  const std::vector<Case> cases = {
      {"tools: numbers", "/v1/chat/tools", R"({"messages":[)", "0", "]}", 200},
      {"tools: empty objects", "/v1/chat/tools", R"({"messages":[)", "{}", "]}", 200},
      {"tools: empty lists as tools", "/v1/chat/tools", R"({"messages":[],"tools":[)", "[]", "]}", 200},
      {"chat: smallest messages", "/v1/chat", R"({"messages":[)", R"(["",""])", "]}", 200},
      {"chat: smallest files", "/v1/chat", R"({"messages":[],"context":{"files":[)", R"(["",""])", "]}}", 200},
      {"chat: refused at the first message", "/v1/chat", R"({"messages":[)", "[]", "]}", 422},
      {"switch: an unknown member", "/v1/models/switch", R"({"modelId":"m","padding":[)", "0", "]}", 200},
      {"chat: one long text", "/v1/chat", R"({"messages":[{"role":"user","content":")", "a", R"("}]})", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api::ApiRequest request;
    request.method = "POST";
    request.target = c.target;
    request.headers = {{"Host", "127.0.0.1:" + std::to_string(kPort)}, {"Content-Type", "application/json"}};
    request.body = body_of(c.prefix, c.unit, c.suffix, limits.body_limit);
    ASSERT_EQ(request.body.size(), limits.body_limit);

    malloc_trim(0);
    ASSERT_TRUE(reset_peak()) << "the high-water mark cannot be reset";
    const std::size_t before = status_bytes("VmRSS");
    {
      auto reply = api::serve(ctx, request);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, c.status) << reply->body.substr(0, 200);
      // A stream's producer ends at once (the runtime is stopped).
      if (reply->stream)
        while (reply->stream->pop()) {}
      std::lock_guard lock(mutex);
      for (auto& t : jobs) t.join();
      jobs.clear();
    }
    const std::size_t rise = status_bytes("VmHWM") - before;
    EXPECT_LE(rise, limits.json_body_cost * limits.body_limit)
        << "reading cost " << rise / (1 << 20) << " MiB for a body of " << limits.body_limit / (1 << 20) << " MiB";
    std::printf("[ measured ] %-36s %6.1f MiB (%4.1fx the body)\n", c.name.c_str(), rise / 1048576.0,
                static_cast<double>(rise) / static_cast<double>(limits.body_limit));
  }
}

}  // namespace
}  // namespace zolvar::testing
