#include "commands/runtime/runtime_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <spdlog/spdlog.h>

#include "infra/file.hpp"
#include "infra/utf8.hpp"

namespace zolvar::commands::runtime {
namespace fs = std::filesystem;

namespace {
ZolvarError os_error(int err) { return ZolvarError::io(std::error_code(err, std::system_category())); }
}  // namespace

Result<std::string> read_log_tail(const fs::path& log, std::size_t max_bytes) {
  auto opened = infra::open_file(log, O_RDONLY | O_NONBLOCK);
  if (!opened) {
    if (opened.error().detail() == std::error_code(ENOENT, std::system_category()).message()) return std::string();
    return fail(std::move(opened).error());
  }
  infra::UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(ZolvarError::io(std::string("not a regular file")));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string bytes(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    if (n == 0) break;  // the file shrank meanwhile
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  std::string_view view = bytes;
  if (start > 0) {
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
  if (ec || size <= limit) return;
  fs::path older = log;
  older += ".1";
  fs::rename(log, older, ec);
  if (ec) spdlog::warn("Could not move {} aside: {}", log.string(), ec.message());
}

}  // namespace zolvar::commands::runtime
