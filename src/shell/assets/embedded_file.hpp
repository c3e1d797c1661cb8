// The table of front-end files carried inside the executable.
//
// The build writes one generated source that defines kEmbeddedFiles: every
// file of the front end's build output, keyed by its path with a leading "/",
// stored gzip-compressed. The table is constant data, safe from any thread.
#pragma once

#include <cstddef>
#include <span>

namespace zolvar::shell {

struct EmbeddedFile {
  const char* path;           // "/index.html", "/assets/index-abc.js", ...
  const char* content_type;   // chosen from the extension at build time
  const unsigned char* data;  // gzip stream
  std::size_t compressed_size;
  std::size_t size;  // bytes after decompression
};

// The generated table (empty span never: "/index.html" is always present).
std::span<const EmbeddedFile> embedded_files();

}  // namespace zolvar::shell
