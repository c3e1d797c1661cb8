// The JSON value types used across the backend.
//
// Json keeps object keys in ascending byte order (untyped objects: request
// bodies, event payloads, merged patches); OrderedJson keeps insertion order
// (typed records written in declaration order).
#pragma once

#include <nlohmann/json.hpp>

namespace zolvar {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace zolvar
