#include "commands/system/system_info.hpp"

#include "infra/file.hpp"
#include "infra/paths.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <set>
#include <sstream>

namespace zolvar::commands::system {

namespace {

// Far above what /proc/cpuinfo or /proc/self/mounts hold on a large machine.
constexpr std::size_t kMaxSystemFileBytes = 64 * 1024 * 1024;

// The file's text; nothing when it cannot be read.
std::string read_whole(const char* path) { return infra::read_file(path, kMaxSystemFileBytes).value_or(std::string()); }

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Splits "key<tabs>: value" into its two trimmed halves.
bool split_field(std::string_view line, std::string_view& key, std::string_view& value) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// /proc/self/mounts writes blanks, tabs, line feeds and backslashes in paths
// as three-digit octal escapes.
std::string decode_octal_escapes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + i + 1, s.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Calls `f` with each piece of `text` between separators (an empty text is
// one empty piece) until it answers false; false when it did.
template <class F>
bool each_piece(std::string_view text, char separator, F&& f) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto end = text.find(separator, pos);
    if (end == std::string_view::npos) end = text.size();
    if (!f(text.substr(pos, end - pos))) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

std::vector<std::string> parse_cpuinfo(std::string_view text) {
  std::vector<std::string> brands;
  bool in_block = false;
  each_piece(text, '\n', [&](std::string_view line) {
    std::string_view key, value;
    if (!split_field(line, key, value)) return true;
    if (key == "processor") {
      brands.emplace_back();
      in_block = true;
    } else if (key == "model name" && in_block && brands.back().empty()) {
      brands.back() = std::string(value);
    }
    return true;
  });
  return brands;
}

std::vector<MountEntry> parse_mounts(std::string_view text) {
  std::vector<MountEntry> entries;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, fs_type;
    if (!(fields >> device >> mount_point >> fs_type)) continue;
    entries.push_back({decode_octal_escapes(mount_point), std::move(fs_type)});
  }
  return entries;
}

bool is_real_file_system(std::string_view fs_type) {
  // Types whose free space is memory or nothing at all; a volume of these
  // would make a machine with a small disk look roomy (tmpfs is sized from
  // memory) or add meaningless entries.
  static constexpr std::array<std::string_view, 32> kVirtual = {
      "tmpfs",     "ramfs",    "proc",    "sysfs",      "devtmpfs",    "devpts",   "overlay",    "aufs",
      "cgroup",    "cgroup2",  "mqueue",  "securityfs", "debugfs",     "tracefs",  "pstore",     "bpf",
      "autofs",    "configfs", "fusectl", "hugetlbfs",  "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",
      "selinuxfs", "squashfs", "iso9660", "fuse.lxcfs", "fuse.portal", "nfsd",     "shm",        "devfs"};
  return std::find(kVirtual.begin(), kVirtual.end(), fs_type) == kVirtual.end();
}

LinuxSystemInfo::LinuxSystemInfo() : mounts_file_("/proc/self/mounts") {
  always_counted_.push_back("/");
  if (auto home = resolve_home_dir()) always_counted_.push_back(*home);
}

LinuxSystemInfo::LinuxSystemInfo(std::filesystem::path mounts_file, std::vector<std::filesystem::path> always_counted)
    : mounts_file_(std::move(mounts_file)), always_counted_(std::move(always_counted)) {}

SystemSnapshot LinuxSystemInfo::snapshot() const {
  SystemSnapshot snap;

  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    snap.total_memory_bytes = static_cast<std::uint64_t>(si.totalram) * static_cast<std::uint64_t>(si.mem_unit);
  }

  snap.processor_brands = parse_cpuinfo(read_whole("/proc/cpuinfo"));
  if (snap.processor_brands.empty()) {
    // Some kernels list no "processor" blocks; the count still comes from the
    // system, without brand strings.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) snap.processor_brands.resize(static_cast<std::size_t>(online));
  }

