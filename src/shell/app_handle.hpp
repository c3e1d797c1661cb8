// AppHandle: what the backend may ask of the desktop shell.
//
// The backend never includes GTK or WebKit; commands and tasks see the shell
// only through this interface. The real implementation lives in src/shell/gtk,
// a fake for tests in tests/support. Every member may be called from any
// thread: the shell marshals work onto its main loop itself.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "infra/json.hpp"

namespace zolvar::shell {

// The text an event payload travels to the page as: compact JSON, keys as
// the value holds them, ill-formed UTF-8 replaced by U+FFFD.
inline std::string event_payload_text(const Json& payload) {
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends `event` with `payload` to every window and listener of the page.
  // A failure to deliver is ignored by the sender.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // The same for a payload already written as compact JSON text (valid
  // UTF-8, exactly what emit would have made of the value): for events whose
  // payload is cheaper to write by hand than to build as a Json value.
  virtual void emit_json_text(std::string_view event, std::string payload_json) = 0;

  // Hides the window with this label; unknown labels are ignored.
  virtual void hide_window(std::string_view label) = 0;

  // Ends the event loop and the process with `status`.
  virtual void exit(int status) = 0;

  // Ends the event loop, starts the same executable with the same arguments,
  // and exits with status 0.
  virtual void restart() = 0;

  // The application's resource directory (holds the command-line tool).
  virtual std::filesystem::path resource_dir() const = 0;

  // Opens an http or https URL with the system handler.
  virtual void open_url(std::string_view url) = 0;

  // Runs `task` on the shared asynchronous runtime (its own thread); nothing
  // waits for it. An exception escaping `task` is caught and logged.
  virtual void spawn(std::function<void()> task) = 0;
};

}  // namespace zolvar::shell
