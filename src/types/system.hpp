// Records of the machine check: what the hardware is (HardwareProfile) and
// how it measures up against the application's minimums (SystemCheckResult).
//
// Plain values, built fresh for every call of the diagnostics commands. Their
// JSON forms keep the keys in declaration order and write absent optional
// members as null, never leaving them out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/json.hpp"

namespace zolvar::types {

struct HardwareProfile {
  std::uint32_t ram_gb = 0;
  std::uint32_t available_disk_gb = 0;
  std::uint32_t cpu_cores = 0;
  bool gpu_available = false;
  std::optional<std::uint32_t> gpu_vram_gb;
  std::string cpu_model;
  std::optional<std::string> gpu_model;

  bool operator==(const HardwareProfile&) const = default;
};

struct ComponentCheckResult {
  std::string component;  // "ram", "disk", "cpu" or "gpu"
  std::string detected;
  std::string required;
  bool passed = false;
  std::optional<std::string> details;

  bool operator==(const ComponentCheckResult&) const = default;
};

struct SystemCheckResult {
  std::string timestamp;  // RFC 3339, UTC, "+00:00"
  std::vector<ComponentCheckResult> components;
  bool overall_pass = false;
};

OrderedJson to_json(const HardwareProfile& profile);
OrderedJson to_json(const ComponentCheckResult& component);
OrderedJson to_json(const SystemCheckResult& result);

}  // namespace zolvar::types
