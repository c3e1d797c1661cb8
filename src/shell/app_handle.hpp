// AppHandle: what the shell's own wiring (src/shell/program.cpp) asks of the
// desktop shell: events, hiding the window, exit and restart, the resource
// directory and opening a URL.
//
// Commands and tasks never see this interface: they reach the shell only
// through infra::EventSink and the exit and restart of their command
// context, which program.cpp builds from it. The real implementation lives in
// src/shell/gtk, a fake for tests in tests/support. Every member may be
// called from any thread: the shell marshals work onto its main loop itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "infra/event_sink.hpp"
#include "infra/json.hpp"

namespace zolvar::shell {

// The text an event payload travels to the page as (see EventSink).
using infra::event_payload_text;

class AppHandle : public infra::EventSink {
 public:
  // emit() and emit_json_text() (from EventSink) send an event to every
  // window and listener of the page.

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
};

}  // namespace zolvar::shell
