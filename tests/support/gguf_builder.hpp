// Small GGUF files for tests: a version 3 header with a few metadata
// entries (a string, an array of strings, optionally general.alignment) and
// tensors laid out one after the other in the data section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zolvar::testing {

struct GgufTensor {
  std::string name;
  std::vector<std::uint64_t> dims;
  std::uint32_t type = 24;  // I8: one byte per element
};

struct GgufSpec {
  std::vector<GgufTensor> tensors;
  std::optional<std::uint32_t> alignment;  // written as general.alignment when set
};

// The whole file: header, padding to the alignment, then each tensor's
// bytes (a repeating pattern), each tensor starting aligned. With
// `header_only`, the header and its padding alone.
std::string make_gguf(const GgufSpec& spec, bool header_only = false);

// A complete file whose one I8 tensor holds `tensor_bytes` bytes.
std::string gguf_model(std::uint64_t tensor_bytes);

// The header (with its padding) of a complete file of exactly `total_size`
// bytes whose one I8 tensor fills the rest, whatever its bytes.
std::string gguf_header_for(std::uint64_t total_size);
// A complete file of exactly `total_size` bytes (at least gguf_minimum_size()).
std::string gguf_of_size(std::uint64_t total_size);
// The smallest size gguf_of_size can make.
std::uint64_t gguf_minimum_size();

}  // namespace zolvar::testing
