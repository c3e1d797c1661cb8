// The HTTP client against in-process servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "infra/http_client.hpp"
#include "support/fake_http_servers.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::infra {
namespace {

using namespace std::chrono_literals;
using testing::FakeHttpServer;
using testing::FakeReply;

// Gathers what one stream hands to its receiver. `order` gets "head" or "data" for each call, so a
// test can check that the head came first and came once. `head` keeps the last head given, and
// `body` joins the pieces in arrival order.
struct Collected {
  std::vector<std::string> order;  // "head" or "data"
  std::optional<HttpResponseHead> head;
  std::string body;
  // The lambdas capture `this`, so the returned handler must not outlive this object, and the
  // object must not move once handler() is called. Both callbacks return true, which lets the
  // transfer go on.
  HttpStreamHandler handler() {
    HttpStreamHandler h;
    h.on_head = [this](const HttpResponseHead& hd) {
      order.push_back("head");
      head = hd;
      return true;
    };
    h.on_data = [this](std::string_view piece) {
      order.push_back("data");
      body.append(piece);
      return true;
    };
    return h;
  }
};

TEST(HttpStatusText, StandardPhrasesAndUnknownCodes) {
  struct Case {
    long status;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {204, "204 No Content"},
               {302, "302 Found"},
               {404, "404 Not Found"},
               {500, "500 Internal Server Error"},
               {503, "503 Service Unavailable"},
               {299, "299 <unknown status code>"},
               {599, "599 <unknown status code>"}};
  // The status is streamed with each failure so the failing case is named. 299 and 599 have no
  // standard phrase and must give the "<unknown status code>" form.
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
}

TEST(HttpClient, GetReadsStatusHeadersAndBody) {
  FakeHttpServer server;
  FakeReply reply = FakeReply::text(201, "hello", "text/plain");
  reply.headers.emplace_back("X-Trace", "abc");
  server.on_get("/thing", reply);
  HttpClient client;
  // The route is registered as "/thing" but the URL carries "?x=1", so a match here shows the
  // server routes on the path alone.
  auto r = client.get(server.url("/thing?x=1"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->head.status, 201);
  EXPECT_EQ(r->head.status_text(), "201 Created");
  // The header was sent as "X-Trace" and is looked up as "x-trace", so header() must ignore case.
  EXPECT_EQ(r->head.header("x-trace"), "abc");
  // The declared length is 5 because "hello" is five bytes.
  EXPECT_EQ(r->head.content_length, 5u);
  EXPECT_EQ(r->body, "hello");
  // An error status is a response, not a failure.
  auto missing = client.get(server.url("/nothing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->head.status, 404);
  EXPECT_FALSE(missing->head.success());
  // No Accept-Encoding goes out: byte counts must be the real ones.
  EXPECT_FALSE(server.requests().front().header("Accept-Encoding"));
}

TEST(HttpClient, PostJsonSendsCompactBodyWithContentTypeAndNoExpectWait) {
  FakeHttpServer server;
  server.on_post("/echo", FakeReply::json(200, Json{{"ok", true}}));
  HttpClient client;
  // A body of about four kilobytes is large enough for a client to send "Expect: 100-continue" and
  // wait for an answer. The Expect check below makes sure no such header goes out.
  Json body = {{"b", std::string(4000, 'x')}, {"a", "1"}};
  auto r = client.post_json(server.url("/echo"), body, {{"X-Extra", "1"}});
  ASSERT_TRUE(r) << r.error().message;
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  // The server must receive exactly dump(), the compact text with no added whitespace, byte for
  // byte.
  EXPECT_EQ(seen.body, body.dump());
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("X-Extra"), "1");
  EXPECT_FALSE(seen.header("Expect"));
}

TEST(HttpClient, FollowsRedirectsAndReportsTheFinalHead) {
  FakeHttpServer server;
  server.on_get("/old", FakeReply::redirect("/new"));
  FakeReply target = FakeReply::file("moved body");
  target.headers.emplace_back("X-Final", "yes");
  server.on_get("/new", target);
  HttpClient client;
  Collected got;
  // stream() returns the head of the last response in the redirect chain, while the handler
  // collects the body of that same response.
  auto head = client.stream(HttpRequest::get(server.url("/old")), got.handler());
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // effective_url is where the request ended up after redirects, not the URL that was asked for.
  EXPECT_EQ(head->effective_url, server.url("/new"));
  EXPECT_EQ(head->header("X-Final"), "yes");
  EXPECT_FALSE(head->header("Location"));  // the redirect's headers are not mixed in
  EXPECT_EQ(got.body, "moved body");
}

// Downloads go from a hosting site to its CDN on another host; a client
// that must not send its request anywhere else answers the redirect itself.
TEST(HttpClient, FollowsRedirectsAcrossOriginsUnlessTurnedOff) {
  // Two servers listen on different ports, so they count as different origins.
  FakeHttpServer site, cdn;
  cdn.on_get("/file", FakeReply::file("from the cdn"));
  cdn.on_post("/file", FakeReply::file("posted to the cdn"));
  // All five redirect statuses are tried on the same routes. Registering them again in each round
  // replaces the site's reply for that status.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    site.on_get("/file", FakeReply::redirect(cdn.url("/file"), status));
    site.on_post("/file", FakeReply::redirect(cdn.url("/file"), status));
    // The cdn's request count is taken before each round, so every check counts only this round's
    // requests.
    const std::size_t cdn_before = cdn.requests().size();

    // A default-built client follows the redirect to the other server and reports the cdn's
    // response.
    auto followed = HttpClient().send(HttpRequest::get(site.url("/file")));
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_EQ(followed->head.status, 200);
    EXPECT_EQ(followed->body, "from the cdn");
    EXPECT_EQ(followed->head.effective_url, cdn.url("/file"));
    // Exactly one new request reached the cdn for the followed GET.
    EXPECT_EQ(cdn.requests().size(), cdn_before + 1);

    HttpClientOptions options;
    options.follow_redirects = false;
    const HttpClient staying(options);
    // Both a GET and a POST carrying a password are tried. Neither may be resent to the redirect
    // target when following is off.
    for (const auto& request :
         {HttpRequest::get(site.url("/file")), HttpRequest::post_json(site.url("/file"), Json{{"password", "pw"}})}) {
      SCOPED_TRACE(request.method);
      Collected got;
      auto head = staying.stream(request, got.handler());
      ASSERT_TRUE(head) << head.error().message;
      EXPECT_EQ(head->status, status);
      EXPECT_TRUE(head->redirection());
      EXPECT_EQ(head->header("Location"), cdn.url("/file"));
      // Nothing was followed, so effective_url stays the site's URL.
      EXPECT_EQ(head->effective_url, site.url("/file"));
      // The receiver also gets the head of an unfollowed redirect, not only the return value.
      ASSERT_TRUE(got.head);
      EXPECT_EQ(got.head->status, status);
    }
    // The count is unchanged from after the followed GET, so the non-following client sent nothing
    // to the cdn for either method.
    EXPECT_EQ(cdn.requests().size(), cdn_before + 1) << "the client that stays asked the cdn";
  }
}

TEST(HttpClient, RefusesSchemesOtherThanHttpAndHttpsAlsoAfterRedirect) {
  FakeHttpServer server;
  server.on_get("/to-file", FakeReply::redirect("file:///etc/hostname"));
  server.on_get("/to-ftp", FakeReply::redirect("ftp://127.0.0.1/x"));
  HttpClient client;
  // The list mixes two URLs whose own scheme is refused with two http URLs whose redirects lead to
  // file: and ftp:. Every one must fail as Other, and no body byte may reach the receiver.
  for (std::string url : {std::string("file:///etc/hostname"), server.url("/to-file"), server.url("/to-ftp"),
                          std::string("gopher://127.0.0.1/")}) {
    Collected got;
    auto r = client.stream(HttpRequest::get(url), got.handler());
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().kind, HttpErrorKind::Other) << url;
    EXPECT_TRUE(got.body.empty()) << url;
  }
}

TEST(HttpClient, ClassifiesFailures) {
  FakeHttpServer server;
  FakeReply late = FakeReply::text(200, "late");
  // The head is held for 2 s, well past the 300 ms total limit of the `timed` client.
  late.delay_before_head = 2s;
  server.on_get("/late", late);
  // As the later receiver test shows, the first argument is what the server sends and the second
  // is the length it declares. Here 3000 of 10000 bytes arrive before the connection closes.
  server.on_get("/dropped", FakeReply::dropped(std::string(3000, 'd'), 10000));
  // 40 bytes, one at a time with 50 ms pauses, take about 2 s. That outlasts the 300 ms total
  // limit after the head has already arrived.
  server.on_get("/slow-body", FakeReply::trickle(std::string(40, 's'), 1, 50ms));

  HttpClientOptions quick;
  quick.total_timeout = 300ms;
  HttpClient timed(quick);
  HttpClient plain;

  // The kind tells where a transfer failed. The deadline yields Timeout before the head but Body
  // once the head is in. An https request to the plain server's port fails in the handshake, which
  // is reported as Connect.
  struct Case {
    const char* what;
    const HttpClient* client;
    std::string url;
    HttpErrorKind kind;
  } cases[] = {
      {"refused", &plain, "http://127.0.0.1:" + std::to_string(testing::refused_port()) + "/", HttpErrorKind::Connect},
      {"TLS handshake with a plain server", &plain, "https://127.0.0.1:" + std::to_string(server.port()) + "/late",
       HttpErrorKind::Connect},
      {"head too late", &timed, server.url("/late"), HttpErrorKind::Timeout},
      {"dropped body", &plain, server.url("/dropped"), HttpErrorKind::Body},
      {"deadline while reading body", &timed, server.url("/slow-body"), HttpErrorKind::Body},
      {"malformed url", &plain, "http://[::1", HttpErrorKind::Other},
  };
  // Every failure must also carry a non-empty message.
  for (const auto& c : cases) {
    auto r = c.client->get(c.url);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
    EXPECT_FALSE(r.error().message.empty()) << c.what;
  }
}

TEST(HttpClient, StreamDeliversHeadFirstThenPiecesInOrder) {
  FakeHttpServer server;
  std::string bytes;
  // The 5000 bytes cycle through a–z, so a lost, repeated or reordered piece changes the joined
  // body.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>('a' + i % 26);
  server.on_get("/chunked", FakeReply::chunked(bytes, 700));
  server.on_get("/empty", FakeReply::file(""));
  HttpClient client;

  Collected chunked;
  auto head = client.stream(HttpRequest::get(server.url("/chunked")), chunked.handler());
  ASSERT_TRUE(head) << head.error().message;
  ASSERT_FALSE(chunked.order.empty());
  EXPECT_EQ(chunked.order.front(), "head");
  // Chunked delivery calls on_head exactly once, even though the body comes in several pieces.
  EXPECT_EQ(std::count(chunked.order.begin(), chunked.order.end(), "head"), 1);
  // With chunked encoding no length is declared, so content_length is empty rather than zero.
  EXPECT_FALSE(chunked.head->content_length);  // chunked: no declared length
  EXPECT_EQ(chunked.body, bytes);

  Collected empty;
  ASSERT_TRUE(client.stream(HttpRequest::get(server.url("/empty")), empty.handler()));
  // An empty body gives only the head call, never an on_data call with an empty piece.
  EXPECT_EQ(empty.order, std::vector<std::string>{"head"});
  EXPECT_EQ(empty.head->content_length, 0u);
}

TEST(HttpClient, HeadReachesTheReceiverEvenWhenTheBodyFailsAtOnce) {
  FakeHttpServer server;
  server.on_get("/nothing-sent", FakeReply::dropped("", 5000));
  server.on_get("/some-sent", FakeReply::dropped(std::string(1234, 'x'), 5000));
  HttpClient client;
  // `sent` is how many bytes the server writes before dropping the connection. It is 0 and 1234,
  // against a declared 5000.
  for (auto [path, sent] : {std::pair{"/nothing-sent", 0u}, std::pair{"/some-sent", 1234u}}) {
    Collected got;
    auto r = client.stream(HttpRequest::get(server.url(path)), got.handler());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpErrorKind::Body) << path;
    // The head reached the receiver before the body failed, even when no body byte was ever sent.
    ASSERT_TRUE(got.head) << path;
    EXPECT_EQ(got.head->status, 200);
    EXPECT_EQ(got.head->content_length, 5000u);
    EXPECT_EQ(got.body.size(), sent) << path;
  }
}

