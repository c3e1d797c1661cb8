/*
 * Carries out StreamScanner's line scanning. feed appends the piece, walks the complete lines from
 * the start of the buffer and pulls tokens out with token_of, then erases the consumed bytes.
 * searched_ records how much of the unfinished tail has been searched, so the next call resumes
 * its line-feed search past bytes already seen.
 */
#include "commands/chat/stream_scanner.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "infra/json.hpp"
#include "infra/unicode.hpp"
#include "infra/utf8.hpp"

namespace zolvar::commands::chat {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";

// `choices[0].delta.content` of a chunk when it is a string.
std::optional<std::string> token_of(std::string_view payload) {
  // The non-throwing parse returns a discarded value on bad JSON, which fails is_object and is
  // skipped.
  const Json chunk = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!chunk.is_object()) return std::nullopt;
  const auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const Json& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  const auto content = delta->find("content");
  if (content == delta->end() || !content->is_string()) return std::nullopt;
  // An empty-string content is returned as a token too.
  return content->get<std::string>();
}

}  // namespace

std::vector<std::string> StreamScanner::feed(std::string_view piece) {
  if (failure_) return {};
  buffer_.append(piece);
  std::vector<std::string> tokens;
  std::size_t start = 0;
  bool paused = false;
  bool overlong = false;
  while (true) {
    // Resuming at searched_ only matters for the first line, because later lines start past it.
    const std::size_t newline = buffer_.find('\n', std::max(start, searched_));
    if (newline == std::string::npos) break;
    // The length excludes the line feed, so a line of exactly max_line_bytes_ bytes is accepted.
    if (newline - start > max_line_bytes_) {
      overlong = true;
      break;
    }
    // Decoding waits until the line is complete, so a multi-byte character split across pieces is
    // decoded whole.
    const std::string decoded = infra::utf8_lossy(std::string_view(buffer_).substr(start, newline - start));
    start = newline + 1;
    const std::string_view line = unicode::trim(decoded);
    if (!line.starts_with(kDataPrefix)) continue;
    const std::string_view payload = line.substr(kDataPrefix.size());
    if (payload == kDoneMarker) {
      if (done_ == DoneMarker::PauseUntilNextPiece) {
        paused = true;
        // The lines after [DONE] stay in the buffer with searched_ reset to 0, so the next feed
        // scans them.
        break;
      }
      continue;
    }
    if (auto token = token_of(payload)) tokens.push_back(std::move(*token));
  }
  buffer_.erase(0, start);
  // After a pause the waiting lines are still to be searched; otherwise the
  // whole buffer is one unfinished line that has been searched already.
  searched_ = paused ? 0 : buffer_.size();
  // Without a pause, the leftover is a single partial line, and once it exceeds the limit waiting
  // for its line feed cannot help. After a pause the leftover may still hold complete lines, so
  // its size is not checked.
  if (overlong || (!paused && buffer_.size() > max_line_bytes_)) {
    failure_ = fmt::format("a stream line is longer than {} bytes", max_line_bytes_);
    buffer_.clear();
    // Frees up to the limit's worth of memory still held by the failed stream.
    buffer_.shrink_to_fit();
  }
  return tokens;
}

}  // namespace zolvar::commands::chat
