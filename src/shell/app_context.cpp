/*
 * Fills the application context with the product's fixed identity, a 1200 by 800 main window
 * labelled "main" that opens index.html, the logo icon, and the generated embedded-file table.
 */
#include "shell/app_context.hpp"

#include "infra/version.hpp"

namespace zolvar::shell {

AppContext build_app_context() {
  return AppContext{
      .product_name = "Zolvar",
      .version = kVersion,
      .identifier = "com.zolvar.manager",
      .description = "Zolvar Manager - Desktop AI Model Management",
      .main_window = {.label = "main", .title = "Zolvar", .page = "index.html", .width = 1200, .height = 800},
      .window_icon = "/White LOGO.png",
      .files = embedded_files(),
  };
}

}  // namespace zolvar::shell
