/*
 * Parses JSON text from outside the process while counting how deeply containers nest, by putting
 * a SAX handler in front of nlohmann's own tree builder. parse_outside_json passes the handler to
 * sax_parse. Each start_object or start_array first checks the depth and only then forwards to the
 * builder, and each end lowers the count. A refused container or a syntax error is stored in
 * error_, and the caller reads error_ before it looks at sax_parse's result.
 */
#include "infra/json_limits.hpp"

#include <optional>

#include <fmt/format.h>

namespace zolvar::infra {
namespace {

// nlohmann's own tree builder, with a depth count in front of it: refusing
// a container from start_object/start_array aborts the parse before the
// deeper levels exist.
class DepthLimitedBuilder {
 public:
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  // With allow_exceptions false, the builder reports errors by returning false instead of
  // throwing.
  explicit DepthLimitedBuilder(Json& out) : builder_(out, /*allow_exceptions=*/false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool v) { return builder_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return builder_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return builder_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return builder_.number_float(v, s); }
  bool string(Json::string_t& v) { return builder_.string(v); }
  bool binary(Json::binary_t& v) { return builder_.binary(v); }
  bool key(Json::string_t& v) { return builder_.key(v); }
  bool start_object(std::size_t n) { return open() && builder_.start_object(n); }
  bool start_array(std::size_t n) { return open() && builder_.start_array(n); }
  // Each end follows an accepted start, because a refused start stops the parse.
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // The library's message names where the text went wrong.
    error_ = JsonTextError{JsonTextError::Kind::Syntax, e.what()};
    return false;
  }

  // Set when parsing was refused.
  std::optional<JsonTextError> error_;

 private:
  bool open() {
    // The check comes before the increment, so 128 open containers pass and a 129th opening
    // bracket is refused.
    if (depth_ >= kMaxJsonDepth) {
      error_ = JsonTextError{JsonTextError::Kind::TooDeep, fmt::format("nested deeper than {} levels", kMaxJsonDepth)};
      return false;
    }
    ++depth_;
    return true;
  }

  Builder builder_;
  std::size_t depth_ = 0;
};

}  // namespace

tl::expected<Json, JsonTextError> parse_outside_json(std::string_view text) {
  Json value;
  DepthLimitedBuilder builder(value);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const Json::exception& e) {
    // Not expected (the builder does not throw); kept so nothing escapes.
    return tl::unexpected(JsonTextError{JsonTextError::Kind::Syntax, e.what()});
  }
  // sax_parse returns false for both kinds of failure, so error_ comes first; otherwise a TooDeep
  // refusal would read as plain invalid JSON.
  if (builder.error_) return tl::unexpected(std::move(*builder.error_));
  if (!ok) return tl::unexpected(JsonTextError{JsonTextError::Kind::Syntax, "invalid JSON"});
  return value;
}

}  // namespace zolvar::infra
