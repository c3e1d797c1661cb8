/*
 * Builds the page's content-security policy text and rewrites HTML so that it carries exactly one
 * policy meta tag. The service origin is added to connect-src only when it matches a strict
 * scheme, host and optional port pattern. The tag goes right after the first real head tag.
 */
#include "shell/content_policy.hpp"

#include <regex>

#include "infra/text.hpp"

namespace zolvar::shell {
namespace {

bool is_origin(std::string_view text) {
  static const std::regex origin(R"(^https?://[A-Za-z0-9.-]+(:[0-9]{1,5})?$)");
  return std::regex_match(text.begin(), text.end(), origin);
}

}  // namespace

std::string content_security_policy(std::string_view service_origin) {
  std::string connect = "connect-src 'self'";
  if (is_origin(service_origin)) {
    connect += ' ';
    connect += service_origin;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; " +
         connect +
         "; object-src 'none'; base-uri 'none'; "
         "frame-src 'none'; form-action 'none'";
}

std::string with_policy_meta(std::string_view html, std::string_view policy) {
  // Every existing policy tag goes, whatever its case or attribute order.
  static const std::regex existing(R"(<meta\b[^>]*http-equiv\s*=\s*["']?content-security-policy["']?[^>]*>\s*)",
                                   std::regex::icase);
  std::string page = std::regex_replace(std::string(html), existing, "");
  const std::string tag = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(policy) + "\" />";
  const std::string folded = infra::ascii_lower(page);
  size_t at = 0;
  // Only "<head" followed by '>' or whitespace counts, so "<header" is skipped. For example, in
  // "<html><head><title>" the tag is found at 6, its '>' at 11, and insertion happens at 12.
  for (size_t pos = folded.find("<head"); pos != std::string::npos; pos = folded.find("<head", pos + 1)) {
    const char next = pos + 5 < folded.size() ? folded[pos + 5] : '\0';
    if (next != '>' && !std::isspace(static_cast<unsigned char>(next))) continue;
    const size_t end = folded.find('>', pos);
    if (end != std::string::npos) at = end + 1;
    break;
  }
  // With no head tag, or a head tag with no closing '>', the insert position stays 0 and the tag
  // goes at the very start.
  page.insert(at, tag);
  return page;
}

}  // namespace zolvar::shell