TEST(HttpClient, ReceiverCanStopTheTransfer) {
  FakeHttpServer server;
  // 8 << 20 is 8,388,608 bytes, far more than a first piece, so an early stop is visible in the
  // count.
  server.on_get("/big", FakeReply::generated(8 << 20, 16 * 1024));
  HttpClient client;
  std::size_t received = 0;
  HttpStreamHandler stop_after_first;
  // Returning false from on_data ends the transfer as Cancelled after the first piece.
  stop_after_first.on_data = [&](std::string_view p) {
    received += p.size();
    return false;
  };
  auto r = client.stream(HttpRequest::get(server.url("/big")), stop_after_first);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
  EXPECT_LT(received, std::size_t{8 << 20});

  HttpStreamHandler stop_at_head;
  // For a 200 this returns false, so the transfer must stop at the head and on_data must never
  // run.
  stop_at_head.on_head = [](const HttpResponseHead& h) { return h.status != 200; };
  stop_at_head.on_data = [](std::string_view) {
    ADD_FAILURE() << "no piece after a stop at the head";
    return true;
  };
  auto r2 = client.stream(HttpRequest::get(server.url("/big")), stop_at_head);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, HttpErrorKind::Cancelled);
}

TEST(HttpClient, AnotherThreadCanStopATransferThatWaitsOnASilentServer) {
  FakeHttpServer server;
  // One byte, then silence for longer than the test waits.
  server.on_get("/silent", FakeReply::trickle("ab", 1, 3s));
  HttpClient client;
  {
    SCOPED_TRACE("cancelled while the server is silent");
    Collected got;
    HttpStreamHandler handler = got.handler();
    // The cancel token is shared, so the canceller thread can trigger it while stream() blocks on
    // this thread.
    handler.cancel = std::make_shared<HttpCancel>();
    // It is atomic because the client's callback writes it while the canceller thread reads it.
    std::atomic<bool> first_byte{false};
    // This replaces the collector's on_data, so `got.order` is not recorded here. Only the body
    // and the first-byte flag are kept.
    handler.on_data = [&](std::string_view piece) {
      got.body.append(piece);
      first_byte = true;
      return true;
    };
    // Waiting for the first byte makes the cancel land while the client waits out the server's 3 s
    // silence, not before the request starts.
    std::thread canceller([&] {
      while (!first_byte) std::this_thread::sleep_for(10ms);
      handler.cancel->cancel();
    });
    auto r = client.stream(HttpRequest::get(server.url("/silent")), handler);
    // The canceller is joined before any ASSERT can return, because it uses locals of this block.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(got.body, "a") << "the transfer waited for the server's next byte";
  }
  {
    SCOPED_TRACE("cancelled before it starts");
    const std::size_t asked = server.requests().size();
    HttpStreamHandler handler;
    handler.cancel = std::make_shared<HttpCancel>();
    // The token is cancelled before stream() is called. The request must then fail without ever
    // reaching the server.
    handler.cancel->cancel();
    auto r = client.stream(HttpRequest::get(server.url("/silent")), handler);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Cancelled);
    EXPECT_EQ(server.requests().size(), asked) << "nothing is sent once cancelled";
  }
}

