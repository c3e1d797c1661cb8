// A launcher script standing in for llama-server: it exports the given
// variables (which steer the fake server, see tests/fakes) and execs the
// fake llama-server program with its own arguments.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zolvar::testing {

// How the script runs the fake: in its own place (exec), or as a child
// that the shell waits for, as a wrapper script without `exec` does (the
// server is then a grandchild of whoever started the script).
enum class LauncherForm { Exec, Wrapper };

// Writes the script at `path` (parent folders created), exporting `env` in
// order (a later entry of the same name wins), makes it executable by its
// owner only, and returns `path`. Values must not contain a single quote.
std::filesystem::path write_fake_llama_launcher(const std::filesystem::path& path,
                                                const std::vector<std::pair<std::string, std::string>>& env = {},
                                                LauncherForm form = LauncherForm::Exec);

}  // namespace zolvar::testing
