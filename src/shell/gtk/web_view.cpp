#include "shell/gtk/web_view.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <spdlog/spdlog.h>

#include "shell/assets/asset_lookup.hpp"
#include "shell/bridge_call.hpp"
#include "shell/compositing.hpp"
#include "shell/content_policy.hpp"
#include "shell/gtk/bridge_scripts.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/uri_rules.hpp"

namespace zolvar::shell::gtk {
namespace {

// Owns one reference to a pending reply; released on whichever thread drops
// the last copy, but only ever used on the main loop.
//
// Answers go to the page as the reply's message text, never as a script
// value: WebKit reads a reply value through its own script context of this
// process, which it replaces after ten idle seconds, so a value made in any
// other context (the one a long-waiting call's value came in included) is
// read across two engines and breaks the engine's heap. The text travels
// without any script context on our side; the bridge's isolated script
// takes it from the settled promise (see bridge_scripts.hpp).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  explicit PendingReply(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  // The last holder may be a worker thread that answered the call; WebKit
  // objects are released on the main loop only.
  ~PendingReply() {
    on_main([reply = reply] { webkit_script_message_reply_unref(reply); });
  }
};

// Under automation only: the page may ask for the window's icon, which no
// script can see otherwise.
constexpr std::string_view kWindowIconQuery = "__zolvar_test_window_icon";

// The batches handed to the page whose call has not come back, by number.
// WebKit drops a script call that the page being replaced has not run yet
// without ever calling back, so a new page settles every delivery still
// here as not reached; a callback that still comes for one of them later
// finds its number gone and is ignored. Main loop only.
struct Deliveries {
  using Done = std::function<void(MainWindow::DeliveryReport)>;
  std::uint64_t last = 0;
  std::map<std::uint64_t, Done> pending;

  // The `done` of delivery `number` when it is still pending, removed.
  Done settle(std::uint64_t number) {
    auto it = pending.find(number);
    if (it == pending.end()) return nullptr;
    Done done = std::move(it->second);
    pending.erase(it);
    return done;
  }
};

// What a delivery's callback gets: the deliveries and its own number.
struct DeliveryTicket {
  std::shared_ptr<Deliveries> deliveries;
  std::uint64_t number;
};

}  // namespace

