#include "infra/json_reader.hpp"

#include "infra/json_limits.hpp"
#include "infra/json_token.hpp"
#include "infra/text.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace zolvar::infra::json {
namespace {

// Deeper nesting is refused: the tree and the readers recurse. The limit is
// the one for every value from outside the process.
constexpr std::size_t kMaxDepth = kMaxJsonDepth;

// An iterator over the text that publishes how far the lexer has read, so
// that the SAX handler can note where each value ends.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (furthest_ && p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

bool is_number_byte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Signed integers keep the Integer kind only when negative, so that every
// non-negative integer reads the same whichever way it was parsed.
Node integer_node(int64_t v) {
  Node n;
  if (v < 0) {
    n.kind = Node::Kind::Integer;
    n.integer = v;
  } else {
    n.kind = Node::Kind::Unsigned;
    n.unsigned_integer = static_cast<uint64_t>(v);
  }
  return n;
}

// What the parser was reading when it refused a token.
enum class Expecting {
  Value,
  ObjectKey,        // a member's name (or '}' right after '{')
  ObjectSeparator,  // ':' after a member's name
  ObjectNext,       // ',' or '}' after a member's value
  ArrayNext,        // ',' or ']' after an item
};

// The parser refuses values out of range of a double with this error id.
constexpr int kNumberOutOfRange = 406;

// Builds the tree, or, with `build` false, only follows the text far enough
// to tell its syntax errors the same way: containers are then kept only while
// open (at most the depth limit of them) and every value is dropped once read.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit TreeBuilder(std::string_view text, bool build = true) : text_(text), furthest_(text.data()), build_(build) {}

  const char** furthest() { return &furthest_; }
  Node take_root() { return std::move(root_); }
  bool root_done() const { return root_done_; }

  // After a syntax error: closes every open container as incomplete and
  // answers the tree so far (nothing when no container was opened).
  std::optional<Node> take_partial_root() {
    if (root_done_) return std::move(root_);
    if (open_.empty()) return std::nullopt;
    // A key whose value never came belongs to the innermost object only.
    if (open_.back().kind == Node::Kind::Object && keys_.size() > pending_keys_expected()) keys_.pop_back();
    while (!open_.empty()) {
      Node n = std::move(open_.back());
      open_.pop_back();
      n.complete = false;
      place(std::move(n));
    }
    return std::move(root_);
  }
  std::optional<ReadError>& error() { return error_; }

