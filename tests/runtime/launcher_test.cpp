// The launcher pieces: executable search, model lookup, the ten arguments,
// the readiness probe against the fake server and a scripted HTTP peer.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/runtime/launcher.hpp"
#include "commands/runtime/runtime_state.hpp"
#include "commands/system/system_info.hpp"
#include "infra/db.hpp"
#include "infra/file.hpp"
#include "infra/process.hpp"
#include "runtime/harness.hpp"
#include "state/app_state.hpp"
#include "support/fake_http_servers.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;
namespace rt = commands::runtime;
using ::testing::ElementsAre;

// The full message resolve_binary_path must give when every candidate is missing.
const std::string kNotFound =
    "Runtime error: llama-server binary not found. Install it via Homebrew (`brew install llama.cpp`) or set "
    "the path in Settings.";

// Which candidates exist for one search, and what the search must answer.
struct SearchCase {
  std::string name;
  // Whether a configured path is passed, exists and is a directory, and whether the bundled binary
  // and each of the two fixed candidates exist.
  bool configured_given, configured_exists, configured_is_dir, bundled, fixed1, fixed2;
  std::string which_script;  // body of the fake `which`; empty: no such program
  std::string expect;        // "configured", "bundled", "which", "fixed1", "fixed2", "error"
};

TEST(ResolveBinaryPath, TriesTheCandidatesInOrder) {
  // Padded with blanks so the which case shows the answer is trimmed; the printed path is never
  // created by the test, so that case also shows it is taken without being checked.
  const std::string prints = "echo '  /from/which/llama-server  '";
  // Each row removes the winner of the row above, so together they fix the order configured,
  // bundled, which, first fixed, second fixed; a which that fails or prints only blanks falls
  // through like a missing one.
  const std::vector<SearchCase> cases = {
      {"configured wins", true, true, false, true, true, true, prints, "configured"},
      {"configured directory qualifies", true, true, true, true, true, true, prints, "configured"},
      {"missing configured is passed over", true, false, false, true, true, true, prints, "bundled"},
      {"bundled before which", false, false, false, true, true, true, prints, "bundled"},
      {"which answer, trimmed, untested", false, false, false, false, true, true, prints, "which"},
      {"which failing", false, false, false, false, true, true, "echo /x; exit 1", "fixed1"},
      {"which printing nothing", false, false, false, false, true, true, "echo '   '", "fixed1"},
      {"which missing", false, false, false, false, false, true, "", "fixed2"},
      {"nothing anywhere", true, false, false, false, false, false, "exit 1", "error"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path configured = dir / "configured-llama";
    if (c.configured_exists)
      c.configured_is_dir ? (void)fs::create_directories(configured) : (void)dir.write("configured-llama", "x");
    if (c.bundled) dir.write("runtimes/llama.cpp/llama-server", "x");
    // The runtimes directory exists in every case, so only the llama.cpp/llama-server file under
    // it decides the bundled step.
    fs::create_directories(dir / "runtimes");
    rt::BinarySearch search;
    search.fixed_candidates = {dir / "fixed1", dir / "fixed2"};
    if (c.fixed1) dir.write("fixed1", "x");
    if (c.fixed2) dir.write("fixed2", "x");
    // Points the search at the fake which; in the which-missing case no file is written there, so
    // running it fails.
    search.which_program = (dir / "which").string();
    if (!c.which_script.empty()) {
      // The fake exits nonzero unless asked about llama-server, so only a lookup of that name can
      // reach the case's script.
      dir.write("which", "#!/bin/sh\n[ \"$1\" = llama-server ] || exit 9\n" + c.which_script + "\n");
      fs::permissions(dir / "which", fs::perms::owner_all);
    }
    std::optional<std::string> given;
    if (c.configured_given) given = configured.string();

    auto found = rt::resolve_binary_path(given, dir / "runtimes", search);
    // Maps each expected label to the path that step would return.
    std::map<std::string, std::string> expected = {{"configured", configured.string()},
                                                   {"bundled", (dir / "runtimes/llama.cpp/llama-server").string()},
                                                   {"which", "/from/which/llama-server"},
                                                   {"fixed1", (dir / "fixed1").string()},
                                                   {"fixed2", (dir / "fixed2").string()}};
    if (c.expect == "error") {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().message(), kNotFound) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name << ": " << found.error().message();
      EXPECT_EQ(*found, expected[c.expect]) << c.name;
    }
  }
}

TEST(LaunchArguments, AreTheTenInOrderWithFourThreadsWhenUnknown) {
  // A thread count of 0 yields 4, and the model path with a space stays a single element.
  EXPECT_THAT(rt::launch_arguments("/m/a b.gguf", "127.0.0.1", 8080, 4096, 0),
              ElementsAre("--model", "/m/a b.gguf", "--host", "127.0.0.1", "--port", "8080", "--ctx-size", "4096",
                          "--threads", "4"));
}

