/*
 * Turns a system snapshot into a hardware profile, and the profile into a pass/fail check.
 * profile_from_snapshot reduces byte counts and processor lists to whole GiB and counts.
 * check_components compares each figure against a fixed minimum. run_diagnostics joins both with a
 * timestamp and decides the verdict on the first three entries only.
 */
#include "commands/system/diagnostics.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zolvar::commands::system {

namespace {

constexpr std::uint32_t kMinRamGb = 8;
constexpr std::uint32_t kMinDiskGb = 20;
constexpr std::uint32_t kMinCpuCores = 4;

// Whole GiB; the cast keeps the low 32 bits of a larger figure.
std::uint32_t whole_gib(std::uint64_t bytes) { return static_cast<std::uint32_t>(bytes >> 30); }

}  // namespace

types::HardwareProfile profile_from_snapshot(const SystemSnapshot& snapshot) {
  types::HardwareProfile p;
  p.ram_gb = whole_gib(snapshot.total_memory_bytes);
  std::uint64_t largest = 0;
  // Only the roomiest volume counts, not the sum: volumes of 5 and 30 GiB give 30, which passes
  // the 20 GiB minimum. With no volume listed the figure is 0.
  for (auto bytes : snapshot.volume_available_bytes) largest = std::max(largest, bytes);
  p.available_disk_gb = whole_gib(largest);
  // The count is the list's length, including entries whose brand is empty.
  p.cpu_cores = static_cast<std::uint32_t>(snapshot.processor_brands.size());
  p.cpu_model = snapshot.processor_brands.empty() ? "Unknown CPU" : snapshot.processor_brands.front();
  return p;
}

types::HardwareProfile get_hardware_profile(const SystemInfo& info) { return profile_from_snapshot(info.snapshot()); }

std::vector<types::ComponentCheckResult> check_components(const types::HardwareProfile& p) {
  std::vector<types::ComponentCheckResult> components;
  // Order matters: run_diagnostics judges ram, disk and cpu by position.
  components.push_back({"ram", fmt::format("{} GB", p.ram_gb), "8 GB (minimum)", p.ram_gb >= kMinRamGb, std::nullopt});
  components.push_back({"disk", fmt::format("{} GB available", p.available_disk_gb), "20 GB (minimum)",
                        p.available_disk_gb >= kMinDiskGb, std::nullopt});
  components.push_back({"cpu", fmt::format("{} cores ({})", p.cpu_cores, p.cpu_model), "4 cores (minimum)",
                        p.cpu_cores >= kMinCpuCores, std::nullopt});
  types::ComponentCheckResult gpu{"gpu", "Not detected", "Optional (improves performance)", true,
                                  "GPU not required but recommended for larger models"};
  if (p.gpu_available) {
    // A detected gpu without a reported model or VRAM reads "Unknown (0 GB VRAM)". Detection also
    // drops the advice text.
    gpu.detected = fmt::format("{} ({} GB VRAM)", p.gpu_model.value_or("Unknown"), p.gpu_vram_gb.value_or(0));
    gpu.details.reset();
  }
  components.push_back(std::move(gpu));
  return components;
}

types::SystemCheckResult run_diagnostics(const SystemInfo& info, const std::function<std::string()>& now) {
  types::SystemCheckResult result;
  result.components = check_components(get_hardware_profile(info));
  // Only ram, disk and cpu decide; the gpu entry is advice.
  result.overall_pass =
      std::all_of(result.components.begin(), result.components.begin() + 3, [](const auto& c) { return c.passed; });
  result.timestamp = now();
  return result;
}

}  // namespace zolvar::commands::system
