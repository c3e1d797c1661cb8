// Whether the window's web view should composite its layers on the GPU.
//
// WebKit's accelerated compositing draws every frame through OpenGL. On a
// machine without a GPU render node (a virtual machine, a container, a
// headless X server) that OpenGL is Mesa's software renderer, and a frame
// then costs several times what WebKit's own CPU painting costs: a reply
// streaming into the chat screen is shown at 20 frames a second instead of
// 60, and the frames take the cores the model needs. So the view composites
// on the GPU only where a render node can be opened; elsewhere it paints on
// the CPU. Any thread.
#pragma once

#include <filesystem>

namespace zolvar::shell {

// Whether `dri_dir` holds a DRM render node ("renderD<N>") that this
// process can open for reading and writing. A missing or unreadable folder
// has none.
bool gpu_render_node_available(const std::filesystem::path& dri_dir = "/dev/dri");

}  // namespace zolvar::shell
