/*
 * Writes a shell script that exports each given variable and then runs the fake llama-server from
 * the build's fakes directory, passing on the script's own arguments, and returns the path.
 */
#include "support/fake_llama_launcher.hpp"

#include "support/temp_dir.hpp"

namespace zolvar::testing {

std::filesystem::path write_fake_llama_launcher(const std::filesystem::path& path,
                                                const std::vector<std::pair<std::string, std::string>>& env,
                                                LauncherForm form) {
  std::string script = "#!/bin/sh\n";
  for (const auto& [key, value] : env) script += "export " + key + "='" + value + "'\n";
  // With Exec the shell replaces itself with the server, so the server keeps the script's process;
  // otherwise sh stays as its parent.
  script += form == LauncherForm::Exec ? "exec " : "";
  script += "'" + std::string(ZOLVAR_FAKES_DIR) + "/fake_llama_server' \"$@\"\n";
  write_file(path, script);
  // The permissions are replaced rather than added to, leaving mode 0700.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

}  // namespace zolvar::testing
