/*
 * Classifies URIs against the app origin, comparing case-insensitively, and picks Load,
 * OpenExternally or Refuse for a navigation.
 */
#include "shell/uri_rules.hpp"

#include <cctype>
#include <string>

#include "shell/app_context.hpp"

namespace zolvar::shell {
namespace {

// Only text is lowercased, so an uppercase letter in prefix never matches.
bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  // The origin must end right after the host: "zolvar://app.evil/" is not ours.
  std::string origin = std::string(kAppOrigin);
  if (!starts_with_nocase(uri, origin)) return false;
  std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

NavigationChoice decide_navigation(std::string_view target, bool new_window, bool user_gesture) {
  // A new window is refused even for an app URI, and a web URL without a user gesture falls
  // through to Refuse.
  if (!new_window && is_app_uri(target)) return NavigationChoice::Load;
  if (is_web_url(target) && user_gesture) return NavigationChoice::OpenExternally;
  return NavigationChoice::Refuse;
}

}  // namespace zolvar::shell
