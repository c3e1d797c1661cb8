// Test helpers: a temporary directory that removes itself, and an AppState
// built over a temporary data directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "infra/endpoints.hpp"
#include "infra/paths.hpp"
#include "types/config.hpp"

namespace zolvar {
class AppState;
}

namespace zolvar::testing {

// A fresh directory under the system's temporary directory, removed with
// everything inside it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Writes `bytes` to path()/name (parents created) and returns the path.
  std::filesystem::path write(const std::string& name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Creates or truncates `path` (its parent folders created) and writes `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The permission bits (07777) of `path`, links followed; 0 when it cannot
// be read.
unsigned mode_of(const std::filesystem::path& path);

// The copies of an unreadable config.json kept in `dir`
// (config.json.invalid-<time>), in directory order.
std::vector<std::filesystem::path> invalid_copies(const std::filesystem::path& dir);

// An AppState over `home`/.zolvar: the directories created, the database
// opened there, `config` in memory (config.json is not written), an
// in-memory FakeCredentialStore and the cheapest password-hash limits. Aborts the
// test binary when the store cannot be opened.
std::shared_ptr<AppState> make_test_state(const std::filesystem::path& home,
                                          types::Config config = types::Config::defaults(),
                                          infra::Endpoints endpoints = infra::endpoints_under("http://127.0.0.1:9"));

}  // namespace zolvar::testing
