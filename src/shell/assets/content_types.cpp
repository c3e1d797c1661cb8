/*
 * Picks a MIME type from a path's final extension, taking only the last path segment and matching
 * the extension in lower case against a fixed table.
 */
#include "shell/assets/content_types.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zolvar::shell {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},  {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},    {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"},      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},    {"otf", "font/otf"},          {"txt", "text/plain"},       {"wasm", "application/wasm"},
  };
  // Looking only past the last slash keeps dots in directories from counting. For example,
  // "/v1.2/readme" has no extension and gets the octet-stream type.
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lower-casing lets "/assets/App.JS" match "js" and get "text/javascript". A name ending in a
  // dot has an empty extension, which no table entry matches.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace zolvar::shell