  // Each volume once, told apart by its device number.
  std::set<dev_t> seen;
  auto count_volume = [&](const std::string& path) {
    struct stat st {};
    struct statvfs vfs {};
    if (::stat(path.c_str(), &st) != 0 || ::statvfs(path.c_str(), &vfs) != 0) return;
    if (!seen.insert(st.st_dev).second) return;
    snap.volume_available_bytes.push_back(static_cast<std::uint64_t>(vfs.f_bavail) *
                                          static_cast<std::uint64_t>(vfs.f_frsize));
  };
  for (const auto& path : always_counted_) count_volume(path.string());
  for (const auto& mount : parse_mounts(read_whole(mounts_file_.c_str()))) {
    if (is_real_file_system(mount.fs_type)) count_volume(mount.mount_point);
  }
  return snap;
}

std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // Far above any real machine; a larger figure is a damaged file, not a
  // reason to build a list of billions.
  constexpr unsigned kMaxCpu = 1u << 16;
  std::set<unsigned> cpus;
  const auto number = [](std::string_view digits, unsigned& out) {
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
    return ec == std::errc() && ptr == end && !digits.empty() && out < kMaxCpu;
  };
  const bool whole = each_piece(text, ',', [&](std::string_view part) {
    unsigned first = 0, last = 0;
    if (const auto dash = part.find('-'); dash == std::string_view::npos) {
      if (!number(part, first)) return false;
      last = first;
    } else if (!number(part.substr(0, dash), first) || !number(part.substr(dash + 1), last) || last < first) {
      return false;
    }
    for (unsigned c = first; c <= last; ++c) cpus.insert(c);
    return true;
  });
  if (!whole) return std::nullopt;
  return std::vector<unsigned>(cpus.begin(), cpus.end());
}

std::vector<unsigned> available_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<unsigned> cpus;
  for (unsigned c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

namespace {

constexpr unsigned kUnknownThreads = 4;

std::optional<std::vector<unsigned>> read_cpu_list(const std::filesystem::path& file) {
  auto text = infra::read_file(file, 64 * 1024);
  if (!text) return std::nullopt;
  return parse_cpu_list(*text);
}

// The physical cores among `cpus`: one per distinct set of hyperthread
// siblings. Nothing when any processor's topology cannot be read.
std::optional<unsigned> physical_cores(const std::filesystem::path& sys_root, const std::vector<unsigned>& cpus) {
  const auto cpu_dir = sys_root / "devices" / "system" / "cpu";
  std::set<std::vector<unsigned>> cores;
  for (unsigned c : cpus) {
    const auto topology = cpu_dir / ("cpu" + std::to_string(c)) / "topology";
    auto siblings = read_cpu_list(topology / "core_cpus_list");
    if (!siblings) siblings = read_cpu_list(topology / "thread_siblings_list");
    if (!siblings) return std::nullopt;
    cores.insert(std::move(*siblings));
  }
  return static_cast<unsigned>(cores.size());
}

}  // namespace

unsigned server_thread_count(const std::filesystem::path& sys_root, const std::vector<unsigned>& given) {
  std::vector<unsigned> cpus = given;
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  if (cpus.empty()) return kUnknownThreads;
  const auto units = static_cast<unsigned>(cpus.size());
  const unsigned most = units > 1 ? units - 1 : 1;

  // On a hybrid processor the efficiency cores would hold the performance
  // cores back at every step: only the latter count, when we may use any.
  std::vector<unsigned> counted = cpus;
  const auto performance = read_cpu_list(sys_root / "devices" / "cpu_core" / "cpus");
  if (performance && read_cpu_list(sys_root / "devices" / "cpu_atom" / "cpus")) {
    std::vector<unsigned> ours;
    std::set_intersection(cpus.begin(), cpus.end(), performance->begin(), performance->end(), std::back_inserter(ours));
    if (!ours.empty()) counted = std::move(ours);
  }
  const unsigned cores = physical_cores(sys_root, counted).value_or(kUnknownThreads);
  return std::clamp(cores, 1u, most);
}

unsigned server_thread_count() { return server_thread_count("/sys", available_cpus()); }

}  // namespace zolvar::commands::system
