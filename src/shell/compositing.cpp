/*
 * Reports a GPU render node as present only when one "renderD" entry in the folder actually opens
 * read-write.
 */
#include "shell/compositing.hpp"

#include <fcntl.h>

#include <string>
#include <system_error>

#include "infra/file.hpp"

namespace zolvar::shell {

bool gpu_render_node_available(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dri_dir, ec);
  if (ec) return false;
  for (const auto& entry : it) {
    // Entries such as "card0" are skipped. A render node that exists but cannot be opened does not
    // count either.
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    if (!infra::open_file(entry.path(), O_RDWR | O_NOCTTY)) continue;
    return true;  // the descriptor closes as the result goes
  }
  return false;
}

}  // namespace zolvar::shell
