// Which addresses the window may show and which it hands to the system
// browser. Pure functions; any thread.
#pragma once

#include <string_view>

#include "infra/http_client.hpp"

namespace zolvar::shell {

// Whether `uri` is on the app's own scheme and origin ("zolvar://app/...").
bool is_app_uri(std::string_view uri);

// Whether `uri` is an http or https URL (scheme compared case-insensitively).
using infra::is_web_url;

// What the window does with a navigation to `target`.
enum class NavigationChoice {
  Load,            // our own page, in the window itself
  OpenExternally,  // a web address the user chose: the system browser
  Refuse,          // everything else: file: (also a file dropped onto the
                   // window), data:, about:, other schemes, new windows of
                   // our own pages, web addresses no user action asked for
};
NavigationChoice decide_navigation(std::string_view target, bool new_window, bool user_gesture);

}  // namespace zolvar::shell
