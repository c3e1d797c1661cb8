/*
 * Tests the Content Security Policy helpers: content_security_policy adds the given service
 * address to connect-src only when it is a bare origin, and with_policy_meta puts the policy's
 * meta tag just after the head opening tag, removing any policy meta already in the page.
 */
#include "shell/content_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zolvar::shell {
namespace {

// Returns the text from connect-src up to, but not including, the next semicolon; if connect-src
// is the last directive, find returns npos and substr takes the rest of the policy.
std::string connect_directive(const std::string& policy) {
  const auto start = policy.find("connect-src");
  return policy.substr(start, policy.find(';', start) - start);
}

TEST(ContentPolicy, ConnectsToOwnOriginAndExactlyTheServiceOrigin) {
  const std::string policy = content_security_policy("https://api.zolvar.com");
  EXPECT_EQ(connect_directive(policy), "connect-src 'self' https://api.zolvar.com");
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos);
  EXPECT_EQ(connect_directive(content_security_policy("http://127.0.0.1:48213")),
            "connect-src 'self' http://127.0.0.1:48213");
}

// A path, an extra directive after a semicolon, another scheme, a malformed port, a wildcard or a
// quote all cause the address to be left out entirely, leaving only 'self'.
TEST(ContentPolicy, AnythingButAnOriginIsLeftOut) {
  for (const char* bad : {"", "https://api.zolvar.com/path", "https://a.b; script-src *", "ftp://a.b",
                          "https://a.b:99999x", "*", "https://a\"b"}) {
    EXPECT_EQ(connect_directive(content_security_policy(bad)), "connect-src 'self'") << bad;
  }
}

// Head and meta tags match in any letter case, with either quote style and either attribute order;
// each old policy meta is removed while other metas stay, and with no head element the tag goes at
// the very start.
TEST(ContentPolicy, MetaTagReplacesEveryOldOneAndOpensTheHead) {
  const std::string policy = content_security_policy("https://api.zolvar.com");
  const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + policy + "\" />";
  struct Case {
    const char* html;
    std::string expected;
  };
  const Case cases[] = {
      {"<html><head><title>x</title></head></html>", "<html><head>" + tag + "<title>x</title></head></html>"},
      {"<html><HEAD lang=en>\n<META HTTP-EQUIV='content-security-policy' content=\"connect-src *\">\n<b>",
       "<html><HEAD lang=en>" + tag + "\n<b>"},
      {"<head><meta content=\"x\" http-equiv=\"Content-Security-Policy\"/><meta charset=\"UTF-8\" /></head>",
       "<head>" + tag + "<meta charset=\"UTF-8\" /></head>"},
      {"<header>no head here</header>", tag + "<header>no head here</header>"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_policy_meta(c.html, policy), c.expected) << c.html;
}

}  // namespace
}  // namespace zolvar::shell
