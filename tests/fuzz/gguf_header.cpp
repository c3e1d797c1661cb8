// The GGUF completeness check over arbitrary bytes (a download or a file the
// user copied is untrusted). Any input must give a layout or a reason; a
// layout must be one the bytes can hold, and the same bytes reached through
// the read-at interface must give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "infra/gguf.hpp"

namespace gguf = zolvar::infra::gguf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto whole = gguf::check_memory(bytes);
  if (whole) {
    if (whole->required_size > size || whole->data_offset > whole->required_size) __builtin_trap();
    if (whole->version != 2 && whole->version != 3) __builtin_trap();
  } else if (whole.error().empty()) {
    __builtin_trap();
  }
  // The same bytes through the reader interface the file check uses.
  auto piecewise = gguf::check_bytes(size, [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::memcpy(out.data(), bytes.data() + offset, out.size());
    return true;
  });
  if (piecewise.has_value() != whole.has_value()) __builtin_trap();
  if (whole && piecewise->required_size != whole->required_size) __builtin_trap();
  return 0;
}