  bool null() override {
    Node n;
    n.kind = Node::Kind::Null;
    return scalar(std::move(n), consumed());
  }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::Boolean;
    n.boolean = v;
    return scalar(std::move(n), consumed());
  }
  bool number_integer(number_integer_t v) override { return number(integer_node(v)); }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.unsigned_integer = v;
    return number(std::move(n));
  }
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::Float;
    n.number = v;
    return number(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::String;
    n.text = std::move(v);
    return scalar(std::move(n), consumed());
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Node::Kind::Object); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::Array); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    last_end_ = consumed();
    token_end_ = last_end_;
    last_ = Last::Key;
    if (!build_) k.clear();
    keys_.push_back(Member{std::move(k), last_end_, Node{}});
    return true;
  }

  // Only the error's position and id are used, never its text: what users
  // read does not change with the library's wording.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = diagnose(position, ex.id == kNumberOutOfRange);
    return false;
  }

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(furthest_ - text_.data()); }

  // Each open object except the innermost waits with one key for the value
  // being read inside it.
  std::size_t pending_keys_expected() const {
    std::size_t n = 0;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      if (open_[i].kind == Node::Kind::Object) ++n;
    }
    return n;
  }

  // The lexer reads one byte past a number (unless the text ends there).
  std::size_t number_end() const {
    std::size_t end = consumed();
    if (end > 0 && !is_number_byte(text_[end - 1])) --end;
    return end;
  }

  std::size_t start_of(std::size_t end) const {
    // Values are single tokens: walk back over the token to its first byte.
    std::size_t s = end;
    while (s > 0 && !is_ascii_space(text_[s - 1]) && text_[s - 1] != ':' && text_[s - 1] != ',' &&
           text_[s - 1] != '[' && text_[s - 1] != '{') {
      --s;
      if (text_[s] == '"') {
        // Strings may hold anything: find the opening quote instead.
        std::size_t q = s;
        while (q > 0) {
          --q;
          if (text_[q] == '"') {
            std::size_t backslashes = 0;
            while (q > backslashes && text_[q - 1 - backslashes] == '\\') ++backslashes;
            if (backslashes % 2 == 0) return q;
          }
        }
        return q;
      }
    }
    return s;
  }

  // A number ends where number_end() says for the tree; where it really ends
  // (which number_end() cannot tell when the byte after it could belong to a
  // number, as in "[00") is found by reading it again from its start.
  bool number(Node n) {
    const std::size_t exact = scan_number(text_, next_token().first).end;
    const bool placed = scalar(std::move(n), number_end());
    token_end_ = exact;
    return placed;
  }

  bool scalar(Node n, std::size_t end) {
    n.end = end;
    last_end_ = end;
    token_end_ = end;
    last_ = Last::Value;
    n.start = start_of(end);
    return place(std::move(n));
  }

  bool open(Node::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = ReadError{"recursion limit exceeded", {}, std::nullopt, true, consumed()};
      return false;
    }
    Node n;
    n.kind = kind;
    n.start = consumed() - 1;
    last_end_ = consumed();
    token_end_ = last_end_;
    last_ = Last::Opened;
    open_.push_back(std::move(n));
    return true;
  }

  bool close() {
    Node n = std::move(open_.back());
    open_.pop_back();
    n.end = consumed();
    last_end_ = n.end;
    token_end_ = last_end_;
    last_ = Last::Value;
    return place(std::move(n));
  }

  bool place(Node n) {
    if (open_.empty()) {
      root_ = std::move(n);
      root_done_ = true;
      return true;
    }
    if (!build_) {
      // Nothing is kept, but an object's key is still paired with its value.
      if (open_.back().kind == Node::Kind::Object) keys_.pop_back();
      return true;
    }
    Node& parent = open_.back();
    if (parent.kind == Node::Kind::Array) {
      parent.items.push_back(std::move(n));
    } else {
      Member m = std::move(keys_.back());
      keys_.pop_back();
      m.value = std::move(n);
      parent.members.push_back(std::move(m));
    }
    return true;
  }

  // The first byte of the token that the parser refused: after the last
  // accepted event, whitespace and at most one separator.
  std::size_t offending_token() const {
    const std::size_t i = skip_space(last_end_);
    if (i < text_.size() && (text_[i] == ':' || text_[i] == ',')) return skip_space(i + 1);
    return i;
  }

  std::size_t skip_space(std::size_t i) const {
    while (i < text_.size() && is_ascii_space(text_[i])) ++i;
    return i;
  }

  // Where the token after the last accepted event starts, and what the
  // parser expects there: after white space and the separator that event
  // calls for, when it is there.
  std::pair<std::size_t, Expecting> next_token() const {
    const std::size_t i = skip_space(token_end_);
    const char next = i < text_.size() ? text_[i] : '\0';
    const bool in_array = !open_.empty() && open_.back().kind == Node::Kind::Array;
    switch (last_) {
      case Last::Nothing:
        break;
      case Last::Opened:
        return {i, in_array ? Expecting::Value : Expecting::ObjectKey};
      case Last::Key:
        if (next == ':') return {skip_space(i + 1), Expecting::Value};
        return {i, Expecting::ObjectSeparator};
      case Last::Value:
        if (next == ',') return {skip_space(i + 1), in_array ? Expecting::Value : Expecting::ObjectKey};
        return {i, in_array ? Expecting::ArrayNext : Expecting::ObjectNext};
    }
    return {i, Expecting::Value};
  }

  // The error for a refusal at byte `position` (where the parser's lexer
  // stopped); `out_of_range` when a number did not fit a double.
  ReadError diagnose(std::size_t position, bool out_of_range) const {
    ReadError e;
    e.syntax = true;
    const std::size_t size = text_.size();
    e.offset = std::min(position, size);
    if (root_done_) {
      // The value is complete; anything but white space after it is refused.
      const std::size_t i = skip_space(root_.end);
      e.message = "trailing characters";
      e.offset = std::min(i + 1, size);
      return e;
    }
    const auto [at, expecting] = next_token();
    const TokenFault fault = out_of_range ? TokenFault::None : token_fault(text_, at);
    if (out_of_range) {
      e.message = "number out of range";
    } else if (fault == TokenFault::UnclosedString) {
      e.message = "EOF while parsing a string";
      e.offset = size;
    } else if (fault == TokenFault::EndOfInput) {
      if (expecting == Expecting::Value) {
        e.message = "EOF while parsing a value";
      } else if (expecting == Expecting::ArrayNext) {
        e.message = "EOF while parsing a list";
      } else {
        e.message = "EOF while parsing an object";
      }
      e.offset = size;
    } else if (fault == TokenFault::ControlCharacter) {
      e.message = "control character (\\u0000-\\u001F) found while parsing a string";
    } else if (fault == TokenFault::InvalidEscape) {
      e.message = "invalid escape";
    } else if (fault == TokenFault::InvalidUnicode) {
      e.message = "invalid unicode code point";
    } else if (fault == TokenFault::InvalidNumber) {
      e.message = "invalid number";
    } else {
      const std::size_t tok = offending_token();
      const char c = tok < size ? text_[tok] : '\0';
      e.offset = std::min(tok + 1, size);
      if (fault == TokenFault::InvalidLiteral) {
        e.message = (c == 't' || c == 'f' || c == 'n') ? "expected ident" : "expected value";
        e.offset = std::min(position, size);
      } else if (expecting == Expecting::ObjectSeparator) {
        e.message = "expected `:`";
      } else if (expecting == Expecting::ObjectKey) {
        e.message = c == '}' ? "trailing comma" : "key must be a string";
      } else if (expecting == Expecting::ObjectNext) {
        e.message = "expected `,` or `}`";
      } else if (expecting == Expecting::ArrayNext) {
        e.message = "expected `,` or `]`";
      } else if (!open_.empty() && open_.back().kind == Node::Kind::Array && c == ']') {
        e.message = "trailing comma";
      } else {
        e.message = "expected value";
      }
    }
    return e;
  }

  std::string_view text_;
  const char* furthest_;
  bool build_;
  std::vector<Node> open_;
  std::vector<Member> keys_;
  Node root_;
  bool root_done_ = false;
  std::size_t last_end_ = 0;
  // Where the last accepted token really ends (last_end_ may lie one byte
  // past a number).
  std::size_t token_end_ = 0;
  // The kind of the last accepted event, which says what the parser reads
  // next.
  enum class Last { Nothing, Opened, Key, Value };
  Last last_ = Last::Nothing;
  std::optional<ReadError> error_;
};

