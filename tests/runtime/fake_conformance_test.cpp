// The fake llama-server answers in the form of the recorded real server
// (tests/fixtures/llama-server/): the recorded requests are replayed byte for
// byte against the fake and both answers are compared: status, content type,
// error bodies exactly, other JSON bodies by shape (member names in order),
// and for streams one "data: {json}\n\n" event per HTTP chunk, content
// chunks, a final chunk with finish_reason and usage, then "data: [DONE]".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/file.hpp"
#include "infra/process.hpp"
#include "runtime/harness.hpp"

namespace zolvar::testing {
namespace {
namespace fs = std::filesystem;

// One HTTP response as read off the socket: status, lowercased headers, and body.
struct Exchange {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;                 // de-chunked
  std::vector<std::string> chunks;  // HTTP chunks of a chunked body
};

// Parses a raw response whose first line is "HTTP/1.1 NNN ..."; the status is the three characters
// at offset 9, e.g. "404" from "HTTP/1.1 404 Not Found". Header names are lowercased and a
// repeated name keeps its last value.
Exchange parse_exchange(const std::string& raw) {
  Exchange e;
  auto head_end = raw.find("\r\n\r\n");
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  e.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    // getline splits on "\n" only, so the "\r" of each header line is removed here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(ch));
    // The value starts after ": "; a line with nothing after the colon gets an empty value.
    std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
    e.headers[name] = value;
  }
  std::string rest = raw.substr(head_end + 4);
  // A body that is not chunked is taken as everything after the blank line.
  if (e.headers["transfer-encoding"] != "chunked") {
    e.body = rest;
    return e;
  }
  size_t pos = 0;
  // Each chunk is a hex size line, CRLF, the data, then CRLF. For example, "1a\r\n" is followed by
  // 26 bytes, and pos then skips the data and its trailing CRLF. The zero-size chunk ends the loop
  // and anything after it is ignored.
  for (;;) {
    auto eol = rest.find("\r\n", pos);
    size_t size = std::stoul(rest.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) break;
    e.chunks.push_back(rest.substr(eol + 2, size));
    e.body += e.chunks.back();
    pos = eol + 2 + size + 2;
  }
  return e;
}

// Returns the first fixture whose file name starts with "<name>-" and ends with ".<part>.txt". The
// dash keeps "a1" from matching a name that merely starts with those characters.
std::string fixture(const std::string& name, const std::string& part) {
  for (const auto& entry : fs::directory_iterator(ZOLVAR_FIXTURES_DIR "/llama-server"))
    if (entry.path().filename().string().rfind(name + "-", 0) == 0 &&
        entry.path().filename().string().ends_with("." + part + ".txt"))
      return read_file(entry.path());
  // Non-fatal: the caller receives an empty string and the test continues.
  ADD_FAILURE() << "no fixture " << name << " " << part;
  return {};
}

// When each part of a response arrived: the bytes received so far after
// each recv(), with the time since the request was sent.
struct Arrival {
  std::chrono::steady_clock::duration after;
  std::size_t bytes;  // received in all, up to and including this piece
};

// Sends the recorded request (with Connection: close) and reads to the end;
// `arrivals`, when given, receives the arrival of every piece.
std::string replay(std::uint16_t port, std::string request, std::vector<Arrival>* arrivals = nullptr) {
  // Adding Connection: close as the last header makes the server close after its response, so recv
  // returning 0 marks the end of that response.
  request.insert(request.find("\r\n\r\n"), "\r\nConnection: close");
  // UniqueFd closes the socket when replay returns.
  const infra::UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  const int fd = socket.get();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function and this one
  // returns a string.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  std::string out;
  char buffer[65536];
  // Reads until the peer closes or recv fails. Each piece records the time since send and the
  // running total of bytes.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
    if (arrivals) arrivals->push_back({std::chrono::steady_clock::now() - sent, out.size()});
  }
  return out;
}

// Member names in order, recursively (arrays: the shape of the first element).
OrderedJson shape(const OrderedJson& v) {
  if (v.is_object()) {
    OrderedJson out = OrderedJson::array();
    for (const auto& [k, item] : v.items()) out.push_back(OrderedJson{{k, shape(item)}});
    return out;
  }
  if (v.is_array()) return v.empty() ? OrderedJson::array() : OrderedJson::array({shape(v[0])});
  return v.is_null() ? "null" : v.is_string() ? "string" : v.is_boolean() ? "bool" : "number";
}

struct Fake {
  std::unique_ptr<infra::ChildProcess> process;
  std::uint16_t port = 0;
};

