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

}  // namespace zolvar::commands::system
