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

}  // namespace zolvar::shell::gtk
