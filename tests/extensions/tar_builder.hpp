// Builds tar archives in memory for the tests, hostile ones included.
#pragma once

#include <string>
#include <vector>

namespace zolvar::testing {

struct TarEntry {
  enum class Kind { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
  Kind kind = Kind::File;
  std::string path;
  std::string content;  // files only
  std::string target;   // symlinks and hard links
  unsigned mode = 0644;
  long uid = 0;
};

// The entries as a tar archive, gzip-compressed unless `gzip` is false.
std::string build_tar(const std::vector<TarEntry>& entries, bool gzip = true);

// Shorthands for the common entries.
TarEntry file_entry(std::string path, std::string content, unsigned mode = 0644);
TarEntry dir_entry(std::string path);
TarEntry symlink_entry(std::string path, std::string target);
TarEntry hardlink_entry(std::string path, std::string target);

}  // namespace zolvar::testing
