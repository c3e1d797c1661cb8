// A fresh home and a fresh resource folder per test, and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "startup/cli_installer.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::testing {

namespace fs = std::filesystem;

// Records each signing with what the target looked like at that moment.
class RecordingSigner : public startup::Signer {
 public:
  struct Call {
    fs::path target;
    std::string content;
    unsigned mode;
    std::string zshrc;  // the start-up file's text when the signer ran
  };
  explicit RecordingSigner(fs::path zshrc = {}) : zshrc_(std::move(zshrc)) {}
  void sign(const fs::path& target) override {
    calls.push_back({target, read_file(target), mode_of(target), zshrc_.empty() ? std::string() : read_file(zshrc_)});
  }
  std::vector<Call> calls;

 private:
  fs::path zshrc_;
};

class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = root_ / "home";
    resources_ = root_ / "resources";
    fs::create_directories(home_);
    fs::create_directories(resources_);
    signer_ = RecordingSigner(home_ / ".zshrc");
  }

  // An environment in which only what the test puts in place is found: the
  // executable and the fixed location point into the test's own folder.
  startup::CliInstallEnv env() {
    startup::CliInstallEnv e;
    e.home = home_;
    e.resource_dir = resources_;
    e.executable = root_ / "app" / "MacOS" / "zolvar-manager";
    e.fixed_location = root_ / "fixed" / "zolvar";
    e.signer = &signer_;
    return e;
  }

  fs::path base() const { return home_ / ".zolvar"; }
  fs::path target() const { return base() / "bin" / "zolvar"; }
  std::string debug_file() const { return read_file(base() / "cli-install-debug.txt"); }
  std::string error_file() const { return read_file(base() / "cli-install-error.txt"); }

  TempDir dir_;
  const fs::path root_ = dir_.path();
  fs::path home_, resources_;
  RecordingSigner signer_;
};

}  // namespace zolvar::testing
