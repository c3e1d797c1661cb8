#include "infra/json_text.hpp"

#include <array>

#include "infra/json.hpp"
#include "infra/utf8.hpp"

namespace zolvar::infra {
namespace {

// What each byte below 0x80 is written as: 0 for itself, 1 for a \u00xx
// escape, otherwise the letter of its short escape.
constexpr std::array<char, 128> kEscapes = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    // Rare (the stream scanner hands over decoded text): the library's own
    // replacement rules, then without the quotes.
    const std::string quoted = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    out.append(quoted, 1, quoted.size() - 2);
    return;
  }
  std::size_t plain = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80 || kEscapes[byte] == 0) continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    const char e = kEscapes[byte];
    if (e == 1) {
      const char u[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(u, sizeof u);
    } else {
      const char s[] = {'\\', e};
      out.append(s, sizeof s);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
}

std::string json_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  append_json_escaped(out, text);
  out.push_back('"');
  return out;
}

}  // namespace zolvar::infra
