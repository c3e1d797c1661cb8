// The server layer's own replies, through the request-to-reply core: routing,
// methods, media types, body limits and the cross-origin rules.
#include <gtest/gtest.h>

#include "api/origin_guard.hpp"
#include "api/router.hpp"
#include "api_harness.hpp"
#include "state/app_state.hpp"

namespace zolvar::testing {
namespace {

using api::ApiReply;
using api::ApiRequest;
using api::BodyState;

// One row of the table below: the request is built from method, target, headers, body and
// body_state, and the reply must match status, body_text and allow.
struct LayerCase {
  std::string name;
  std::string method;
  std::string target;
  api::HeaderList headers;
  std::string body;
  // Complete, TooLarge or Failed; the loop gives each Failed row the body_error "connection
  // reset", which is why that row expects "Failed to buffer the request body: connection reset".
  BodyState body_state;
  int status;
  std::string body_text;
  std::string allow;  // expected Allow header, or empty for none
};

// Each test gets a fresh ApiHarness, so state changed by one test, such as the poisoned status at
// the end, cannot reach another.
class ServerLayer : public ::testing::Test {
 protected:
  // api::serve may return no reply at all; that is recorded as a failure and replaced with
  // ApiReply::empty(0), so status 0 fails the later checks instead of the test dereferencing an
  // empty result.
  ApiReply serve(const ApiRequest& r) {
    auto reply = api::serve(h.context(), r);
    EXPECT_TRUE(reply) << "no reply for " << r.method << " " << r.target;
    return reply.value_or(ApiReply::empty(0));
  }
  ApiHarness h;
};

// The rows also fix an order of checks: route, then method (405 with Allow), then media type, then
// body size, then JSON parsing (400) and decoding (422). A text/json row with a TooLarge body gets
// 415, not 413, and /v1/runtime/stop skips both media type and size checks.
TEST_F(ServerLayer, RepliesOfTheLayerItself) {
  const std::string json = "application/json";
  // The Allow values list HEAD beside GET for GET routes, and the query string is dropped before
  // routing, so "/v1/skills?x=1" reaches the skills route.
  const std::vector<LayerCase> cases = {
      {"path outside /v1", "GET", "/status", {}, "", BodyState::Complete, 404, "", ""},
      {"trailing slash", "GET", "/v1/status/", {}, "", BodyState::Complete, 404, "", ""},
      {"unknown path", "POST", "/v1/nothing", {}, "", BodyState::Complete, 404, "", ""},
      {"prefix only", "GET", "/v1", {}, "", BodyState::Complete, 404, "", ""},
      {"GET on a POST route", "GET", "/v1/chat", {}, "", BodyState::Complete, 405, "", "POST"},
      {"POST on a GET route", "POST", "/v1/status", {}, "", BodyState::Complete, 405, "", "GET,HEAD"},
      {"DELETE on models", "DELETE", "/v1/models", {}, "", BodyState::Complete, 405, "", "GET,HEAD"},
      {"text/plain on chat",
       "POST",
       "/v1/chat",
       {{"Content-Type", "text/plain"}},
       R"({"messages":[]})",
       BodyState::Complete,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"no content type",
       "POST",
       "/v1/models/switch",
       {},
       R"({"modelId":"x"})",
       BodyState::Complete,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"media type is checked before the size",
       "POST",
       "/v1/chat",
       {{"Content-Type", "text/json"}},
       "",
       BodyState::TooLarge,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"body over the limit",
       "POST",
       "/v1/chat",
       {{"Content-Type", json}},
       "",
       BodyState::TooLarge,
       413,
       std::string(api::kBodyTooLargeText),
       ""},
      {"body read failed",
       "POST",
       "/v1/chat/tools",
       {{"Content-Type", json}},
       "",
       BodyState::Failed,
       400,
       "Failed to buffer the request body: connection reset",
       ""},
      {"empty body",
       "POST",
       "/v1/models/switch",
       {{"Content-Type", json}},
       "",
       BodyState::Complete,
       400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0",
       ""},
      {"charset parameter passes",
       "POST",
       "/v1/models/switch",
       {{"Content-Type", "application/json; charset=utf-8"}},
       "5",
       BodyState::Complete,
       422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `5`, expected "
       "struct SwitchModelRequest at line 1 column 1",
       ""},
      {"+json subtype passes",
       "POST",
       "/v1/models/switch",
       {{"Content-Type", "Application/Vnd.Api+JSON"}},
       "null",
       BodyState::Complete,
       422,
       "Failed to deserialize the JSON body into the target type: invalid type: null, expected struct "
       "SwitchModelRequest at line 1 column 4",
       ""},
      {"json suffix alone is no +json",
       "POST",
       "/v1/chat",
       {{"Content-Type", "application/xjson"}},
       "{}",
       BodyState::Complete,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"other type with json subtype",
       "POST",
       "/v1/chat",
       {{"Content-Type", "text/json"}},
       "{}",
       BodyState::Complete,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"broken parameter",
       "POST",
       "/v1/chat",
       {{"Content-Type", "application/json; charset"}},
       "{}",
       BodyState::Complete,
       415,
       std::string(api::kUnsupportedMediaText),
       ""},
      {"stop takes any body",
       "POST",
       "/v1/runtime/stop",
       {{"Content-Type", "text/plain"}},
       "whatever",
       BodyState::Complete,
       200,
       R"({"message":"Runtime stopped","status":"stopped"})",
       ""},
      {"stop with a body over the limit",
       "POST",
       "/v1/runtime/stop",
       {},
       "",
       BodyState::TooLarge,
       200,
       R"({"message":"Runtime stopped","status":"stopped"})",
       ""},
      {"query string is not part of the path", "GET", "/v1/skills?x=1", {}, "", BodyState::Complete, 200, "[]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // body_state is set after building because a case may claim a body that was not fully read
    // even though its body string is empty.
    ApiRequest r = h.request(c.method, c.target, c.body, c.headers);
    r.body_state = c.body_state;
    if (c.body_state == BodyState::Failed) r.body_error = "connection reset";
    const ApiReply reply = serve(r);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body_text);
    // Only error replies that carry text must be plain text; 404 and 405 rows have empty bodies
    // and 2xx rows carry JSON, so neither is checked here.
    if (!c.body_text.empty() && c.status >= 400) {
      EXPECT_EQ(reply.header("content-type").value_or(""), "text/plain; charset=utf-8");
    }
    if (c.allow.empty()) {
      EXPECT_FALSE(reply.header("allow"));
    } else {
      EXPECT_EQ(reply.header("allow").value_or(""), c.allow);
    }
    // None of these requests sends an Origin, so every reply, the errors included, carries the
    // wildcard origin and the same three-part Vary.
    EXPECT_EQ(reply.header("access-control-allow-origin").value_or(""), "*");
    EXPECT_EQ(reply.header("vary").value_or(""),
              "origin, access-control-request-method, access-control-request-headers");
    // Unread body bytes would be taken for the next request.
    EXPECT_EQ(reply.close, c.body_state != BodyState::Complete);
  }
}

// The request from post_json already carries a Host; each case adds a second one under another
// spelling or value. Each combination must get an empty 400 that closes the connection and has no
// CORS header, for a GET route, a JSON route and an unknown path alike. So this check runs before
// the origin guard, routing and body parsing.
TEST_F(ServerLayer, TwoHostHeadersAreRefusedBeforeAnythingElse) {
  // The first two duplicates name loopback at the harness's own port, so it is the duplication
  // alone that is refused.
  const std::string port = std::to_string(kCorePort);
  const std::vector<std::pair<std::string, api::HeaderList>> cases = {
      {"the same host twice", {{"Host", "127.0.0.1:" + port}}},
      {"another spelling", {{"host", "localhost:" + port}}},
      {"a foreign second host", {{"HOST", "attacker.example"}}},
  };
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(name);
    for (const std::string target : {"/v1/status", "/v1/models/switch", "/v1/nothing"}) {
      ApiRequest r = h.post_json(target, R"({"modelId":"x"})");
      // post_json always gives POST, and /v1/status only routes GET and HEAD, so the method is
      // switched there to keep a 405 from answering first.
      r.method = target == "/v1/status" ? "GET" : "POST";
      for (const auto& header : extra) r.headers.push_back(header);
      const ApiReply reply = serve(r);
      EXPECT_EQ(reply.status, 400) << target;
      EXPECT_EQ(reply.body, "");
      EXPECT_TRUE(reply.close);
      EXPECT_FALSE(reply.header("access-control-allow-origin"));
    }
  }
}

// The HEAD reply keeps the GET reply's status and content-type, and gives content-length as the
// GET body's size, with no body. A POST-only route still answers HEAD with 405.
TEST_F(ServerLayer, HeadIsGetWithoutTheBody) {
  const ApiReply get = serve(h.request("GET", "/v1/status"));
  const ApiReply head = serve(h.request("HEAD", "/v1/status"));
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("content-length").value_or(""), std::to_string(get.body.size()));
  EXPECT_EQ(head.header("content-type"), get.header("content-type"));
  EXPECT_EQ(serve(h.request("HEAD", "/v1/chat")).status, 405);
}

