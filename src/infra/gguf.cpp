/*
 * Decides whether a byte source holds a whole GGUF model file by walking its header once, front to
 * back, and computing the size a complete file needs. A Cursor reads through a fixed 64 KiB window
 * that it refills from a ReadAt callback, so no declared size ever decides an allocation.
 * check_bytes reads the magic, the version and the counts, then each metadata entry (keeping only
 * the alignment) and each tensor description (keeping the furthest end of its data). check_memory
 * and check_file differ only in the ReadAt they pass: one copies from a span, the other preads a
 * descriptor.
 */
#include "infra/gguf.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "infra/file.hpp"

namespace zolvar::infra::gguf {
namespace {

using Failure = tl::unexpected<std::string>;

constexpr std::uint32_t kDefaultAlignment = 32;
// Tensors with more dimensions are rejected, which keeps each description's size bounded.
constexpr std::uint32_t kMaxDims = 4;
// Depth 0 is a top-level array; the ninth nested level fails instead of recursing further.
constexpr int kMaxArrayDepth = 8;
// Bounds metadata keys and tensor names alike.
constexpr std::uint64_t kMaxKeyLength = 65535;

// Metadata value types of the format.
enum ValueType : std::uint32_t {
  kU8 = 0,
  kI8 = 1,
  kU16 = 2,
  kI16 = 3,
  kU32 = 4,
  kI32 = 5,
  kF32 = 6,
  kBool = 7,
  kString = 8,
  kArray = 9,
  kU64 = 10,
  kI64 = 11,
  kF64 = 12,
};

// Encoded size of a fixed-size value type; 0 for strings, arrays and unknown types.
std::uint64_t fixed_size(std::uint32_t type) {
  // A nonzero result doubles as "this type is fixed-size" in skip_value.
  switch (type) {
    case kU8:
    case kI8:
    case kBool:
      return 1;
    case kU16:
    case kI16:
      return 2;
    case kU32:
    case kI32:
    case kF32:
      return 4;
    case kU64:
    case kI64:
    case kF64:
      return 8;
    default:
      return 0;
  }
}

// Elements per block and bytes per block of the tensor types; {0, 0} for a
// type this reader does not know (ids of removed types included).
struct TypeSize {
  std::uint32_t block;
  std::uint32_t bytes;
};
TypeSize tensor_type_size(std::uint32_t type) {
  static constexpr std::array<TypeSize, 40> kSizes = {{
      {1, 4},    {1, 2},     {32, 18},   {32, 20},   {0, 0},     {0, 0},     {32, 22},  {32, 24},  {32, 34},  {32, 36},
      {256, 84}, {256, 110}, {256, 144}, {256, 176}, {256, 210}, {256, 292}, {256, 66}, {256, 74}, {256, 98}, {256, 50},
      {32, 18},  {256, 110}, {256, 82},  {256, 136}, {1, 1},     {1, 2},     {1, 4},    {1, 8},    {1, 8},    {256, 56},
      {1, 2},    {0, 0},     {0, 0},     {0, 0},     {256, 54},  {256, 66},  {0, 0},    {0, 0},    {0, 0},    {32, 17},
  }};
  // Ids past the table give {0, 0}, the same as the unknown entries inside it.
  return type < kSizes.size() ? kSizes[type] : TypeSize{0, 0};
}

// Sequential reads through a buffer, never past `size`.
class Cursor {
 public:
  // Holds the callback by reference, so the ReadAt must outlive the cursor.
  Cursor(std::uint64_t size, const ReadAt& read_at) : size_(size), read_at_(read_at) {}

  std::uint64_t position() const { return pos_; }
  std::uint64_t remaining() const { return size_ - pos_; }

  bool read(void* out, std::size_t n) {
    auto* dst = static_cast<std::uint8_t*>(out);
    while (n > 0) {
      // Refills when pos_ lies outside the buffered window, as it does after a skip moved past it.
      if (pos_ >= buf_start_ + buf_len_ || pos_ < buf_start_) {
        if (!fill()) return false;
      }
      const std::size_t at = static_cast<std::size_t>(pos_ - buf_start_);
      // A read may straddle the window: with 65536 bytes buffered from 0, pos_ at 65530 and n at
      // 10, six bytes come from this window and four from the next one after a refill.
      const std::size_t take = std::min(n, buf_len_ - at);
      std::memcpy(dst, buf_.data() + at, take);
      dst += take;
      n -= take;
      pos_ += take;
    }
    return true;
  }

  template <class T>
  std::optional<T> value() {
    T v{};
    if (!read(&v, sizeof v)) return std::nullopt;
    return v;  // the format is little-endian, as is every platform we build for
  }

  bool skip(std::uint64_t n) {
    // Only checks the bound; nothing is read, so skipped bytes cost no I/O.
    if (n > remaining()) return false;
    pos_ += n;
    return true;
  }

