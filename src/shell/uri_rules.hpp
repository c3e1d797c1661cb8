// Which addresses the window may show and which it hands to the system
// browser. Pure functions; any thread.
#pragma once

#include <string_view>

namespace zolvar::shell {

// Whether `uri` is on the app's own scheme and origin ("zolvar://app/...").
bool is_app_uri(std::string_view uri);

// Whether `uri` is an http or https URL (scheme compared case-insensitively).
bool is_web_url(std::string_view uri);

}  // namespace zolvar::shell
