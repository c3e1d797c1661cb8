/*
 * Walks JSON text that already passed the syntax check, using one byte offset, and builds value
 * readers on top of that walk. Each reader peeks at the kind of value at the cursor. On a wrong
 * kind it reports through the Walk what found() describes; otherwise it consumes exactly that
 * value, leaving the cursor after it. Strings without escapes are sliced straight from the text,
 * while escaped strings and other scalars are parsed by the JSON library one token at a time.
 * JsonTextList keeps array elements as raw text in one buffer, sized by a first pass over the
 * array.
 */
#include "infra/json_stream_reader.hpp"

#include <limits>

#include "infra/text.hpp"

namespace zolvar::infra::json::stream {
namespace {

// Covers every byte of a number or of true, false and null; the only upper-case letter is the
// exponent marker, so a scalar ends at the first quote, bracket, separator or space.
bool is_scalar_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' || c == 'E';
}

}  // namespace

void Cursor::skip_space() {
  while (pos_ < text_.size() && is_ascii_space(text_[pos_])) ++pos_;
}

// Decides from the first byte alone, which only works because the text was checked: any unlisted
// byte, such as a digit or '-', counts as a number, and end of text reads as null.
Cursor::Kind Cursor::peek() {
  skip_space();
  if (pos_ >= text_.size()) return Kind::Null;
  switch (text_[pos_]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Boolean;
    case 'n':
      return Kind::Null;
    default:
      return Kind::Number;
  }
}

// A backslash skips itself and the next byte, so an escaped quote does not end the string; the
// clamp makes an unclosed string end at the end of the text.
std::size_t Cursor::string_end(std::size_t from) const {
  std::size_t i = from + 1;
  while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
  return std::min(i + 1, text_.size());
}

std::size_t Cursor::scalar_end(std::size_t from) const {
  std::size_t i = from;
  while (i < text_.size() && is_scalar_byte(text_[i])) ++i;
  return i;
}

void Cursor::string(std::string& out) {
  skip_space();
  const std::size_t end = string_end(pos_);
  const std::string_view token = text_.substr(pos_, end - pos_);
  pos_ = end;
  // Fewer than two bytes cannot hold both quotes, which happens only at the end of the text.
  if (token.size() < 2) {
    out.clear();
    return;
  }
  if (token.find('\\') == std::string_view::npos) {
    out.assign(token.substr(1, token.size() - 2));
    return;
  }
  // Escapes are rare: the JSON library decodes them as it did when the
  // text was checked.
  Json decoded = Json::parse(token, nullptr, false);
  if (decoded.is_string()) {
    out = std::move(decoded.get_ref<std::string&>());
  } else {
    out.clear();
  }
}

Node Cursor::scalar() {
  const Kind kind = peek();
  Node n;
  n.start = pos_;
  if (kind == Kind::String) {
    n.kind = Node::Kind::String;
    string(n.text);
  } else {
    const std::size_t end = scalar_end(pos_);
    const std::string_view token = text_.substr(pos_, end - pos_);
    pos_ = end;
    const Json value = Json::parse(token, nullptr, false);
    // A token the library refuses becomes a null node, and assigning the whole node overwrites the
    // start set above, so start is rebuilt from the token length: token "12" ending at 7 gives
    // start 5.
    n = node_from_json(value.is_discarded() ? Json() : value);
    n.start = end - token.size();
  }
  n.end = pos_;
  return n;
}

Node Cursor::found() {
  const Kind kind = peek();
  if (kind != Kind::Array && kind != Kind::Object) return scalar();
  Node n;
  // A container is described only by its kind and opening offset; the cursor stays on the opening
  // byte.
  n.kind = kind == Kind::Array ? Node::Kind::Array : Node::Kind::Object;
  n.start = pos_;
  return n;
}

void Cursor::open() {
  skip_space();
  if (pos_ < text_.size()) ++pos_;
}

