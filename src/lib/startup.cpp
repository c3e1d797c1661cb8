/*
 * prepare_startup builds the process state in a fixed order. It reads the flags, sets up libcurl,
 * creates the directory tree, loads or creates config.json and opens the database. Then it creates
 * AppState, with endpoints under the test origin when one was accepted. The first failing step
 * ends it with a StartupFailure whose text is "what failed: why". run_startup_hook later hands
 * that state to setup_app together with an auto-start task.
 */
#include "lib/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "commands/runtime/auto_start.hpp"
#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/http_client.hpp"
#include "infra/paths.hpp"
#include "infra/utf8.hpp"
#include "lib/args.hpp"
#include "lib/setup_app.hpp"
#include "state/app_state.hpp"
#include "types/config.hpp"

namespace zolvar::lib {
namespace {

namespace fs = std::filesystem;

tl::unexpected<StartupFailure> fatal(std::string_view message, std::string_view description) {
  // Example: ("Failed to open database", "disk I/O error") gives "Failed to open database: disk
  // I/O error".
  return tl::unexpected(StartupFailure{std::string(message) + ": " + std::string(description)});
}

std::string os_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole file, or the operating system's reason it cannot be read.
tl::expected<std::string, std::string> read_whole(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(os_text(errno));
  std::string text;
  char buf[16 * 1024];
  // Reads 16 KiB at a time until read returns 0, retrying after EINTR; the descriptor is closed on
  // every path out.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return tl::unexpected(os_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

tl::expected<void, std::string> write_whole(const fs::path& path, std::string_view bytes) {
  // O_TRUNC discards earlier contents, and mode 0666 is reduced by the process umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return tl::unexpected(os_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than asked, so the loop resumes at done until every byte is out.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return tl::unexpected(os_text(err));
    }
    done += static_cast<size_t>(n);
  }
  // An error reported by close makes the whole write fail as well.
  if (::close(fd) != 0) return tl::unexpected(os_text(errno));
  return {};
}

// Step 3: the configuration in memory; the default file is written when
// config.json does not exist.
tl::expected<types::Config, StartupFailure> load_config(const fs::path& file) {
  std::error_code ec;
  (void)fs::symlink_status(file, ec);
  // Any error from symlink_status, a missing file among them, leads to writing the defaults. A
  // dangling symbolic link counts as present, because the link itself is examined.
  if (ec) {
    auto text = types::config_to_pretty(types::Config::defaults());
    if (!text) return fatal("Failed to serialize default config", text.error().message());
    if (auto written = write_whole(file, *text); !written)
      return fatal("Failed to write default config.json", written.error());
    return types::Config::defaults();
  }
  auto text = read_whole(file);
  if (!text) return fatal("Failed to read config.json", text.error());
  // Bytes that are not valid UTF-8 end start-up. Valid text that read_config_text rejects only
  // prints the warning, and start-up continues with defaults, leaving the file as it is.
  if (!infra::is_valid_utf8(*text))
    return fatal("Failed to read config.json", "stream did not contain valid UTF-8");
  auto config = types::read_config_text(*text);
  if (!config) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kInvalidConfigWarning.size()),
                 kInvalidConfigWarning.data());
    return types::Config::defaults();
  }
  return std::move(*config);
}

}  // namespace

StartupFlags scan_flags(const std::vector<std::string>& args) {
  StartupFlags flags;
  flags.headless = has_flag(args, "--headless");
  flags.launched_from_cli = has_flag(args, "--from-cli");
  constexpr std::string_view kTestOrigin = "--test-origin=";
  for (const auto& arg : args) {
    // compare with a count also works for arguments shorter than the prefix. Because of the break
    // below, only the first --test-origin= argument is looked at.
    if (arg.compare(0, kTestOrigin.size(), kTestOrigin) != 0) continue;
    // "--test-origin=X" gives origin "X"; it is kept only with --automation and a loopback http
    // origin.
    std::string origin = arg.substr(kTestOrigin.size());
    if (!has_flag(args, "--automation"))
      std::fprintf(stderr, "Ignoring --test-origin: it applies only with --automation\n");
    else if (!infra::is_loopback_http_origin(origin))
      std::fprintf(stderr, "Ignoring --test-origin: %s is not a loopback http origin\n", origin.c_str());
    else
      flags.test_origin = std::move(origin);
    break;
  }
  return flags;
}

tl::expected<Started, StartupFailure> prepare_startup(const std::vector<std::string>& args) {
  Started started;
  started.flags = scan_flags(args);
  // libcurl's global set-up must run before any other thread exists.
  infra::http_global_init();

  auto paths = ensure_directory_structure();
  if (!paths)
    return fatal("Failed to create ~/.zolvar/ directory structure", paths.error().message());

  auto config = load_config(paths->config_file);
  if (!config) return tl::unexpected(config.error());

  auto db = Database::open(paths->db_file);
  if (!db) return fatal("Failed to open database", db.error().message());

  // The local API thread joins here once its module exists; nothing else
  // holds the state before the shell does.
  started.state = AppState::create(std::move(*db), std::move(*paths), std::move(*config),
                                   started.flags.test_origin.empty()
                                       ? infra::default_endpoints()
                                       : infra::endpoints_under(started.flags.test_origin));
  return started;
}

void run_startup_hook(shell::AppHandle& app, const Started& started) {
  // The hook spawns the auto-start as a task; the task keeps its own
  // reference to the state while it waits and launches.
  SetupContext ctx = SetupContext::for_process(
      started.state, app, started.flags.headless,
      [state = started.state, &app] { commands::runtime::auto_start_runtime(state, app); });
  // app is captured by reference in the auto-start closure, so it must outlive the spawned task.
  setup_app(ctx);
}

}  // namespace zolvar::lib
