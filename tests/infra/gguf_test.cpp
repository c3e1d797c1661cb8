// The GGUF completeness check on a real model file, files made to measure,
// and damaged or hostile headers.
#include "infra/gguf.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "support/gguf_builder.hpp"
#include "support/temp_dir.hpp"

namespace zolvar::infra::gguf {
namespace {

using testing::GgufSpec;
using testing::make_gguf;

tl::expected<Layout, std::string> check(const std::string& bytes) {
  // Views the string's bytes as an unsigned byte span for check_memory.
  return check_memory({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

template <class T>
void poke(std::string& bytes, std::size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

TEST(Gguf, TheRealFixtureIsCompleteAndEveryShorterCutIsNot) {
  const std::string model = testing::read_file(std::string(ZOLVAR_FIXTURES_DIR) + "/llama-server/tiny-random.gguf");
  ASSERT_GT(model.size(), 100000u);
  auto whole = check(model);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  EXPECT_EQ(whole->version, 3u);
  EXPECT_EQ(whole->tensor_count, 21u);
  EXPECT_EQ(whole->required_size, model.size());
  // Every cut fails, including one exactly at data_offset, where the header is whole but no tensor
  // data follows.
  for (std::size_t cut : {model.size() - 1, model.size() / 2, whole->data_offset, std::size_t{100}, std::size_t{3}}) {
    auto shorter = check(model.substr(0, cut));
    EXPECT_FALSE(shorter.has_value()) << cut;
  }
  auto short_data = check(model.substr(0, model.size() - 1));
  ASSERT_FALSE(short_data.has_value());
  // The error gives both sizes: the bytes held against the size the tensors need.
  EXPECT_EQ(short_data.error(), "holds " + std::to_string(model.size() - 1) + " bytes of the " +
                                    std::to_string(model.size()) + " its tensors need");
}

TEST(Gguf, FileFromTheRealFileSystem) {
  testing::TempDir dir;
  const auto path = dir.write("m.gguf", testing::gguf_model(1000));
  auto layout = check_file(path);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->required_size, std::filesystem::file_size(path));
  // A directory is refused, and a missing path fails.
  EXPECT_EQ(check_file(dir.path()).error(), "not a regular file");
  EXPECT_FALSE(check_file(dir / "missing").has_value());
}

TEST(Gguf, LayoutsMadeToMeasure) {
  // Alignment, several tensors, quantised blocks and padding at the end.
  const std::string aligned = make_gguf({{{"a", {10}, 24}, {"b", {256, 2}, 12}, {"c", {3, 3}, 0}}, 64});
  auto layout = check(aligned);
  ASSERT_TRUE(layout.has_value()) << layout.error();
  EXPECT_EQ(layout->data_offset % 64, 0u);
  EXPECT_EQ(layout->required_size, aligned.size());
  EXPECT_TRUE(check(aligned + std::string(100, '\0')).has_value()) << "bytes after the data are allowed";
  EXPECT_FALSE(check(aligned.substr(0, aligned.size() - 1)).has_value());

  // A file with no tensors is complete.
  const std::string no_tensors = make_gguf({});
  EXPECT_TRUE(check(no_tensors).has_value());
}

TEST(Gguf, ForeignAndHostileHeadersAreRefusedWithTheirReason) {
  const std::string good = testing::gguf_model(64);
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  std::string v1 = good, big_counts = good, huge_tensors = good, bad_kind = good;
  // Offset 4 is the version field, set here to 1.
  poke<std::uint32_t>(v1, 4, 1);
  // Offset 16 is the metadata count. UINT64_MAX entries cannot fit, so the header ends early.
  poke<std::uint64_t>(big_counts, 16, UINT64_MAX);
  // Offset 8 is the tensor count. 2^40 tensors cannot fit in the file, so this too is reported as
  // the header ending early.
  poke<std::uint64_t>(huge_tensors, 8, 1ull << 40);
  // The first metadata entry's type (after magic, version, counts and key).
  poke<std::uint32_t>(bad_kind, 24 + 8 + std::strlen("general.architecture"), 77);
  std::string deep = "GGUF";
  auto put32 = [&](std::uint32_t v) { deep.append(reinterpret_cast<const char*>(&v), 4); };
  auto put64 = [&](std::uint64_t v) { deep.append(reinterpret_cast<const char*>(&v), 8); };
  // The header holds version 3, no tensors, one metadata entry and key "k". The type 9 after the
  // key starts an array, and each of the 20 pairs that follow starts a one-element array inside
  // the previous one.
  put32(3), put64(0), put64(1), put64(1), deep += "k", put32(9);
  for (int i = 0; i < 20; ++i) put32(9), put64(1);
  deep.append(4096, '\0');
  // Alignment 24 is not a power of two.
  std::string bad_alignment = make_gguf({{{"a", {10}, 24}}, 24});
  // The test expects 100 elements of type 12 not to fill whole blocks.
  std::string odd_blocks = make_gguf({{{"q", {100}, 12}}, std::nullopt});
  std::string many_dims = make_gguf({{{"a", {1, 1, 1, 1, 1}, 24}}, std::nullopt});
  // 2^62 × 2^62 = 2^124 elements, which overflows 64 bits.
  std::string overflow = make_gguf({{{"a", {1ull << 62, 1ull << 62}, 24}}, std::nullopt});

  const Case cases[] = {
      {"empty", "", "not a GGUF file"},
      {"html error page", "<html><body>404</body></html>", "not a GGUF file"},
      {"magic only", "GGUF", "the header ends early"},
      {"version 1", v1, "unsupported GGUF version 1"},
      {"metadata count beyond the file", big_counts, "the header ends early"},
      {"tensor count beyond the file", huge_tensors, "the header ends early"},
      {"unknown metadata type", bad_kind, "unknown metadata type 77"},
      {"arrays nested without end", deep, "metadata arrays nested too deeply"},
      {"alignment not a power of two", bad_alignment, "alignment 24 is not a power of two"},
      {"rows that do not fill blocks", odd_blocks, "a tensor's rows do not fill whole blocks of type 12"},
      {"five dimensions", many_dims, "a tensor has 5 dimensions"},
      {"element count overflows", overflow, "a tensor's size overflows"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each damaged header must be refused with exactly its reason.
    auto result = check(c.bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.reason);
  }
}

}  // namespace
}  // namespace zolvar::infra::gguf
