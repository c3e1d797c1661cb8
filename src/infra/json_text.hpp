// Writing JSON text by hand where building a Json value would cost a walk
// through the whole value (a streamed reply grows with every piece).
//
// The escaped form is byte for byte what Json::dump writes for a string with
// ensure_ascii off and the replacing error handler (how every event payload
// is serialised): '"' and '\' escaped, \b \f \n \r \t as short escapes, other
// control characters as \u00xx in lower case, everything else (DEL and
// non-ASCII included) as it is; ill-formed UTF-8 becomes U+FFFD as that
// handler writes it. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zolvar::infra {

// Appends the escaped form of `text` to `out`, without the quotes.
// Escaping two texts one after the other gives the escaped form of their
// concatenation whenever the first one is well-formed UTF-8.
void append_json_escaped(std::string& out, std::string_view text);

// `text` as a JSON string literal, quotes included.
std::string json_quoted(std::string_view text);

}  // namespace zolvar::infra
