/*
 * Moves work onto the heap and hands it to GLib's default main context: GLib runs it once through
 * run_once and frees it through destroy, so both entry points share one ownership path.
 */
#include "shell/gtk/main_loop.hpp"

#include <exception>
#include <memory>

#include <glib.h>
#include <spdlog/spdlog.h>

namespace zolvar::shell::gtk {
namespace {

// Runs the work once; an exception is logged instead of crossing into GLib's C code, and returning
// G_SOURCE_REMOVE drops the source.
gboolean run_once(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (const std::exception& e) {
    spdlog::error("Main-loop work failed: {}", e.what());
  } catch (...) {
    spdlog::error("Main-loop work failed with an unknown exception");
  }
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void log_callback_failure(const char* callback) noexcept {
  try {
    // Rethrows the exception being handled, so this must be called only inside a catch block.
    throw;
  } catch (const std::exception& e) {
    spdlog::error("The {} callback failed: {}", callback, e.what());
  } catch (...) {
    spdlog::error("The {} callback failed with an unknown exception", callback);
  }
}

void on_main(std::function<void()> work) {
  // Ownership passes to GLib, which calls destroy() once the source is done.
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // With a null context this targets the default one; when the calling thread owns it, GLib runs
  // the work before returning.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_once, owned.release(), destroy);
}

void queue_on_main(std::function<void()> work) {
  auto owned = std::make_unique<std::function<void()>>(std::move(work));
  // An idle source always runs at a later iteration, even when called on the main thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, owned.release(), destroy);
}

}  // namespace zolvar::shell::gtk
