// The start-up hook blocks the main thread: how long does it take with 1,000
// model files in the models directory?
//
// Runs the whole hook (hidden start, tool install from a stand-in, the scan,
// activation, the auto-start spawn) in a fresh data directory under the
// system's temporary folder, twice: the first start registers every file,
// the second finds them all known. Prints one line per start in
// milliseconds. Usage: bench_setup_hook [files] [rounds]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/paths.hpp"
#include "startup/setup_app.hpp"
#include "state/app_state.hpp"
#include "support/fake_app_handle.hpp"

namespace fs = std::filesystem;
using namespace zolvar;

namespace {

double run_hook(const fs::path& home, const fs::path& resources) {
  auto paths = ensure_directory_structure_in(home);
  auto db = Database::open(paths->db_file);
  if (!paths || !db) {
    std::fprintf(stderr, "cannot prepare the data directory\n");
    std::exit(1);
  }
  auto state = AppState::create(*db, *paths, types::Config{}, infra::endpoints_under("http://127.0.0.1:9"));
  testing::FakeAppHandle app(resources);
  auto ctx = app.setup_context(state, /*headless=*/true, home, resources);
  ctx.cli.signer = &startup::platform_signer();
  ctx.auto_start = [] {};

  const auto start = std::chrono::steady_clock::now();
  startup::setup_app(ctx);
  const auto took = std::chrono::steady_clock::now() - start;
  app.join_tasks();
  return std::chrono::duration<double, std::milli>(took).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // The hook's info lines are formatted as in a real start (one per file)
  // but go nowhere: where the log goes is the host's business, not the hook's.
  auto quiet = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  quiet->set_level(spdlog::level::info);
  spdlog::set_default_logger(quiet);

  for (int round = 0; round < rounds; ++round) {
    std::string pattern = (fs::temp_directory_path() / "zolvar-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path home = root / "home";
    const fs::path resources = root / "resources";
    fs::create_directories(resources / "bin");
    std::ofstream(resources / "bin" / "zolvar") << "#!/bin/sh\n";
    fs::create_directories(home / ".zolvar" / "models");
    for (int i = 0; i < files; ++i) {
      std::ofstream(home / ".zolvar" / "models" / ("model-" + std::to_string(i) + "_Q4_K_M.gguf")) << "GGUF";
    }
    const double first = run_hook(home, resources);
    const double second = run_hook(home, resources);
    std::printf("files=%d first start (registers all): %.1f ms, second start (all known): %.1f ms\n", files, first,
                second);
    fs::remove_all(root);
  }
  return 0;
}
