// A fresh data directory, store and state per test; the log lines the hook
// writes; and a look at the rows of installed_models.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infra/db.hpp"
#include "infra/endpoints.hpp"
#include "infra/paths.hpp"
#include "state/app_state.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::testing {

namespace fs = std::filesystem;

// Collects the text of every log line (without the pattern's decoration).
class CollectingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Gives each test a fresh temporary root with a home under it. Over that home it builds an
  // AppState with its directory tree and database, and it adds a CollectingSink to spdlog's
  // default logger for the test's lifetime. SetUp must run before any helper, since the helpers
  // read state_ and sink_; TearDown removes the sink and drops the state. rows, ids and
  // active_in_memory read back what the code under test stored in installed_models and in the
  // configuration. insert_row plants a row by hand, and log_lines_starting filters the collected
  // lines.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  // Keeps only the payload, so prefix matching sees the message as written, without time or level.
  // base_sink holds mutex_ around this call, which is why lines() copies under the same mutex.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

struct ModelRow {
  std::string id, name, version, filename, local_path;
  // Set to -1 by rows() when column 5 is not an integer.
  int64_t size_bytes;
  std::string description, installed_at, sha256, format, quantization;
};

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // home_ must be set before make_state, which builds its directory tree under home_.
    home_ = root_ / "home";
    state_ = make_state();
    sink_ = std::make_shared<CollectingSink>();
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  void TearDown() override {
    auto& sinks = spdlog::default_logger()->sinks();
    // Erasing by identity removes only this test's sink and leaves any other sink in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    state_.reset();
  }

  // A state over the same directory, as a new start would build it (the
  // configuration read back from config.json when there is one).
  std::shared_ptr<AppState> make_state() {
    auto paths = ensure_directory_structure_in(home_);
    EXPECT_TRUE(paths);
    auto db = Database::open(paths->db_file);
    EXPECT_TRUE(db);
    types::Config config;
    // A config.json that is not a regular file, or that does not parse, leaves the default Config.
    if (fs::is_regular_file(paths->config_file))
      if (auto read = types::read_config_text(read_file(paths->config_file))) config = *read;
    return AppState::create(*db, *paths, config, infra::endpoints_under("http://127.0.0.1:9"));
  }

  fs::path models() const { return state_->paths.models_dir; }

  void insert_row(const std::string& id, const std::string& path) {
    // Only id (?1) and local_path (?2) vary; every other column gets a fixed value.
    auto done = state_->db->with_conn([&](Connection& c) -> Status {
      auto s = c.prepare(
          "INSERT INTO installed_models (id, name, version, filename, local_path, size_bytes, "
          "description, installed_at, sha256, format, quantization) VALUES (?1, 'n', '2.0.0', "
          "'f', ?2, 1, 'by hand', '2020-01-01 00:00:00', 'abc', 'GGUF', 'Q8_0')");
      if (!s) return fail(s.error());
      if (auto b = s->bind(1, id); !b) return b;
      if (auto b = s->bind(2, path); !b) return b;
      return s->run();
    });
    ASSERT_TRUE(done) << done.error().message();
  }

  std::vector<ModelRow> rows() {
    auto result = state_->db->with_conn([](Connection& c) -> Result<std::vector<ModelRow>> {
      auto s = c.prepare(
          "SELECT id, name, version, filename, local_path, size_bytes, description, "
          "installed_at, sha256, format, quantization FROM installed_models ORDER BY id");
      if (!s) return fail(s.error());
      std::vector<ModelRow> out;
      while (true) {
        auto more = s->step();
        if (!more) return fail(more.error());
        if (!*more) break;
        // A NULL or non-text column reads as "<not text>", so it shows up as a mismatch rather
        // than failing the whole read.
        auto t = [&](int i) { return s->text(i).value_or("<not text>"); };
        out.push_back({t(0), t(1), t(2), t(3), t(4), s->integer(5).value_or(-1), t(6), t(7), t(8), t(9), t(10)});
      }
      return out;
    });
    EXPECT_TRUE(result);
    // A failed query marks the test failed and yields an empty list.
    return result ? *result : std::vector<ModelRow>{};
  }

  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : rows()) out.push_back(r.id);
    return out;
  }

  std::optional<std::string> active_in_memory() {
    auto guard = state_->config.read();
    // Empty when the config cannot be read or when no model is active.
    return guard ? (*guard)->active_model_id : std::nullopt;
  }

  std::vector<std::string> log_lines_starting(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& line : sink_->lines())
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  TempDir dir_;
  const fs::path root_ = dir_.path();
  fs::path home_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<CollectingSink> sink_;
};

}  // namespace zolvar::testing