TEST_F(ServerLayer, BodyAtTheLimitIsRead) {
  // The limit itself is enforced while reading (the socket tests); a body of
  // exactly the limit arrives whole and is parsed.
  std::string body = R"({"modelId":")";
  // The prefix {"modelId":" is 12 bytes and the closing "} is 2, so a limit of 1000 gives 986
  // filler bytes and a body of exactly 1000.
  body += std::string(h.limits.body_limit - body.size() - 2, 'a');
  body += "\"}";
  ASSERT_EQ(body.size(), h.limits.body_limit);
  const ApiReply reply = serve(h.post_json("/v1/models/switch", body));
  EXPECT_EQ(reply.status, 200);
  // A well-formed request for an unknown model gets 200 with success false, which shows the body
  // was parsed and not refused.
  EXPECT_EQ(reply.body, R"({"error":"Model not found","success":false})");
}

// An OPTIONS without an Origin gets a bodyless 200 with wildcard allow headers even on a path with
// no route. The connection stays open unless body bytes were left unread.
TEST_F(ServerLayer, PreflightFromAnyPathWithoutOrigin) {
  const ApiReply reply = serve(h.request("OPTIONS", "/not/a/route"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(reply.header("access-control-allow-origin").value_or(""), "*");
  EXPECT_EQ(reply.header("access-control-allow-methods").value_or(""), "*");
  EXPECT_EQ(reply.header("access-control-allow-headers").value_or(""), "*");
  EXPECT_FALSE(reply.close);
  // A body left unread closes the connection here too.
  ApiRequest unread = h.request("OPTIONS", "/v1/chat");
  unread.body_state = BodyState::TooLarge;
  EXPECT_TRUE(serve(unread).close);
}

TEST(OriginRules, HostMustBeLoopbackAtOurPort) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1:40123", true},
      {"localhost:40123", true},
      {"LocalHost:40123", true},
      {"[::1]:40123", true},
      {"127.0.0.1", false},
      {"127.0.0.1:40124", false},
      {"localhost:80", false},
      {"evil.example:40123", false},
      {"127.0.0.1.evil.example:40123", false},
      {"localhost.:40123", false},
      {"[::1]", false},
      {"127.0.0.1:40123x", false},
      {"", false},
      {"127.0.0.2:40123", false},
      {"0.0.0.0:40123", false},
  };
  // The rows assume kCorePort is 40123: that port passes and 40124 fails.
  for (const auto& [host, allowed] : cases) EXPECT_EQ(api::is_loopback_host(host, kCorePort), allowed) << host;
}

