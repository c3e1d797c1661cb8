/*
 * Provides file helpers for tests: a self-removing mkdtemp directory, whole-file reads and writes,
 * permission and invalid-config lookups, and an AppState over a fresh data directory with a fake
 * credential store. Setup failures print a message and abort the process instead of returning
 * errors, so tests use the results without checking them.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "state/app_state.hpp"
#include "support/fake_credential_store.hpp"

namespace zolvar::testing {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so the pattern string
  // itself becomes the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "zolvar-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view bytes) const {
  const auto file = path_ / name;
  write_file(file, bytes);
  return file;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  // Creates every missing parent level before the file is opened.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
  // 0600 regular file reports 0600.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::filesystem::path> invalid_copies(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("config.json.invalid-", 0) == 0) found.push_back(e.path());
  return found;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::shared_ptr<AppState> make_test_state(const std::filesystem::path& home, types::Config config,
                                          infra::Endpoints endpoints) {
  auto paths = ensure_directory_structure_in(home);
  if (!paths) {
    std::fprintf(stderr, "make_test_state: %s\n", paths.error().message().c_str());
    std::abort();
  }
  auto db = Database::open(paths->db_file);
  if (!db) {
    std::fprintf(stderr, "make_test_state: %s\n", db.error().message().c_str());
    std::abort();
  }
  // The directories come first because the database file lives inside them; both are moved into
  // the state, which owns them afterwards.
  auto state = AppState::create(std::move(*db), std::move(*paths), std::move(config), std::move(endpoints));
  // Tests never reach the user's own keyring; the cheapest hash limits keep
  // sign-ins fast.
  state->credentials = std::make_shared<FakeCredentialStore>();
  state->password_limits = infra::minimal_password_limits();
  return state;
}

}  // namespace zolvar::testing