std::string format_float(double v) {
  std::string s = fmt::format("{}", v);
  if (std::isfinite(v) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

template <class J>
J to_json_value(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return J(nullptr);
    case Node::Kind::Boolean:
      return J(node.boolean);
    case Node::Kind::Integer:
      return J(node.integer);
    case Node::Kind::Unsigned:
      return J(node.unsigned_integer);
    case Node::Kind::Float:
      return J(node.number);
    case Node::Kind::String:
      return J(node.text);
    case Node::Kind::Array: {
      J arr = J::array();
      for (const Node& item : node.items) arr.push_back(to_json_value<J>(item));
      return arr;
    }
    case Node::Kind::Object: {
      J obj = J::object();
      for (const Member& m : node.members) obj[m.key] = to_json_value<J>(m.value);
      return obj;
    }
  }
  return J(nullptr);
}

template <class U>
Reader<U> unsigned_reader(std::string_view name) {
  return [name](const Node& node, U& out, Walk& walk) -> ReadStatus {
    if (node.kind == Node::Kind::Unsigned) {
      if (node.unsigned_integer > std::numeric_limits<U>::max()) {
        return tl::unexpected(walk.invalid_value(node, name));
      }
      out = static_cast<U>(node.unsigned_integer);
      return {};
    }
    if (node.kind == Node::Kind::Integer) return tl::unexpected(walk.invalid_value(node, name));
    return tl::unexpected(walk.invalid_type(node, name));
  };
}

}  // namespace

