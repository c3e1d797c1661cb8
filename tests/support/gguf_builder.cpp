/*
 * Serializes a GgufSpec into a GGUF byte string. The header holds a fixed architecture entry, a
 * three-token vocabulary, an optional alignment entry and tensor records with aligned data
 * offsets, followed by padding and patterned tensor data. The size helpers all go through
 * gguf_model with one I8 tensor. The padded header's length does not depend on that tensor's size,
 * so a file's total size is the minimum size plus the tensor bytes.
 */
#include "support/gguf_builder.hpp"

#include <array>
#include <cstring>

namespace zolvar::testing {
namespace {

// Appends the value's raw object bytes in the host's byte order, with nothing between fields.
template <class T>
void put(std::string& out, T value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof value);
}

// A string is a 64-bit length followed by its bytes, with no terminator.
void put_string(std::string& out, const std::string& s) {
  put<std::uint64_t>(out, s.size());
  out += s;
}

// Bytes per element block and elements per block of the few types the
// tests use.
std::uint64_t tensor_bytes(const GgufTensor& t) {
  std::uint64_t n = 1;
  for (auto d : t.dims) n *= d;
  switch (t.type) {
    case 0:
      return n * 4;  // F32
    case 1:
      return n * 2;  // F16
    case 12:
      // Integer division: fewer than 256 elements give 0 bytes, and 512 elements give 2 * 144 =
      // 288.
      return n / 256 * 144;  // Q4_K
    default:
      // Any other type, the default 24 included, counts one byte per element.
      return n;  // I8
  }
}

// Rounds up to a multiple of a, e.g. align_up(33, 32) = 64 and align_up(32, 32) = 32; a must not
// be zero.
std::uint64_t align_up(std::uint64_t v, std::uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

std::string make_gguf(const GgufSpec& spec, bool header_only) {
  const std::uint64_t alignment = spec.alignment.value_or(32);
  std::string out = "GGUF";
  put<std::uint32_t>(out, 3);
  put<std::uint64_t>(out, spec.tensors.size());
  // The count covers the architecture and token entries, plus general.alignment when it is set.
  put<std::uint64_t>(out, spec.alignment ? 3 : 2);
  put_string(out, "general.architecture");
  put<std::uint32_t>(out, 8);
  put_string(out, "llama");
  put_string(out, "tokenizer.ggml.tokens");
  // An array entry: its type code, the element type code, then the element count, which must match
  // the three tokens written below.
  put<std::uint32_t>(out, 9);
  put<std::uint32_t>(out, 8);
  put<std::uint64_t>(out, 3);
  for (const char* token : {"<s>", "</s>", "hello"}) put_string(out, token);
  if (spec.alignment) {
    put_string(out, "general.alignment");
    put<std::uint32_t>(out, 4);
    put<std::uint32_t>(out, *spec.alignment);
  }
  std::uint64_t offset = 0;
  for (const auto& t : spec.tensors) {
    put_string(out, t.name);
    put<std::uint32_t>(out, static_cast<std::uint32_t>(t.dims.size()));
    for (auto d : t.dims) put<std::uint64_t>(out, d);
    put<std::uint32_t>(out, t.type);
    // Offsets are relative to the data section, and each is the previous offset plus that tensor's
    // size, rounded up. With alignment 32, tensors of 10 and 40 bytes get offsets 0 and 32.
    put<std::uint64_t>(out, offset);
    offset = align_up(offset + tensor_bytes(t), alignment);
  }
  // Pads the header so the data section starts on an alignment boundary; header_only stops right
  // after this.
  out.resize(align_up(out.size(), alignment), '\0');
  if (header_only) return out;
  std::uint64_t written = 0;
  for (const auto& t : spec.tensors) {
    const std::uint64_t n = tensor_bytes(t);
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + (i % 26)));
    written += n;
    const std::uint64_t padded = align_up(written, alignment);
    // The last tensor gets no trailing padding, so the file ends at its last data byte; this keeps
    // gguf_of_size exact.
    if (&t != &spec.tensors.back()) out.append(padded - written, '\0');
    written = padded;
  }
  return out;
}

std::string gguf_model(std::uint64_t tensor_bytes) {
  return make_gguf({{{"weights", {tensor_bytes}, 24}}, std::nullopt});
}

// A file with an empty tensor, which is the padded header alone.
std::uint64_t gguf_minimum_size() { return gguf_model(0).size(); }

std::string gguf_header_for(std::uint64_t total_size) {
  const std::uint64_t header = gguf_minimum_size();
  // Sizes at or below the header size give an empty tensor instead of wrapping the unsigned
  // subtraction.
  GgufSpec spec{{{"weights", {total_size > header ? total_size - header : 0}, 24}}, std::nullopt};
  return make_gguf(spec, /*header_only=*/true);
}

std::string gguf_of_size(std::uint64_t total_size) {
  const std::uint64_t header = gguf_minimum_size();
  return gguf_model(total_size > header ? total_size - header : 0);
}

}  // namespace zolvar::testing