bool Cursor::next_member(std::string& key, std::size_t& key_end) {
  skip_space();
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] == '}') {
    ++pos_;
    return false;
  }
  // A leading comma is stepped over when present, so the first member and later ones take the same
  // path; a missing colon is likewise tolerated, because the text was checked.
  if (text_[pos_] == ',') ++pos_;
  string(key);
  key_end = pos_;
  skip_space();
  if (pos_ < text_.size() && text_[pos_] == ':') ++pos_;
  skip_space();
  return true;
}

bool Cursor::next_item() {
  skip_space();
  if (pos_ >= text_.size()) return false;
  if (text_[pos_] == ']') {
    ++pos_;
    return false;
  }
  if (text_[pos_] == ',') ++pos_;
  skip_space();
  return true;
}

void Cursor::skip() {
  skip_space();
  // Counts open containers: a top-level scalar or string leaves depth at zero and stops after one
  // step, while "[1,[2]]" goes 1, 2, 1, 0 and stops after the last bracket.
  std::size_t depth = 0;
  do {
    if (pos_ >= text_.size()) return;
    const char c = text_[pos_];
    if (c == '"') {
      pos_ = string_end(pos_);
    } else if (c == '{' || c == '[') {
      ++depth;
      ++pos_;
    } else if (c == '}' || c == ']') {
      --depth;
      ++pos_;
    } else if (is_scalar_byte(c)) {
      pos_ = scalar_end(pos_);
    } else {
      ++pos_;  // a separator or white space inside a container
    }
  } while (depth > 0);
}

std::string_view Cursor::raw() {
  skip_space();
  const std::size_t start = pos_;
  skip();
  return text_.substr(start, pos_ - start);
}

std::size_t Cursor::count_items() {
  // The offset is restored after counting, so the caller reads the same array again; each element
  // is passed over twice in total.
  const std::size_t saved = pos_;
  open();
  std::size_t n = 0;
  while (next_item()) {
    skip();
    ++n;
  }
  pos_ = saved;
  return n;
}

Reader<std::string> string_value() {
  return [](Cursor& c, std::string& out, Walk& walk) -> ReadStatus {
    if (c.peek() != Cursor::Kind::String) return tl::unexpected(walk.invalid_type(c.found(), "a string"));
    c.string(out);
    return {};
  };
}

Reader<bool> boolean() {
  return [](Cursor& c, bool& out, Walk& walk) -> ReadStatus {
    if (c.peek() != Cursor::Kind::Boolean) return tl::unexpected(walk.invalid_type(c.found(), "a boolean"));
    out = c.scalar().boolean;
    return {};
  };
}

// Parses the stored text again on every index; nothing is cached.
Json JsonTextList::operator[](std::size_t i) const {
  Json value = Json::parse(text(i), nullptr, false);
  return value.is_discarded() ? Json() : value;
}

void JsonTextList::reserve(std::size_t values, std::size_t bytes) {
  spans_.reserve(values);
  buffer_.reserve(bytes);
}

void JsonTextList::push_back(std::string_view value_text) {
  // Texts come from one bounded body; a span past 32 bits cannot occur.
  spans_.emplace_back(static_cast<std::uint32_t>(buffer_.size()), static_cast<std::uint32_t>(value_text.size()));
  buffer_.append(value_text);
}

Reader<JsonTextList> json_text_list() {
  return [](Cursor& c, JsonTextList& out, Walk& walk) -> ReadStatus {
    if (c.peek() != Cursor::Kind::Array) return tl::unexpected(walk.invalid_type(c.found(), "a sequence"));
    const std::size_t start = c.offset();
    const std::size_t count = c.count_items();
    JsonTextList values;
    {
      // A copy measures the whole array's text as the byte reserve, an upper bound since it
      // includes brackets, commas and space; the real cursor does not move.
      Cursor measure = c;
      measure.skip();
      values.reserve(count, measure.offset() - start);
    }
    // raw() yields each element's text without the space before it, and push_back copies it into
    // the list's buffer.
    c.open();
    while (c.next_item()) values.push_back(c.raw());
    out = std::move(values);
    return {};
  };
}

}  // namespace zolvar::infra::json::stream
