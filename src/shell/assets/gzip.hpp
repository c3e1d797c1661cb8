// gzip compression for the embedded front-end files (zlib, level 9, no time
// stamp or name in the header, so the same input always gives the same
// bytes) and the matching decompression. Both are pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zolvar::shell {

std::string gzip_compress(std::string_view data);

// nullopt when `data` is not one complete gzip stream.
std::optional<std::string> gzip_decompress(std::string_view data, std::size_t size_hint = 0);

}  // namespace zolvar::shell
