#include "infra/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/owned.hpp"

namespace zolvar::infra {
namespace {

using ReadArchive = Owned<archive, archive_read_free>;
using WriteArchive = Owned<archive, archive_write_free>;

std::string error_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string(fallback);
}

// Splits a relative archive path into its components, dropping empty and "."
// ones. Nothing for an absolute path or one with a ".." component.
std::optional<std::vector<std::string>> safe_components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// Whether a symbolic link at `link_parts` with the relative `target` resolves
// (lexically, from the link's own directory) to a place inside the root.
bool link_target_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::ptrdiff_t depth = static_cast<std::ptrdiff_t>(link_parts.size()) - 1;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    const std::string_view part = target.substr(start, slash - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return true;
}

// Whether `path`, with the symbolic links on disk followed, lies in `root`
// (which is already canonical). A link loop counts as outside.
bool resolves_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  const auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return false;
  }
  return true;
}

std::filesystem::path parent_of(const std::filesystem::path& root, std::vector<std::string> parts) {
  parts.pop_back();
  return parts.empty() ? root : root / join(parts);
}

// Rewrites `entry` to land below `root`; false when it must be skipped.
// Links are checked twice: lexically, and against the links already written,
// since a target like "s/.." leaves the directory once "s" points at ".".
bool confine_entry(archive_entry* entry, const std::filesystem::path& root) {
  const char* raw_path = archive_entry_pathname(entry);
  const std::string path = raw_path != nullptr ? raw_path : "";
  const auto parts = safe_components(path);
  if (!parts || parts->empty()) {
    spdlog::warn("Skipping archive entry with an unsafe path: {}", path);
    return false;
  }
  // A tar hard link carries no file type of its own; it is checked below.
  const char* hardlink = archive_entry_hardlink(entry);
  const auto type = archive_entry_filetype(entry);
  if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    spdlog::warn("Skipping special archive entry: {}", path);
    return false;
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_target_stays_inside(*parts, target) ||
        !resolves_inside(root, parent_of(root, *parts) / target)) {
      spdlog::warn("Skipping symbolic link that leaves the pack: {}", path);
      return false;
    }
  }
  if (hardlink != nullptr) {
    const auto target = safe_components(hardlink);
    if (!target || target->empty() || !resolves_inside(root, root / join(*target))) {
      spdlog::warn("Skipping hard link that leaves the pack: {}", path);
      return false;
    }
    archive_entry_set_hardlink(entry, (root / join(*target)).c_str());
  }
  archive_entry_set_pathname(entry, (root / join(*parts)).c_str());
  // The set-id and sticky bits never reach the disk.
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  return true;
}

// Removes every symbolic link below `root` that now resolves outside it: a
// dangling link checked as harmless can be turned outwards by a later entry.
void remove_escaping_links(const std::filesystem::path& root) {
  std::error_code ec;
  std::vector<std::filesystem::path> escaping;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    const auto target = std::filesystem::read_symlink(it->path(), ec);
    if (ec || !resolves_inside(root, it->path().parent_path() / target)) escaping.push_back(it->path());
  }
  for (const auto& link : escaping) {
    spdlog::warn("Removing symbolic link that leaves the pack: {}", link.string());
    std::filesystem::remove(link, ec);
  }
}

Status copy_data(archive* in, archive* out) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(ZolvarError::generic(error_text(in, "read error")));
    if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) {
      return fail(ZolvarError::generic(error_text(out, "write error")));
    }
  }
}

// Counts what the archive holds against the limits, before each entry is
// written.
class Budget {
 public:
  explicit Budget(const UnpackLimits& limits) : limits_(limits) {}

  Status admit(archive_entry* entry) {
    if (++entries_ > limits_.max_entries) {
      return fail(ZolvarError::generic(fmt::format("the archive has more than {} entries", limits_.max_entries)));
    }
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    if (size > limits_.max_entry_bytes) {
      const char* path = archive_entry_pathname(entry);
      return fail(ZolvarError::generic(
          fmt::format("entry {} is larger than {} bytes", path ? path : "", limits_.max_entry_bytes)));
    }
    total_ += size;
    if (total_ > limits_.max_total_bytes) {
      return fail(
          ZolvarError::generic(fmt::format("the archive unpacks to more than {} bytes", limits_.max_total_bytes)));
    }
    return {};
  }

 private:
  UnpackLimits limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
};

// Writes the archive's entries one by one; stops at the first fatal error
// or exceeded limit.
Status extract_entries(archive* in, archive* out, const std::filesystem::path& root, const UnpackLimits& limits) {
  Budget budget(limits);
  while (true) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(ZolvarError::generic(error_text(in, "read error")));
    if (Status admitted = budget.admit(entry); !admitted) return admitted;
    if (!confine_entry(entry, root)) continue;
    const int w = archive_write_header(out, entry);
    if (w == ARCHIVE_FATAL) return fail(ZolvarError::generic(error_text(out, "write error")));
    if (w < ARCHIVE_WARN) {
      spdlog::warn("Skipping archive entry: {}", error_text(out, "refused"));
      continue;
    }
    if (archive_entry_size(entry) > 0) {
      if (Status copied = copy_data(in, out); !copied) return copied;
    }
    if (archive_write_finish_entry(out) == ARCHIVE_FATAL) {
      return fail(ZolvarError::generic(error_text(out, "write error")));
    }
  }
}

}  // namespace

Status unpack_tar_gz_file(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                          const UnpackLimits& limits) {
  constexpr std::size_t kBlockSize = 64 * 1024;
  ReadArchive in(archive_read_new());
  WriteArchive out(archive_write_disk_new());
  if (!in || !out) return fail(ZolvarError::generic("cannot allocate archive reader"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // No ARCHIVE_EXTRACT_OWNER and no ARCHIVE_EXTRACT_PERM: owners are never
  // restored and modes pass through the file-creation mask.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  std::error_code ec;
  const auto root = std::filesystem::weakly_canonical(dest, ec);
  if (ec) return fail(ZolvarError::generic(ec.message()));

  if (archive_read_open_filename(in.get(), archive_path.c_str(), kBlockSize) != ARCHIVE_OK) {
    return fail(ZolvarError::generic(error_text(in.get(), "cannot open archive")));
  }
  // The filter is chosen when the archive is opened; without this check a
  // plain tar would pass through unfiltered.
  if (archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP) {
    return fail(ZolvarError::generic("the archive is not gzip-compressed"));
  }

  Status result = extract_entries(in.get(), out.get(), root, limits);
  const bool closed = archive_write_close(out.get()) == ARCHIVE_OK;
  remove_escaping_links(root);
  if (result && !closed) return fail(ZolvarError::generic(error_text(out.get(), "write error")));
  return result;
}

}  // namespace zolvar::infra