TEST(SpawnLlamaServer, PassesTenArgumentsAndAPathWithSpacesStaysOne) {
  RuntimeHarness h;
  // The fake never answers but keeps running, so its argument record can be read back while it
  // lives.
  auto binary = h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}});
  const std::string model = (h.dir / "my models/tiny random.gguf").string();
  auto server = rt::spawn_llama_server(binary.string(), model, "127.0.0.1", h.port, 512, std::nullopt);
  ASSERT_TRUE(server) << server.error().message();
  EXPECT_EQ(server->pid, server->process->pid());
  // The child writes the record after it starts, so the test polls until all ten lines are present
  // before comparing.
  ASSERT_TRUE(eventually([&] { return h.recorded_args().size() == 10; }));
  EXPECT_THAT(h.recorded_args(),
              ElementsAre("--model", model, "--host", "127.0.0.1", "--port", std::to_string(h.port), "--ctx-size",
                          "512", "--threads", std::to_string(commands::system::server_thread_count())));
  // The count leaves this machine a processing unit of its own.
  const unsigned threads = std::stoul(h.recorded_args()[9]);
  EXPECT_GE(threads, 1u);
  // On a machine with one processing unit the count can only be one, so only the lower bound
  // applies there.
  if (infra::available_parallelism() > 1) {
    EXPECT_LT(threads, infra::available_parallelism());
  }
}

TEST(SpawnLlamaServer, TheServerInheritsOnlyTheStandardStreams) {
  // The application holds its database open and, once the local API runs, a
  // listening socket; neither may reach the server, or it would keep the
  // port and the file busy after the application ended. The socket here is
  // opened without close-on-exec on purpose.
  RuntimeHarness h;
  infra::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  // Descriptors 0 to 2 are the standard streams, so a new socket at 3 or above lies outside the
  // set the child may keep.
  ASSERT_GE(listener.get(), 3);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port stays 0 from the value-initialisation, so the kernel picks any free loopback port.
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  // The script execs sleep, so after the exec no shell remains and /proc shows the sleep program's
  // own descriptors.
  auto binary = h.dir.write("bin/sleeping-server", "#!/bin/sh\nexec sleep 30\n");
  fs::permissions(binary, fs::perms::owner_all);

  auto server =
      rt::spawn_llama_server(binary.string(), "m.gguf", "127.0.0.1", h.port, 512, rt::runtime_log_path(h.state->paths));
  // Closed right after the spawn, so an entry for it in the child's descriptor table can only be
  // an inherited copy.
  listener.reset();
  ASSERT_TRUE(server) << server.error().message();
  const std::string proc = "/proc/" + std::to_string(server->pid);
  // comm reads sleep only once the exec has happened; the descriptors are examined only after
  // that.
  ASSERT_TRUE(eventually([&] { return read_file(proc + "/comm") == "sleep\n"; }));
  // Right after exec the program may still hold a file of its own start-up
  // (the locale archive, say) for a moment; an inherited descriptor stays.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> fds;
  eventually(
      [&] {
        fds.clear();
        for (const auto& e : fs::directory_iterator(proc + "/fd")) fds.insert(e.path().filename().string());
        return fds == standard;
      },
      std::chrono::seconds(2));
  EXPECT_EQ(fds, standard);
  server->process->kill_and_wait();
}

TEST(SpawnLlamaServer, StartFailureIsTheOperatingSystemError) {
  TempDir dir;
  // Port 1 is never used, since the exec fails first and the detail is the text of ENOENT.
  auto server = rt::spawn_llama_server((dir / "missing").string(), "m", "127.0.0.1", 1, 512, std::nullopt);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().detail(), "No such file or directory");
}

TEST(SpawnLlamaServer, OutputGoesToTheLogFile) {
  RuntimeHarness h;
  // The fake exits straight away and writes its argument record to its own standard output, so the
  // record appearing in the log shows the output was sent there.
  auto binary = h.fake_server({{"FAKE_LLAMA_EXIT_AT_ONCE", "0"}, {"FAKE_LLAMA_ARGS_FILE", "/dev/stdout"}});
  auto log = rt::runtime_log_path(h.state->paths);
  auto server = rt::spawn_llama_server(binary.string(), "model.gguf", "127.0.0.1", h.port, 512, log);
  ASSERT_TRUE(server);
  // Waiting for the exit makes sure the output is complete; kill_and_wait then reaps the exited
  // child.
  ASSERT_TRUE(eventually([&] { return server->process->has_exited(); }));
  server->process->kill_and_wait();
  // The record holds one argument per line, so the flag and its value sit on consecutive lines.
  EXPECT_THAT(read_file(log), ::testing::HasSubstr("--model\nmodel.gguf\n"));
}

