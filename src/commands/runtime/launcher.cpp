#include "commands/runtime/launcher.hpp"

#include <system_error>
#include <thread>

#include "commands/runtime/runtime_log.hpp"
#include "infra/db.hpp"
#include "infra/http_client.hpp"
#include "infra/paths.hpp"
#include "infra/unicode.hpp"
#include "infra/utf8.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

namespace {

// "Exists" is whether the entry can be examined; a dangling link does not.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> which_answer(const std::string& which_program) {
  auto run = infra::run_captured(which_program, {"llama-server"});
  if (!run || run->exit_status != 0) return std::nullopt;
  std::string text(unicode::trim(infra::utf8_lossy(run->standard_output)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<std::string> resolve_binary_path(const std::optional<std::string>& configured,
                                        const fs::path& runtimes_dir, const BinarySearch& search) {
  if (configured && entry_exists(*configured)) return *configured;
  fs::path bundled = runtimes_dir / "llama.cpp" / "llama-server";
  if (entry_exists(bundled)) return infra::path_to_text(bundled);
  if (auto found = which_answer(search.which_program)) return *found;
  for (const auto& candidate : search.fixed_candidates)
    if (entry_exists(candidate)) return infra::path_to_text(candidate);
  return fail(ZolvarError::runtime(kBinaryNotFoundText));
}

Result<std::optional<std::string>> installed_model_path(Database& db, const std::string& model_id) {
  return db.with_conn([&](Connection& conn) -> Result<std::optional<std::string>> {
    // Every SQLite failure means the same to the callers as a missing row.
    auto stmt = conn.prepare("SELECT local_path FROM installed_models WHERE id = ?1");
    if (!stmt || !stmt->bind(1, model_id)) return std::optional<std::string>{};
    auto row = stmt->step();
    if (!row || !*row) return std::optional<std::string>{};
    return stmt->text(0);
  });
}

std::vector<std::string> launch_arguments(const std::string& model_path, const std::string& host,
                                          std::uint16_t port, std::uint32_t context_size,
                                          unsigned threads) {
  return {"--model",    model_path,
          "--host",     host,
          "--port",     std::to_string(port),
          "--ctx-size", std::to_string(context_size),
          "--threads",  std::to_string(threads == 0 ? 4u : threads)};
}

fs::path runtime_log_path(const ZolvarPaths& paths) { return paths.logs_dir / "runtime.log"; }

Result<LaunchedServer> spawn_llama_server(const std::string& binary, const std::string& model_path,
                                          const std::string& host, std::uint16_t port,
                                          std::uint32_t context_size,
                                          const std::optional<fs::path>& log_file) {
  infra::SpawnOptions options;
  options.program = binary;
  options.args = launch_arguments(model_path, host, port, context_size, infra::available_parallelism());
  options.log_file = log_file;
  if (log_file) rotate_log_if_large(*log_file);
  auto process = ZTRY(infra::ChildProcess::spawn(options));
  LaunchedServer server;
  server.pid = process->pid();
  server.process = std::move(process);
  return server;
}

bool wait_for_ready(const std::string& host, std::uint16_t port, std::uint32_t max_attempts,
                    const RuntimeTimings& timings) {
  if (max_attempts == 0) return false;
  infra::HttpClientOptions options;
  options.total_timeout = timings.probe_timeout;
  auto created = infra::HttpClient::create(options);
  std::shared_ptr<infra::HttpClient> client =
      created ? std::move(*created) : std::make_shared<infra::HttpClient>();

  const std::string url = "http://" + host + ":" + std::to_string(port) + "/v1/models";
  auto request = infra::HttpRequest::get(url);
  for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
    std::this_thread::sleep_for(timings.probe_interval);
    bool ready = false;
    // The head decides; stopping there leaves the body unread.
    infra::HttpStreamHandler handler{
        [&ready](const infra::HttpResponseHead& head) {
          ready = head.success();
          return false;
        },
        [](std::string_view) { return false; }};
    (void)client->stream(request, handler);
    if (ready) return true;
  }
  return false;
}

}  // namespace zolvar::commands::runtime
