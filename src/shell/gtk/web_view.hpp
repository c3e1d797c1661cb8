// The window `main` and its WebKit view (GTK-side only; main loop only).
//
// The view serves the embedded files under the app scheme, answers page
// calls only from the top frame of a page on that scheme, refuses every
// navigation away from the scheme (a user's click on an http or https link
// opens the system browser instead) and refuses new windows. Files may be
// dropped onto the window; a dropped file never replaces the page. The
// window's icon is the application's logo from the embedded files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/json.hpp"
#include "shell/app_context.hpp"
#include "shell/event_loop.hpp"

namespace zolvar::shell::gtk {

struct WebViewHooks {
  // A page call (already parsed); `reply` takes the envelope text and may be
  // called from any thread, once.
  std::function<void(std::string_view name, const Json& args, std::function<void(std::string)> reply)> on_call;
  std::function<void(std::string_view url)> open_external;
  std::function<void()> on_closed;  // the window was destroyed
};

// The text a page call is answered with: {"ok": bool, "value": ...}; the
// page's bridge resolves with `value` when ok and rejects with it otherwise.
std::string reply_envelope(bool ok, const OrderedJson& value);

class MainWindow {
 public:
  // `service_origin` is the one other origin the page may connect to;
  // `test_origin`, when not empty, is handed to the page before its scripts
  // run (see ShellOptions for both).
  MainWindow(const AppContext& context, bool automation, WebViewHooks hooks, std::string_view service_origin,
             std::string test_origin);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void hide();
  // Shows the window (also after hide()) and asks the window manager to
  // bring it to the front.
  void present();
  // What the page answers for a batch: the reply streams it got a piece of
  // without holding their payload (see EventQueue), or nothing when what it
  // holds is unknown (the view is gone, the page has no bridge yet, or the
  // call failed).
  using DeliveryReport = std::optional<std::vector<std::uint64_t>>;

  // Hands the page a batch of events (the JSON array text of EventQueue) in
  // one call, without waiting for it; the page parses it once and delivers
  // each event to its listeners in order. `on_done` runs once on the main
  // loop: once the page has run the call (or it failed), with the page's
  // answer; with nothing once a new page replaces the one it was handed to
  // before that page ran it (a reload or a navigation); at once, with
  // nothing, when the view is gone. Ignored by a page that has no bridge yet.
  void deliver_events(std::string batch_json, std::function<void(DeliveryReport)> on_done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolvar::shell::gtk
