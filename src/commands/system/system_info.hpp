// SystemInfo: the machine's figures that the diagnostics commands read.
//
// One call of snapshot() reads everything afresh from the operating system;
// nothing is cached between calls. The Linux implementation reads the kernel
// (sysinfo for memory, /proc/cpuinfo for the processors, /proc/self/mounts,
// stat and statvfs for the volumes) and never fails: a source that cannot be read
// contributes nothing. Tests pass their own SystemInfo with chosen figures.
// Implementations must be safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolvar::commands::system {

struct SystemSnapshot {
  std::uint64_t total_memory_bytes = 0;
  // One brand string per logical processor, in the system's order.
  std::vector<std::string> processor_brands;
  // Available bytes of every real disk volume (virtual file systems left out).
  std::vector<std::uint64_t> volume_available_bytes;
};

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual SystemSnapshot snapshot() const = 0;
};

// Reads this machine through /proc and the system calls above. The volumes
// are the real file systems of the mount table plus, whatever their type,
// the volumes holding `always_counted` (by default "/" and the user's home
// directory: in a container "/" is an overlay, yet it is where the data
// goes). A volume reached twice is counted once.
class LinuxSystemInfo final : public SystemInfo {
 public:
  LinuxSystemInfo();
  LinuxSystemInfo(std::filesystem::path mounts_file, std::vector<std::filesystem::path> always_counted);
  SystemSnapshot snapshot() const override;

 private:
  std::filesystem::path mounts_file_;
  std::vector<std::filesystem::path> always_counted_;
};

// Parsers of the kernel's texts, exposed so that their edge cases can be
// tested without the files.

// The "model name" of each "processor" block of /proc/cpuinfo; a block without
// one gives an empty brand.
std::vector<std::string> parse_cpuinfo(std::string_view text);

struct MountEntry {
  std::string mount_point;  // octal escapes such as \040 decoded
  std::string fs_type;
};
std::vector<MountEntry> parse_mounts(std::string_view text);

// Whether volumes of this type hold user data (ext4, xfs, btrfs, ...) rather
// than being a view of memory or of the kernel (tmpfs, proc, overlay, ...).
bool is_real_file_system(std::string_view fs_type);

// The processor numbers this process may run on (its affinity mask), in
// ascending order; empty when the system does not say.
std::vector<unsigned> available_cpus();

// The --threads count for the inference server. Its worker threads wait for
// one another at every step, so a single worker without a core of its own
// slows every token down; the count leaves the machine room:
// - the physical cores among `cpus` (hyperthread siblings count once; on a
//   hybrid processor only its performance cores, when `cpus` holds any),
// - at most the number of `cpus` minus one, and at least 1;
// - 4 (within the same bound) when the topology cannot be read, and 4 when
//   `cpus` is empty (the system could not tell).
// Reads, under `sys_root` (the production root is "/sys"):
// devices/system/cpu/cpu<N>/topology/core_cpus_list (thread_siblings_list
// on older kernels) for each N of `cpus`, and devices/cpu_core/cpus with
// devices/cpu_atom/cpus, which exist only on a hybrid processor.
unsigned server_thread_count(const std::filesystem::path& sys_root, const std::vector<unsigned>& cpus);

// server_thread_count("/sys", available_cpus()).
unsigned server_thread_count();

// A kernel CPU list ("0-3,8,10-11", a final line break allowed) as its
// processor numbers in ascending order; nullopt when malformed or empty.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text);

}  // namespace zolvar::commands::system
