#include "startup/cli_installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "infra/file.hpp"
#include "infra/paths.hpp"
#include "infra/utf8.hpp"

namespace zolvar::startup {

namespace fs = std::filesystem;

namespace {

class NoopSigner final : public Signer {
 public:
  void sign(const fs::path&) override {}
};

// "Present" as the file system sees it: metadata readable, links followed,
// any kind of entry.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Far above any shell start-up file a person writes.
constexpr std::size_t kMaxShellRcBytes = 16 * 1024 * 1024;

void create_dirs(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
}

// Writes `text` over `path` (created or truncated); failures are ignored.
void write_text_file(const fs::path& path, const std::string& text) { (void)infra::write_file(path, text); }

// The parent in the sense "the path without its last component": none for a
// root or an empty path.
std::optional<fs::path> parent_of(const fs::path& p) {
  if (!p.has_relative_path()) return std::nullopt;
  return p.parent_path();
}

struct SearchResult {
  std::optional<fs::path> source;
  std::string log;
};

SearchResult search_sources(const CliInstallEnv& env) {
  SearchResult r;
  auto line = [&r](const std::string& text) { r.log += text + "\n"; };
  auto take = [&r, &line](const fs::path& candidate, const char* label) {
    if (!present(candidate)) return false;
    r.source = candidate;
    line(fmt::format("FOUND via Strategy {}", label));
    return true;
  };

  if (env.resource_dir) {
    const auto in_bin = *env.resource_dir / "bin" / "zolvar";
    line(fmt::format("Strategy 1a: {}", in_bin.string()));
    if (take(in_bin, "1a")) return r;
    const auto direct = *env.resource_dir / "zolvar";
    line(fmt::format("Strategy 1b: {}", direct.string()));
    if (take(direct, "1b")) return r;
  } else {
    line("Strategy 1: resource_dir() failed");
  }

  if (env.executable) {
    line(fmt::format("Strategy 2: exe = {}", env.executable->string()));
    const auto parent = parent_of(*env.executable);
    const auto grandparent = parent ? parent_of(*parent) : std::nullopt;
    if (grandparent) {
      const auto candidate = *grandparent / "Resources" / "bin" / "zolvar";
      line(fmt::format("Strategy 2 candidate: {}", candidate.string()));
      if (take(candidate, "2")) return r;
    }
  }

  line(fmt::format("Strategy 3: {}", env.fixed_location.string()));
  if (take(env.fixed_location, "3")) return r;

  line("NOT FOUND by any strategy");
  return r;
}

}  // namespace

Signer& platform_signer() {
  static NoopSigner signer;
  return signer;
}

CliInstallEnv cli_install_env(const fs::path& resource_dir, Signer& signer) {
  CliInstallEnv env;
  // Only an absolute home: a relative one would put a folder that depends on
  // the working directory on the user's PATH.
  if (auto home = resolve_home_dir(); home && home->is_absolute()) env.home = std::move(home);
  if (!resource_dir.empty()) env.resource_dir = resource_dir;
  std::error_code ec;
  if (auto exe = fs::read_symlink("/proc/self/exe", ec); !ec) env.executable = std::move(exe);
  env.signer = &signer;
  return env;
}

void install_cli_binary(const CliInstallEnv& env) {
  if (!env.home) {
    spdlog::warn("Command-line tool not installed: no home directory could be determined");
    return;
  }
  const fs::path base = *env.home / ".zolvar";
  create_dirs(base);

  const auto search = search_sources(env);
  write_text_file(base / "cli-install-debug.txt", search.log);
  if (!search.source) {
    write_text_file(base / "cli-install-error.txt", "CLI binary not found in bundle resources");
    return;
  }
  const fs::path& source = *search.source;
  const fs::path bin = base / "bin";
  const fs::path target = bin / "zolvar";

  // A copy of the same size counts as installed. A size of 0 never does, so
  // an empty stand-in is copied again at every start.
  if (present(target)) {
    const auto source_size = size_or_zero(source);
    if (source_size != 0 && source_size == size_or_zero(target)) return;
  }

  create_dirs(bin);
  if (auto copied = infra::copy_into_place(source, target, 0755); !copied) {
    write_text_file(base / "cli-install-error.txt", fmt::format("Failed to copy CLI: {} -> {}: {}", source.string(),
                                                                target.string(), copied.error().detail()));
    return;
  }
  if (env.signer) env.signer->sign(target);
  add_to_path(*env.home, bin);
}

std::string path_line(const fs::path& bin_dir) {
  std::string escaped;
  for (char c : bin_dir.string()) {
    if (c == '"' || c == '$' || c == '`' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return fmt::format("\nexport PATH=\"{}:$PATH\"\n", escaped);
}

void add_to_path(const fs::path& home, const fs::path& bin_dir) {
  std::optional<fs::path> chosen;
  for (const char* name : {".zshrc", ".bashrc", ".profile"}) {
    if (present(home / name)) {
      chosen = home / name;
      break;
    }
  }
  if (!chosen) return;

  // An rc file that cannot be read, or one past any sane size, counts as
  // empty: the line is then appended like to a file without it.
  std::string text = infra::read_file(*chosen, kMaxShellRcBytes).value_or(std::string());
  if (!infra::is_valid_utf8(text)) text.clear();
  if (text.find(".zolvar/bin") != std::string::npos) return;

  // Append only to a file that exists: O_APPEND without O_CREAT.
  const auto fd = infra::open_file(*chosen, O_WRONLY | O_APPEND);
  if (!fd) return;
  (void)infra::write_all(fd->get(), path_line(bin_dir));
  spdlog::info("Added ~/.zolvar/bin to {}", chosen->string());
}

}  // namespace zolvar::startup
