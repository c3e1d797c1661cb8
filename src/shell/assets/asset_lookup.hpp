// Finding the embedded file that answers a request path.
//
// A trailing "/" is dropped, the path is percent-decoded, and the empty path
// means "/index.html". The key is tried unchanged, then with ".html", then
// with "/index.html" appended, and last "/index.html" itself, so every path
// that names no file (the page's client-side routes) gets the entry page.
// Pure functions over the given table; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets/embedded_file.hpp"

namespace zolvar::shell {

struct Asset {
  std::string path;  // the key that matched
  std::string content_type;
  std::string bytes;  // decompressed
};

// "%2F" style escapes decoded; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

// The table entry answering `request_path`, or nullptr when not even
// "/index.html" is in the table.
const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

// resolve_asset and decompress; nullopt when nothing matches or the stored
// bytes are damaged.
std::optional<Asset> load_asset(std::span<const EmbeddedFile> files, std::string_view request_path);

// The file stored under exactly `key` ("/White LOGO.png"), decompressed,
// without the entry-page fallback; nullopt when the table has no such key
// or its bytes are damaged.
std::optional<Asset> load_file(std::span<const EmbeddedFile> files, std::string_view key);

}  // namespace zolvar::shell
