#include "support/child_processes.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace zolvar::testing {

std::vector<std::uint32_t> running_children() {
  namespace fs = std::filesystem;
  std::vector<std::uint32_t> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the command's closing parenthesis come the state and the
    // parent's process id.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state;
    long parent = 0;
    if (!(fields >> state >> parent) || parent != ::getpid() || state == "Z") continue;
    // The watcher that ends our process groups after a kill -9 runs for the
    // life of the process; it is no server.
    std::ifstream cmdline(it->path() / "cmdline");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (args.find("zolvar-child-watch") != std::string::npos) continue;
    out.push_back(static_cast<std::uint32_t>(std::stoul(name)));
  }
  return out;
}

}  // namespace zolvar::testing
