// The one nesting limit for JSON that comes from outside the process.
//
// Copying, comparing, merging, writing out and the record reader's tree all
// recurse through a JSON value, so a value nested many thousands of levels
// deep would overflow the stack. Instead of guarding every walk, each value
// from outside is checked once, where its text is parsed: the page's calls
// (the shell's bridge), request bodies of the local HTTP API, and files read
// with the strict record reader (json_reader.hpp, which applies the same
// limit). Code downstream of those edges may rely on no value being nested
// deeper than kMaxJsonDepth containers, and must not walk an unchecked value
// recursively.
//
// Depth counts containers: a scalar is depth 0, [] and {} are 1, [[1]] is 2.
// parse_outside_json stops reading at the first container past the limit,
// so no deeper value is ever built. Nothing here throws; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "infra/json.hpp"

namespace zolvar::infra {

inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonTextError {
  enum class Kind {
    Syntax,   // not exactly one well-formed JSON value
    TooDeep,  // well-formed so far, but nested deeper than kMaxJsonDepth
  };
  Kind kind = Kind::Syntax;
  // The parser's text for Syntax (it names line and column); "nested deeper
  // than 128 levels" for TooDeep.
  std::string message;
};

// Parses `text` as exactly one JSON value (white space around it allowed,
// nothing else), refusing nesting deeper than kMaxJsonDepth.
tl::expected<Json, JsonTextError> parse_outside_json(std::string_view text);

}  // namespace zolvar::infra
