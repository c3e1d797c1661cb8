/*
 * Turns a list of TarEntry values into the bytes of a tar archive held in a std::string, using
 * libarchive's writer with a callback that appends each written buffer to that string. build_tar
 * opens the writer in restricted pax format, optionally with a gzip filter. It then writes one
 * header per entry, writes data only for plain files, and closes the writer so the trailer reaches
 * the string. The shorthands fill a TarEntry through shared helpers with each kind's default mode.
 */
#include "tar_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace zolvar::testing {
namespace {

// libarchive write callback: the client data is the output string, and returning the full length
// tells the writer every byte was taken.
la_ssize_t append(archive*, void* out, const void* buffer, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A hard link gets a regular-file header; what makes it a link is the hardlink target set in
// build_tar.
mode_t type_of(TarEntry::Kind kind) {
  switch (kind) {
    case TarEntry::Kind::File:
      return AE_IFREG;
    case TarEntry::Kind::Directory:
      return AE_IFDIR;
    case TarEntry::Kind::Symlink:
      return AE_IFLNK;
    case TarEntry::Kind::Hardlink:
      return AE_IFREG;
    case TarEntry::Kind::Fifo:
      return AE_IFIFO;
    case TarEntry::Kind::CharDevice:
      return AE_IFCHR;
  }
  // Reached only if kind holds a value outside the listed enumerators.
  return AE_IFREG;
}

}  // namespace

std::string build_tar(const std::vector<TarEntry>& entries, bool gzip) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // A last-block size of 1 leaves the final block unpadded, so the output ends right after the
  // archive's trailer.
  archive_write_set_bytes_in_last_block(a, 1);
  if (archive_write_open(a, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, type_of(e.kind));
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_uid(entry, e.uid);
    archive_entry_set_gid(entry, e.uid);
    if (e.kind == TarEntry::Kind::Symlink) archive_entry_set_symlink(entry, e.target.c_str());
    if (e.kind == TarEntry::Kind::Hardlink) archive_entry_set_hardlink(entry, e.target.c_str());
    // Character devices get a fixed device number; other kinds leave it unset.
    if (e.kind == TarEntry::Kind::CharDevice) archive_entry_set_rdev(entry, makedev(1, 3));
    // Only plain files declare a size and write a body, so content set on any other kind, hard
    // links included, is dropped.
    const bool has_data = e.kind == TarEntry::Kind::File;
    archive_entry_set_size(entry, has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (has_data) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the trailer and, with gzip, the compressor's tail through append, so out is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

namespace {

// An entry of `kind` at `path`; each shorthand adds what its kind carries.
TarEntry entry(TarEntry::Kind kind, std::string path, unsigned mode) {
  TarEntry e;
  e.kind = kind;
  e.path = std::move(path);
  e.mode = mode;
  return e;
}

TarEntry link_entry(TarEntry::Kind kind, std::string path, std::string target, unsigned mode) {
  TarEntry e = entry(kind, std::move(path), mode);
  e.target = std::move(target);
  return e;
}

}  // namespace

TarEntry file_entry(std::string path, std::string content, unsigned mode) {
  TarEntry e = entry(TarEntry::Kind::File, std::move(path), mode);
  e.content = std::move(content);
  return e;
}

TarEntry dir_entry(std::string path) { return entry(TarEntry::Kind::Directory, std::move(path), 0755); }

TarEntry symlink_entry(std::string path, std::string target) {
  return link_entry(TarEntry::Kind::Symlink, std::move(path), std::move(target), 0777);
}

TarEntry hardlink_entry(std::string path, std::string target) {
  // Takes the mode of a default-constructed TarEntry instead of naming a number.
  return link_entry(TarEntry::Kind::Hardlink, std::move(path), std::move(target), TarEntry{}.mode);
}

}  // namespace zolvar::testing
