#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include "support/temp_dir.hpp"

#include "commands/system/system_info.hpp"

namespace zolvar::commands::system {
namespace {

using ::testing::ElementsAre;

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
  EXPECT_TRUE(parse_cpuinfo("model name : stray line before any block\n").empty());
}

TEST(ParseMounts, FieldsAndOctalEscapes) {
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
  for (const char* t : {"ext4", "xfs", "btrfs", "zfs", "vfat", "nfs4", "fuseblk"}) {
    EXPECT_TRUE(is_real_file_system(t)) << t;
  }
}

TEST(LinuxSystemInfo, ReadsThisMachine) {
  const auto snap = LinuxSystemInfo{}.snapshot();
  EXPECT_GT(snap.total_memory_bytes, 0u);
  EXPECT_FALSE(snap.processor_brands.empty());
}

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
  const auto snap = LinuxSystemInfo(mounts, {"/", home, "/"}).snapshot();
  const std::vector<std::uint64_t> expected{available("/"), available(home)};
  ASSERT_EQ(snap.volume_available_bytes.size(), 2u);
  // Free space moves while the test runs: compare within a margin.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto got = snap.volume_available_bytes[i], want = expected[i];
    EXPECT_LT(got > want ? got - want : want - got, 64u << 20) << i;
  }
  // A real volume that the mount table also lists is not counted again.
  const auto again = LinuxSystemInfo(dir.write("mounts2", "/dev/vda / ext4 rw 0 0\n"), {"/"}).snapshot();
  EXPECT_EQ(again.volume_available_bytes.size(), 1u);
}

}  // namespace
}  // namespace zolvar::commands::system
