/*
 * Header names are matched by ASCII case folding: find_header returns the first match, set_header
 * overwrites the first match or appends a new one, and the factories fill in the status, the body
 * and a content type.
 */
#include "api/http_message.hpp"

namespace zolvar::api {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only A–Z are folded, so bytes outside that range must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

void ApiReply::set_header(std::string name, std::string value) {
  for (auto& [key, v] : headers) {
    // A later duplicate keeps its old value, but find_header still sees this one first.
    if (iequals(key, name)) {
      v = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

ApiReply ApiReply::empty(int status) {
  ApiReply r;
  r.status = status;
  return r;
}

ApiReply ApiReply::text(int status, std::string body) {
  ApiReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  return r;
}

ApiReply ApiReply::json(std::string body) {
  // The status stays at its default of 200.
  ApiReply r;
  r.body = std::move(body);
  r.headers.emplace_back("content-type", "application/json");
  return r;
}

}  // namespace zolvar::api
