// The model catalogue: the cloud model registry when it is reachable and
// usable, else the three built-in models.
//
// Nothing is cached: every call asks the cloud again and builds the built-in
// list afresh. list_models never fails and takes no lock; it blocks its
// calling thread for the reachability test and the registry request, so it
// runs on a task thread. Safe from any number of threads at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "infra/json.hpp"
#include "types/model.hpp"

namespace zolvar::core {
class CloudClient;
}

namespace zolvar::commands::models {

// The three built-in models, in their fixed order.
std::vector<types::Model> default_model_registry();

// One element of the registry reply; none when the element is skipped (not
// an object, or `id`, `name` or `version` not a string).
std::optional<types::Model> parse_registry_model(const Json& element);

// `sizeBytes` as the catalogue reads it: a JSON integer in the signed 64-bit
// range, or a string of an optional sign and digits in that range; anything
// else is 0. A negative value wraps to its two's-complement pattern.
uint64_t read_size_bytes(const Json* value);

// The registry reply as a list of elements: none when the body is not a JSON
// array.
std::optional<std::vector<Json>> parse_registry_array(const std::string& body);

// The catalogue: asks `cloud.is_online()`; when online, GETs `registry_url`
// with a default client and keeps the usable elements in order. Offline, any
// request failure, a status outside 2xx, a body that is not an array, or no
// usable element: the built-in list.
std::vector<types::Model> list_models(const core::CloudClient& cloud, const std::string& registry_url);

}  // namespace zolvar::commands::models
