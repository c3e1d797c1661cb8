/*
 * Maps a request path to an entry of the embedded-file table and inflates it. resolve_asset
 * normalises the path and falls back to the entry page. load_file skips that fallback for exact
 * keys. Both loaders share one step that inflates the gzip bytes and checks their length against
 * the recorded size.
 */
#include "shell/assets/asset_lookup.hpp"

#include "shell/assets/gzip.hpp"

namespace zolvar::shell {
namespace {

// Value of one hex digit in either case, or -1, which makes the escape count as malformed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EmbeddedFile* find_key(std::span<const EmbeddedFile> files, std::string_view key) {
  for (const auto& f : files)
    if (key == f.path) return &f;
  return nullptr;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two characters after the '%'. So "a%2" or "%zz" is copied through as
    // written, while "%2F" becomes "/".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

const EmbeddedFile* resolve_asset(std::span<const EmbeddedFile> files, std::string_view request_path) {
  std::string_view trimmed = request_path;
  // Only one trailing slash is dropped. For example, "/settings/" becomes "/settings" and is then
  // tried as "/settings", "/settings.html" and "/settings/index.html". A bare "/" trims to empty
  // and so means "/index.html".
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string key = percent_decode(trimmed);
  if (key.empty()) key = "/index.html";
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"})
    if (const auto* f = find_key(files, candidate)) return f;
  return find_key(files, "/index.html");
}

namespace {

std::optional<Asset> decompressed(const EmbeddedFile* f) {
  if (!f) return std::nullopt;
  auto bytes = gzip_decompress(std::string_view(reinterpret_cast<const char*>(f->data), f->compressed_size), f->size);
  // A stream that inflates cleanly but to a different length than the table records is treated as
  // damaged and yields nothing.
  if (!bytes || bytes->size() != f->size) return std::nullopt;
  return Asset{f->path, f->content_type, std::move(*bytes)};
}

}  // namespace

std::optional<Asset> load_asset(std::span<const EmbeddedFile> files, std::string_view request_path) {
  return decompressed(resolve_asset(files, request_path));
}

std::optional<Asset> load_file(std::span<const EmbeddedFile> files, std::string_view key) {
  return decompressed(find_key(files, key));
}

}  // namespace zolvar::shell
