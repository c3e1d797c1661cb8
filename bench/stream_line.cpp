// The stream scanner on one very long reply line: a line just under the
// 16 MiB limit, fed in 16 KiB pieces (libcurl's usual size) and then ended,
// and a 100 MB line without a line feed, which must fail at the limit.
//
// Usage: bench_stream_line
// Prints the time of each; both should take a small fraction of a second,
// since every byte is searched for a line feed once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "commands/chat/stream_scanner.hpp"

namespace {

using zolvar::commands::chat::DoneMarker;
using zolvar::commands::chat::kMaxStreamLineBytes;
using zolvar::commands::chat::StreamScanner;

// Feeds `total` bytes of one line in pieces; answers seconds taken and the
// bytes fed before the scanner failed (or all of them).
std::pair<double, std::size_t> feed_line(std::size_t total, bool end_line) {
  constexpr std::size_t kPiece = 16 * 1024;
  const std::string piece(kPiece, 'x');
  StreamScanner scanner(DoneMarker::PauseUntilNextPiece);
  const auto start = std::chrono::steady_clock::now();
  std::size_t fed = 0;
  (void)scanner.feed("data: ");
  while (fed < total && !scanner.failure()) {
    const std::size_t n = std::min(kPiece, total - fed);
    (void)scanner.feed(std::string_view(piece).substr(0, n));
    fed += n;
  }
  if (end_line) (void)scanner.feed("\n");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, fed};
}

}  // namespace

int main() {
  const auto [under, fed_under] = feed_line(kMaxStreamLineBytes - 64, true);
  std::printf("line of %zu bytes in 16 KiB pieces: %.3f s\n", fed_under, under);
  const auto [over, fed_over] = feed_line(100'000'000, false);
  std::printf("100 MB line without a line feed: failed after %zu bytes in %.3f s\n", fed_over, over);
  return 0;
}