// http and https, in any case, pass only with a loopback host and an optional all-digit port. The
// schemes listed here that are neither http nor https pass whatever follows. "null", the empty
// string, a scheme that starts with a digit, hosts that merely begin with a loopback name, and an
// @ after the port all fail.
TEST(OriginRules, OnlyLoopbackPagesAndNonWebSchemes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:5173", true},
      {"http://localhost:3000", true},
      {"http://[::1]:8080", true},
      {"http://localhost", true},
      {"vscode-webview://abc123", true},
      {"chrome-extension://abcdefghijklmnop", true},
      {"moz-extension://0a1b2c", true},
      {"null", false},
      {"http://evil.example", false},
      {"https://evil.example", false},
      {"https://localhost:3000", true},
      {"https://127.0.0.1", true},
      {"https://[::1]:8443", true},
      {"HTTPS://LOCALHOST:3000", true},
      {"https://localhost.evil.example", false},
      {"https://127.0.0.1:80@evil.example", false},
      {"https://[::1]x", false},
      {"https://localhost:44x", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example:80", false},
      {"http://127.0.0.1:80@evil.example", false},
      {"HTTP://EVIL.EXAMPLE", false},
      {"", false},
      {"file://", true},  // a scheme of its own; browsers send "null" for files
      {"1http://x", false},
  };
  for (const auto& [origin, allowed] : cases) EXPECT_EQ(api::is_allowed_origin(origin), allowed) << origin;
}

