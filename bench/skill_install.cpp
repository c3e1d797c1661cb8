// install_skill_pack of a large archive from a loopback server: the growth
// of peak resident memory during the install.
//
// Usage: bench_skill_install [archive-size-in-MiB]   (default 200)
// The archive (files of random bytes, so it compresses to its own size) is
// written to a temporary folder and served by a child process, so that the
// measured process holds nothing of it. The peak is reset right before the
// install (/proc/self/clear_refs) and read after it (VmHWM); the goal is a
// growth under 64 MiB over the resident size before the install.
#include <archive.h>
#include <archive_entry.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "commands/extensions/skill_store.hpp"
#include "infra/file.hpp"
#include "infra/http_client.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A status line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  }
  return -1;
}

bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Files of 32 MiB of random bytes until `total` bytes are written.
void write_archive(const fs::path& path, std::uint64_t total) {
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_open_filename(a, path.c_str());
  std::mt19937_64 random(12);
  std::string block(1 << 20, '\0');
  constexpr std::uint64_t kFile = 32ull << 20;
  for (std::uint64_t written = 0, index = 0; written < total; ++index) {
    const std::uint64_t size = std::min(kFile, total - written);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, ("data/part-" + std::to_string(index) + ".bin").c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    archive_write_header(a, entry);
    for (std::uint64_t left = size; left > 0;) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t r = random();
        std::memcpy(block.data() + i, &r, 8);
      }
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      archive_write_data(a, block.data(), n);
      left -= n;
    }
    archive_entry_free(entry);
    written += size;
  }
  archive_write_close(a);
  archive_write_free(a);
}

// Serves `file` at /pack.tar.gz from a child process; answers its pid.
pid_t serve_in_child(const fs::path& file, int& port) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  zolvar::infra::UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    read_end.reset();
    httplib::Server server;
    const auto size = fs::file_size(file);
    server.Get("/pack.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size, "application/gzip",
                               [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::ifstream in(file, std::ios::binary);
                                 in.seekg(static_cast<std::streamoff>(offset));
                                 std::string buffer(std::min<std::size_t>(length, 1 << 20), '\0');
                                 in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                                 sink.write(buffer.data(), static_cast<std::size_t>(in.gcount()));
                                 return true;
                               });
    });
    const int bound = server.bind_to_any_port("127.0.0.1");
    (void)!::write(write_end.get(), &bound, sizeof bound);
    write_end.reset();
    server.listen_after_bind();
    ::_exit(0);
  }
  write_end.reset();
  if (::read(read_end.get(), &port, sizeof port) != sizeof port) port = -1;
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zolvar;
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;

  testing::TempDir work;
  const fs::path archive_path = work / "pack.tar.gz";
  write_archive(archive_path, mib << 20);
  const double archive_mib = static_cast<double>(fs::file_size(archive_path)) / (1 << 20);

  int port = -1;
  const pid_t server = serve_in_child(archive_path, port);
  if (server < 0 || port <= 0) {
    std::fprintf(stderr, "could not start the archive server\n");
    return 1;
  }

  infra::http_global_init();
  testing::TempDir home;
  auto state = testing::make_test_state(home.path());
  commands::extensions::SkillPackInstall pack{
      "bench-pack", "Bench", "1.0.0",
      "language",   "[]",    "p",
      "r",          "d",     "http://127.0.0.1:" + std::to_string(port) + "/pack.tar.gz"};
  // A first install without a download warms the store up (table, statement).
  auto warm = pack;
  warm.id = "warm-up";
  warm.download_url.reset();
  (void)commands::extensions::install_skill_pack(*state, warm);

  const long baseline = status_kib("VmRSS");
  if (!reset_peak()) std::fprintf(stderr, "warning: the peak could not be reset; it includes the set-up\n");
  const auto start = std::chrono::steady_clock::now();
  const Status installed = commands::extensions::install_skill_pack(*state, pack);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kib("VmHWM");

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  if (!installed) {
    std::fprintf(stderr, "install failed: %s\n", installed.error().message().c_str());
    return 1;
  }
  std::uint64_t unpacked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(state->paths.skills_dir / "bench-pack")) {
    if (entry.is_regular_file()) unpacked += entry.file_size();
  }
  const double growth_mib = static_cast<double>(peak - baseline) / 1024.0;
  std::printf("archive: %.1f MiB, unpacked: %.1f MiB, install: %.2f s\n", archive_mib,
              static_cast<double>(unpacked) / (1 << 20), seconds);
  std::printf("resident before: %.1f MiB, peak during install: %.1f MiB, growth: %.1f MiB (goal: < 64 MiB)\n",
              baseline / 1024.0, peak / 1024.0, growth_mib);
  return growth_mib < 64.0 ? 0 : 2;
}