TEST(HttpClient, IdleTimeoutEndsAStalledBodyButNotASteadyTrickle) {
  FakeHttpServer server;
  // libcurl measures the speed over a sliding window of several seconds, so a
  // 1 s idle limit fires only once the window holds about 2 s without data:
  // the stall must be clearly longer than that.
  FakeReply stalled = FakeReply::trickle("ab", 1, 4500ms);
  server.on_get("/stalled", stalled);
  // 12 bytes at 100 ms steps take about 1.2 s in all, yet the gap between bytes never nears the 1
  // s idle limit.
  server.on_get("/steady", FakeReply::trickle(std::string(12, 't'), 1, 100ms));
  HttpClientOptions options;
  options.idle_timeout = 1s;
  HttpClient client(options);
  auto steady = client.get(server.url("/steady"));
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(steady->body, std::string(12, 't'));
  auto r = client.get(server.url("/stalled"));
  ASSERT_FALSE(r);
  // The stall comes after the head, so it is reported as a Body failure.
  EXPECT_EQ(r.error().kind, HttpErrorKind::Body);
}

TEST(HttpClient, RefusesAServerWhoseCertificateIsNotTrusted) {
  // A self-signed certificate for 127.0.0.1: peer verification must refuse
  // it before any request goes out.
  testing::TempDir dir;
  const auto cert = dir.path() / "cert.pem";
  const auto key = dir.path() / "key.pem";
  // The key and certificate paths are single-quoted for the shell. openssl's output on stderr is
  // discarded.
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
      "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  // Without a working openssl the test is skipped rather than failed.
  if (std::system(make_cert.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate";
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> served{0};
  server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("secret", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  // Listening runs on its own thread. The loop below waits until the server runs, so the request
  // cannot race its startup.
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  HttpClient client;
  auto r = client.get("https://127.0.0.1:" + std::to_string(port) + "/");
  // The server is stopped and its thread joined before the assertions, so a failing ASSERT cannot
  // leave the thread running.
  server.stop();
  listener.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Connect) << r.error().message;
  // A count of zero shows the refusal came before any request reached the handler.
  EXPECT_EQ(served.load(), 0);
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  FakeHttpServer server;
  server.route("GET", "/n", [](const testing::RecordedRequest&) { return FakeReply::text(200, "ok"); });
  // create() returns a result holding a pointer to the client, which is why the calls below
  // dereference twice.
  auto client = HttpClient::create({});
  ASSERT_TRUE(client);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // 8 threads each make 10 requests through the one client, so 80 successes are expected.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto r = (*client)->get(server.url("/n"));
        if (r && r->body == "ok") ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 80);
}

}  // namespace
}  // namespace zolvar::infra
