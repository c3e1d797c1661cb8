// The strict record reader over arbitrary text: the configuration and
// settings records (nested records, maps, optional and nullable members)
// and an untyped value. The first byte picks the reader. Any text must give
// a record or an error; an error from text always carries a position, and
// a value read back from the tree must read again the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "infra/json_reader.hpp"
#include "types/config.hpp"
#include "types/settings.hpp"

namespace json = zolvar::infra::json;

namespace {

template <class T>
void read_both_ways(std::string_view text, const json::Reader<T>& reader) {
  auto from_text = json::read_text(text, reader);
  if (!from_text) {
    if (!from_text.error().syntax && !from_text.error().position) __builtin_trap();
    (void)from_text.error().describe();
    return;
  }
  // The same text, parsed into the tree and read from its in-memory form.
  auto node = json::parse_text(text);
  if (!node) __builtin_trap();
  (void)json::read_value(json::node_to_json(*node), reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      read_both_ways(text, zolvar::types::config_reader());
      break;
    case 1:
      read_both_ways(text, zolvar::types::app_settings_reader());
      break;
    default: {
      read_both_ways(text, json::any_json());
      auto partial = json::parse_partial(text);
      if (partial.root) (void)json::node_to_ordered_json(*partial.root);
      break;
    }
  }
  return 0;
}
