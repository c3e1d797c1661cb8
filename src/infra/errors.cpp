/*
 * Builds ZolvarError values and turns them into their code, message and payload. Each named
 * factory only pairs a kind with a detail text; the io overloads take that text from
 * std::error_code::message, with errno values wrapped in the generic category. code() and
 * message() each switch over the same closed set of kinds, and payload() combines both results
 * into one ordered JSON object.
 */
#include "infra/errors.hpp"

#include <fmt/format.h>

namespace zolvar {

ZolvarError::ZolvarError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

ZolvarError ZolvarError::io(const std::error_code& ec) {
  // The operating system's own wording, as strerror gives it.
  return {ErrorKind::Io, ec.message()};
}
// The generic category makes message() give the standard strerror wording, so io_errno(ENOENT)
// carries the detail "No such file or directory".
ZolvarError ZolvarError::io_errno(int err) { return io(std::error_code(err, std::generic_category())); }
ZolvarError ZolvarError::io(std::string text) { return {ErrorKind::Io, std::move(text)}; }
ZolvarError ZolvarError::json(std::string text) { return {ErrorKind::Json, std::move(text)}; }
ZolvarError ZolvarError::database(std::string text) { return {ErrorKind::Database, std::move(text)}; }
// The text is prefixed, so the text "lock" gives the detail "Invalid parameter name: lock" and the
// message "Database error: Invalid parameter name: lock".
ZolvarError ZolvarError::database_invalid_parameter(std::string_view text) {
  return {ErrorKind::Database, fmt::format("Invalid parameter name: {}", text)};
}
ZolvarError ZolvarError::config_missing(std::string t) { return {ErrorKind::ConfigMissing, std::move(t)}; }
ZolvarError ZolvarError::config_invalid(std::string t) { return {ErrorKind::ConfigInvalid, std::move(t)}; }
ZolvarError ZolvarError::model_not_found(std::string t) { return {ErrorKind::ModelNotFound, std::move(t)}; }
ZolvarError ZolvarError::model_already_installed(std::string t) {
  return {ErrorKind::ModelAlreadyInstalled, std::move(t)};
}
ZolvarError ZolvarError::model_is_active(std::string t) { return {ErrorKind::ModelIsActive, std::move(t)}; }
ZolvarError ZolvarError::runtime(std::string t) { return {ErrorKind::RuntimeError, std::move(t)}; }
// The detail stays empty because message() answers a fixed text for this kind and never reads it.
ZolvarError ZolvarError::runtime_not_running() { return {ErrorKind::RuntimeNotRunning, {}}; }
ZolvarError ZolvarError::network(std::string t) { return {ErrorKind::NetworkError, std::move(t)}; }
ZolvarError ZolvarError::auth(std::string t) { return {ErrorKind::AuthError, std::move(t)}; }
ZolvarError ZolvarError::path(std::string t) { return {ErrorKind::PathError, std::move(t)}; }
ZolvarError ZolvarError::not_implemented(std::string t) { return {ErrorKind::NotImplemented, std::move(t)}; }
ZolvarError ZolvarError::generic(std::string t) { return {ErrorKind::Generic, std::move(t)}; }

// Each kind maps to a fixed upper-case code. The return after the switch covers a kind value
// outside the listed enumerators, such as a cast integer, and reports it as generic.
std::string_view error_code_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Io:
      return "IO_ERROR";
    case ErrorKind::Json:
      return "JSON_ERROR";
    case ErrorKind::Database:
      return "DATABASE_ERROR";
    case ErrorKind::ConfigMissing:
      return "CONFIG_MISSING";
    case ErrorKind::ConfigInvalid:
      return "CONFIG_INVALID";
    case ErrorKind::ModelNotFound:
      return "MODEL_NOT_FOUND";
    case ErrorKind::ModelAlreadyInstalled:
      return "MODEL_ALREADY_INSTALLED";
    case ErrorKind::ModelIsActive:
      return "MODEL_IS_ACTIVE";
    case ErrorKind::RuntimeError:
      return "RUNTIME_ERROR";
    case ErrorKind::RuntimeNotRunning:
      return "RUNTIME_NOT_RUNNING";
    case ErrorKind::NetworkError:
      return "NETWORK_ERROR";
    case ErrorKind::AuthError:
      return "AUTH_ERROR";
    case ErrorKind::PathError:
      return "PATH_ERROR";
    case ErrorKind::NotImplemented:
      return "NOT_IMPLEMENTED";
    case ErrorKind::Generic:
      return "GENERIC_ERROR";
  }
  return "GENERIC_ERROR";
}

std::string_view ZolvarError::code() const { return error_code_of(kind_); }

// Most kinds put a label before the detail, so model_not_found("x") reads "Model not found: x".
// RuntimeNotRunning answers fixed text, and Generic answers the detail unchanged. An out-of-range
// kind falls through to the bare detail, as in code().
std::string ZolvarError::message() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("IO error: {}", detail_);
    case ErrorKind::Json:
      return fmt::format("JSON error: {}", detail_);
    case ErrorKind::Database:
      return fmt::format("Database error: {}", detail_);
    case ErrorKind::ConfigMissing:
      return fmt::format("Config missing: {}", detail_);
    case ErrorKind::ConfigInvalid:
      return fmt::format("Config invalid: {}", detail_);
    case ErrorKind::ModelNotFound:
      return fmt::format("Model not found: {}", detail_);
    case ErrorKind::ModelAlreadyInstalled:
      return fmt::format("Model already installed: {}", detail_);
    case ErrorKind::ModelIsActive:
      return fmt::format("Model is active: {}", detail_);
    case ErrorKind::RuntimeError:
      return fmt::format("Runtime error: {}", detail_);
    case ErrorKind::RuntimeNotRunning:
      return "Runtime not running";
    case ErrorKind::NetworkError:
      return fmt::format("Network error: {}", detail_);
    case ErrorKind::AuthError:
      return fmt::format("Auth error: {}", detail_);
    case ErrorKind::PathError:
      return fmt::format("Path error: {}", detail_);
    case ErrorKind::NotImplemented:
      return fmt::format("Not implemented: {}", detail_);
    case ErrorKind::Generic:
      return detail_;
  }
  return detail_;
}

// ordered_json keeps insertion order, so "code" is always written before "message". The
// string_view from code() is copied into a std::string before it is stored.
nlohmann::ordered_json ZolvarError::payload() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(code());
  out["message"] = message();
  return out;
}

}  // namespace zolvar