 private:
  bool fill() {
    if (pos_ >= size_) return false;
    // A window never reaches past size_, so read_at is never asked for bytes beyond the declared
    // end.
    const std::uint64_t want = std::min<std::uint64_t>(buf_.size(), size_ - pos_);
    if (!read_at_(pos_, std::span<std::uint8_t>(buf_.data(), static_cast<std::size_t>(want)))) return false;
    buf_start_ = pos_;
    buf_len_ = static_cast<std::size_t>(want);
    return true;
  }

  std::uint64_t size_;
  const ReadAt& read_at_;
  std::uint64_t pos_ = 0;
  std::array<std::uint8_t, 64 * 1024> buf_{};
  std::uint64_t buf_start_ = 0;
  std::size_t buf_len_ = 0;
};

const std::string kEndsEarly = "the header ends early";

// Skips a string: its length, then that many bytes.
bool skip_string(Cursor& in, std::uint64_t max_length = UINT64_MAX) {
  // Both the length limit and the remaining bytes must allow the string.
  auto length = in.value<std::uint64_t>();
  return length && *length <= max_length && in.skip(*length);
}

// Skips one metadata value of `type`; arrays of strings or arrays recurse,
// at most kMaxArrayDepth levels deep.
tl::expected<void, std::string> skip_value(Cursor& in, std::uint32_t type, int depth) {
  if (const auto n = fixed_size(type)) {
    if (!in.skip(n)) return Failure(kEndsEarly);
    return {};
  }
  if (type == kString) {
    if (!skip_string(in)) return Failure(kEndsEarly);
    return {};
  }
  if (type != kArray) return Failure(fmt::format("unknown metadata type {}", type));
  if (depth >= kMaxArrayDepth) return Failure("metadata arrays nested too deeply");
  auto element = in.value<std::uint32_t>();
  auto count = in.value<std::uint64_t>();
  if (!element || !count) return Failure(kEndsEarly);
  if (const auto n = fixed_size(*element)) {
    // Dividing first keeps count * n from overflowing: a count of 2^62 with 8-byte elements is
    // rejected before the product is formed.
    if (*count > in.remaining() / n || !in.skip(*count * n)) return Failure(kEndsEarly);
    return {};
  }
  if (*element != kString && *element != kArray) return Failure(fmt::format("unknown metadata type {}", *element));
  // Each string or array element takes at least 8 bytes, so the loop is
  // bounded by the bytes that remain.
  if (*count > in.remaining() / 8) return Failure(kEndsEarly);
  for (std::uint64_t i = 0; i < *count; ++i) {
    // Each string or array element is skipped on its own, one level deeper.
    auto skipped = skip_value(in, *element, depth + 1);
    if (!skipped) return skipped;
  }
  return {};
}

// Compiler builtins; both return true when the result fits and store it in out.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }
bool checked_add(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }

}  // namespace

tl::expected<Layout, std::string> check_bytes(std::uint64_t size, const ReadAt& read_at) {
  Cursor in(size, read_at);
  std::array<char, 4> magic{};
  // A source shorter than four bytes fails here as "not a GGUF file".
  if (!in.read(magic.data(), magic.size()) || std::memcmp(magic.data(), "GGUF", 4) != 0)
    return Failure("not a GGUF file");
  Layout layout;
  auto version = in.value<std::uint32_t>();
  if (!version) return Failure(kEndsEarly);
  layout.version = *version;
  if (layout.version != 2 && layout.version != 3)
    return Failure(fmt::format("unsupported GGUF version {}", layout.version));
  auto tensors = in.value<std::uint64_t>();
  auto entries = in.value<std::uint64_t>();
  if (!tensors || !entries) return Failure(kEndsEarly);
  layout.tensor_count = *tensors;
  layout.metadata_count = *entries;
  // A metadata entry takes at least 13 bytes, a tensor description 24.
  if (layout.metadata_count > in.remaining() / 13 || layout.tensor_count > in.remaining() / 24)
    return Failure(kEndsEarly);

  // Used unless the metadata sets general.alignment; if the key occurs more than once, the last
  // valid value wins.
  std::uint32_t alignment = kDefaultAlignment;
  static constexpr std::string_view kAlignmentKey = "general.alignment";
  for (std::uint64_t i = 0; i < layout.metadata_count; ++i) {
    auto key_length = in.value<std::uint64_t>();
    if (!key_length || *key_length > kMaxKeyLength) return Failure(kEndsEarly);
    // Only the alignment key is ever compared, so only a key of its length
    // is read into memory (a fixed-size buffer).
    bool is_alignment = false;
    // Only a key of exactly the alignment key's length is read and compared; every other key is
    // skipped.
    if (*key_length == kAlignmentKey.size()) {
      std::array<char, kAlignmentKey.size()> key{};
      if (!in.read(key.data(), key.size())) return Failure(kEndsEarly);
      is_alignment = std::string_view(key.data(), key.size()) == kAlignmentKey;
    } else if (!in.skip(*key_length)) {
      return Failure(kEndsEarly);
    }
    auto type = in.value<std::uint32_t>();
    if (!type) return Failure(kEndsEarly);
    if (is_alignment) {
      if (*type != kU32) return Failure("general.alignment is not an unsigned 32-bit value");
      auto value = in.value<std::uint32_t>();
      if (!value) return Failure(kEndsEarly);
      // v & (v - 1) is zero only for powers of two: 64 & 63 is 0 and passes, while 48 & 47 is 32
      // and fails.
      if (*value == 0 || (*value & (*value - 1)) != 0)
        return Failure(fmt::format("alignment {} is not a power of two", *value));
      alignment = *value;
      // The value has already been consumed, so skip_value must not run for this entry.
      continue;
    }
    auto skipped = skip_value(in, *type, 0);
    if (!skipped) return tl::unexpected(skipped.error());
  }

  std::uint64_t data_end = 0;  // relative to the data section
  for (std::uint64_t i = 0; i < layout.tensor_count; ++i) {
    if (!skip_string(in, kMaxKeyLength)) return Failure(kEndsEarly);
    auto dims = in.value<std::uint32_t>();
    if (!dims) return Failure(kEndsEarly);
    if (*dims > kMaxDims) return Failure(fmt::format("a tensor has {} dimensions", *dims));
    // A tensor with zero dimensions counts one element.
    std::uint64_t elements = 1;
    std::uint64_t first = 1;
    for (std::uint32_t d = 0; d < *dims; ++d) {
      auto extent = in.value<std::uint64_t>();
      if (!extent) return Failure(kEndsEarly);
      if (*extent > static_cast<std::uint64_t>(INT64_MAX) || !checked_mul(elements, *extent, elements))
        return Failure("a tensor's size overflows");
      // The block check applies to the first extent, the length of a row.
      if (d == 0) first = *extent;
    }
    auto type = in.value<std::uint32_t>();
    auto offset = in.value<std::uint64_t>();
    if (!type || !offset) return Failure(kEndsEarly);
    std::uint64_t bytes = 0;
    const TypeSize ts = tensor_type_size(*type);
    // An unknown type leaves bytes at 0, so only its offset counts toward the end.
    if (ts.block != 0) {
      if (*dims > 0 && first % ts.block != 0)
        return Failure(fmt::format("a tensor's rows do not fill whole blocks of type {}", *type));
      // Because the first extent divides into whole blocks, so does the product. With a block of
      // 32 elements taking 18 bytes, 4096 by 2 elements give 8192 / 32 * 18 = 4608 bytes.
      if (!checked_mul(elements / ts.block, ts.bytes, bytes)) return Failure("a tensor's size overflows");
    }
    std::uint64_t end = 0;
    if (!checked_add(*offset, bytes, end)) return Failure("a tensor's size overflows");
    // Offsets are relative to the data section; the file must reach the furthest end, which need
    // not be the sum of the tensor sizes.
    data_end = std::max(data_end, end);
  }

  // Where the last tensor description ended, which is the end of the header.
  const std::uint64_t header_end = in.position();
  std::uint64_t padded = 0;
  if (!checked_add(header_end, alignment - 1, padded)) return Failure("the header's size overflows");
  // Rounds up to the alignment: a header end of 1000 with alignment 32 gives (1000 + 31) / 32 * 32
  // = 1024.
  layout.data_offset = padded / alignment * alignment;
  if (!checked_add(layout.data_offset, data_end, layout.required_size)) return Failure("a tensor's size overflows");
  // Bytes beyond required_size are accepted.
  if (size < layout.required_size)
    return Failure(fmt::format("holds {} bytes of the {} its tensors need", size, layout.required_size));
  return layout;
}

tl::expected<Layout, std::string> check_memory(std::span<const std::uint8_t> bytes) {
  return check_bytes(bytes.size(), [bytes](std::uint64_t offset, std::span<std::uint8_t> out) {
    // Written so that offset + size is never formed and cannot overflow.
    if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
    std::memcpy(out.data(), bytes.data() + offset, out.size());
    return true;
  });
}

tl::expected<Layout, std::string> check_file(const std::filesystem::path& path) {
  auto opened = open_file(path, O_RDONLY);
  if (!opened) return Failure(opened.error().detail());
  const int fd = opened->get();
  struct stat st {};
  // The size comes from fstat, so the file is read as it stood when it was checked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Failure("not a regular file");
  return check_bytes(static_cast<std::uint64_t>(st.st_size), [fd](std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      // pread may return fewer bytes than asked; the loop continues from where it stopped, retries
      // after EINTR, and fails on an error or on end of file.
      const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
}

}  // namespace zolvar::infra::gguf
