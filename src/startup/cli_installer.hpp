// The installer of the companion command-line tool `zolvar`.
//
// At every start the start-up hook calls install_cli_binary: it looks for the
// tool in the application's resources (four places, in a fixed order), writes
// what the search saw to <home>/.zolvar/cli-install-debug.txt, copies the tool
// to <home>/.zolvar/bin/zolvar unless a copy of the same non-zero size is
// there, makes it executable, signs it, and after a fresh copy lets
// add_to_path append one PATH line to the user's first shell start-up file.
// Failures are never reported to the caller: they end the step, and a failed
// search or copy leaves its text in <home>/.zolvar/cli-install-error.txt.
//
// The home is the user's real home (HOME when absolute, else the user account
// database). When there is none, nothing is installed: a fallback such as a
// shared temporary folder would put a directory on the user's PATH that other
// users could write to.
//
// The copy goes to a temporary file in the same bin folder, gets its mode and
// is renamed over the target, so a running copy of the tool is replaced, not
// overwritten, and an interrupted copy never leaves half a program.
//
// Runs on the main thread inside the start-up hook and blocks it; takes no
// lock and touches no shared state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zolvar::startup {

// Signs the installed copy of the tool. On macOS this is an ad-hoc code
// signature; on Linux programs carry none, so the platform signer does
// nothing. Failures are the signer's own business: the installer goes on.
class Signer {
 public:
  virtual ~Signer() = default;
  virtual void sign(const std::filesystem::path& target) = 0;
};

// The signer of this platform (Linux: does nothing).
Signer& platform_signer();

// The last place searched, kept as the application bundle's fixed location.
inline constexpr const char* kFixedCliLocation = "/Applications/Zolvar.app/Contents/Resources/bin/zolvar";

// Everything the installer reads from its surroundings, so that a test can
// choose each part.
struct CliInstallEnv {
  std::optional<std::filesystem::path> home;          // none: nothing is installed
  std::optional<std::filesystem::path> resource_dir;  // none: cannot be determined
  std::optional<std::filesystem::path> executable;    // the running program
  std::filesystem::path fixed_location = kFixedCliLocation;
  Signer* signer = nullptr;  // not owned; may be null
};

// The environment of this process: the resolved home, the shell's resource
// directory (an empty path counts as unknown) and /proc/self/exe.
CliInstallEnv cli_install_env(const std::filesystem::path& resource_dir, Signer& signer);

void install_cli_binary(const CliInstallEnv& env);

// The line add_to_path appends: a line feed, export PATH="<bin_dir>:$PATH",
// a line feed. In the directory, '"', '$', '`' and '\' are escaped with a
// backslash so that an unusual home cannot turn into shell code.
std::string path_line(const std::filesystem::path& bin_dir);

// Appends path_line(bin_dir) to the first of <home>/.zshrc, .bashrc, .profile
// that exists, unless its text mentions ".zolvar/bin" anywhere. Creates no
// file; a file that is not UTF-8 counts as empty.
void add_to_path(const std::filesystem::path& home, const std::filesystem::path& bin_dir);

}  // namespace zolvar::startup
