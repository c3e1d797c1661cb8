// AppContext: the fixed description the shell builds the application from:
// the product's identity, its one window and the embedded front-end files.
// Built once at start-up, read-only afterwards and safe to share.
#pragma once

#include <span>
#include <string_view>

#include "shell/assets/embedded_file.hpp"

namespace zolvar::shell {

// The scheme the window's page is served under, e.g. "zolvar://app/index.html".
inline constexpr std::string_view kAppScheme = "zolvar";
inline constexpr std::string_view kAppOrigin = "zolvar://app";

struct WindowSpec {
  std::string_view label;
  std::string_view title;
  std::string_view page;  // relative to the app origin
  int width;
  int height;
};

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view description;
  WindowSpec main_window;
  // The embedded file (a PNG) the window's icon is drawn from: the logo
  // the page also uses as its own icon.
  std::string_view window_icon;
  std::span<const EmbeddedFile> files;
};

// The application's context over the generated table of embedded files.
AppContext build_app_context();

}  // namespace zolvar::shell
