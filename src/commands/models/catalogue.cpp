/*
 * Builds the list of models the catalogue offers. When the cloud is online, it fetches the
 * registry, reads the body as a JSON array and turns each usable element into a types::Model. Any
 * failure along that path falls back to the three built-in models. Sizes are read leniently from
 * integers or decimal strings, and hardware requirements fall back to fixed defaults. Nothing is
 * kept between calls.
 */
#include "commands/models/catalogue.hpp"

#include <cstdint>
#include <limits>

#include "core/cloud.hpp"
#include "infra/http_client.hpp"
#include "infra/json_limits.hpp"

namespace zolvar::commands::models {

namespace {

types::HardwareRequirements builtin_requirements(uint32_t ram, uint32_t disk, uint32_t cores) {
  // Only the three counts vary; the other two fields are always false and none, for built-in and
  // default entries alike.
  return {ram, disk, cores, false, std::nullopt};
}

// What a registry element without readable requirements needs.
types::HardwareRequirements registry_default_requirements() { return builtin_requirements(4, 3, 2); }

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string string_or_empty(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An optional sign and at least one digit, nothing else, within int64.
std::optional<int64_t> parse_signed_decimal(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  // The sign is consumed here, so an empty string, a lone "+" or a lone "-" fails at the next
  // check.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Checks before multiplying that value*10 - digit stays at or above INT64_MIN. With value
    // -922337203685477580 and digit 8, the bound (kMin+8)/10 is -922337203685477580, so the step
    // is allowed and reaches INT64_MIN exactly. With digit 9, the bound truncates to
    // -922337203685477579, and the text is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // Only a negative number may end at INT64_MIN: "9223372036854775808" accumulates to kMin, and
    // its positive value cannot be represented, so it is refused here.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace

std::vector<types::Model> default_model_registry() {
  const std::string version = "1.0.0";
  const std::string release = "2026-05-01T00:00:00Z";
  return {
      {"phi-3-mini",
       "Zolvar Lite 1.0",
       version,
       2300000000ULL,
       "Zolvar's lightweight AI model optimized for fast coding assistance. Great for code "
       "completion, debugging, and explanations.",
       {"code-generation", "text-generation", "reasoning", "debugging"},
       builtin_requirements(4, 3, 2),
       release},
      {"mistral-7b-instruct",
       "Zolvar Pro 7B",
       version,
       4370000000ULL,
       "Powerful 7B instruction-following model. Excellent for complex coding tasks, "
       "refactoring, and multi-step reasoning.",
       {"code-generation", "instruction-following", "reasoning", "refactoring"},
       builtin_requirements(8, 5, 4),
       release},
      {"qwen2.5-coder-3b",
       "Zolvar Coder 3B",
       version,
       1900000000ULL,
       "Purpose-built code model. Fast and accurate for code completion, generation, and "
       "documentation.",
       {"code-generation", "code-completion", "documentation"},
       builtin_requirements(4, 2, 2),
       release},
  };
}

uint64_t read_size_bytes(const Json* value) {
  if (!value) return 0;
  std::optional<int64_t> signed_value;
  // Signed and unsigned integers are told apart. An unsigned value above INT64_MAX gives no value
  // and so size 0, as do floats, booleans, arrays and objects.
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    signed_value = value->get<int64_t>();
  } else if (value->is_number_unsigned()) {
    auto u = value->get<uint64_t>();
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) signed_value = static_cast<int64_t>(u);
  } else if (value->is_string()) {
    signed_value = parse_signed_decimal(value->get<std::string>());
  }
  // Two's-complement pattern: a negative size wraps around.
  return signed_value ? static_cast<uint64_t>(*signed_value) : 0;
}

std::optional<types::Model> parse_registry_model(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const Json* id = member(element, "id");
  const Json* name = member(element, "name");
  const Json* version = member(element, "version");
  // An element missing any of these three strings is dropped rather than filled with defaults.
  if (!id || !id->is_string() || !name || !name->is_string() || !version || !version->is_string()) return std::nullopt;

  types::Model model;
  model.id = id->get<std::string>();
  model.name = name->get<std::string>();
  model.version = version->get<std::string>();
  model.size = read_size_bytes(member(element, "sizeBytes"));
  model.description = string_or_empty(member(element, "description"));
  // Capabilities are all or nothing. For example, ["a", 1] keeps none, and the model's list stays
  // as default-constructed.
  if (const Json* caps = member(element, "capabilities"); caps && caps->is_array()) {
    std::vector<std::string> list;
    bool all_strings = true;
    for (const auto& c : *caps) {
      if (!c.is_string()) {
        all_strings = false;
        break;
      }
      list.push_back(c.get<std::string>());
    }
    if (all_strings) model.capabilities = std::move(list);
  }
  // The defaults are set first, so an absent or unreadable hardwareRequirements member leaves RAM
  // 4, disk 3 and cores 2.
  model.hardware_requirements = registry_default_requirements();
  if (const Json* hw = member(element, "hardwareRequirements")) {
    if (auto read = types::read_hardware_requirements(*hw)) model.hardware_requirements = *read;
  }
  model.release_date = string_or_empty(member(element, "releaseDate"));
  return model;
}

std::optional<std::vector<Json>> parse_registry_array(const std::string& body) {
  // The JSON library skips a byte-order mark silently; a strict reader does not.
  if (body.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
  // Elements are copied and read member by member: nesting beyond the limit
  // for outside values is refused like any other unreadable body.
  auto parsed = infra::parse_outside_json(body);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  // Copies each element out of the parsed document, so the caller holds plain values independent
  // of it.
  return parsed->get<std::vector<Json>>();
}

std::vector<types::Model> list_models(const core::CloudClient& cloud, const std::string& registry_url) {
  // When offline, no request is made at all.
  if (!cloud.is_online()) return default_model_registry();
  // The registry has its own default client, not the account service's.
  infra::HttpClient client;
  auto response = client.get(registry_url);
  if (!response || !response->head.success()) return default_model_registry();
  auto elements = parse_registry_array(response->body);
  if (!elements) return default_model_registry();
  std::vector<types::Model> models;
  for (const auto& element : *elements)
    if (auto model = parse_registry_model(element)) models.push_back(std::move(*model));
  // An empty array, or one whose elements are all unusable, is treated like a failure and gives
  // the built-ins.
  if (models.empty()) return default_model_registry();
  return models;
}

}  // namespace zolvar::commands::models
