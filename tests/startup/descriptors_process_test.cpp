// Nothing of ours leaks into the processes we start: the application runs
// with its window under an X server of the test's own, its API on a real
// port and a stand-in llama-server started by the auto-start, while a chat
// streams through the API (so that libcurl's connection to the server and
// the API's accepted socket are open). The window's WebKit processes and
// the server must hold none of the application's sockets and pipes, and
// every socket, pipe and file of the data folder that the application holds
// is close-on-exec.
#include <sys/prctl.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "startup/app_process.hpp"
#include "startup/descriptors.hpp"
#include "support/fake_llama_launcher.hpp"
#include "support/raw_client.hpp"

namespace {

using namespace zolvar::startup_test;

TEST(Descriptors, NoProcessWeStartHoldsOneOfOursAndOursAreCloseOnExec) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // The server comes to us if the application is gone first.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  Xvfb x;
  ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";

  const zolvar::testing::TempDir home_dir;
  const fs::path home = home_dir.path();
  const fs::path base = home / ".zolvar";
  fs::create_directories(base / "models");
  std::ofstream(base / "models" / "m.gguf") << "weights";
  const fs::path pid_file = home / "server.pid";
  // A reply long enough to stream for the whole check.
  std::string tokens = "[";
  for (int i = 0; i < 600; ++i) tokens += std::string(i ? "," : "") + "\" w\"";
  tokens += "]";
  const fs::path server = zolvar::testing::write_fake_llama_launcher(home / "bin" / "llama-server",
                                                                     {{"FAKE_LLAMA_PID_FILE", pid_file.string()},
                                                                      {"FAKE_LLAMA_TOKENS", tokens},
                                                                      {"FAKE_LLAMA_TOKEN_DELAY_MS", "100"}});
  std::ofstream(base / "config.json") << "{\"activeModelId\": \"m\", \"runtime\": {\"binaryPath\": \""
                                      << server.string() << "\", \"port\": " << free_port()
                                      << "}, \"manager\": {\"autoStartRuntime\": true}}";
  const std::uint16_t api_port = free_port();
  // A pipe the launching program leaves open and inheritable, as a shell or
  // a desktop launcher may: it must stop at the application.
  int handed[2];
  ASSERT_EQ(::pipe(handed), 0);
  const auto mine = open_descriptors(::getpid());
  const std::set<std::string> launcher_pipe{mine.at(handed[0]), mine.at(handed[1])};
  AppProcess app = launch(home, {"--api-port=" + std::to_string(api_port)}, home / "output.txt",
                          {"DISPLAY=" + x.display, "WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  ASSERT_GT(app.pid, 0);

  const std::string started = "llama-server started successfully on port";
  ASSERT_TRUE(eventually([&] { return app.text().find(started) != std::string::npos; }, std::chrono::seconds(120)))
      << app.text();
  pid_t server_pid = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(pid_file) >> server_pid;
    return server_pid > 0;
  }));
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually(
      [&] {
        web = children_named(app.pid, "WebKitWebProces");
        const auto network = children_named(app.pid, "WebKitNetworkPr");
        web.insert(web.end(), network.begin(), network.end());
        return web.size() >= 2;
      },
      std::chrono::seconds(120)))
      << "the window's web and network processes did not start";

  zolvar::testing::RawClient chat(api_port);
  const std::string body = R"({"messages":[{"role":"user","content":"hi"}]})";
  ASSERT_TRUE(chat.send("POST /v1/chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api_port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body));
  ASSERT_NE(chat.read_until(R"("type":"token")").find(R"("type":"token")"), std::string::npos)
      << "the chat did not stream";

  // The application's own: not what it was handed by whoever started it
  // (this test holds those too).
  const auto handed_down = own_sockets_and_pipes(::getpid());
  std::set<std::string> ours;
  for (const auto& target : own_sockets_and_pipes(app.pid))
    if (!handed_down.count(target)) ours.insert(target);
  // The page's process gets the script engine's full collections, which keep
  // its memory where it was after the first long reply.
  for (const pid_t page : children_named(app.pid, "WebKitWebProces")) {
    std::ifstream in("/proc/" + std::to_string(page) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(environment.find(std::string("JSC_useGenerationalGC=false") + '\0'), std::string::npos)
        << "the page's process runs with generational collection";
  }
  std::vector<pid_t> started_by_us = web;
  started_by_us.push_back(server_pid);
  for (const pid_t child : started_by_us) {
    SCOPED_TRACE(process_name(child) + " (" + std::to_string(child) + ")");
    EXPECT_TRUE(!open_descriptors(child).empty()) << "the process is gone";
    const auto leaked = shared_with(child, ours);
    EXPECT_TRUE(leaked.empty()) << "holds the application's own: " << ::testing::PrintToString(leaked);
    const auto passed_on = shared_with(child, launcher_pipe);
    EXPECT_TRUE(passed_on.empty()) << "holds what the launcher handed the application: "
                                   << ::testing::PrintToString(passed_on);
  }

  // The second check, on the application itself: every socket and pipe of
  // its own and every file of the data folder is close-on-exec.
  std::vector<std::string> inheritable;
  for (const auto& [fd, target] : open_descriptors(app.pid)) {
    if (fd <= 2) continue;
    const bool ours_to_check =
        (is_socket_or_pipe(target) && !handed_down.count(target)) || target.rfind(base.string(), 0) == 0;
    if (ours_to_check && close_on_exec(app.pid, fd) == std::optional<bool>(false))
      inheritable.push_back(std::to_string(fd) + " -> " + target);
  }
  EXPECT_TRUE(inheritable.empty()) << "not close-on-exec: " << ::testing::PrintToString(inheritable);

  ::close(handed[0]);
  ::close(handed[1]);
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(wait_exit(app.pid, std::chrono::seconds(60)), std::optional<int>(0)) << app.text();
  EXPECT_TRUE(eventually([&] { return !running(server_pid); })) << "the server outlived the application";
  ::waitpid(server_pid, nullptr, WNOHANG);
}

}  // namespace
