// Running work on the GLib main loop from any thread (GTK-side only).
#pragma once

#include <functional>

namespace zolvar::shell::gtk {

// Runs `work` on the default main context: at once when called on the main
// loop's own thread, otherwise at its next iteration. An exception escaping
// `work` is caught and logged.
void on_main(std::function<void()> work);

// Like on_main, but always queued: `work` runs at a later iteration of the
// running loop, never inside this call (used before the loop has started).
void queue_on_main(std::function<void()> work);

// Logs an exception that reached the root of a GLib or WebKit callback.
void log_callback_failure(const char* callback) noexcept;

// Runs the body of a callback that GLib or WebKit calls: an exception never
// crosses into their C code; it is logged and `fallback` is answered.
template <class R, class Body>
R guarded(const char* callback, R fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    log_callback_failure(callback);
    return fallback;
  }
}

template <class Body>
void guarded(const char* callback, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    log_callback_failure(callback);
  }
}

}  // namespace zolvar::shell::gtk
