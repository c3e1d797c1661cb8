/*
 * Reads runtime.log back and rotates it. read_log_tail takes a byte window from the file's end,
 * drops the partial first line when the window starts mid-file, and repairs the bytes to UTF-8.
 * last_lines_newest_first then walks that text backwards, one line at a time.
 */
#include "commands/runtime/runtime_log.hpp"

#include <system_error>

#include <spdlog/spdlog.h>

#include "infra/file.hpp"
#include "infra/utf8.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

Result<std::string> read_log_tail(const fs::path& log, std::size_t max_bytes) {
  auto tail = ZTRY(infra::read_file_tail(log, max_bytes));
  if (!tail) return std::string();
  std::string_view view = tail->bytes;
  // A nonzero offset means the window starts mid-file. For example, the window "ab\ncd\n" gives
  // "cd\n", and a window with no line break gives "".
  if (tail->offset > 0) {
    const auto nl = view.find('\n');
    view.remove_prefix(nl == std::string_view::npos ? view.size() : nl + 1);
  }
  return infra::utf8_lossy(view);
}

std::vector<std::string> last_lines_newest_first(const std::string& text, std::size_t count) {
  std::vector<std::string> out;
  std::string_view rest = text;
  if (rest.empty()) return out;
  if (rest.back() == '\n') rest.remove_suffix(1);  // a final line break starts no line
  // Each pass cuts the last line off `rest`. For example, "a\nb\r\nc\n" with count 2 gives "c",
  // then "b".
  while (out.size() < count) {
    const auto nl = rest.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest = rest.substr(0, nl);
  }
  return out;
}

void rotate_log_if_large(const fs::path& log, std::uintmax_t limit) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  // A missing or unreadable file, or one of exactly `limit` bytes, is left in place.
  if (ec || size <= limit) return;
  fs::path older = log;
  older += ".1";
  fs::rename(log, older, ec);
  if (ec) spdlog::warn("Could not move {} aside: {}", log.string(), ec.message());
}

}  // namespace zolvar::commands::runtime
