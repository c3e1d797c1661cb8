/*
 * Tests the text parsers for cpuinfo, mount tables and CPU lists, the file-system type filter, the
 * volumes in LinuxSystemInfo snapshots, and server_thread_count. Topology, write_topology, single,
 * paired and first_cpus build a fake sysfs tree in a temporary directory and the list of allowed
 * CPUs. Each table case hands that directory to server_thread_count as its root. Tests that read
 * the running machine check only lower bounds or compare within a margin, because its figures are
 * not fixed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "support/temp_dir.hpp"

#include "commands/system/system_info.hpp"

namespace zolvar::commands::system {
namespace {

using ::testing::ElementsAre;

// A "processor" line opens a block, and that block's "model name" gives its brand. A block without
// one still yields "", so the result keeps one entry per processor: three here.
TEST(ParseCpuinfo, OneBrandPerProcessorBlock) {
  const char* text =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
      "flags\t\t: fpu vme\n\n"
      "processor\t: 1\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n\n"
      "processor\t: 2\nBogoMIPS\t: 48.00\n";  // no model name (as on some ARM kernels)
  EXPECT_THAT(parse_cpuinfo(text), ElementsAre("Intel(R) Xeon(R) CPU @ 2.20GHz", "Intel(R) Xeon(R) CPU @ 2.20GHz", ""));
}

TEST(ParseCpuinfo, NoProcessorBlocksGivesNothing) {
  EXPECT_TRUE(parse_cpuinfo("").empty());
  // A model name that comes before any processor line belongs to no block, so it is dropped rather
  // than starting one.
  EXPECT_TRUE(parse_cpuinfo("model name : stray line before any block\n").empty());
}

TEST(ParseMounts, FieldsAndOctalEscapes) {
  // The last line has too few fields and is skipped, which leaves three entries. "\040" is the
  // octal escape for a space in a mount point.
  const auto entries = parse_mounts(
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /mnt/My\\040Disk xfs rw 0 0\n"
      "short line\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].mount_point, "/");
  EXPECT_EQ(entries[0].fs_type, "ext4");
  EXPECT_EQ(entries[1].fs_type, "tmpfs");
  EXPECT_EQ(entries[2].mount_point, "/mnt/My Disk");
}

TEST(RealFileSystem, VirtualTypesDoNotCount) {
  for (const char* t : {"tmpfs", "proc", "sysfs", "overlay", "devtmpfs", "cgroup", "cgroup2", "devpts", "squashfs"}) {
    EXPECT_FALSE(is_real_file_system(t)) << t;
  }
  // Network and FUSE block-device types count as real, as do local disk file systems.
  for (const char* t : {"ext4", "xfs", "btrfs", "zfs", "vfat", "nfs4", "fuseblk"}) {
    EXPECT_TRUE(is_real_file_system(t)) << t;
  }
}

// Reads the live machine, so it only checks that memory is non-zero and that at least one brand
// was found.
TEST(LinuxSystemInfo, ReadsThisMachine) {
  const auto snap = LinuxSystemInfo{}.snapshot();
  EXPECT_GT(snap.total_memory_bytes, 0u);
  EXPECT_FALSE(snap.processor_brands.empty());
}

// Free bytes for an ordinary user: f_bavail blocks times the fragment size f_frsize, as statvfs
// reports them.
std::uint64_t available(const std::filesystem::path& p) {
  struct statvfs vfs {};
  EXPECT_EQ(::statvfs(p.c_str(), &vfs), 0) << p;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// In a container "/" is an overlay and the home directory may sit on tmpfs:
// both still hold the user's data, so both count, whatever their type, and
// a volume reached twice counts once.
TEST(LinuxSystemInfo, RootAndHomeCountWhateverTheirTypeOnceEach) {
  zolvar::testing::TempDir dir;
  const auto home = std::filesystem::path("/dev/shm").string();
  const auto mounts = dir.write("mounts",
                                "overlay / overlay rw,relatime 0 0\ntmpfs /dev/shm tmpfs rw 0 0\n"
                                "proc /proc proc rw 0 0\n");
  // Both mounts are virtual types yet are counted because they are in the path list, while /proc
  // is not listed. The result follows the first appearance of each path: "/" first, then home.
  const auto snap = LinuxSystemInfo(mounts, {"/", home, "/"}).snapshot();
  const std::vector<std::uint64_t> expected{available("/"), available(home)};
  ASSERT_EQ(snap.volume_available_bytes.size(), 2u);
  // Free space moves while the test runs: compare within a margin.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto got = snap.volume_available_bytes[i], want = expected[i];
    // The margin is 64 << 20 = 67,108,864 bytes, either way.
    EXPECT_LT(got > want ? got - want : want - got, 64u << 20) << i;
  }
  // A real volume that the mount table also lists is not counted again.
  const auto again = LinuxSystemInfo(dir.write("mounts2", "/dev/vda / ext4 rw 0 0\n"), {"/"}).snapshot();
  // "/" is listed both as a real ext4 mount and as a wanted path, yet it yields one entry.
  EXPECT_EQ(again.volume_available_bytes.size(), 1u);
}

// A fake /sys: each processor's hyperthread siblings, and optionally the
// performance and efficiency cores of a hybrid processor.
struct Topology {
  std::vector<std::string> siblings;  // by processor number; "" leaves the file out
  std::string performance = "";       // devices/cpu_core/cpus; "" for none
  std::string efficiency = "";        // devices/cpu_atom/cpus
  // Sibling file name under each cpuN/topology. The test case for older kernels sets it to
  // thread_siblings_list.
  std::string file = "core_cpus_list";
};

// Writes each non-empty sibling list under cpuN/topology, plus the hybrid core lists when they are
// given, all relative to the fake root.
void write_topology(const testing::TempDir& root, const Topology& t) {
  for (std::size_t c = 0; c < t.siblings.size(); ++c) {
    if (t.siblings[c].empty()) continue;
    root.write("devices/system/cpu/cpu" + std::to_string(c) + "/topology/" + t.file, t.siblings[c] + "\n");
  }
  if (!t.performance.empty()) root.write("devices/cpu_core/cpus", t.performance + "\n");
  if (!t.efficiency.empty()) root.write("devices/cpu_atom/cpus", t.efficiency + "\n");
}

std::vector<unsigned> first_cpus(unsigned n) {
  std::vector<unsigned> cpus(n);
  for (unsigned c = 0; c < n; ++c) cpus[c] = c;
  return cpus;
}

// Each processor its own core: "0", "1", ...
std::vector<std::string> single(unsigned n) {
  std::vector<std::string> s;
  for (unsigned c = 0; c < n; ++c) s.push_back(std::to_string(c));
  return s;
}

// Cores of two siblings numbered as Linux does on x86 (c and c + cores).
std::vector<std::string> paired(unsigned cores) {
  std::vector<std::string> s(2 * cores);
  // For paired(2) the lists are {"0,2","1,3","0,2","1,3"}: processors 0 and 2 share core 0.
  for (unsigned c = 0; c < cores; ++c) s[c] = s[c + cores] = std::to_string(c) + "," + std::to_string(c + cores);
  return s;
}

TEST(ServerThreadCount, PhysicalCoresLeavingOneUnitFree) {
  // A hybrid part: 6 performance cores with two siblings each (0-11), then
  // 8 efficiency cores (12-19).
  std::vector<std::string> hybrid;
  // c & ~1u and c | 1u pair neighbours: c = 5 gives "4-5", so processors 4 and 5 share one core.
  for (unsigned c = 0; c < 12; ++c) hybrid.push_back(std::to_string(c & ~1u) + "-" + std::to_string(c | 1u));
  for (unsigned c = 12; c < 20; ++c) hybrid.push_back(std::to_string(c));
  struct Case {
    std::string name;
    Topology topology;
    std::vector<unsigned> cpus;
    unsigned threads;
  };
  // These cases fit a rule of physical cores capped at one below the usable units. 16 units as 8
  // cores gives min(8, 15) = 8, and 8 lone units give min(8, 7) = 7. When topology is unreadable
  // or incomplete the expected count is half the units, so 8 gives 4. For a hybrid part only the
  // performance cores count, but only when an efficiency list also exists.
  const std::vector<Case> cases = {
      {"8 units without siblings", {single(8)}, first_cpus(8), 7},
      {"16 units as 8 cores of 2", {paired(8)}, first_cpus(16), 8},
      {"siblings as older kernels name them", {paired(8), "", "", "thread_siblings_list"}, first_cpus(16), 8},
      {"2 units", {single(2)}, first_cpus(2), 1},
      {"2 units of one core", {{"0-1", "0-1"}}, first_cpus(2), 1},
      {"1 unit", {single(1)}, first_cpus(1), 1},
      {"unreadable topology", {}, first_cpus(8), 4},
      {"unreadable topology, 2 units", {}, first_cpus(2), 1},
      {"one processor's topology missing", {{"0", "1", "", "3", "4", "5", "6", "7"}}, first_cpus(8), 4},
      {"malformed sibling list", {{"0", "1", "2-x", "3", "4", "5", "6", "7"}}, first_cpus(8), 4},
      {"the system could not tell", {single(8)}, {}, 4},
      {"only the cores we may use count", {paired(8)}, {0, 1, 2, 8, 9, 10}, 3},
      {"hybrid: the performance cores", {hybrid, "0-11", "12-19"}, first_cpus(20), 6},
      {"hybrid, only efficiency cores ours", {hybrid, "0-11", "12-19"}, {12, 13, 14, 15}, 3},
      {"a performance list alone is no hybrid", {hybrid, "0-11", ""}, first_cpus(20), 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir root;
    write_topology(root, c.topology);
    // The temporary directory stands in for /sys as the root.
    EXPECT_EQ(server_thread_count(root.path(), c.cpus), c.threads);
  }
}

TEST(ServerThreadCount, ThisMachineGetsAtLeastOneAndLeavesAUnit) {
  const auto cpus = available_cpus();
  const unsigned threads = server_thread_count();
  EXPECT_GE(threads, 1u);
  if (cpus.size() > 1) {
    EXPECT_LT(threads, cpus.size());
  }
}

// parse_cpu_list yields a sorted list without repeats, and it tolerates a trailing newline. It
// refuses an empty text, an open or reversed range, a non-number or an empty item, and a range up
// to 4294967295.
TEST(ParseCpuList, RangesAndSingles) {
  struct Case {
    std::string text;
    std::optional<std::vector<unsigned>> cpus;
  };
  const std::vector<Case> cases = {
      {"0-3,8,10-11\n", std::vector<unsigned>{0, 1, 2, 3, 8, 10, 11}},
      {"5", std::vector<unsigned>{5}},
      {"3,1,1", std::vector<unsigned>{1, 3}},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"1-", std::nullopt},
      {"3-1", std::nullopt},
      {"a", std::nullopt},
      {"1,,2", std::nullopt},
      {"0-4294967295", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cpu_list(c.text), c.cpus) << c.text;
}

}  // namespace
}  // namespace zolvar::commands::system
