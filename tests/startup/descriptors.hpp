// What a process holds open, read from /proc, and an X server of a test's
// own: for the process tests that check that nothing of ours leaks into the
// processes we start.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "infra/file.hpp"
#include "support/raw_client.hpp"

namespace zolvar::startup_test {

// Every open descriptor of `pid` and what it names ("socket:[123]",
// "pipe:[456]", a path); empty when the process is gone.
inline std::map<int, std::string> open_descriptors(pid_t pid) {
  std::map<int, std::string> out;
  const std::filesystem::path dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
    if (link_ec) continue;
    out.emplace(std::stoi(entry.path().filename().string()), target.string());
  }
  return out;
}

inline bool is_socket_or_pipe(const std::string& target) {
  return target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0;
}

// The sockets and pipes that `pid` holds above standard error (0 to 2 are
// handed to children on purpose).
inline std::set<std::string> own_sockets_and_pipes(pid_t pid) {
  std::set<std::string> out;
  for (const auto& [fd, target] : open_descriptors(pid))
    if (fd > 2 && is_socket_or_pipe(target)) out.insert(target);
  return out;
}

// The descriptors of `pid` above 2 that are one of `theirs` ("fd -> what").
inline std::vector<std::string> shared_with(pid_t pid, const std::set<std::string>& theirs) {
  std::vector<std::string> out;
  for (const auto& [fd, target] : open_descriptors(pid))
    if (fd > 2 && theirs.count(target)) out.push_back(std::to_string(fd) + " -> " + target);
  return out;
}

// Whether descriptor `fd` of `pid` is close-on-exec, from the octal flags
// in fdinfo; none when it cannot be read.
inline std::optional<bool> close_on_exec(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string key;
  while (info >> key) {
    if (key == "flags:") {
      std::string octal;
      info >> octal;
      return (std::stoul(octal, nullptr, 8) & O_CLOEXEC) != 0;
    }
  }
  return std::nullopt;
}

inline std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// The children of `pid` whose name starts with `prefix`.
inline std::vector<pid_t> children_named(pid_t pid, const std::string& prefix) {
  std::vector<pid_t> out;
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; list >> child;)
    if (process_name(child).rfind(prefix, 0) == 0) out.push_back(child);
  return out;
}

// Whether GET /v1/status on 127.0.0.1:`port` is answered 200.
inline bool status_answered(std::uint16_t port) {
  testing::RawClient c(port);
  if (!c.connected() ||
      !c.send("GET /v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n"))
    return false;
  return c.read_all().rfind("HTTP/1.1 200", 0) == 0;
}

// An X server on a free display number, ended by the destructor.
struct Xvfb {
  pid_t pid = -1;
  std::string display;

  Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    infra::UniqueFd display_out(fds[0]), display_in(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end goes to the server under its own number, without the
    // close-on-exec flag.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten",
                                  "tcp",           "-screen",    "0", "1280x1024x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    display_in.reset();
    std::string number;
    char c;
    while (pid > 0 && ::read(display_out.get(), &c, 1) == 1 && c != '\n') number.push_back(c);
    if (!number.empty()) display = ":" + number;
  }
  ~Xvfb() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
};

}  // namespace zolvar::startup_test