std::string reply_envelope(bool ok, const OrderedJson& value) {
  OrderedJson e{{"ok", ok}, {"value", value}};
  return e.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

struct MainWindow::Impl {
  const AppContext& context;
  bool automation;
  WebViewHooks hooks;
  std::string test_origin;
  // Header and <meta> of every served page; the one origin besides our own
  // that the page may connect to is the service's (the test stand-in's
  // under --test-origin).
  std::string policy;
  // Each HTML file as served (its policy <meta> in place), by asset path,
  // rewritten on its first request; the files and the policy never change.
  std::map<std::string, std::string, std::less<>> pages;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The deliveries on their way to the page, shared with the callbacks of
  // their calls (which may come after the window is gone).
  std::shared_ptr<Deliveries> deliveries = std::make_shared<Deliveries>();

  Impl(const AppContext& c, bool a, WebViewHooks h, std::string_view service_origin, std::string origin)
      : context(c),
        automation(a),
        hooks(std::move(h)),
        test_origin(std::move(origin)),
        policy(content_security_policy(service_origin)) {}

  const std::string& page_with_policy(const Asset& asset) {
    auto it = pages.find(asset.path);
    if (it == pages.end()) it = pages.emplace(asset.path, with_policy_meta(asset.bytes, policy)).first;
    return it->second;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded("scheme request", [&] {
      auto* self = static_cast<Impl*>(data);
      const char* path = webkit_uri_scheme_request_get_path(request);
      auto asset = load_asset(self->context.files, path ? path : "/");
      if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
      }
      if (asset->content_type == "text/html") asset->bytes = self->page_with_policy(*asset);
      const gsize size = asset->bytes.size();
      GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
      GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
      g_bytes_unref(bytes);
      WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
      webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
      webkit_uri_scheme_response_set_status(response, 200, "OK");
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      // Explicit headers replace what set_content_type recorded, so the type is
      // repeated here; with nosniff a style sheet without it would be dropped.
      soup_message_headers_replace(headers, "Content-Type", asset->content_type.c_str());
      if (asset->content_type == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy", self->policy.c_str());
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
      webkit_uri_scheme_request_finish_with_response(request, response);
      g_object_unref(response);
      g_object_unref(stream);
    });
  }

  static gboolean on_script_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    return guarded("script message", gboolean(TRUE), [&]() -> gboolean {
      auto* self = static_cast<Impl*>(data);
      // Nothing of the call's value is kept past this handler: its text is
      // read here. The envelope is JSON text, so it holds no zero byte and is
      // valid UTF-8, as the message text must be.
      auto pending = std::make_shared<PendingReply>(reply);
      auto answer = [pending](std::string text) {
        on_main([pending, text = std::move(text)] {
          webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
        });
      };
      // Only the page we serve may call: the handler lives in an isolated world
      // injected into the top frame only, and the top frame must be ours.
      const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
      if (!uri || !is_app_uri(uri)) {
        spdlog::warn("Refused a call from a page outside the app: {}", uri ? uri : "(none)");
        answer(reply_envelope(false, "calls are accepted only from the application's own page"));
        return TRUE;
      }
      std::string text;
      if (jsc_value_is_string(value)) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
      }
      auto call = parse_bridge_call(text);
      if (!call) {
        answer(reply_envelope(false, call.error()));
        return TRUE;
      }
      if (self->automation && call->name == kWindowIconQuery) {
        answer(reply_envelope(true, self->icon_report()));
        return TRUE;
      }
      self->hooks.on_call(call->name, call->args, answer);
      return TRUE;
    });
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    return guarded("navigation policy", gboolean(FALSE), [&]() -> gboolean {
      auto* self = static_cast<Impl*>(data);
      if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
          type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;  // responses: WebKit's default handling
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view target = uri ? uri : "";
      switch (decide_navigation(target, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
                                webkit_navigation_action_is_user_gesture(action))) {
        case NavigationChoice::Load:
          webkit_policy_decision_use(decision);
          return TRUE;
        case NavigationChoice::OpenExternally:
          self->hooks.open_external(target);
          break;
        case NavigationChoice::Refuse:
          spdlog::warn("Refused navigation to {}", target);
          break;
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    });
  }

  // Once the main frame holds a new page (a reload or a navigation), the
  // batches handed to the old one are settled as not reached: the new page
  // holds no payload of any reply. Their owners hear of it at the next turn
  // of the loop, outside WebKit's signal, since they may deliver again.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    guarded("load change", [&] {
      if (event != WEBKIT_LOAD_COMMITTED) return;
      auto* self = static_cast<Impl*>(data);
      auto lost = std::move(self->deliveries->pending);
      self->deliveries->pending.clear();
      if (lost.empty()) return;
      spdlog::info("The page was replaced with {} batch(es) of events on their way: they count as not delivered",
                   lost.size());
      queue_on_main([lost = std::move(lost)] {
        for (const auto& entry : lost) entry.second(std::nullopt);
      });
    });
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;  // new windows are refused (the policy above already ignored them)
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    guarded("view close", [&] {
      auto* self = static_cast<Impl*>(data);
      if (self->window) gtk_widget_destroy(self->window);
    });
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    guarded("window destroy", [&] {
      auto* self = static_cast<Impl*>(data);
      self->window = nullptr;
      self->view = nullptr;
      if (self->hooks.on_closed) self->hooks.on_closed();
    });
  }

  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    guarded("automation start", [&] {
      auto* self = static_cast<Impl*>(data);
      WebKitApplicationInfo* info = webkit_application_info_new();
      webkit_application_info_set_name(info, std::string(self->context.product_name).c_str());
      webkit_application_info_set_version(info, 0, 1, 0);
      webkit_automation_session_set_application_info(session, info);
      webkit_application_info_unref(info);
      g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
    });
  }

  // The window's icon, decoded from the embedded logo. A logo that is
  // missing or does not decode leaves the system's default icon (logged).
  void set_window_icon() {
    auto png = load_file(context.files, context.window_icon);
    if (!png) {
      spdlog::warn("Window icon: {} is not among the embedded files", context.window_icon);
      return;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->bytes.data()), png->bytes.size(), &error);
    // A loader is always closed once; after a failed write only to end it.
    const bool decoded = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) && written;
    GdkPixbuf* icon = decoded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // owned by the loader
    if (icon) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      spdlog::info("Window icon set from {} ({}x{})", context.window_icon, gdk_pixbuf_get_width(icon),
                   gdk_pixbuf_get_height(icon));
    } else {
      spdlog::warn("Window icon: {} does not decode: {}", context.window_icon, error ? error->message : "no image");
    }
    if (error) g_error_free(error);
    g_object_unref(loader);
  }

  // {"set": bool, "width", "height", "source"} of the window's icon now.
  OrderedJson icon_report() const {
    GdkPixbuf* icon = window ? gtk_window_get_icon(GTK_WINDOW(window)) : nullptr;  // not a new reference
    if (!icon) return OrderedJson{{"set", false}};
    return OrderedJson{{"set", true},
                       {"width", gdk_pixbuf_get_width(icon)},
                       {"height", gdk_pixbuf_get_height(icon)},
                       {"source", std::string(context.window_icon)}};
  }

  void build() {
    WebKitWebContext* web = webkit_web_context_get_default();
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    if (automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string("zolvar")).c_str(),
                     G_CALLBACK(on_script_call), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zolvar", kBridgeWorld);
    WebKitUserScript* isolated =
        webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    WebKitUserScript* page = webkit_user_script_new(kPageWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, isolated);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(isolated);
    webkit_user_script_unref(page);
    if (!test_origin.empty()) {
      const std::string script = test_origin_script(test_origin);
      WebKitUserScript* origin = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, origin);
      webkit_user_script_unref(origin);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // Without a GPU, WebKit's compositing runs on a software OpenGL and
    // costs far more per frame than its plain CPU painting.
    if (!gpu_render_node_available()) {
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      spdlog::info("No GPU render node: the window paints without accelerated compositing");
    }
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

    const auto& spec = context.main_window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(spec.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    set_window_icon();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    // Files may be dropped onto the window (the page sees the drop). A drop
    // the page leaves alone makes WebKit navigate to the file, which the
    // navigation policy refuses, so the page is never replaced.
    gtk_widget_show_all(window);

    // Under automation the driver loads the page itself. The page opens at
    // its root path: the scheme answers the entry page (spec.page) there,
    // and the page's router has a screen for "/".
    if (!automation) {
      const std::string start = std::string(kAppOrigin) + "/";
      webkit_web_view_load_uri(view, start.c_str());
    }
  }
};

