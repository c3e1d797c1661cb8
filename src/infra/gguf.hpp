// GGUF completeness check: whether bytes hold a whole GGUF model file.
//
// Reads the header (magic, version, tensor and metadata counts, every
// metadata entry, every tensor description) and answers where the tensor
// data must end as the header declares it: the aligned start of the data
// section plus the furthest end of any tensor. A file is complete when it
// reaches that end. The bytes are untrusted (a download, a file the user
// copied): every count and length is checked against the bytes that remain
// before it is used, nothing is allocated from a declared size, nesting of
// arrays is bounded, and the arithmetic is checked for overflow. The reader
// never throws; a failure is a text naming what is wrong. Stateless and safe
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace zolvar::infra::gguf {

// What the header declares.
struct Layout {
  std::uint32_t version = 0;
  std::uint64_t tensor_count = 0;
  std::uint64_t metadata_count = 0;
  std::uint64_t data_offset = 0;    // aligned start of the tensor data
  std::uint64_t required_size = 0;  // bytes a complete file holds at least
};

// Reads `out.size()` bytes at `offset` into `out`; false when they cannot be
// read in full.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The layout of the `size` bytes that `read_at` reaches, or why they are no
// complete GGUF file: "not a GGUF file", "unsupported GGUF version 1", "the
// header ends early", "holds 300000 bytes of the 1000000 its tensors need",
// and so on. Versions 2 and 3 are read. A tensor of a type this reader does
// not know counts with its offset only (a newer type cannot be sized here).
tl::expected<Layout, std::string> check_bytes(std::uint64_t size, const ReadAt& read_at);

// check_bytes over bytes held in memory.
tl::expected<Layout, std::string> check_memory(std::span<const std::uint8_t> bytes);

// check_bytes over a regular file; a file that cannot be opened or read
// answers the system's text.
tl::expected<Layout, std::string> check_file(const std::filesystem::path& path);

}  // namespace zolvar::infra::gguf
