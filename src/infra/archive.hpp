// Unpacking of gzip-compressed tar archives (skill packs) from a file.
//
// unpack_tar_gz_file writes every safe entry of the archive below `dest` and
// nothing outside it. Skipped, each with a warning in the log: entries whose
// path is absolute or has a ".." component; symbolic links whose target is
// absolute or climbs out of `dest`; hard links whose target would be either;
// device, FIFO and socket entries. Extraction also refuses to write through a
// symbolic link already on disk. Owners are never applied and the set-user-id,
// set-group-id and sticky bits are cleared; other permission bits are applied
// under the process's file-creation mask. Existing files are overwritten and
// missing directories are created.
//
// A body that is not gzip-compressed is refused before anything is written
// (libarchive alone would also read a plain tar). A damaged gzip stream or
// tar structure fails the call; entries written before the failure stay, so
// callers unpack into a folder of their own and drop it on failure.
//
// Bounds (UnpackLimits): the number of entries, the size of one entry and
// the total size of all entries. An entry's size is the one its header
// declares (for a sparse file the whole length, holes included) and is
// checked before its data is written, so a few megabytes of compressed zeros
// cannot fill the disk. Reading from a file keeps only libarchive's blocks
// in memory, whatever the archive's size.
//
// Failure: ZolvarError::Generic carrying libarchive's error text. Blocking
// file I/O; call it with no lock held. Safe to call from several threads on
// different destinations.
#pragma once

#include <cstdint>
#include <filesystem>

#include "infra/result.hpp"

namespace zolvar::infra {

struct UnpackLimits {
  std::uint64_t max_entries = 10'000;            // entries of every kind
  std::uint64_t max_entry_bytes = 256ull << 20;  // one entry (256 MiB)
  std::uint64_t max_total_bytes = 1ull << 30;    // all entries (1 GiB)
};

// Failure texts of the bounds: "the archive has more than N entries",
// "entry <path> is larger than N bytes", "the archive unpacks to more than
// N bytes".
Status unpack_tar_gz_file(const std::filesystem::path& archive, const std::filesystem::path& dest,
                          const UnpackLimits& limits = {});

}  // namespace zolvar::infra
