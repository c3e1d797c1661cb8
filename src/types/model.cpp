#include "types/model.hpp"

namespace zolvar::types {

namespace js = infra::json;

OrderedJson HardwareRequirements::to_json() const {
  return {{"minRamGb", min_ram_gb},
          {"minDiskGb", min_disk_gb},
          {"minCpuCores", min_cpu_cores},
          {"gpuRequired", gpu_required},
          {"minVramGb", optional_json(min_vram_gb)}};
}

std::string HardwareRequirements::to_text() const { return to_json().dump(); }

const js::Reader<HardwareRequirements>& hardware_requirements_reader() {
  static const js::Reader<HardwareRequirements> reader =
      js::Record<HardwareRequirements>("struct HardwareRequirements", js::kObjectOnly)
          .required("minRamGb", &HardwareRequirements::min_ram_gb, js::u32())
          .required("minDiskGb", &HardwareRequirements::min_disk_gb, js::u32())
          .required("minCpuCores", &HardwareRequirements::min_cpu_cores, js::u32())
          .required("gpuRequired", &HardwareRequirements::gpu_required, js::boolean())
          .optional("minVramGb", &HardwareRequirements::min_vram_gb, js::nullable(js::u32()))
          .reader();
  return reader;
}

js::ReadResult<HardwareRequirements> read_hardware_requirements_text(std::string_view text) {
  return js::read_text(text, hardware_requirements_reader());
}

js::ReadResult<HardwareRequirements> read_hardware_requirements(const Json& value) {
  return js::read_value(value, hardware_requirements_reader());
}

OrderedJson Model::to_json() const {
  return {{"id", id},
          {"name", name},
          {"version", version},
          {"size", size},
          {"description", description},
          {"capabilities", capabilities},
          {"hardwareRequirements", hardware_requirements.to_json()},
          {"releaseDate", release_date}};
}

OrderedJson InstalledModel::to_json() const {
  OrderedJson j = Model::to_json();
  j["installDate"] = install_date;
  j["lastUsedDate"] = optional_json(last_used_date);
  j["storageUsed"] = storage_used;
  j["installedExtensions"] = installed_extensions;
  return j;
}

}  // namespace zolvar::types