TEST(InstalledModelPath, FindsTheRowAndTreatsEverythingElseAsNotFound) {
  RuntimeHarness h;
  auto path = h.install_model("m1", "m1.gguf");
  auto found = rt::installed_model_path(*h.state->db, "m1");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, path.string());
  // An unknown id is a success holding no value, not an error.
  auto missing = rt::installed_model_path(*h.state->db, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  // A local_path that is not text counts as no row.
  ASSERT_TRUE(h.state->db->with_conn([](Connection& conn) -> Status {
    auto stmt = conn.prepare(
        "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, installed_at) "
        "VALUES ('blob', 'b', '1', 'b.gguf', x'00ff', 1, '2025-01-01 00:00:00')");
    if (!stmt) return fail(stmt.error());
    return stmt->run();
  }));
  auto blob = rt::installed_model_path(*h.state->db, "blob");
  ASSERT_TRUE(blob);
  EXPECT_FALSE(*blob);

  // Only a failing database turns into an error, and it is the database's poisoned error itself.
  h.state->db->poison_for_testing();
  auto poisoned = rt::installed_model_path(*h.state->db, "m1");
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), Database::poisoned());
}

TEST(WaitForReady, OnlyA2xxAnswerIsReady) {
  struct Case {
    int status;
    bool ready;
  };
  rt::RuntimeTimings fast = fast_options().timings;
  // Three attempts per status: a 2xx ends the probe after one request, any other status uses all
  // three, as the request counts below show.
  for (const auto& c : {Case{200, true}, Case{204, true}, Case{404, false}, Case{503, false}}) {
    FakeHttpServer server;
    server.on_get("/v1/models", FakeReply::json(c.status, Json::object()));
    EXPECT_EQ(rt::wait_for_ready("127.0.0.1", static_cast<std::uint16_t>(server.port()), 3, fast), c.ready) << c.status;
    EXPECT_EQ(server.count("/v1/models"), c.ready ? 1u : 3u) << c.status;
  }
}

TEST(WaitForReady, EachAttemptPausesBeforeItsRequest) {
  FakeHttpServer server;
  server.on_get("/v1/models", FakeReply::json(200, Json::object()));
  rt::RuntimeTimings timings = fast_options().timings;
  // A 400 ms pause is long enough to measure against the elapsed time.
  timings.probe_interval = std::chrono::milliseconds(400);
  // The probe ends at the first answer, so a call that took at least one
  // pause for its single request paused before it.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt::wait_for_ready("127.0.0.1", static_cast<std::uint16_t>(server.port()), 30, timings));
  EXPECT_GE(std::chrono::steady_clock::now() - began, timings.probe_interval);
  EXPECT_EQ(server.count("/v1/models"), 1u);
}

TEST(WaitForReady, ZeroAttemptsSendNothing) {
  FakeHttpServer server;
  rt::RuntimeTimings slow;
  slow.probe_interval = std::chrono::hours(1);  // would hang if it waited at all
  // With zero attempts nothing is sent and the result is false at once.
  EXPECT_FALSE(rt::wait_for_ready("127.0.0.1", static_cast<std::uint16_t>(server.port()), 0, slow));
  EXPECT_EQ(server.count("/v1/models"), 0u);
}

TEST(WaitForReady, ARefusedPortIsAFailedAttempt) {
  // Nothing listens on the port, so both connection attempts fail and the probe reports not ready.
  EXPECT_FALSE(rt::wait_for_ready("127.0.0.1", static_cast<std::uint16_t>(refused_port()), 2, fast_options().timings));
}

TEST(WaitForReady, AnAnswerSlowerThanTheProbeLimitIsAFailedAttempt) {
  FakeHttpServer server;
  auto slow = FakeReply::json(200, Json::object());
  // An 800 ms delay against a 200 ms probe limit makes both attempts time out, although the status
  // would be 200.
  slow.delay_before_head = std::chrono::milliseconds(800);
  server.on_get("/v1/models", slow);
  auto timings = fast_options().timings;
  timings.probe_timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(rt::wait_for_ready("127.0.0.1", static_cast<std::uint16_t>(server.port()), 2, timings));
}

