/*
 * Keeps runtime.pid, a JSON record of the last launched server, and ends a server that an earlier
 * run left behind. A process-wide mutex orders every write and removal of the record.
 * record_server writes the record unless the launch is no longer current, and clear_server_record
 * removes it only when it names the given pid. At start-up, end_leftover_server reads and deletes
 * the record, then kills the recorded group only if a live member's command line names the
 * recorded model and port. port_taken_text separately reports a port held by something other than
 * this process's child groups.
 */
#include "commands/runtime/leftover_server.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "infra/file.hpp"
#include "infra/json.hpp"
#include "infra/paths.hpp"
#include "infra/proc_scan.hpp"
#include "infra/process.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

namespace {

// The size limit handed to read_file for the record.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// How long end_leftover_server polls for the killed processes to disappear.
constexpr std::chrono::seconds kLeftoverEndWait{5};

struct ServerRecord {
  pid_t pid = 0;
  std::uint16_t port = 0;
  std::string model;
};

std::optional<ServerRecord> read_record(const fs::path& file) {
  auto text = infra::read_file(file, kMaxRecordBytes);
  if (!text) return std::nullopt;
  // This parses without a callback and without exceptions, so malformed text yields a discarded
  // value, fails is_object, and reads as no record.
  const Json json = Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto pid = json.find("pid");
  const auto port = json.find("port");
  const auto model = json.find("model");
  // All three keys must be present with the right types; a negative pid or port fails
  // is_number_unsigned.
  if (pid == json.end() || !pid->is_number_unsigned() || port == json.end() || !port->is_number_unsigned() ||
      model == json.end() || !model->is_string())
    return std::nullopt;
  ServerRecord r;
  // Process 1 is init, and a signal to "group" -1 would reach every process
  // this user may signal: neither is ever a server of ours.
  if (pid->get<std::uint64_t>() <= 1 || pid->get<std::uint64_t>() > 0x3fffffff || port->get<std::uint64_t>() > 65535)
    return std::nullopt;
  // The range checks above come before these narrowing casts, so the values reach the record
  // unchanged, e.g. port 8080 stays 8080.
  r.pid = static_cast<pid_t>(pid->get<std::uint64_t>());
  r.port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  r.model = model->get<std::string>();
  return r;
}

// Whether `args` hold "--model <model>" and "--port <port>".
bool names_server(const std::vector<std::string>& args, const ServerRecord& r) {
  const std::string port = std::to_string(r.port);
  bool model_found = false, port_found = false;
  // The bound `i + 1 < size` guarantees each flag has a following value, and the flags may appear
  // in either order. For {"--model", "/m.gguf", "--port", "8080"} and a record of /m.gguf on 8080,
  // this answers true; an argument list of fewer than two entries answers false.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    model_found = model_found || (args[i] == "--model" && args[i + 1] == r.model);
    port_found = port_found || (args[i] == "--port" && args[i + 1] == port);
  }
  return model_found && port_found;
}

bool any_alive(const std::vector<pid_t>& pids) { return std::any_of(pids.begin(), pids.end(), infra::process_alive); }

}  // namespace

fs::path server_record_path(const ZolvarPaths& paths) { return paths.base_dir / "runtime.pid"; }

namespace {

// Serialises the writes and removals of the record, so that a removal's
// look at whose record it is stays true until it removed it.
std::mutex& record_mutex() {
  // A function-local static is initialised once, thread-safely, and shared by every caller in the
  // process.
  static std::mutex mutex;
  return mutex;
}

void remove_record(const ZolvarPaths& paths) {
  std::error_code ec;
  fs::remove(server_record_path(paths), ec);
  // A failed removal is only logged, and the caller carries on. A file that was already absent
  // produces no error code, so nothing is logged then.
  if (ec) spdlog::warn("Could not remove {}: {}", server_record_path(paths).string(), ec.message());
}

}  // namespace