// Starts the fake with port 0 and a port file in its environment, then waits until that file holds
// a full line before parsing the port.
Fake start_fake(RuntimeHarness& h, const std::string& name, std::map<std::string, std::string> env) {
  env["FAKE_LLAMA_PORT_FILE"] = (h.dir / (name + ".port")).string();
  auto binary = h.fake_server(env, name);
  auto child = infra::ChildProcess::spawn(
      {binary,
       {"--model", "tiny-random.gguf", "--host", "127.0.0.1", "--port", "0", "--ctx-size", "512", "--threads", "2"},
       {}});
  EXPECT_TRUE(child);
  Fake f{std::move(*child), 0};
  // Waiting for the newline keeps the port from being read out of a partly written file.
  EXPECT_TRUE(eventually([&] { return read_file(h.dir / (name + ".port")).find('\n') != std::string::npos; }));
  f.port = static_cast<std::uint16_t>(std::stoi(read_file(h.dir / (name + ".port"))));
  return f;
}

// A stream needs at least three chunks: content, the final chunk, and "[DONE]". Each chunk must
// hold exactly one "data: ...\n\n" event without "\r".
void expect_stream_form(const Exchange& e, const std::string& what) {
  ASSERT_GE(e.chunks.size(), 3u) << what;
  for (size_t i = 0; i < e.chunks.size(); ++i) {
    const auto& c = e.chunks[i];
    ASSERT_TRUE(c.starts_with("data: ") && c.ends_with("\n\n")) << what << " chunk " << i;
    EXPECT_EQ(c.find('\r'), std::string::npos) << what;
    // The first "\n\n" must be the chunk's last two bytes, so no event boundary falls inside a
    // chunk.
    EXPECT_EQ(c.find("\n\n"), c.size() - 2) << what << ": one event per chunk";
  }
  EXPECT_EQ(e.chunks.back(), "data: [DONE]\n\n") << what;
  // substr(6) drops "data: "; the second-to-last chunk is the final one, just before "[DONE]".
  auto last = OrderedJson::parse(e.chunks[e.chunks.size() - 2].substr(6));
  EXPECT_TRUE(last["choices"][0]["finish_reason"].is_string()) << what;
  EXPECT_TRUE(last["choices"][0]["delta"].empty()) << what;
  EXPECT_TRUE(last.contains("usage") && last.contains("timings")) << what;
  // `i + 2 < size` leaves out the final chunk and "[DONE]", so only content chunks are checked
  // here.
  for (size_t i = 0; i + 2 < e.chunks.size(); ++i) {
    auto chunk = OrderedJson::parse(e.chunks[i].substr(6));
    EXPECT_TRUE(chunk["choices"][0]["finish_reason"].is_null()) << what;
    EXPECT_TRUE(chunk["choices"][0]["delta"]["content"].is_string()) << what;
    EXPECT_FALSE(chunk.contains("usage")) << what;
  }
}