MainWindow::MainWindow(const AppContext& context, bool automation, WebViewHooks hooks, std::string_view service_origin,
                       std::string test_origin)
    : impl_(std::make_unique<Impl>(context, automation, std::move(hooks), service_origin, std::move(test_origin))) {
  impl_->build();
}

void MainWindow::present() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

MainWindow::~MainWindow() {
  if (impl_->window) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
}

void MainWindow::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}

namespace {

// The page's answer to a batch: the JSON text of an array of stream ids.
MainWindow::DeliveryReport read_delivery_report(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  char* raw = jsc_value_to_string(value);
  const Json ids = Json::parse(raw ? raw : "", nullptr, /*allow_exceptions=*/false);
  g_free(raw);
  if (!ids.is_array()) return std::nullopt;
  std::vector<std::uint64_t> lacking;
  for (const Json& id : ids) {
    if (id.is_number_unsigned()) lacking.push_back(id.get<std::uint64_t>());
  }
  return lacking;
}

}  // namespace

void MainWindow::deliver_events(std::string batch_json, std::function<void(DeliveryReport)> on_done) {
  if (!impl_->view) {
    on_done(std::nullopt);
    return;
  }
  // The text goes into the argument without a copy of ours: the GBytes owns
  // the string (its terminating zero included, as a GVariant string needs)
  // until GLib serialises the dictionary for WebKit, which reads it in that
  // form. It is valid UTF-8 without zero bytes (JSON text).
  auto owned = std::make_unique<std::string>(std::move(batch_json));
  const char* data = owned->c_str();
  const gsize size = owned->size() + 1;
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned.release());
  GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "batch", text);
  // WebKit reads the arguments (which serialises the dictionary, a copy of
  // the whole batch) but neither takes nor drops the floating reference of a
  // new GVariant, so a floating dictionary handed over as it is would never
  // be freed. It is sunk here and released once WebKit has read it.
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  Deliveries& deliveries = *impl_->deliveries;
  const std::uint64_t number = ++deliveries.last;
  deliveries.pending.emplace(number, std::move(on_done));
  auto ticket = std::make_unique<DeliveryTicket>(DeliveryTicket{impl_->deliveries, number});
  webkit_web_view_call_async_javascript_function(
      impl_->view, "if (!window.__ZOLVAR__) return null; return JSON.stringify(window.__ZOLVAR__.deliverBatch(batch));",
      -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<DeliveryTicket> ticket(static_cast<DeliveryTicket*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // Settled already when the page was replaced meanwhile.
        guarded("event delivery", [&] {
          if (auto done = ticket->deliveries->settle(ticket->number)) done(read_delivery_report(value));
        });
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      ticket.release());
  g_variant_unref(args);
}

}  // namespace zolvar::shell::gtk