void record_server(const ZolvarPaths& paths, std::uint32_t pid, std::uint16_t port, const std::string& model_path,
                   const std::function<bool()>& still_current) {
  std::lock_guard lock(record_mutex());
  // Asked under the record lock, so a launch already replaced cannot write over the record its
  // successor wrote.
  if (still_current && !still_current()) return;
  const Json record{{"pid", pid}, {"port", port}, {"model", model_path}};
  // The replace handler substitutes invalid UTF-8 in the model path instead of throwing, and the
  // record ends with a newline.
  const std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (auto written = infra::replace_file(server_record_path(paths), text); !written)
    spdlog::warn("Could not record the llama-server process in {}: {}", server_record_path(paths).string(),
                 written.error().message());
}

void clear_server_record(const ZolvarPaths& paths, std::uint32_t pid) {
  std::lock_guard lock(record_mutex());
  const auto record = read_record(server_record_path(paths));
  // A missing or unreadable record falls through and is removed, as with a matching pid.
  if (record && static_cast<std::uint32_t>(record->pid) != pid) return;  // a later server's
  remove_record(paths);
}

std::vector<pid_t> end_leftover_server(const ZolvarPaths& paths) {
  std::vector<pid_t> ended;
  std::optional<ServerRecord> record;
  {
    std::lock_guard lock(record_mutex());
    // The read and the removal share one hold of the lock, so no record_server can land between
    // them and be deleted unseen.
    record = read_record(server_record_path(paths));
    remove_record(paths);
  }
  // An id that is now this process's own, or its group's, is not a server.
  if (!record || record->pid == ::getpid() || record->pid == ::getpgrp()) return ended;

  // The candidates are the live members of the group the recorded pid leads, plus that pid itself
  // if it is alive but left the group.
  std::vector<pid_t> candidates = infra::live_group_members(record->pid);
  if (infra::process_alive(record->pid) &&
      std::find(candidates.begin(), candidates.end(), record->pid) == candidates.end())
    candidates.push_back(record->pid);
  // This match on the command line keeps a recycled process id, now owned by another program, from
  // being killed.
  const bool ours = std::any_of(candidates.begin(), candidates.end(),
                                [&](pid_t pid) { return names_server(infra::command_line(pid), *record); });
  if (!ours) return ended;

  // Everything of its group, and the recorded process should it have left
  // the group.
  ::kill(-record->pid, SIGKILL);
  ::kill(record->pid, SIGKILL);
  // Polls every 5 ms until no candidate is alive, or until five seconds have passed.
  const auto deadline = std::chrono::steady_clock::now() + kLeftoverEndWait;
  while (any_alive(candidates) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ended = candidates;
  spdlog::info("Ended the llama-server (process {}) that an earlier run left on port {}", record->pid, record->port);
  return ended;
}

std::optional<std::string> port_taken_text(const std::string& host, std::uint16_t port) {
  // A port that can be bound answers nullopt without scanning any listeners.
  if (!infra::port_in_use(host, port)) return std::nullopt;
  const std::vector<pid_t> holders = infra::listeners_on_port(port);
  std::optional<pid_t> other;
  for (pid_t pid : holders) {
    const auto group = infra::process_group(pid);
    // The first holder whose group cannot be read, or is not a child group of this process, is
    // taken as the other program.
    if (!group || !infra::is_child_group(*group)) {
      other = pid;
      break;
    }
  }
  // When the port is busy but no holder is visible, the text is still returned, just without the
  // parenthesis.
  if (!holders.empty() && !other) return std::nullopt;  // a server of ours, being replaced or still in the slot
  std::string text = fmt::format("Port {} on {} is already in use by another program", port, host);
  if (other) {
    const std::string name = infra::program_name(*other);
    // An empty program name gives " (process 1234)"; otherwise the name comes first, as in "
    // (python3, process 1234)".
    text += name.empty() ? fmt::format(" (process {})", *other) : fmt::format(" ({}, process {})", name, *other);
  }
  return text;
}

}  // namespace zolvar::commands::runtime
