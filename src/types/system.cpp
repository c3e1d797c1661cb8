#include "types/system.hpp"

namespace zolvar::types {

namespace {
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}
}  // namespace

OrderedJson to_json(const HardwareProfile& p) {
  OrderedJson j = OrderedJson::object();
  j["ramGb"] = p.ram_gb;
  j["availableDiskGb"] = p.available_disk_gb;
  j["cpuCores"] = p.cpu_cores;
  j["gpuAvailable"] = p.gpu_available;
  j["gpuVramGb"] = optional_json(p.gpu_vram_gb);
  j["cpuModel"] = p.cpu_model;
  j["gpuModel"] = optional_json(p.gpu_model);
  return j;
}

OrderedJson to_json(const ComponentCheckResult& c) {
  OrderedJson j = OrderedJson::object();
  j["component"] = c.component;
  j["detected"] = c.detected;
  j["required"] = c.required;
  j["passed"] = c.passed;
  j["details"] = optional_json(c.details);
  return j;
}

OrderedJson to_json(const SystemCheckResult& r) {
  OrderedJson components = OrderedJson::array();
  for (const auto& c : r.components) components.push_back(to_json(c));
  OrderedJson j = OrderedJson::object();
  j["timestamp"] = r.timestamp;
  j["components"] = std::move(components);
  j["overallPass"] = r.overall_pass;
  return j;
}

}  // namespace zolvar::types
