// Every error kind's code and message, the payload object, and the locks
// that poison with their texts.
#include "infra/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "infra/json.hpp"
#include "infra/locks.hpp"

namespace zolvar {
namespace {

// Most kinds render as "<Kind> error: <detail>". The exceptions are generic, whose message is the
// bare text, and runtime_not_running, which has no detail.
TEST(Errors, EveryKindHasItsCodeAndMessage) {
  const struct {
    ZolvarError error;
    const char* code;
    const char* message;
  } cases[] = {
      {ZolvarError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "IO_ERROR",
       "IO error: No such file or directory"},
      {ZolvarError::io_errno(EACCES), "IO_ERROR", "IO error: Permission denied"},
      {ZolvarError::json("expected value at line 1 column 1"), "JSON_ERROR",
       "JSON error: expected value at line 1 column 1"},
      {ZolvarError::database("no such table: x"), "DATABASE_ERROR", "Database error: no such table: x"},
      {ZolvarError::database_invalid_parameter("Lock poisoned: p"), "DATABASE_ERROR",
       "Database error: Invalid parameter name: Lock poisoned: p"},
      {ZolvarError::config_missing("t"), "CONFIG_MISSING", "Config missing: t"},
      {ZolvarError::config_invalid("t"), "CONFIG_INVALID", "Config invalid: t"},
      {ZolvarError::model_not_found("m"), "MODEL_NOT_FOUND", "Model not found: m"},
      {ZolvarError::model_already_installed("m"), "MODEL_ALREADY_INSTALLED", "Model already installed: m"},
      {ZolvarError::model_is_active("m"), "MODEL_IS_ACTIVE", "Model is active: m"},
      {ZolvarError::runtime("t"), "RUNTIME_ERROR", "Runtime error: t"},
      {ZolvarError::runtime_not_running(), "RUNTIME_NOT_RUNNING", "Runtime not running"},
      {ZolvarError::network("t"), "NETWORK_ERROR", "Network error: t"},
      {ZolvarError::auth("t"), "AUTH_ERROR", "Auth error: t"},
      {ZolvarError::path("Cannot determine home directory"), "PATH_ERROR",
       "Path error: Cannot determine home directory"},
      {ZolvarError::not_implemented("t"), "NOT_IMPLEMENTED", "Not implemented: t"},
      {ZolvarError::generic("Prompt cannot be empty"), "GENERIC_ERROR", "Prompt cannot be empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.message(), c.message);
    const auto payload = c.error.payload();
    // The payload must be exactly the code followed by the message. Both sides are compared as
    // dumped strings, so key order counts.
    EXPECT_EQ(payload.dump(), OrderedJson({{"code", c.code}, {"message", c.message}}).dump());
  }
}

TEST(Locks, AnExceptionWhileHoldingPoisonsOnlyThatLock) {
  Mutex<int> counter(0);
  RwLock<int> config(1);
  // The guard is still held while the exception unwinds, so the mutex is marked poisoned. The
  // increment before the throw is the kind of half-finished change this guards against.
  EXPECT_THROW(
      {
        auto guard = counter.lock().value();
        ++*guard;
        throw std::runtime_error("fails inside");
      },
      std::runtime_error);
  EXPECT_TRUE(counter.is_poisoned());
  // Once poisoned, every later lock() returns an error with this fixed text.
  EXPECT_FALSE(counter.lock().has_value());
  EXPECT_EQ(counter.lock().error().text(), "poisoned lock: another task failed inside");

  // A read guard unwinding through an exception leaves the RwLock usable; only the write guard
  // below poisons it.
  EXPECT_THROW(
      {
        auto reader = config.read().value();
        throw std::runtime_error("a reader leaves nothing half changed");
      },
      std::runtime_error);
  EXPECT_FALSE(config.is_poisoned());
  EXPECT_THROW(
      {
        auto writer = config.write().value();
        throw std::runtime_error("fails inside");
      },
      std::runtime_error);
  // After the writer's exception, readers are refused too.
  EXPECT_FALSE(config.read().has_value());
  // poisoned_error puts the given label in front of the poisoned text, under the generic code.
  EXPECT_EQ(poisoned_error("Config lock").message(), "Config lock: poisoned lock: another task failed inside");
  EXPECT_EQ(poisoned_error("Config lock").code(), "GENERIC_ERROR");
}

}  // namespace
}  // namespace zolvar
