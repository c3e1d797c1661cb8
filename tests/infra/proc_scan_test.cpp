// The reads of /proc: every descriptor they open is close-on-exec from the
// moment it exists, so that a program another thread starts meanwhile
// inherits none of them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "infra/file.hpp"
#include "infra/proc_scan.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;

// The descriptors of this process above 2 that a started program would
// inherit, read without opening one of that kind itself.
std::set<int> inheritable_descriptors() {
  std::set<int> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fdinfo", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int fd = std::stoi(name);
    if (fd <= 2) continue;
    auto info = infra::read_file(it->path(), 4096);
    if (!info) continue;
    const auto at = info->find("flags:");
    if (at == std::string::npos) continue;
    const unsigned long flags = std::stoul(info->substr(at + 6), nullptr, 8);
    if ((flags & O_CLOEXEC) == 0) out.insert(fd);
  }
  return out;
}

TEST(ProcScan, ReadsOpenOnlyCloseOnExecDescriptors) {
  const std::set<int> before = inheritable_descriptors();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      (void)infra::live_group_members(::getpgrp());
      (void)infra::command_line(::getpid());
      (void)infra::program_name(::getpid());
      (void)infra::process_listens_on(::getpid(), 9);
    }
  });
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
    for (int fd : inheritable_descriptors()) {
      if (before.count(fd)) continue;
      std::error_code ec;
      seen.push_back(std::to_string(fd) + " -> " +
                     fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string());
    }
  }
  stop.store(true);
  reader.join();
  std::string list;
  for (const auto& s : seen) list += s + "\n";
  EXPECT_TRUE(seen.empty()) << "inheritable while /proc was read:\n" << list;
}

}  // namespace
}  // namespace zolvar::testing
