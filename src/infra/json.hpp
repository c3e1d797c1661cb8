// The JSON value types used across the backend.
//
// Json keeps object keys in ascending byte order (untyped objects: request
// bodies, event payloads, merged patches); OrderedJson keeps insertion order
// (typed records written in declaration order).
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace zolvar {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// An optional member as a record writes it: its value, or null when absent
// (the key is written either way).
template <class T>
OrderedJson optional_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace zolvar
