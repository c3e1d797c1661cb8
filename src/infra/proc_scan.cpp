#include "infra/proc_scan.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>

#include "infra/file.hpp"

namespace zolvar::infra {
namespace {

namespace fs = std::filesystem;

std::string proc_dir(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The text of a /proc file, read through a close-on-exec descriptor (a
// stream opened here would otherwise pass into a child started meanwhile on
// another thread); nullopt when it cannot be read. The socket tables are
// the largest: about 150 bytes a socket.
constexpr std::size_t kMaxProcFileBytes = 64 << 20;

std::optional<std::string> read_proc(const std::string& path) {
  auto text = read_file(path, kMaxProcFileBytes);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The state letter and process group of `pid` from /proc/<pid>/stat, whose
// second field (the program name in parentheses) may itself hold blanks
// and parentheses: the fields after it start at the last ')'.
struct StatFields {
  char state = '?';
  pid_t pgid = 0;
  std::string start_ticks;  // field 22: when the process started, in clock ticks since boot
};

std::optional<StatFields> read_stat(pid_t pid) {
  const auto text = read_proc(proc_dir(pid) + "/stat");
  if (!text || text->empty()) return std::nullopt;
  const std::string line = text->substr(0, text->find('\n'));
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  StatFields f;
  long ppid = 0, pgid = 0;
  if (!(rest >> f.state >> ppid >> pgid)) return std::nullopt;
  f.pgid = static_cast<pid_t>(pgid);
  // Fields 6 to 21 lie between the group and the start time.
  std::string skipped;
  for (int field = 6; field <= 21 && rest >> skipped; ++field) {}
  if (!(rest >> f.start_ticks)) f.start_ticks.clear();
  return f;
}

// Zombies (Z) and dead entries (X) have ended.
bool ended_state(char state) { return state == 'Z' || state == 'X'; }

// Every numeric entry of /proc.
std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pids.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return pids;
}

// Inodes of the listening TCP sockets on `port` in the tables of `net_dir`
// (/proc/<pid>/net); nullopt when neither table reads.
std::optional<std::set<std::string>> listening_inodes(const std::string& net_dir, std::uint16_t port) {
  std::set<std::string> inodes;
  bool read_any = false;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"tcp", "tcp6"}) {
    const auto text = read_proc(net_dir + "/" + table);
    if (!text) continue;
    read_any = true;
    std::istringstream in(*text);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode;
      if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      const auto colon = local.rfind(':');
      if (st == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) inodes.insert(inode);
    }
  }
  if (!read_any) return std::nullopt;
  return inodes;
}

// Whether one of `pid`'s descriptors is a socket with one of `inodes`;
// nullopt when its descriptors cannot be listed.
std::optional<bool> holds_socket(pid_t pid, const std::set<std::string>& inodes) {
  std::error_code ec;
  fs::directory_iterator fds(proc_dir(pid) + "/fd", ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; fds != end; fds.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code link_ec;
    const std::string target = fs::read_symlink(fds->path(), link_ec).string();
    // "socket:[12345]"
    if (link_ec || target.rfind("socket:[", 0) != 0 || target.back() != ']') continue;
    if (inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> live_group_members(pid_t pgid) {
  std::vector<pid_t> members;
  if (pgid <= 0) return members;
  for (pid_t pid : all_pids()) {
    const auto stat = read_stat(pid);
    if (stat && stat->pgid == pgid && !ended_state(stat->state)) members.push_back(pid);
  }
  return members;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  const auto stat = read_stat(pid);
  return stat && !ended_state(stat->state);
}

std::optional<pid_t> process_group(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return stat->pgid;
}

std::optional<bool> process_listens_on(pid_t pid, std::uint16_t port) {
  const auto inodes = listening_inodes(proc_dir(pid) + "/net", port);
  if (!inodes) return std::nullopt;
  if (inodes->empty()) return false;
  return holds_socket(pid, *inodes);
}

std::vector<pid_t> listeners_on_port(std::uint16_t port) {
  std::vector<pid_t> found;
  const auto inodes = listening_inodes("/proc/self/net", port);
  if (!inodes || inodes->empty()) return found;
  for (pid_t pid : all_pids())
    if (holds_socket(pid, *inodes).value_or(false)) found.push_back(pid);
  return found;
}

bool port_in_use(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
  bool in_use = false;
  for (addrinfo* a = found; a && !in_use; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) continue;
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 && errno == EADDRINUSE) in_use = true;
  }
  ::freeaddrinfo(found);
  return in_use;
}

std::vector<std::string> command_line(pid_t pid) {
  std::vector<std::string> args;
  const auto text = read_proc(proc_dir(pid) + "/cmdline");
  if (!text) return args;
  std::istringstream in(*text);
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

std::string program_name(pid_t pid) {
  const auto text = read_proc(proc_dir(pid) + "/comm");
  return text ? text->substr(0, text->find('\n')) : std::string();
}

std::string process_start_ticks(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat ? stat->start_ticks : std::string();
}

}  // namespace zolvar::infra
