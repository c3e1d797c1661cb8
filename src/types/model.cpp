/*
 * Writes catalogue and installed-model records as ordered JSON and reads hardware requirements
 * back through one shared reader. Both read functions, one from stored text and one from an
 * already parsed value, go through hardware_requirements_reader(), so they accept and refuse the
 * same input.
 */
#include "types/model.hpp"

namespace zolvar::types {

namespace js = infra::json;

OrderedJson to_json(const HardwareRequirements& r) {
  return {{"minRamGb", r.min_ram_gb},
          {"minDiskGb", r.min_disk_gb},
          {"minCpuCores", r.min_cpu_cores},
          {"gpuRequired", r.gpu_required},
          {"minVramGb", optional_json(r.min_vram_gb)}};
}

std::string to_text(const HardwareRequirements& r) { return to_json(r).dump(); }

const js::Reader<HardwareRequirements>& hardware_requirements_reader() {
  // Built once on first call and reused. A missing or non-u32 minRamGb, minDiskGb or minCpuCores,
  // or a non-boolean gpuRequired, fails the read, while minVramGb may be missing or null.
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

OrderedJson to_json(const Model& m) {
  return {{"id", m.id},
          {"name", m.name},
          {"version", m.version},
          {"size", m.size},
          {"description", m.description},
          {"capabilities", m.capabilities},
          {"hardwareRequirements", to_json(m.hardware_requirements)},
          {"releaseDate", m.release_date}};
}

OrderedJson to_json(const InstalledModel& m) {
  // The catalogue keys come from the Model overload, so the four installation keys are appended
  // after those eight.
  OrderedJson j = to_json(static_cast<const Model&>(m));
  j["installDate"] = m.install_date;
  j["lastUsedDate"] = optional_json(m.last_used_date);
  j["storageUsed"] = m.storage_used;
  j["installedExtensions"] = m.installed_extensions;
  return j;
}

}  // namespace zolvar::types
