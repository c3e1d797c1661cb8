// Unpacking of gzip-compressed tar archives held in memory (skill packs).
//
// unpack_tar_gz writes every safe entry of the archive below `dest` and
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
// tar structure fails the call; entries written before the failure stay.
//
// Failure: ZolvarError::Generic carrying libarchive's error text. Blocking
// file I/O; call it with no lock held. Safe to call from several threads on
// different destinations.
#pragma once

#include <filesystem>
#include <string_view>

#include "infra/result.hpp"

namespace zolvar::infra {

Status unpack_tar_gz(std::string_view body, const std::filesystem::path& dest);

}  // namespace zolvar::infra
