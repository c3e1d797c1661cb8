/*
 * Tests the hardware diagnostics against a FakeSystemInfo. A parameterized table checks the RAM,
 * disk and CPU thresholds and texts for several machines. Single tests then cover the hardware
 * profile figures, the JSON key order, when the timestamp is taken, the GPU texts, and the
 * registered handlers on the real machine. Sizes are built from kGiB, so the expected texts show
 * the whole-GB figures the code reports.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "commands/system/diagnostics.hpp"
#include "commands/system/handlers.hpp"
#include "fake_system_info.hpp"
#include "support/command_lookup.hpp"
#include "support/fake_app_handle.hpp"

namespace zolvar::commands::system {
namespace {

using testing::FakeSystemInfo;
using testing::kGiB;

// Memory in bytes, one brand entry per core, and free bytes per volume; the cases below show that
// the reported core count is the length of the brand list.
SystemSnapshot machine(std::uint64_t memory, std::vector<std::uint64_t> volumes, int cores,
                       std::string brand = "Test CPU 9000") {
  return {memory, std::vector<std::string>(static_cast<std::size_t>(cores), brand), std::move(volumes)};
}

// A fixed clock, so the timestamp can be compared exactly.
std::string fixed_now() { return "2024-05-01T12:00:00+00:00"; }

// One table row: a snapshot, the detected text and verdict expected for RAM, disk and CPU, and the
// overall result.
struct DiagnosticsCase {
  std::string name;
  SystemSnapshot snapshot;
  std::string ram_detected, disk_detected, cpu_detected;
  bool ram_passed, disk_passed, cpu_passed, overall;
};

class DiagnosticsTable : public ::testing::TestWithParam<DiagnosticsCase> {};

// In every case the components come as ram, disk, cpu, gpu, and the GPU entry is the same passing
// record, since no GPU is probed.
TEST_P(DiagnosticsTable, ThresholdsAndTexts) {
  const auto& c = GetParam();
  FakeSystemInfo info(c.snapshot);
  const auto result = run_diagnostics(info, fixed_now);

  ASSERT_EQ(result.components.size(), 4u);
  const auto& ram = result.components[0];
  const auto& disk = result.components[1];
  const auto& cpu = result.components[2];
  const auto& gpu = result.components[3];
  EXPECT_EQ(ram, (types::ComponentCheckResult{"ram", c.ram_detected, "8 GB (minimum)", c.ram_passed, std::nullopt}));
  EXPECT_EQ(disk,
            (types::ComponentCheckResult{"disk", c.disk_detected, "20 GB (minimum)", c.disk_passed, std::nullopt}));
  EXPECT_EQ(cpu, (types::ComponentCheckResult{"cpu", c.cpu_detected, "4 cores (minimum)", c.cpu_passed, std::nullopt}));
  EXPECT_EQ(gpu, (types::ComponentCheckResult{"gpu", "Not detected", "Optional (improves performance)", true,
                                              "GPU not required but recommended for larger models"}));
  EXPECT_EQ(result.overall_pass, c.overall);
  EXPECT_EQ(result.timestamp, fixed_now());
}

// Cases: 8 GiB minus one byte reports 7 GB and fails, so whole GB are truncated, while exactly 8
// GiB passes, so the minimum is inclusive. With no processors the brand reads Unknown CPU, but an
// empty brand string stays empty. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Machines, DiagnosticsTable,
    ::testing::Values(DiagnosticsCase{"Roomy", machine(16 * kGiB, {100 * kGiB}, 4), "16 GB", "100 GB available",
                                      "4 cores (Test CPU 9000)", true, true, true, true},
                      DiagnosticsCase{"RamOneByteShort", machine(8 * kGiB - 1, {100 * kGiB}, 8), "7 GB",
                                      "100 GB available", "8 cores (Test CPU 9000)", false, true, true, false},
                      DiagnosticsCase{"RamExactlyEight", machine(8 * kGiB, {100 * kGiB}, 8), "8 GB", "100 GB available",
                                      "8 cores (Test CPU 9000)", true, true, true, true},
                      // 19.9 GiB on every volume: the largest decides, not the sum (59.7).
                      DiagnosticsCase{"DiskJustUnder",
                                      machine(16 * kGiB, {199 * kGiB / 10, 199 * kGiB / 10, 199 * kGiB / 10}, 4),
                                      "16 GB", "19 GB available", "4 cores (Test CPU 9000)", true, false, true, false},
                      DiagnosticsCase{"LargestVolumeDecides", machine(16 * kGiB, {5 * kGiB, 21 * kGiB, 3 * kGiB}, 4),
                                      "16 GB", "21 GB available", "4 cores (Test CPU 9000)", true, true, true, true},
                      DiagnosticsCase{"ThreeCores", machine(16 * kGiB, {100 * kGiB}, 3), "16 GB", "100 GB available",
                                      "3 cores (Test CPU 9000)", true, true, false, false},
                      DiagnosticsCase{"NothingListed", SystemSnapshot{0, {}, {}}, "0 GB", "0 GB available",
                                      "0 cores (Unknown CPU)", false, false, false, false},
                      DiagnosticsCase{"EmptyBrandStaysEmpty", machine(16 * kGiB, {100 * kGiB}, 4, ""), "16 GB",
                                      "100 GB available", "4 cores ()", true, true, true, true}),
    [](const auto& info) { return info.param.name; });

// 16 GiB + 123 bytes truncates to 16; the 7 GiB volume outweighs the one just under 1 GiB; the GPU
// fields stay false and null.
TEST(HardwareProfile, FiguresAndFixedGpuFields) {
  auto snap = machine(16 * kGiB + 123, {kGiB - 1, 7 * kGiB}, 12, "Brand A");
  snap.processor_brands[1] = "Brand B";  // only the first processor names the model
  FakeSystemInfo info(snap);
  const auto p = get_hardware_profile(info);
  EXPECT_EQ(p, (types::HardwareProfile{16, 7, 12, false, std::nullopt, "Brand A", std::nullopt}));
}

TEST(HardwareProfile, FigureBeyond32BitsKeepsLowBits) {
  // (2^32 + 5) GiB shifted right by 30 is 2^32 + 5; the record keeps 5.
  FakeSystemInfo info(machine(((std::uint64_t{1} << 32) + 5) << 30, {}, 1));
  EXPECT_EQ(get_hardware_profile(info).ram_gb, 5u);
}

// Each call reads the system once and nothing is cached, so the two calls make two reads.
TEST(HardwareProfile, EveryCallReadsAFreshSnapshot) {
  FakeSystemInfo info(machine(16 * kGiB, {}, 4));
  get_hardware_profile(info);
  run_diagnostics(info, fixed_now);
  EXPECT_EQ(info.reads(), 2);
}

// Pins the camelCase key order and shows that empty optionals are written as null rather than left
// out.
TEST(HardwareProfile, JsonKeysInOrderWithNulls) {
  const auto j = types::to_json(types::HardwareProfile{16, 100, 4, false, std::nullopt, "X", std::nullopt});
  const std::string expected = R"({"ramGb":16,"availableDiskGb":100,"cpuCores":4,"gpuAvailable":false,)"
                               R"("gpuVramGb":null,"cpuModel":"X","gpuModel":null})";
  EXPECT_EQ(j.dump(), expected);
}

// Top-level keys come in declaration order, and a component with no details still carries a null
// details key.
TEST(Diagnostics, JsonKeysInOrder) {
  FakeSystemInfo info(machine(16 * kGiB, {100 * kGiB}, 4, "C"));
  const auto j = types::to_json(run_diagnostics(info, fixed_now));
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("timestamp", "components", "overallPass"));
  const std::string ram = R"j({"component":"ram","detected":"16 GB","required":"8 GB (minimum)",)j"
                          R"j("passed":true,"details":null})j";
  EXPECT_EQ(j["components"][0].dump(), ram);
  EXPECT_EQ(j["components"][3]["component"], "gpu");
}

// The clock runs after the single snapshot read, so it sees one read; a timestamp taken first
// would see zero.
TEST(Diagnostics, TimestampTakenAfterTheComponents) {
  FakeSystemInfo info(machine(16 * kGiB, {}, 4));
  int reads_at_stamp = -1;
  run_diagnostics(info, [&] {
    reads_at_stamp = info.reads();
    return fixed_now();
  });
  EXPECT_EQ(reads_at_stamp, 1);
}

// A reported GPU gives "model (N GB VRAM)" with no details; a missing model and VRAM fall back to
// Unknown and 0.
TEST(Diagnostics, GpuTextsWhenOneIsReported) {
  types::HardwareProfile p{16, 100, 4, true, 12, "C", "Vendor GPU"};
  auto gpu = check_components(p)[3];
  EXPECT_EQ(gpu.detected, "Vendor GPU (12 GB VRAM)");
  EXPECT_EQ(gpu.details, std::nullopt);
  p.gpu_model.reset();
  p.gpu_vram_gb.reset();
  EXPECT_EQ(check_components(p)[3].detected, "Unknown (0 GB VRAM)");
}

// The registered commands read the real machine; their figures vary, but the
// shape and the timestamp format do not.
TEST(SystemHandlers, RealMachineAnswersWellFormedRecords) {
  testing::FakeAppHandle app;
  commands::CommandContext ctx = app.context(nullptr, false);
  std::map<std::string, testing::CommandCall> table;
  // The handlers are keyed by command name; exactly two system commands must be registered.
  for (const auto& h : system_commands()) table[std::string(h.name)] = testing::call_of(h);
  ASSERT_EQ(table.size(), 2u);

  const auto profile = table.at("get_hardware_profile")(ctx, Json::object());
  ASSERT_TRUE(profile);
  EXPECT_GE((*profile)["cpuCores"].get<int>(), 1);
  EXPECT_GE((*profile)["ramGb"].get<int>(), 0);
  // No graphics processor is probed on any machine.
  EXPECT_EQ((*profile)["gpuAvailable"], false);
  EXPECT_TRUE((*profile)["gpuVramGb"].is_null());
  EXPECT_TRUE((*profile)["gpuModel"].is_null());

  const auto check = table.at("run_diagnostics")(ctx, Json::object());
  ASSERT_TRUE(check);
  // The fraction may have 3, 6 or 9 digits or be absent, and the offset must be +00:00.
  const std::regex rfc3339(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  // Streaming the value prints the actual timestamp when the match fails.
  EXPECT_TRUE(std::regex_match((*check)["timestamp"].get<std::string>(), rfc3339)) << (*check)["timestamp"];
  EXPECT_EQ((*check)["components"].size(), 4u);
  // On the real machine the GPU entry matches the table's fixed one.
  EXPECT_EQ((*check)["components"][3]["detected"], "Not detected");
}

}  // namespace
}  // namespace zolvar::commands::system
