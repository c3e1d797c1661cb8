// fake_browser_page: a web page of a chosen origin in a real WebKitGTK web
// view, calling the local API the way any page the user opens could.
//
// Usage: fake_browser_page <page-origin> <api-base-url>
// The page's HTML is given to the view with <page-origin>/ as its address, so
// the engine treats it as that origin (no server is needed for it). Its
// script calls, in order: GET /v1/status, POST /v1/runtime/start without a
// body (a request a page may send without a pre-flight), and POST /v1/chat
// with a JSON body (pre-flighted). It prints one JSON line: for each call
// either {"status":N,"body":"..."} (the page could read the reply) or
// {"error":"..."} (the engine refused it to the page), and exits 0; after
// 100 s without an answer it exits 2 (a bound for a hang only: a loaded
// machine may take a while to start the engine). Needs a display (run under xvfb-run).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPage = R"(<!DOCTYPE html><html><head><title>probe</title></head><body><script>
async function call(method, path, init) {
  try {
    const r = await fetch(API + path, Object.assign({ method }, init || {}));
    return { status: r.status, body: await r.text() };
  } catch (e) {
    return { error: String(e) };
  }
}
(async () => {
  const out = {};
  out.status = await call('GET', '/v1/status');
  out.start = await call('POST', '/v1/runtime/start');
  out.chat = await call('POST', '/v1/chat', {
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ messages: [{ role: 'user', content: 'hi' }] }),
  });
  document.title = 'done:' + JSON.stringify(out);
})();
</script></body></html>)";

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || std::strncmp(title, "done:", 5) != 0) return;
  std::printf("%s\n", title + 5);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fake_browser_page <page-origin> <api-base-url>\n");
    return 64;
  }
  gtk_init(&argc, &argv);
  const std::string origin = argv[1];
  const std::string api = argv[2];
  std::string html = kPage;
  const std::string marker = "<script>";
  html.insert(html.find(marker) + marker.size(), "const API = '" + api + "';\n");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  g_timeout_add_seconds(
      100, [](gpointer) -> gboolean { std::_Exit(2); }, nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), (origin + "/").c_str());
  gtk_main();
  // The toolkit is not torn down: WebKit's and GLib's caches live until the
  // process ends, and a leak checker would report them as this program's.
  std::_Exit(0);
}
