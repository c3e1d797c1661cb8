/*
 * Writes the machine-check records as ordered JSON: each overload builds its object key by key,
 * and the check result nests one object per component.
 */
#include "types/system.hpp"

namespace zolvar::types {

OrderedJson to_json(const HardwareProfile& p) {
  return {{"ramGb", p.ram_gb},
          {"availableDiskGb", p.available_disk_gb},
          {"cpuCores", p.cpu_cores},
          {"gpuAvailable", p.gpu_available},
          {"gpuVramGb", optional_json(p.gpu_vram_gb)},
          {"cpuModel", p.cpu_model},
          {"gpuModel", optional_json(p.gpu_model)}};
}

OrderedJson to_json(const ComponentCheckResult& c) {
  return {{"component", c.component},
          {"detected", c.detected},
          {"required", c.required},
          {"passed", c.passed},
          {"details", optional_json(c.details)}};
}

OrderedJson to_json(const SystemCheckResult& r) {
  // Components keep the order of r.components. An empty list is written as [] rather than null,
  // because the array is created before the loop.
  OrderedJson components = OrderedJson::array();
  for (const auto& c : r.components) components.push_back(to_json(c));
  OrderedJson j = OrderedJson::object();
  j["timestamp"] = r.timestamp;
  j["components"] = std::move(components);
  j["overallPass"] = r.overall_pass;
  return j;
}

}  // namespace zolvar::types