// Three fakes cover the cases: one that never becomes ready, a plain one, and one with jinja and a
// tool call. Each case name is a fixture prefix played against one of them.
TEST(FakeLlamaServer, AnswersInTheFormOfTheRecordings) {
  RuntimeHarness h;
  std::map<std::string, Fake> fakes;
  fakes.emplace("loading", start_fake(h, "loading", {{"FAKE_LLAMA_NEVER_READY", "1"}}));
  fakes.emplace("plain", start_fake(h, "plain", {}));
  fakes.emplace("jinja",
                start_fake(h, "jinja",
                           {{"FAKE_LLAMA_JINJA", "1"},
                            {"FAKE_LLAMA_TOOL_CALL", R"({"name":"get_weather","arguments":"{\"city\":\"Paris\"}"})"}}));
  struct Case {
    std::string name;
    std::string fake;
    bool exact_body;  // error bodies and the loading page are compared verbatim
  };
  const std::vector<Case> cases = {
      {"a0", "loading", true}, {"l1", "loading", true}, {"l2", "loading", true}, {"l3", "loading", true},
      {"a1", "plain", false},  {"a2", "plain", true},   {"c1", "plain", false},  {"d1", "plain", true},
      {"e1", "plain", true},   {"e2", "plain", true},   {"e3", "plain", true},   {"e4", "plain", true},
      {"e5", "plain", true},   {"e6", "plain", true},   {"d3", "jinja", true},   {"d5", "jinja", false},
      {"b1", "plain", false},  {"b2", "plain", false},  {"j1", "jinja", false},
  };
  for (const auto& c : cases) {
    Exchange real = parse_exchange(fixture(c.name, "response"));
    Exchange fake = parse_exchange(replay(fakes.at(c.fake).port, fixture(c.name, "request")));
    EXPECT_EQ(fake.status, real.status) << c.name;
    EXPECT_EQ(fake.headers["content-type"], real.headers["content-type"]) << c.name;
    // Every fake response must carry "server: llama.cpp", whatever the recording says.
    EXPECT_EQ(fake.headers["server"], "llama.cpp") << c.name;
    // For streams, the recording and the fake are both checked for form; then the shapes of their
    // first and final chunks are compared.
    if (real.headers["transfer-encoding"] == "chunked") {
      EXPECT_EQ(fake.headers["transfer-encoding"], "chunked") << c.name;
      expect_stream_form(real, c.name + " (recorded)");
      expect_stream_form(fake, c.name);
      EXPECT_EQ(shape(OrderedJson::parse(fake.chunks[0].substr(6))),
                shape(OrderedJson::parse(real.chunks[0].substr(6))))
          << c.name;
      auto fake_last = OrderedJson::parse(fake.chunks[fake.chunks.size() - 2].substr(6));
      auto real_last = OrderedJson::parse(real.chunks[real.chunks.size() - 2].substr(6));
      EXPECT_EQ(shape(fake_last), shape(real_last)) << c.name;
    } else if (c.exact_body) {
      EXPECT_EQ(fake.body, real.body) << c.name;
    } else {
      // Other JSON bodies are compared only by shape, so values such as ids and timings may
      // differ.
      EXPECT_EQ(shape(OrderedJson::parse(fake.body)), shape(OrderedJson::parse(real.body))) << c.name;
    }
  }
}

// With the cut after two of the tokens " a", " b", " c", the output holds " b" but not " c". It
// has neither "[DONE]" nor the chunked terminator "\r\n0\r\n\r\n".
TEST(FakeLlamaServer, ACutStreamEndsWithoutFinalChunkOrDone) {
  RuntimeHarness h;
  auto fake = start_fake(h, "cut", {{"FAKE_LLAMA_CUT_AFTER", "2"}, {"FAKE_LLAMA_TOKENS", R"([" a"," b"," c"])"}});
  std::string raw = replay(fake.port, fixture("b1", "request"));
  EXPECT_THAT(raw, ::testing::HasSubstr(R"("content":" b")"));
  EXPECT_THAT(raw, ::testing::Not(::testing::HasSubstr(R"("content":" c")")));
  EXPECT_THAT(raw, ::testing::Not(::testing::HasSubstr("[DONE]")));
  EXPECT_THAT(raw, ::testing::Not(::testing::HasSubstr("\r\n0\r\n\r\n")));
}

TEST(FakeLlamaServer, APacedStreamKeepsItsFormAndSendsNoChunkBeforeItsRecordedTime) {
  RuntimeHarness h;
  // Five data chunks (four pieces and the final one); past the list the
  // gaps after the first come again: due at 40, 43, 48, 51 and 56 ms.
  const auto pacing = h.dir / "pacing.json";
  // The due times add up as 40, 40 + 3, + 5, and then 3 and 5 again, giving 51 and 56.
  testing::write_file(pacing, R"({"gaps_us": [40000, 3000, 5000]})");
  auto fake = start_fake(
      h, "paced", {{"FAKE_LLAMA_PACING_FILE", pacing.string()}, {"FAKE_LLAMA_TOKENS", R"([" a"," b"," c"," d"])"}});
  std::vector<Arrival> arrivals;
  const std::string raw = replay(fake.port, fixture("b1", "request"), &arrivals);
  const Exchange e = parse_exchange(raw);
  expect_stream_form(e, "paced");
  // Six chunks: four content chunks, the final chunk, and "[DONE]".
  ASSERT_EQ(e.chunks.size(), 6u);
  // No piece that arrived before a chunk's time holds that chunk's text.
  const std::vector<std::string> marks = {R"("content":" a")", R"("content":" b")", R"("content":" c")",
                                          R"("content":" d")", R"("finish_reason":"stop")"};
  const std::vector<int> due_ms = {40, 43, 48, 51, 56};
  // For each mark, every piece that arrived before the mark's due time must have a byte total
  // short of the mark's end, so the mark was not yet fully received.
  for (std::size_t k = 0; k < marks.size(); ++k) {
    const std::size_t at = raw.find(marks[k]);
    ASSERT_NE(at, std::string::npos) << marks[k];
    for (const Arrival& a : arrivals) {
      if (a.after < std::chrono::milliseconds(due_ms[k])) {
        EXPECT_LT(a.bytes, at + marks[k].size()) << "chunk " << k << " arrived before its time";
      }
    }
  }
  // The response as a whole cannot finish before the last due time of 56 ms.
  EXPECT_GE(arrivals.back().after, std::chrono::milliseconds(56));
}

}  // namespace
}  // namespace zolvar::testing
