#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  EXPECT_THAT(parse_cpuinfo(text), ElementsAre("Intel(R) Xeon(R) CPU @ 2.20GHz",
                                               "Intel(R) Xeon(R) CPU @ 2.20GHz", ""));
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
  for (const char* t : {"tmpfs", "proc", "sysfs", "overlay", "devtmpfs", "cgroup", "cgroup2",
                        "devpts", "squashfs"}) {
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

}  // namespace
}  // namespace zolvar::commands::system
