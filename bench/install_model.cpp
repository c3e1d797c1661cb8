// install_model of a large file from a loopback server, against `curl -o`
// of the same URL.
//
// Usage: bench_install_model [size-in-MiB]   (default 1024)
// Prints the throughput of both, their ratio (goal: at least 0.95), the
// growth of peak resident memory during the installation (goal: flat, not
// proportional to the file) and the number of progress events (at most 101
// "installing" events plus the final one).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/models/install.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"

namespace {

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolvar;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
  const std::uint64_t size = mib << 20;

  ::unsetenv("ZOLVAR_API_URL");
  testing::FakeHttpServer server;
  testing::serve_health(server);
  const std::string file_path = "/files/big.gguf";
  Json entry = testing::registry_entry("bench-model", "Bench", "1", server.url(file_path));
  entry["sizeBytes"] = size;
  testing::serve_registry(server, Json::array({entry}));
  server.on_get(file_path, testing::FakeReply::generated_gguf(size, 1 << 20));

  testing::TempDir home;
  auto state =
      testing::make_test_state(home.path(), types::Config::defaults(), infra::endpoints_under(server.origin()));
  testing::FakeAppHandle app;
  commands::models::ModelsEnv env{state->cloud, state->endpoints, state->paths.models_dir, *state->db, app};

  // curl first, so both runs find the page cache in the same state for the
  // source (generated) and a fresh target file.
  const auto curl_target = home.path() / "curl.out";
  const std::string command = "curl -s -o '" + curl_target.string() + "' '" + server.url(file_path) + "'";
  auto curl_start = std::chrono::steady_clock::now();
  const int curl_status = std::system(command.c_str());
  const double curl_seconds = seconds_since(curl_start);
  if (curl_status != 0 || std::filesystem::file_size(curl_target) != size) {
    std::fprintf(stderr, "curl failed (status %d)\n", curl_status);
    return 1;
  }
  std::filesystem::remove(curl_target);

  const long rss_before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  auto installed = commands::models::install_model(env, "bench-model");
  const double install_seconds = seconds_since(start);
  const long rss_after = peak_rss_kib();
  if (!installed) {
    std::fprintf(stderr, "install_model failed: %s\n", installed.error().message().c_str());
    return 1;
  }
  const auto final_file = state->paths.models_dir / "bench-model.gguf";
  if (std::filesystem::file_size(final_file) != size) {
    std::fprintf(stderr, "installed file has the wrong size\n");
    return 1;
  }

  const auto events = app.events_named("model-progress");
  std::size_t installing = 0;
  for (const auto& e : events) installing += e.payload["status"] == "installing";
  const double mib_total = static_cast<double>(size) / (1 << 20);
  std::printf("file size:              %llu MiB\n", static_cast<unsigned long long>(mib));
  std::printf("curl -o:                %.2f s, %.1f MiB/s\n", curl_seconds, mib_total / curl_seconds);
  std::printf("install_model:          %.2f s, %.1f MiB/s\n", install_seconds, mib_total / install_seconds);
  std::printf("throughput ratio:       %.3f (goal >= 0.95)\n", curl_seconds / install_seconds);
  std::printf("peak RSS before/after:  %ld KiB / %ld KiB (growth %ld KiB)\n", rss_before, rss_after,
              rss_after - rss_before);
  std::printf("progress events:        %zu installing + %zu other (goal <= 101 installing)\n", installing,
              events.size() - installing);
  return 0;
}
