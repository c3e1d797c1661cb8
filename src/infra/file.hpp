// Files: a descriptor that closes itself, whole-file reading with a size limit,
// and replacing a file's contents in one step.
//
// Every function here reports failure as ZolvarError::Io. For an operating
// system failure detail() is the system's own text ("No such file or
// directory", "Permission denied", ...); the checks of this module have their
// own texts: "not a regular file" and "larger than N bytes". Callers add the
// path or the purpose themselves when a message needs it. All functions are
// safe to call from any thread; two threads replacing the same file at once
// leave one of the two contents in place, never a mixture.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "infra/result.hpp"

namespace zolvar::infra {

// Owns one file descriptor and closes it when it goes. Move-only; a
// default-constructed or released UniqueFd holds nothing (get() == -1).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing; answers the descriptor.
  int release();
  // Closes what is held (errors ignored) and takes `fd` instead.
  void reset(int fd = -1);
  // Closes what is held and reports the close's own failure: some file
  // systems report a failed write only here. Holds nothing afterwards.
  Status close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added to `flags`; `mode` applies when a file is
// created (the process umask still applies).
Result<UniqueFd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666);

// Writes all of `bytes`, retrying short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

// Marks every descriptor above 2 that the process holds close-on-exec, so
// that what the launching program left open (a pipe of its own, a socket)
// reaches none of the processes we start. Call it first thing, before any
// thread exists; the descriptors stay open in this process.
Status mark_inherited_close_on_exec();

// The whole content of `path`. Fails with "not a regular file" for a
// directory, device, pipe or socket (the check is made on the opened
// descriptor, so a file swapped in between cannot slip past it), and with
// "larger than {max_bytes} bytes" when the file holds more than `max_bytes`,
// also when it grows while being read. A symbolic link is followed.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The end of a file: its last bytes and the offset they start at.
struct FileTail {
  std::string bytes;
  std::uint64_t offset = 0;  // 0: the whole file
};

// The last `max_bytes` bytes of `path` (all of it when shorter, less when it
// shrinks while being read), cut at a byte count, not at a character or
// line; nothing when `path` does not exist. Fails like read_file for
// anything but a regular file.
Result<std::optional<FileTail>> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);

// Creates or truncates `path` and writes `bytes` in place (no temporary
// file): for logs and notes where a torn file does no harm.
Status write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0666);

// Replaces the content of `target` with `bytes` so that a reader sees either
// the old or the new content, and a crash leaves one of the two:
//  - writes a temporary file beside the real target (same directory, name
//    "<name>.tmp-<random>"), fsyncs it, renames it over the target and fsyncs
//    the directory; the temporary file is removed on every failure;
//  - when `target` is a symbolic link (also a chain of them), the file it
//    points to is replaced and the link stays a link;
//  - an existing target keeps its permission bits; a new one gets `new_mode`
//    (less the umask);
//  - fails without touching anything when the target exists but is not a
//    regular file ("not a regular file"), or cannot be written by this
//    process ("Permission denied"): renaming over a read-only file would
//    otherwise succeed.
Status replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t new_mode = 0644);

// Puts a copy of the regular file `source` at `target` in the same way
// (temporary file beside it, fsync, rename, fsync of the directory), with
// exactly the permission bits `mode`. Unlike replace_file, `target` itself
// is replaced: a symbolic link there becomes the copy, and whatever it
// pointed to is left alone. Fails with ENOENT for a missing source and with
// "not a regular file" for anything but a regular file.
Status copy_into_place(const std::filesystem::path& source, const std::filesystem::path& target, mode_t mode);

}  // namespace zolvar::infra
