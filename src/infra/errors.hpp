// ZolvarError: the one error type of the backend.
//
// A closed set of kinds, each with an upper-case code and a message template.
// Errors are plain values: built where a failure is detected, moved up to the
// command, and turned into the ErrorPayload object ({"code", "message"}) once
// by the dispatcher. Nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

namespace zolvar {

enum class ErrorKind {
  Io,
  Json,
  Database,
  ConfigMissing,
  ConfigInvalid,
  ModelNotFound,
  ModelAlreadyInstalled,
  ModelIsActive,
  RuntimeError,
  RuntimeNotRunning,
  NetworkError,
  AuthError,
  PathError,
  NotImplemented,
  Generic,
};

class ZolvarError {
 public:
  ZolvarError(ErrorKind kind, std::string detail);

  // Wrappers of lower-layer failures; each keeps the wrapped error's own text.
  static ZolvarError io(const std::error_code& ec);
  // The Io error of the C library's errno value `err` (strerror's text).
  static ZolvarError io_errno(int err);
  static ZolvarError io(std::string text);
  static ZolvarError json(std::string text);
  static ZolvarError database(std::string sqlite_text);
  // A SQLite-layer "invalid parameter name" error carrying `text`; used for the
  // poisoned connection lock and for stored records that no longer read.
  static ZolvarError database_invalid_parameter(std::string_view text);

  static ZolvarError config_missing(std::string text);
  static ZolvarError config_invalid(std::string text);
  static ZolvarError model_not_found(std::string text);
  static ZolvarError model_already_installed(std::string text);
  static ZolvarError model_is_active(std::string text);
  static ZolvarError runtime(std::string text);
  static ZolvarError runtime_not_running();
  static ZolvarError network(std::string text);
  static ZolvarError auth(std::string text);
  static ZolvarError path(std::string text);
  static ZolvarError not_implemented(std::string text);
  static ZolvarError generic(std::string text);

  ErrorKind kind() const { return kind_; }
  // The payload text (for Io/Json/Database the wrapped error's text).
  const std::string& detail() const { return detail_; }
  // The upper-case code, e.g. "IO_ERROR".
  std::string_view code() const;
  // The message built from the kind's template, e.g. "IO error: ...".
  std::string message() const;
  // {"code": ..., "message": ...} in that order.
  nlohmann::ordered_json payload() const;

  bool operator==(const ZolvarError& other) const = default;

 private:
  ErrorKind kind_;
  std::string detail_;
};

std::string_view error_code_of(ErrorKind kind);

}  // namespace zolvar
