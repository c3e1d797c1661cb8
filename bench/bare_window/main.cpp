// The yardstick of bench/startup.sh: the barest WebKitGTK window that
// WebKitWebDriver can drive. It serves one static page under its own scheme
// (bare://app/index.html) and does nothing else: no backend, no script
// bridge, no front-end bundle. With --automation it waits for the driver
// like the application does; without, it loads the page itself.
//
// With --serve=DIR it serves the files of DIR instead (a built front end;
// paths that name no file get DIR/index.html, as a single-page application
// expects), still without backend or bridge: the benchmark uses it to show
// how much of the application's start is its page alone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bare</title></head>"
    "<body><p data-testid=\"ready\">A static page.</p></body></html>";

WebKitWebView* g_view = nullptr;
std::string g_serve;  // --serve=DIR, or empty

const char* mime_type(const std::string& path) {
  auto ends = [&](const char* tail) {
    const std::size_t n = std::strlen(tail);
    return path.size() >= n && path.compare(path.size() - n, n, tail) == 0;
  };
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "text/html";
}

void serve_file(WebKitURISchemeRequest* request) {
  std::string path = g_serve + webkit_uri_scheme_request_get_path(request);
  gchar* data = nullptr;
  gsize size = 0;
  if (path.find("..") != std::string::npos || !g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR))
    path = g_serve + "/index.html";
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), mime_type(path));
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  if (!g_serve.empty()) {
    serve_file(request);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), nullptr);
}

void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0)
      automation = true;
    else if (std::strncmp(argv[i], "--serve=", 8) == 0)
      g_serve = argv[i] + 8;
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_request, nullptr, nullptr);
  // As the application does for its own scheme (module scripts need it).
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bare");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), nullptr);
  }
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation",
                                        automation ? TRUE : FALSE, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(g_view, "close", G_CALLBACK(on_close), window);
  gtk_widget_show_all(window);
  if (!automation) webkit_web_view_load_uri(g_view, "bare://app/index.html");
  gtk_main();
  return 0;
}