TEST(WaitForReady, AServerLoadingThenReadyBecomesReady) {
  RuntimeHarness h;
  // The fake begins answering after 300 ms; at 100 ms pauses that falls within the first few of
  // the 300 attempts that 30 s allows.
  auto binary = h.fake_server({{"FAKE_LLAMA_READY_AFTER_MS", "300"}});
  auto server = rt::spawn_llama_server(binary.string(), "m.gguf", "127.0.0.1", h.port, 512, std::nullopt);
  ASSERT_TRUE(server);
  auto timings = fast_options().timings;
  timings.probe_interval = std::chrono::milliseconds(100);
  EXPECT_TRUE(rt::wait_for_ready("127.0.0.1", h.port, attempts_within(std::chrono::seconds(30), timings.probe_interval),
                                 timings));
}

TEST(WaitForReady, AServerFloodingItsOutputBeforeListeningStillBecomesReady) {
  RuntimeHarness h;
  // The fake writes this many bytes before it listens; readiness shows that writing them does not
  // keep the server from reaching its listening step.
  auto binary = h.fake_server({{"FAKE_LLAMA_FLOOD_BYTES", "1572864"}});
  auto log = rt::runtime_log_path(h.state->paths);
  auto server = rt::spawn_llama_server(binary.string(), "m.gguf", "127.0.0.1", h.port, 512, log);
  ASSERT_TRUE(server);
  auto timings = fast_options().timings;
  timings.probe_interval = std::chrono::milliseconds(100);
  EXPECT_TRUE(rt::wait_for_ready("127.0.0.1", h.port, attempts_within(std::chrono::seconds(30), timings.probe_interval),
                                 timings));
  server->process->kill_and_wait();
  // Read after the kill so the log no longer grows; it must hold more than twice the flooded byte
  // count.
  EXPECT_GT(fs::file_size(log), 2u * 1572864u);
}

TEST(ChildSlot, ReplacingTheHandleKillsThePreviousServerWithoutAZombie) {
  RuntimeHarness h;
  auto binary = h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}});
  auto first = rt::spawn_llama_server(binary.string(), "a.gguf", "127.0.0.1", h.port, 512, std::nullopt);
  // A second free port, so the two servers never compete for one.
  auto second = rt::spawn_llama_server(binary.string(), "b.gguf", "127.0.0.1", free_port(), 512, std::nullopt);
  ASSERT_TRUE(first && second);
  // Kept before the handle moves, since the slot's later contents belong to the second server.
  const auto first_pid = first->pid;
  (*h.state->runtime_process.lock())->process = std::move(first->process);
  (*h.state->runtime_process.lock())->process = std::move(second->process);
  // Gone from the process table means killed and reaped, not a zombie.
  EXPECT_TRUE(eventually([&] { return process_gone(first_pid); }));
  EXPECT_FALSE(process_gone(h.slot_pid()));
}

// Closing the slot at exit ends the server it holds, also when the slot's
// lock is poisoned, and from then on a server offered to the slot is handed
// back rather than stored.
TEST(ChildSlot, ClosedAtExitItEndsItsServerAndStoresNoOther) {
  for (const bool poisoned : {false, true}) {
    SCOPED_TRACE(poisoned ? "poisoned slot" : "usable slot");
    RuntimeHarness h;
    auto binary = h.fake_server({{"FAKE_LLAMA_NEVER_READY", "1"}});
    auto held = rt::spawn_llama_server(binary.string(), "a.gguf", "127.0.0.1", h.port, 512, std::nullopt);
    auto later = rt::spawn_llama_server(binary.string(), "b.gguf", "127.0.0.1", free_port(), 512, std::nullopt);
    ASSERT_TRUE(held && later);
    // store_process returns nullptr when it keeps the process, and the slot then reports that
    // server's pid.
    ASSERT_EQ(rt::store_process(*h.state, std::move(held->process), {}, ""), nullptr);
    ASSERT_EQ(h.slot_pid(), held->pid);
    // Poisoned after storing, so the exit stop has to reach the slot through the poisoned lock.
    if (poisoned) h.state->runtime_process.poison();

    // Ends the held server and marks the slot closed; the block below reads both results past the
    // poison.
    rt::stop_runtime_at_exit(*h.state);
    EXPECT_TRUE(process_gone(held->pid)) << "killed and waited for before it returned";
    {
      auto slot = h.state->runtime_process.lock_even_if_poisoned();
      EXPECT_EQ(slot->process, nullptr);
      EXPECT_TRUE(slot->closed);
    }

    // A closed slot hands the process back instead of keeping it, so the caller owns it and must
    // end it.
    auto refused = rt::store_process(*h.state, std::move(later->process), {}, "");
    ASSERT_NE(refused, nullptr) << "a closed slot takes no server";
    EXPECT_EQ(refused->pid(), later->pid);
    EXPECT_EQ(h.state->runtime_process.lock_even_if_poisoned()->process, nullptr);
    refused->kill_and_wait();
    EXPECT_TRUE(process_gone(later->pid));
  }
}

}  // namespace
}  // namespace zolvar::testing
