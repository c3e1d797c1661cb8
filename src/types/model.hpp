// Catalogue and installed-model records and their JSON forms.
//
// Plain values. Their to_json() writes every key in declaration order, an
// absent optional as null. Only HardwareRequirements is ever read back: from the
// stored column text and from an element of the model registry's reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::types {

struct HardwareRequirements {
  uint32_t min_ram_gb = 0;
  uint32_t min_disk_gb = 0;
  uint32_t min_cpu_cores = 0;
  bool gpu_required = false;
  std::optional<uint32_t> min_vram_gb;  // null when not stated

  bool operator==(const HardwareRequirements&) const = default;
};

OrderedJson to_json(const HardwareRequirements& requirements);
// The compact text stored in installed_models.hardware_requirements_json.
std::string to_text(const HardwareRequirements& requirements);

// minRamGb, minDiskGb, minCpuCores (u32) and gpuRequired are required;
// minVramGb may be absent or null; other members are ignored.
const infra::json::Reader<HardwareRequirements>& hardware_requirements_reader();
infra::json::ReadResult<HardwareRequirements> read_hardware_requirements_text(std::string_view text);
infra::json::ReadResult<HardwareRequirements> read_hardware_requirements(const Json& value);

struct Model {
  std::string id;
  std::string name;
  std::string version;
  uint64_t size = 0;
  std::string description;
  std::vector<std::string> capabilities;
  HardwareRequirements hardware_requirements;
  std::string release_date;

  bool operator==(const Model&) const = default;
};

OrderedJson to_json(const Model& model);

// An installed model: its catalogue entry's eight members, written first,
// followed by what the installation adds.
struct InstalledModel : Model {
  std::string install_date;
  std::optional<std::string> last_used_date;
  uint64_t storage_used = 0;
  std::vector<std::string> installed_extensions;

  bool operator==(const InstalledModel&) const = default;
};

OrderedJson to_json(const InstalledModel& model);

}  // namespace zolvar::types