std::string record_length_message(std::string_view record, std::size_t members, std::size_t given) {
  return fmt::format("invalid length {}, expected {} with {} {}", given, record, members,
                     members == 1 ? "element" : "elements");
}

std::string ReadError::describe() const {
  if (!position) return message;
  return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

void locate(ReadError& error, std::string_view text) {
  if (error.offset == kNoOffset) return;
  const std::size_t offset = std::min(error.offset, text.size());
  Position p;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  error.position = p;
}

ReadResult<Node> parse_text(std::string_view text) {
  PartialParse parsed = parse_partial(text);
  if (parsed.error) return tl::unexpected(std::move(*parsed.error));
  return std::move(*parsed.root);
}

namespace {

// Runs the parser over `text` into `builder`; the syntax error, if any.
std::optional<ReadError> run_parser(std::string_view text, TreeBuilder& builder) {
  // nlohmann skips a byte-order mark silently; the text must be JSON alone.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    ReadError e{"expected value", {}, std::nullopt, true, 1};
    locate(e, text);
    return e;
  }
  CountingIterator first(text.data(), builder.furthest());
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    ok = Json::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    builder.error() = ReadError{ex.what(), {}, std::nullopt, true, text.size()};
  }
  if (ok && !builder.error()) return std::nullopt;
  ReadError e = builder.error().value_or(ReadError{"expected value", {}, std::nullopt, true, 0});
  locate(e, text);
  return e;
}

}  // namespace

PartialParse parse_partial(std::string_view text) {
  TreeBuilder builder(text);
  if (auto error = run_parser(text, builder)) {
    // After a refused byte-order mark nothing was parsed: no root.
    return {builder.take_partial_root(), std::move(error)};
  }
  return {builder.take_root(), std::nullopt};
}

std::optional<ReadError> check_syntax(std::string_view text) {
  TreeBuilder checker(text, /*build=*/false);
  return run_parser(text, checker);
}

Node node_from_json(const Json& value) {
  Node n;
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      n.kind = Node::Kind::Null;
      break;
    case Json::value_t::boolean:
      n.kind = Node::Kind::Boolean;
      n.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      n = integer_node(value.get<int64_t>());
      break;
    case Json::value_t::number_unsigned:
      n.kind = Node::Kind::Unsigned;
      n.unsigned_integer = value.get<uint64_t>();
      break;
    case Json::value_t::number_float:
      n.kind = Node::Kind::Float;
      n.number = value.get<double>();
      break;
    case Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = value.get<std::string>();
      break;
    case Json::value_t::binary:
      n.kind = Node::Kind::Null;
      break;
    case Json::value_t::array:
      n.kind = Node::Kind::Array;
      for (const auto& item : value) n.items.push_back(node_from_json(item));
      break;
    case Json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, v] : value.items()) n.members.push_back(Member{k, kNoOffset, node_from_json(v)});
      break;
  }
  return n;
}

