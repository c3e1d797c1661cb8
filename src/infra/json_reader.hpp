// Strict declarative JSON record reader.
//
// Text is parsed with nlohmann's SAX interface into a Node tree that keeps
// every member in document order (duplicates included) and the byte offsets
// where each value starts and ends; a byte-order mark or anything after the
// value is refused. An in-memory Json value converts to the same tree without
// offsets (its keys come in ascending byte order). Records are then read from
// the tree by readers that state each member once:
//
//   const Reader<Port>& port_reader() {
//     static const auto r = Record<Port>("struct Port")
//         .required("port", &Port::port, u16())
//         .optional("host", &Port::host, string_value());
//     return r.reader();
//   }
//   auto port = read_text(text, port_reader());
//
// Reading follows the usual strict rules: a member named twice is refused
// ("duplicate field `port`"), a missing required member is refused ("missing
// field `port`"), a value of the wrong kind gives "invalid type: string \"x\",
// expected u16", an integer outside its width "invalid value: integer
// `70000`, expected u16"; unknown members are skipped. Errors carry the path
// of the member (for example "messages[2].content") and, for text, the line
// and column where reading stopped ("... at line 3 column 14"). The first
// problem in document order ends reading, whether it is a syntax error or a
// record error (the record is read first, then the text after it is
// checked). There is never a partial record. Nesting deeper than 128 levels
// is refused.
//
// Readers are immutable once built and may be shared between threads.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "infra/json.hpp"

namespace zolvar::infra::json {

inline constexpr std::size_t kNoOffset = std::numeric_limits<std::size_t>::max();

struct Position {
  std::size_t line = 1;    // counted from 1
  std::size_t column = 0;  // bytes read on that line
  bool operator==(const Position&) const = default;
};

struct ReadError {
  std::string message;               // e.g. "missing field `x`"
  std::string path;                  // e.g. "context.files[0]"; empty at the top
  std::optional<Position> position;  // only when read from text
  bool syntax = false;               // the text itself is not well-formed JSON
  std::size_t offset = kNoOffset;    // where reading stopped (internal)

