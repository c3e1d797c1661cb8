/*
 * Feeds server-sent-event chat stream bodies into StreamScanner in pieces and checks the tokens it
 * returns from complete "data: " lines. The table runs every case whole, split at every offset and
 * byte by byte, under both DoneMarker modes. In the pausing mode, lines after a "[DONE]" line are
 * scanned only when a later piece arrives. Other tests use recorded llama-server bodies and check
 * the per-line byte limit, past which the scanner records a failure and yields nothing more.
 */
#include "commands/chat/stream_scanner.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zolvar::commands::chat {
namespace {

using Tokens = std::vector<std::string>;

// Wraps a delta JSON text in one chunk object, with finish_reason and index placed before delta as
// in real streams.
std::string chunk(const std::string& delta_json) {
  return R"({"choices":[{"finish_reason":null,"index":0,"delta":)" + delta_json + "}]}";
}

// Reads in binary so CRLF and other bytes stay exact. A file that can't be read gives an empty
// string, which the recorded-reply test rejects.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZOLVAR_FIXTURES_DIR) + "/llama-server/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first line of a real llama-server stream, byte for byte.
std::string real_first_chunk() {
  const std::string body = read_fixture("b1-chat-stream.body.txt");
  // Keeps the text through its first line feed. With no line feed, find gives npos, npos + 1 wraps
  // to 0 and the result is empty.
  return body.substr(0, body.find('\n') + 1);
}

// One scanner lives across all pieces, so lines split between pieces must be rejoined.
Tokens feed_all(DoneMarker done, const std::vector<std::string_view>& pieces) {
  StreamScanner scanner(done);
  Tokens out;
  for (const auto piece : pieces) {
    for (auto& token : scanner.feed(piece)) out.push_back(std::move(token));
  }
  return out;
}

struct ScanCase {
  std::string name;
  std::string body;
  // Tokens of the lines before a "[DONE]" that other lines follow (all
  // tokens when there is no such marker), and of the lines after it.
  Tokens before_done;
  Tokens after_done;
  // Offset just past the line feed of that "[DONE]" line; 0 when none.
  std::size_t done_line_end = 0;
};

std::vector<ScanCase> scan_cases() {
  std::vector<ScanCase> cases;
  // Cases added here have no "[DONE]" pause, so nothing comes after it and done_line_end stays 0.
  const auto add = [&cases](std::string name, std::string body, Tokens tokens) {
    cases.push_back({std::move(name), std::move(body), std::move(tokens), {}, 0});
  };
  add("multibyte characters", "data: " + chunk(R"({"content":"h€llo 日本 😀"})") + "\n\n", {"h€llo 日本 😀"});
  add("crlf line ends",
      "data: " + chunk(R"({"content":"a"})") + "\r\n\r\ndata: " + chunk(R"({"content":"b"})") + "\r\n\r\n", {"a", "b"});
  // "data:" with no space after it yields nothing; only the second line gives "yes".
  add("data without blank",
      "data:" + chunk(R"({"content":"no"})") + "\n\ndata: " + chunk(R"({"content":"yes"})") + "\n\n", {"yes"});
  add("empty token", "data: " + chunk(R"({"content":""})") + "\n\n", {""});
  // Null content, a role-only delta and an empty delta give no token, while empty string content
  // above gives "".
  add("null content and role only",
      "data: " + chunk(R"({"content":null})") + "\n\ndata: " + chunk(R"({"role":"assistant"})") +
          "\n\ndata: " + chunk("{}") + "\n\n",
      {});
  add("real first chunk", real_first_chunk() + "\n", {" got"});
  // Comments, other field names, non-JSON, error objects, empty choices and numeric content are
  // skipped without stopping the scan.
  add("other fields and bad payloads",
      ": comment\nevent: message\nid: 7\nretry: 10\ndata: not json\n"
      "data: {\"error\":{\"message\":\"x\"}}\ndata: {\"choices\":[]}\n"
      "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n"
      "data: " +
          chunk(R"({"content":"kept"})") + "\n",
      {"kept"});
  add("invalid utf-8 becomes replacement", "data: " + chunk("{\"content\":\"x\xFFy\"}") + "\n", {"x\xEF\xBF\xBDy"});
  // A last line with no line feed never yields its token.
  add("unterminated last line", "data: " + chunk(R"({"content":"a"})") + "\n\ndata: " + chunk(R"({"content":"b"})"),
      {"a"});
  {
    // done_line_end is head.size(), the offset just past the marker's line feed.
    const std::string head = "data: " + chunk(R"({"content":"a"})") + "\n\ndata: [DONE]\n";
    cases.push_back(
        {"done with lines after", head + "\ndata: " + chunk(R"({"content":"b"})") + "\n\n", {"a"}, {"b"}, head.size()});
  }
  return cases;
}

// Whether the lines after the pausing "[DONE]" are scanned when the body is
// fed as `pieces`: only when a piece arrives after the one that completed
// the marker's line.
bool after_done_seen(const ScanCase& c, std::size_t last_piece_start) {
  // Example: with a split exactly at head.size(), the second piece starts after the marker line,
  // so "b" is scanned. With a split one byte earlier, the marker line ends in the last piece and
  // "b" never is.
  return c.done_line_end != 0 && c.done_line_end <= last_piece_start;
}

Tokens expected(const ScanCase& c, DoneMarker done, std::size_t last_piece_start) {
  Tokens out = c.before_done;
  // Skip mode passes over the marker, so later lines count however the body is split.
  if (done == DoneMarker::Skip || after_done_seen(c, last_piece_start)) {
    out.insert(out.end(), c.after_done.begin(), c.after_done.end());
  }
  return out;
}

// Whole, last_piece_start is 0. Byte by byte, the last piece starts at body.size() - 1, so in
// pause mode the lines after a marker never show.
TEST(StreamScanner, TableOfCasesInOnePieceAtEverySplitAndByteByByte) {
  for (const DoneMarker done : {DoneMarker::PauseUntilNextPiece, DoneMarker::Skip}) {
    for (const auto& c : scan_cases()) {
      const std::string_view body = c.body;
      SCOPED_TRACE(c.name + (done == DoneMarker::Skip ? " / skip" : " / pause"));
      EXPECT_EQ(feed_all(done, {body}), expected(c, done, 0));
      for (std::size_t split = 1; split < body.size(); ++split) {
        ASSERT_EQ(feed_all(done, {body.substr(0, split), body.substr(split)}), expected(c, done, split))
            << "split at " << split;
      }
      std::vector<std::string_view> bytes;
      for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
      EXPECT_EQ(feed_all(done, bytes), expected(c, done, body.size() - 1));
    }
  }
}

// A keep-alive comment with no data still releases the line held back by "[DONE]".
TEST(StreamScanner, PausedLinesWaitForTheNextPieceEvenWhenItIsUnrelated) {
  StreamScanner scanner(DoneMarker::PauseUntilNextPiece);
  EXPECT_EQ(scanner.feed("data: [DONE]\ndata: " + chunk(R"({"content":"late"})") + "\n"), Tokens{});
  EXPECT_EQ(scanner.feed(": keep-alive\n"), Tokens{"late"});
}

TEST(StreamScanner, RecordedReplyYieldsEveryGeneratedToken) {
  const std::string body = read_fixture("b4-chat-stream-256.body.txt");
  ASSERT_FALSE(body.empty());
  const Tokens tokens = feed_all(DoneMarker::PauseUntilNextPiece, {body});
  ASSERT_EQ(tokens.size(), 256u);  // the recording's completion_tokens
  EXPECT_EQ(tokens.front(), " need");
}

// A line longer than the limit fails the stream, whether it arrives whole or
// never ends; lines before it keep their tokens, nothing after it counts.
TEST(StreamScanner, LineLongerThanTheLimitFailsTheStream) {
  // A line may hold 96 bytes before its line feed. The 102-byte long_data line fails once more
  // than 96 bytes are buffered: after 50 and then 52 more bytes arrive, before any line feed.
  constexpr std::size_t kLimit = 96;
  const std::string good = "data: " + chunk(R"({"content":"ok"})") + "\n";
  ASSERT_LE(good.size(), kLimit + 1);  // a usual line fits
  const std::string long_data = "data: " + std::string(kLimit, 'x');
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    Tokens tokens;
    bool failed;
  };
  const Case cases[] = {
      {"at the limit, unfinished", {std::string(kLimit, 'x')}, {}, false},
      {"at the limit, finished", {std::string(kLimit, 'x') + "\n", good}, {"ok"}, false},
      {"unfinished line past the limit", {good, long_data.substr(0, 50), long_data.substr(50)}, {"ok"}, true},
      {"whole line past the limit", {good + long_data + "\n" + good}, {"ok"}, true},
      {"nothing counts after it", {long_data + "\n", good, good}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamScanner scanner(DoneMarker::Skip, kLimit);
    Tokens out;
    for (const auto& piece : c.pieces) {
      for (auto& token : scanner.feed(piece)) out.push_back(std::move(token));
    }
    EXPECT_EQ(out, c.tokens);
    EXPECT_EQ(scanner.failure().has_value(), c.failed);
    if (c.failed) {
      EXPECT_EQ(*scanner.failure(), "a stream line is longer than 96 bytes");
    }
  }
  // The default limit is 16 << 20 bytes, 16 MiB.
  EXPECT_EQ(kMaxStreamLineBytes, 16u << 20);
}

}  // namespace
}  // namespace zolvar::commands::chat
