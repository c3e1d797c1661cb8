#include "shell/compositing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace zolvar::shell {
namespace {

// What a /dev/dri folder holds: file entries (which open like a device
// node does) and folder entries (which do not open for writing).
struct DriCase {
  const char* what;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  bool available;
};

TEST(GpuRenderNode, OnlyAnOpenableRenderNodeCounts) {
  const std::vector<DriCase> cases = {
      {"an empty folder", {}, {}, false},
      {"a display node only", {"card0"}, {}, false},
      {"a render node", {"card0", "renderD128"}, {}, true},
      {"the second render node", {"renderD129"}, {}, true},
      {"a render node that cannot be opened for writing", {}, {"renderD128"}, false},
      {"a look-alike name", {"xrenderD128", "by-path"}, {}, false},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    for (const auto& name : c.files) std::ofstream(dir.path() / name) << "";
    for (const auto& name : c.folders) std::filesystem::create_directory(dir.path() / name);
    EXPECT_EQ(gpu_render_node_available(dir.path()), c.available) << c.what;
  }
  testing::TempDir dir;
  EXPECT_FALSE(gpu_render_node_available(dir.path() / "missing")) << "a missing folder";
}

}  // namespace
}  // namespace zolvar::shell