Json node_to_json(const Node& node) { return to_json_value<Json>(node); }
OrderedJson node_to_ordered_json(const Node& node) { return to_json_value<OrderedJson>(node); }

std::string describe_found(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Boolean:
      return node.boolean ? "boolean `true`" : "boolean `false`";
    case Node::Kind::Integer:
      return fmt::format("integer `{}`", node.integer);
    case Node::Kind::Unsigned:
      return fmt::format("integer `{}`", node.unsigned_integer);
    case Node::Kind::Float:
      return fmt::format("floating point `{}`", format_float(node.number));
    case Node::Kind::String:
      return "string " + quote(node.text);
    case Node::Kind::Array:
      return "sequence";
    case Node::Kind::Object:
      return "map";
  }
  return "null";
}

std::string describe_found(const Json& value) {
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return describe_found(node_from_json(value));
}

// ---- Walk ----

Walk::Scope::Scope(Walk& walk, std::string_view key) : walk_(walk), saved_(walk.path_.size()) {
  if (!walk_.path_.empty()) walk_.path_ += '.';
  walk_.path_ += key;
}

Walk::Scope::Scope(Walk& walk, std::size_t index) : walk_(walk), saved_(walk.path_.size()) {
  walk_.path_ += fmt::format("[{}]", index);
}

ReadError Walk::error(std::string message, std::size_t offset) const {
  return ReadError{std::move(message), path_, std::nullopt, false, offset};
}

namespace {
// A kind mismatch on a container is noticed at its opening byte, on a scalar
// once the scalar has been read.
std::size_t mismatch_offset(const Node& node) {
  const bool container = node.kind == Node::Kind::Array || node.kind == Node::Kind::Object;
  if (container && node.start != kNoOffset) return node.start + 1;
  return node.end;
}
}  // namespace

ReadError Walk::invalid_type(const Node& node, std::string_view expected) const {
  return error(fmt::format("invalid type: {}, expected {}", describe_found(node), expected), mismatch_offset(node));
}

ReadError Walk::invalid_value(const Node& node, std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", describe_found(node), expected), node.end);
}

ReadError Walk::custom(const Node& node, std::string message) const { return error(std::move(message), node.end); }

ReadError Walk::trailing(std::size_t offset) const {
  ReadError e = error("trailing characters", offset);
  e.syntax = true;
  return e;
}

// ---- Value readers ----

Reader<std::string> string_value() {
  return [](const Node& node, std::string& out, Walk& walk) -> ReadStatus {
    if (node.kind != Node::Kind::String) return tl::unexpected(walk.invalid_type(node, "a string"));
    out = node.text;
    return {};
  };
}

Reader<bool> boolean() {
  return [](const Node& node, bool& out, Walk& walk) -> ReadStatus {
    if (node.kind != Node::Kind::Boolean) return tl::unexpected(walk.invalid_type(node, "a boolean"));
    out = node.boolean;
    return {};
  };
}

Reader<uint16_t> u16() { return unsigned_reader<uint16_t>("u16"); }
Reader<uint32_t> u32() { return unsigned_reader<uint32_t>("u32"); }
Reader<uint64_t> u64() { return unsigned_reader<uint64_t>("u64"); }

Reader<int64_t> i64() {
  return [](const Node& node, int64_t& out, Walk& walk) -> ReadStatus {
    if (node.kind == Node::Kind::Integer) {
      out = node.integer;
      return {};
    }
    if (node.kind == Node::Kind::Unsigned) {
      if (node.unsigned_integer > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return tl::unexpected(walk.invalid_value(node, "i64"));
      }
      out = static_cast<int64_t>(node.unsigned_integer);
      return {};
    }
    return tl::unexpected(walk.invalid_type(node, "i64"));
  };
}

Reader<Json> any_json() {
  return [](const Node& node, Json& out, Walk&) -> ReadStatus {
    out = node_to_json(node);
    return {};
  };
}

}  // namespace zolvar::infra::json