  // The message, followed by " at line L column C" when positioned.
  std::string describe() const;
};

template <class T>
using ReadResult = tl::expected<T, ReadError>;
using ReadStatus = tl::expected<void, ReadError>;

struct Member;

// A parsed JSON value. Integers keep their sign class: Integer holds negative
// values, Unsigned non-negative ones; numbers with a fraction or exponent, and
// integers beyond 64 bits, are Float.
struct Node {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;
  std::vector<Node> items;        // Array
  std::vector<Member> members;    // Object, document order, duplicates kept
  std::size_t start = kNoOffset;  // offset of the value's first byte
  std::size_t end = kNoOffset;    // offset just after the value
  // False for a container that the text broke off inside: its members so
  // far are real, but nothing can be said about members it lacks.
  bool complete = true;
};

struct Member {
  std::string key;
  std::size_t key_end = kNoOffset;  // offset just after the key's closing quote
  Node value;
};

// Parses exactly one JSON value surrounded by whitespace only.
ReadResult<Node> parse_text(std::string_view text);

// What parsing got to: the tree (containers left open marked incomplete)
// and the syntax error, if any.
struct PartialParse {
  std::optional<Node> root;
  std::optional<ReadError> error;
};
PartialParse parse_partial(std::string_view text);
// The syntax error that parse_text would give for `text`, or none, found
// without building the tree: besides the text it holds no more than the
// open containers (at most the depth limit) and the token being read.
std::optional<ReadError> check_syntax(std::string_view text);
Node node_from_json(const Json& value);
Json node_to_json(const Node& node);
OrderedJson node_to_ordered_json(const Node& node);

// How a value is described in messages: "null", "boolean `true`", "integer
// `5`", "floating point `8.5`", "string \"x\"", "sequence", "map".
std::string describe_found(const Node& node);
std::string describe_found(const Json& value);

// ---- Building errors (for custom readers) ----

// Where reading stands: the dotted path of the member being read.
class Walk {
 public:
  const std::string& path() const { return path_; }
  // Scopes a member or element: path "a.b" / "a[3]"; restored by the guard.
  class Scope {
   public:
    Scope(Walk& walk, std::string_view key);
    Scope(Walk& walk, std::size_t index);
    ~Scope() { walk_.path_.resize(saved_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Walk& walk_;
    std::size_t saved_;
  };

  ReadError error(std::string message, std::size_t offset) const;
  // "invalid type: <found>, expected <expected>" at the node.
  ReadError invalid_type(const Node& node, std::string_view expected) const;
  // "invalid value: <found>, expected <expected>" at the node.
  ReadError invalid_value(const Node& node, std::string_view expected) const;
  // Any message, positioned at the end of the node.
  ReadError custom(const Node& node, std::string message) const;
  // "trailing characters", a syntax error: an array form with more elements
  // than its record has members.
  ReadError trailing(std::size_t offset) const;

 private:
  std::string path_;
};

// Reads one node into `out`.
template <class T>
using Reader = std::function<ReadStatus(const Node&, T&, Walk&)>;

// ---- Value readers ----

Reader<std::string> string_value();
Reader<bool> boolean();
Reader<uint16_t> u16();
Reader<uint32_t> u32();
Reader<uint64_t> u64();
Reader<int64_t> i64();
// The value as it is, any kind.
Reader<Json> any_json();

// null reads as nullopt, anything else through `inner`.
template <class T>
Reader<std::optional<T>> nullable(Reader<T> inner) {
  return [inner = std::move(inner)](const Node& node, std::optional<T>& out, Walk& walk) -> ReadStatus {
    if (node.kind == Node::Kind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto st = inner(node, value, walk); !st) return st;
    out = std::move(value);
    return {};
  };
}

// A JSON array, each element through `inner` (path "[i]").
template <class T>
Reader<std::vector<T>> sequence(Reader<T> inner) {
  return [inner = std::move(inner)](const Node& node, std::vector<T>& out, Walk& walk) -> ReadStatus {
    if (node.kind != Node::Kind::Array) return tl::unexpected(walk.invalid_type(node, "a sequence"));
    std::vector<T> values;
    values.reserve(node.items.size());
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      Walk::Scope scope(walk, i);
      T value{};
      if (auto st = inner(node.items[i], value, walk); !st) return st;
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  };
}

// A JSON object read as a map; a later entry with the same key replaces the
// earlier one.
template <class T>
Reader<std::map<std::string, T>> string_map(Reader<T> inner) {
  return [inner = std::move(inner)](const Node& node, std::map<std::string, T>& out, Walk& walk) -> ReadStatus {
    if (node.kind != Node::Kind::Object) return tl::unexpected(walk.invalid_type(node, "a map"));
    std::map<std::string, T> values;
    for (const Member& m : node.members) {
      Walk::Scope scope(walk, std::string_view(m.key));
      T value{};
      if (auto st = inner(m.value, value, walk); !st) return st;
      values[m.key] = std::move(value);
    }
    out = std::move(values);
    return {};
  };
}

// ---- Records ----

// "invalid length <given>, expected <record> with <members> elements": an
// array form of a record with too few members.
std::string record_length_message(std::string_view record, std::size_t members, std::size_t given);

// Pass kObjectOnly for records whose readers accept nothing but an object:
// an array is then refused like any other wrong kind ("invalid type:
// sequence, expected struct X").
inline constexpr bool kObjectOnly = false;

namespace detail {

// The body of a record reader, written once for both readers: the tree
// reader's Record reads a Node, the stream reader's reads from a Cursor
// (json_stream_reader.hpp), with the same rules, messages and offsets.
// `Walker` says how the value at hand is visited:
//   using Source = const Node& / Cursor&: what a reader takes the value as;
//   static bool is_object(Source), is_array(Source);
//   static ... found(Source): what a refusal of the value describes (a Node);
//   static ReadStatus members(Source, visit): visit(key, key_end, value) for
//     each member in document order, until one answers an error; a member
//     that visit answers nullopt for (an unknown key) is passed over;
//   static bool complete(Source): whether the container was read whole;
//   static std::size_t end(Source): after members(), where the value ends;
//   static Items items(Source): the elements one at a time, through
//     bool next(), Source current(), bool complete(), std::size_t end(), and
//     std::optional<std::size_t> extra() (asked once, when the record's
//     members are read: the offset of "trailing characters" when another
//     element follows; a walker that reads as it goes moves on to look, so
//     its extra() is not const).
template <class T, class Walker>
class RecordBody {
 public:
  using Source = typename Walker::Source;
  template <class M>
  using ReaderOf = std::function<ReadStatus(Source, M&, Walk&)>;

  explicit RecordBody(std::string name, bool positional = true) : name_(std::move(name)), positional_(positional) {}

  template <class M>
  RecordBody& required(std::string key, M T::*member, ReaderOf<M> reader) {
    return add(std::move(key), member, std::move(reader), true);
  }
  template <class M>
  RecordBody& optional(std::string key, M T::*member, ReaderOf<M> reader) {
    return add(std::move(key), member, std::move(reader), false);
  }

  ReadStatus read(Source src, T& out, Walk& walk) const {
    if (Walker::is_object(src)) return read_object(src, out, walk);
    if (Walker::is_array(src) && positional_) return read_array(src, out, walk);
    return tl::unexpected(walk.invalid_type(Walker::found(src), name_));
  }

  ReaderOf<T> reader() const {
    return [self = *this](Source src, T& out, Walk& walk) { return self.read(src, out, walk); };
  }

  const std::string& name() const { return name_; }

  // One member as declared: its key, whether it must be present, and how its
  // value is read into the record.
  struct Field {
    std::string key;
    bool required;
    std::function<ReadStatus(Source, T&, Walk&)> read;
  };
  // The members in declaration order, for readers that take a record's
  // members one at a time rather than in document order.
  const std::vector<Field>& fields() const { return fields_; }

