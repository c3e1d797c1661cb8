/*
 * Finds, starts and probes the llama-server. resolve_binary_path tries a configured path, the
 * bundled runtime, `which` and then fixed locations, in that order. spawn_llama_server builds the
 * argument list with launch_arguments, rotates the log and spawns the child, splitting the handle
 * into a pid, a watch and the owning process. One probe loop polls /v1/models: wait_for_ready
 * accepts any 2xx answer, while probe_launched also requires the launched child to be alive and
 * listening and to still own the slot. When that child ended, probe_launched adds the last lines
 * of its log to the message.
 */
#include "commands/runtime/launcher.hpp"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/runtime/runtime_log.hpp"
#include "commands/system/system_info.hpp"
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
  // The error_code overload reports failure as false instead of throwing, so an unreadable
  // location counts as absent.
  std::error_code ec;
  return fs::exists(path, ec);
}

std::optional<std::string> which_answer(const std::string& which_program) {
  // Fails when the program could not run or exited non-zero, which is what `which` does when
  // nothing is found.
  auto run = infra::run_captured(which_program, {"llama-server"});
  if (!run || run->exit_status != 0) return std::nullopt;
  // Trimming strips the trailing newline, e.g. "/usr/bin/llama-server\n" becomes
  // "/usr/bin/llama-server". Unlike the other sources, this text is not tested with entry_exists.
  std::string text(unicode::trim(infra::utf8_lossy(run->standard_output)));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

Result<std::string> resolve_binary_path(const std::optional<std::string>& configured, const fs::path& runtimes_dir,
                                        const BinarySearch& search) {
  // The configured text is returned unchanged, not normalised; it wins only when something exists
  // there.
  if (configured && entry_exists(*configured)) return *configured;
  fs::path bundled = runtimes_dir / "llama.cpp" / "llama-server";
  if (entry_exists(bundled)) return infra::path_to_text(bundled);
  if (auto found = which_answer(search.which_program)) return *found;
  for (const auto& candidate : search.fixed_candidates)
    if (entry_exists(candidate)) return infra::path_to_text(candidate);
  // Reached only after every source above came up empty.
  return fail(ZolvarError::runtime(kBinaryNotFoundText));
}

std::vector<std::string> launch_arguments(const std::string& model_path, const std::string& host, std::uint16_t port,
                                          std::uint32_t context_size, unsigned threads) {
  // For port 8080 and context 4096 this yields "--port", "8080", "--ctx-size", "4096"; a thread
  // count of 0 becomes "4".
  return {"--model",    model_path,
          "--host",     host,
          "--port",     std::to_string(port),
          "--ctx-size", std::to_string(context_size),
          "--threads",  std::to_string(threads == 0 ? 4u : threads)};
}

fs::path runtime_log_path(const ZolvarPaths& paths) { return paths.logs_dir / "runtime.log"; }

Result<LaunchedServer> spawn_llama_server(const std::string& binary, const std::string& model_path,
                                          const std::string& host, std::uint16_t port, std::uint32_t context_size,
                                          const std::optional<fs::path>& log_file, infra::GroupEmptyTest group_empty) {
  infra::SpawnOptions options;
  options.program = binary;
  options.args = launch_arguments(model_path, host, port, context_size, system::server_thread_count());
  options.log_file = log_file;
  // Rotation happens before the spawn, so the new child appends to a file already moved aside when
  // it was too large.
  if (log_file) rotate_log_if_large(*log_file);
  // ZTRY returns the spawn error at once, before any LaunchedServer is built.
  auto process = ZTRY(infra::ChildProcess::spawn(options, std::move(group_empty)));
  LaunchedServer server;
  // The pid and the watch are read before the move below, because `process` is empty afterwards.
  server.pid = process->pid();
  server.watch = process->watch();
  server.process = std::move(process);
  return server;
}

namespace {

// The probe loop. An answer counts only when `counts` (if given) holds after
// it; `give_up` (if given) ends the loop before an attempt, and so does a
// `pause` (if given) that answers false.
bool probe(const std::string& host, std::uint16_t port, std::uint32_t max_attempts, const RuntimeTimings& timings,
           const std::function<bool()>& counts, const std::function<bool()>& give_up, const ProbePause& pause) {
  // Zero attempts answers false without creating a client or pausing.
  if (max_attempts == 0) return false;
  infra::HttpClientOptions options;
  options.total_timeout = timings.probe_timeout;
  auto created = infra::HttpClient::create(options);
  // If creation fails, a default client is used, which does not carry probe_timeout.
  std::shared_ptr<infra::HttpClient> client = created ? std::move(*created) : std::make_shared<infra::HttpClient>();

  const std::string url = "http://" + host + ":" + std::to_string(port) + "/v1/models";
  auto request = infra::HttpRequest::get(url);
  // The pause comes before every attempt, including the first. With the defaults (30 attempts,
  // 1000 ms pause, 2000 ms limit), a server that never answers keeps the caller for between about
  // 30 and 90 seconds.
  for (std::uint32_t attempt = 1; attempt <= max_attempts; ++attempt) {
    if (!pause)
      std::this_thread::sleep_for(timings.probe_interval);
    else if (!pause(timings.probe_interval))
      return false;
    bool ready = false;
    // The head decides; stopping there leaves the body unread.
    infra::HttpStreamHandler handler{[&ready](const infra::HttpResponseHead& head) {
                                       // Only the status line matters; returning false ends the
                                       // stream, so the body is never read.
                                       ready = head.success();
                                       return false;
                                     },
                                     [](std::string_view) { return false; }};
    // This is checked after the pause and before the request, so a stop or slot change during the
    // pause skips the request entirely.
    if (give_up && give_up()) return false;
    (void)client->stream(request, handler);
    // `counts` is asked only after a 2xx, so an answer from another process on the port does not
    // end the loop.
    if (ready && (!counts || counts())) return true;
  }
  return false;
}

// The number of log lines appended to an Ended message.
constexpr std::size_t kEndedLogLines = 5;

}  // namespace

bool wait_for_ready(const std::string& host, std::uint16_t port, std::uint32_t max_attempts,
                    const RuntimeTimings& timings) {
  // With no conditions, any 2xx answer on the port counts as ready.
  return probe(host, port, max_attempts, timings, {}, {}, {});
}

ProbeOutcome probe_launched(const infra::ChildWatch& server, const std::function<bool()>& still_in_slot,
                            const std::string& host, std::uint16_t port, std::uint32_t max_attempts,
                            const RuntimeTimings& timings, const std::optional<fs::path>& log_file,
                            const ProbePause& pause) {
  // The answer must be our server's: alive, and itself listening on the port.
  const auto alive = [&server, port] { return !server.ended() && server.listens_on(port); };
  // Nothing is left to wait for once the server ended or its handle left
  // the slot (a stop killed it, a later launch replaced it).
  const auto over = [&] { return server.ended().has_value() || !still_in_slot(); };
  ProbeOutcome outcome;
  if (probe(host, port, max_attempts, timings, alive, over, pause)) {
    outcome.kind = ProbeOutcome::Kind::Ready;
    return outcome;
  }
  const auto how = server.ended();
  // With no end seen, the outcome stays at its default, NoAnswer. The same holds when the handle
  // left the slot, since a stop or a newer launch then owns the report.
  if (!how || !still_in_slot()) return outcome;  // no answer in time, or no longer this launch's to report
  outcome.kind = ProbeOutcome::Kind::Ended;
  outcome.ended_text = fmt::format("llama-server {} before it answered", *how);
  if (log_file) {
    // Only the last 64 KiB of the log is read, which is enough for the few lines kept.
    auto tail = read_log_tail(*log_file, 64 * 1024);
    auto lines = tail ? last_lines_newest_first(*tail, kEndedLogLines) : std::vector<std::string>{};
    if (!lines.empty()) {
      // The lines come newest first, so they are reversed to read in file order. For log lines a,
      // b, c this gives "a | b | c".
      std::reverse(lines.begin(), lines.end());
      outcome.ended_text += "; last lines of its log: " + fmt::format("{}", fmt::join(lines, " | "));
    }
  }
  return outcome;
}

}  // namespace zolvar::commands::runtime