// Each row must get 403 with no allow-origin header, including a preflight and a path with no
// route, so the guard runs before routing and before preflight handling.
TEST_F(ServerLayer, ForeignSendersAreRefusedBeforeRouting) {
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    api::HeaderList headers;
  };
  const std::vector<Case> cases = {
      {"rebinding host", "GET", "/v1/status", {{"Host", "evil.example:40123"}}},
      {"foreign origin reading status", "GET", "/v1/status", {{"Origin", "http://evil.example"}}},
      {"foreign origin starting the runtime", "POST", "/v1/runtime/start", {{"Origin", "https://evil.example"}}},
      {"null origin", "POST", "/v1/runtime/stop", {{"Origin", "null"}}},
      {"foreign pre-flight", "OPTIONS", "/v1/chat", {{"Origin", "http://evil.example"}}},
      {"foreign origin on a path not in the table", "GET", "/nothing", {{"Origin", "http://evil.example"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ApiRequest r = h.request(c.method, c.target, "", c.headers);
    // For a Host row, the header that h.request put first is dropped. Otherwise the case's Host
    // would be a second one, and the duplicate check would answer 400 instead.
    if (c.headers.front().first == "Host") r.headers.erase(r.headers.begin());
    const ApiReply reply = serve(r);
    EXPECT_EQ(reply.status, 403);
    EXPECT_FALSE(reply.header("access-control-allow-origin"));
  }
  // With no Host header at all, the request is refused with 403 as well.
  ApiRequest no_host = h.request("GET", "/v1/status");
  no_host.headers.clear();
  EXPECT_EQ(serve(no_host).status, 403);
}

// An allowed Origin is echoed back in place of the wildcard, on plain replies and on preflights
// alike. Because of that echo, Vary must name origin.
TEST_F(ServerLayer, LoopbackAndExtensionOriginsGetTheirOriginBack) {
  for (const std::string origin : {"http://localhost:5173", "vscode-webview://abc"}) {
    SCOPED_TRACE(origin);
    const ApiReply get = serve(h.request("GET", "/v1/status", "", {{"Origin", origin}}));
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.header("access-control-allow-origin").value_or(""), origin);
    EXPECT_NE(get.header("vary").value_or("").find("origin"), std::string::npos);
    const ApiReply pre =
        serve(h.request("OPTIONS", "/v1/chat", "", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}}));
    EXPECT_EQ(pre.status, 200);
    EXPECT_EQ(pre.header("access-control-allow-origin").value_or(""), origin);
    EXPECT_EQ(pre.header("access-control-allow-methods").value_or(""), "*");
    EXPECT_EQ(pre.header("access-control-allow-headers").value_or(""), "*");
  }
}

// Once runtime_status is poisoned, api::serve returns no reply for both a read and a
// state-changing route, rather than sending some error reply.
TEST_F(ServerLayer, HandlerThatCannotGoOnAnswersNothing) {
  h.state->runtime_status.poison();
  EXPECT_FALSE(api::serve(h.context(), h.request("GET", "/v1/status")));
  EXPECT_FALSE(api::serve(h.context(), h.request("POST", "/v1/runtime/stop")));
}

}  // namespace
}  // namespace zolvar::testing