 private:
  template <class M>
  RecordBody& add(std::string key, M T::*member, ReaderOf<M> reader, bool required) {
    fields_.push_back(Field{
        std::move(key), required,
        [member, reader = std::move(reader)](Source src, T& out, Walk& w) { return reader(src, out.*member, w); }});
    return *this;
  }

  ReadStatus read_object(Source src, T& out, Walk& walk) const {
    T value{};
    std::vector<bool> seen(fields_.size(), false);
    auto visited = Walker::members(
        src, [&](std::string_view key, std::size_t key_end, Source member) -> std::optional<ReadStatus> {
          std::size_t i = 0;
          while (i < fields_.size() && fields_[i].key != key) ++i;
          if (i == fields_.size()) return std::nullopt;  // unknown member: passed over
          if (seen[i]) return tl::unexpected(walk.error("duplicate field `" + std::string(key) + "`", key_end));
          seen[i] = true;
          Walk::Scope scope(walk, key);
          return fields_[i].read(member, value, walk);
        });
    if (!visited) return visited;
    for (std::size_t i = 0; Walker::complete(src) && i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i])
        return tl::unexpected(walk.error("missing field `" + fields_[i].key + "`", Walker::end(src)));
    }
    out = std::move(value);
    return {};
  }

  ReadStatus read_array(Source src, T& out, Walk& walk) const {
    T value{};
    auto items = Walker::items(src);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!items.next()) {
        for (std::size_t j = i; items.complete() && j < fields_.size(); ++j)
          if (fields_[j].required) return tl::unexpected(walk.error(length_message(i), items.end()));
        out = std::move(value);
        return {};
      }
      Walk::Scope scope(walk, i);
      if (auto st = fields_[i].read(items.current(), value, walk); !st) return st;
    }
    if (auto extra = items.extra()) return tl::unexpected(walk.trailing(*extra));
    out = std::move(value);
    return {};
  }

  std::string length_message(std::size_t given) const { return record_length_message(name_, fields_.size(), given); }

  std::string name_;
  bool positional_;
  std::vector<Field> fields_;
};

// How the tree reader visits a Node.
struct TreeWalker {
  using Source = const Node&;
  static bool is_object(const Node& n) { return n.kind == Node::Kind::Object; }
  static bool is_array(const Node& n) { return n.kind == Node::Kind::Array; }
  static const Node& found(const Node& n) { return n; }
  template <class Visit>
  static ReadStatus members(const Node& n, Visit&& visit) {
    for (const Member& m : n.members) {
      auto st = visit(std::string_view(m.key), m.key_end, m.value);
      if (st && !*st) return *st;
    }
    return {};
  }
  static bool complete(const Node& n) { return n.complete; }
  static std::size_t end(const Node& n) { return n.end; }
  struct Items {
    const Node& node;
    std::size_t next_index = 0;
    bool next() { return next_index < node.items.size() ? (++next_index, true) : false; }
    const Node& current() const { return node.items[next_index - 1]; }
    bool complete() const { return node.complete; }
    std::size_t end() const { return node.end; }
    std::optional<std::size_t> extra() const {
      if (!node.complete || next_index >= node.items.size()) return std::nullopt;
      const Node& item = node.items[next_index];
      return item.start == kNoOffset ? kNoOffset : item.start + 1;
    }
  };
  static Items items(const Node& n) { return Items{n}; }
};

}  // namespace detail

// A record read from a JSON object (members in any order) or, when the
// positional form is allowed, from an array of its members in declaration
// order. Members start from the value of a default-constructed T; optional
// members that are absent keep it.
template <class T>
using Record = detail::RecordBody<T, detail::TreeWalker>;

// ---- Entry points ----

// Parses `text` and reads it with `reader`; errors carry line and column.
template <class T>
ReadResult<T> read_text(std::string_view text, const Reader<T>& reader);

// Reads an in-memory value (no positions; keys in ascending byte order).
template <class T>
ReadResult<T> read_value(const Json& value, const Reader<T>& reader) {
  const Node node = node_from_json(value);
  Walk walk;
  T out{};
  if (auto st = reader(node, out, walk); !st) return tl::unexpected(std::move(st).error());
  return out;
}

// Fills ReadError::position from its offset within `text`.
void locate(ReadError& error, std::string_view text);

template <class T>
ReadResult<T> read_text(std::string_view text, const Reader<T>& reader) {
  PartialParse parsed = parse_partial(text);
  std::optional<ReadError> record_error;
  T out{};
  if (parsed.root) {
    Walk walk;
    if (auto st = reader(*parsed.root, out, walk); !st) record_error = std::move(st).error();
  }
  // A syntax error stands unless the record failed earlier in the text.
  if (parsed.error && !(record_error && record_error->offset <= parsed.error->offset)) {
    return tl::unexpected(std::move(*parsed.error));
  }
  if (record_error) {
    locate(*record_error, text);
    return tl::unexpected(std::move(*record_error));
  }
  return out;
}

}  // namespace zolvar::infra::json
