/*
 * Tests the embedded asset table and the shell's address rules. The fixture builds a small table
 * the way it is generated, with each file gzip-compressed and typed by extension, and the tests
 * read it back three ways: load_file by exact key, resolve_asset through its fallback order, and
 * load_asset with decompression. Separate tests cover percent decoding, content types by
 * extension, gzip round trips, which addresses count as the app or the web, and how a navigation
 * request is answered.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/assets/asset_lookup.hpp"
#include "shell/assets/content_types.hpp"
#include "shell/assets/gzip.hpp"
#include "shell/uri_rules.hpp"

namespace zolvar::shell {
namespace {

// A small table built the way the generator builds it.
class AssetTable : public ::testing::Test {
 protected:
  // Entries are built only after every add, because each EmbeddedFile keeps raw pointers into the
  // strings of names_, types_ and packed_, and a later push_back that grows a vector would move
  // those strings.
  void SetUp() override {
    add("/index.html", "<html>entry</html>");
    // A long run of one character compresses well, so this entry's compressed size and original
    // size clearly differ.
    add("/assets/index-abc.js", std::string(5000, 'x') + "console.log(1)");
    // The explicit length of 10 keeps the two trailing zero bytes, which the plain C-string
    // constructor would stop before.
    add("/White LOGO.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    add("/docs.html", "<p>docs</p>");
    add("/guide/index.html", "<p>guide</p>");
    for (size_t i = 0; i < names_.size(); ++i)
      files_.push_back({names_[i].c_str(), types_[i].c_str(), reinterpret_cast<const unsigned char*>(packed_[i].data()),
                        packed_[i].size(), raw_[i].size()});
  }
  void add(std::string name, std::string raw) {
    types_.emplace_back(content_type_for(name));
    names_.push_back(std::move(name));
    packed_.push_back(gzip_compress(raw));
    raw_.push_back(std::move(raw));
  }
  std::vector<std::string> names_, types_, packed_, raw_;
  std::vector<EmbeddedFile> files_;
};

// load_file matches only the exact stored key: the percent-encoded form, a trailing slash, the
// empty key and the root all fail, with no fallback to the entry page.
TEST_F(AssetTable, LoadFileTakesOnlyItsOwnKey) {
  auto logo = load_file(files_, "/White LOGO.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->path, "/White LOGO.png");
  EXPECT_EQ(logo->content_type, "image/png");
  EXPECT_EQ(logo->bytes, raw_[2]);
  // No entry-page fallback: a missing file is missing, whatever it looks like.
  for (const char* key : {"/missing.png", "/White%20LOGO.png", "/White LOGO.png/", "", "/"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(load_file(files_, key));
  }
}

// Halving the compressed bytes breaks decompression, so load_file returns nothing rather than
// partial data; the copied table leaves the fixture's files_ pointing at the intact bytes.
TEST_F(AssetTable, LoadFileRefusesDamagedBytes) {
  std::string broken = packed_[2];
  broken.resize(broken.size() / 2);
  std::vector<EmbeddedFile> table = files_;
  table[2].data = reinterpret_cast<const unsigned char*>(broken.data());
  table[2].compressed_size = broken.size();
  EXPECT_FALSE(load_file(table, "/White LOGO.png"));
}

// The cases give the order: empty or root goes to the entry page, then an exact key after percent
// decoding, then the name plus .html, then the name plus /index.html (a trailing slash is dropped
// first), and anything else, including unknown assets and dot-dot paths, falls back to
// /index.html.
TEST_F(AssetTable, LookupFollowsTheFallbackOrder) {
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/White%20LOGO.png", "/White LOGO.png"},
      {"/docs", "/docs.html"},
      {"/docs/", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/models/llama-3", "/index.html"},  // client-side route
      {"/settings", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/%2e%2e/etc/passwd", "/index.html"},  // never a file outside the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedFile* f = resolve_asset(files_, c.request);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->path, c.served);
  }
}

// Every entry comes back as its original bytes with the type recorded at build time; a .js file
// gets text/javascript.
TEST_F(AssetTable, ServedBytesAreTheOriginalsWithTheirType) {
  for (size_t i = 0; i < names_.size(); ++i) {
    auto asset = load_asset(files_, names_[i]);
    ASSERT_TRUE(asset) << names_[i];
    EXPECT_EQ(asset->bytes, raw_[i]);
    EXPECT_EQ(asset->content_type, types_[i]);
  }
  EXPECT_EQ(load_asset(files_, "/assets/index-abc.js")->content_type, "text/javascript");
}

// "/" resolves to the entry page, whose stored bytes are now damaged, and load_asset then serves
// nothing instead of trying another file.
TEST_F(AssetTable, DamagedStoredBytesAreNotServed) {
  std::string broken = packed_[0].substr(0, packed_[0].size() / 2);
  files_[0].data = reinterpret_cast<const unsigned char*>(broken.data());
  files_[0].compressed_size = broken.size();
  EXPECT_FALSE(load_asset(files_, "/"));
}

// An empty table has no /index.html to fall back to, so even the root resolves to nullptr.
TEST(AssetLookup, TableWithoutEntryPageAnswersNothing) { EXPECT_EQ(resolve_asset({}, "/"), nullptr); }

// Only a percent sign followed by two hex digits is decoded, so %2F becomes a slash; a trailing %,
// a non-hex %zz and a short %4 stay as written.
TEST(PercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("/100%"), "/100%");
  EXPECT_EQ(percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(percent_decode("%41%62"), "Ab");
}

// The extension is matched case-insensitively (.JS works); a dot in a folder name is not an
// extension, and an unknown or missing extension gives application/octet-stream.
TEST(ContentTypes, ByExtensionCaseInsensitive) {
  struct Case {
    const char* path;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/a/b.JS", "text/javascript"},
      {"/x.css", "text/css"},
      {"/White LOGO.png", "image/png"},
      {"/vite.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

// 100000 equal characters compress to under a tenth of their size, and two runs give identical
// output; the empty string round-trips, and text that is not gzip yields an empty result.
TEST(Gzip, CompressionIsDeterministicAndRoundTrips) {
  const std::string text(100000, 'q');
  EXPECT_EQ(gzip_compress(text), gzip_compress(text));
  EXPECT_LT(gzip_compress(text).size(), text.size() / 10);
  EXPECT_EQ(gzip_decompress(gzip_compress(text)), text);
  EXPECT_EQ(gzip_decompress(gzip_compress("")), "");
  EXPECT_FALSE(gzip_decompress("not gzip"));
}

// Scheme and host are compared case-insensitively and may be followed by a path, query or
// fragment, but the host must be exactly app: hosts that merely start with app, other hosts, other
// schemes and the empty string all fail.
TEST(UriRules, OnlyOurOriginIsTheApp) {
  EXPECT_TRUE(is_app_uri("zolvar://app/index.html"));
  EXPECT_TRUE(is_app_uri("zolvar://app"));
  EXPECT_TRUE(is_app_uri("ZOLVAR://APP/models/x?y#z"));
  for (const char* other : {"zolvar://app.evil/", "zolvar://apple/", "zolvar://other/", "http://app/",
                            "file:///etc/passwd", "about:blank", "data:text/html,x", "javascript:alert(1)", ""})
    EXPECT_FALSE(is_app_uri(other)) << other;
}

// Only the http and https schemes count, in any case; a longer scheme such as httpx, a bare path
// or any other scheme does not.
TEST(UriRules, WebUrlsAreHttpAndHttpsOnly) {
  for (const char* web : {"http://example.com", "https://example.com/a", "HTTPS://X"})
    EXPECT_TRUE(is_web_url(web)) << web;
  for (const char* other :
       {"file:///tmp/x", "ftp://x", "zolvar://app/", "mailto:a@b", "/etc/passwd", "httpx://x", "javascript:1"})
    EXPECT_FALSE(is_web_url(other)) << other;
}

// Dropping files onto the window is enabled; a file the page does not take
// becomes a navigation to its file: address, which must be refused like any
// address outside the app (a drop is a user action).
TEST(UriRules, NavigationChoices) {
  struct Case {
    const char* target;
    bool new_window;
    bool user_gesture;
    NavigationChoice choice;
  };
  // App addresses load only in the same window; web addresses open externally only with a user
  // gesture, in the same window or a new one; every other address is refused.
  const Case cases[] = {
      {"zolvar://app/models/x", false, false, NavigationChoice::Load},
      {"zolvar://app/index.html", true, true, NavigationChoice::Refuse},
      {"https://example.com/", false, true, NavigationChoice::OpenExternally},
      {"https://example.com/", true, true, NavigationChoice::OpenExternally},
      {"https://example.com/", false, false, NavigationChoice::Refuse},
      {"file:///home/user/dropped.html", false, true, NavigationChoice::Refuse},
      {"file:///home/user/dropped.png", false, false, NavigationChoice::Refuse},
      {"data:text/html,x", false, true, NavigationChoice::Refuse},
      {"about:blank", false, true, NavigationChoice::Refuse},
      {"", false, true, NavigationChoice::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.target, c.new_window, c.user_gesture), c.choice)
        << c.target << " new_window=" << c.new_window << " gesture=" << c.user_gesture;
  }
}

}  // namespace
}  // namespace zolvar::shell
