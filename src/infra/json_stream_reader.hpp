// Strict JSON record reader that reads straight from the text, without a
// tree.
//
// The tree reader (json_reader.hpp) holds a Node per value, over a hundred
// bytes for a value of one or two bytes of text. This reader is for text
// whose size is bounded but whose shape is not, such as request bodies: the
// text is first checked whole (check_syntax), then read token by token into
// the record. Besides the text it holds the record being built, the member
// path and nothing per value it passes over; untyped values are kept as
// their text (JsonTextList), a few bytes per value beyond the text itself.
//
// Records, value readers and errors are the tree reader's: the same rules,
// messages, paths and positions, with one difference in order: a syntax
// error anywhere in the text is the answer even where a record error comes
// before it in the text, since the syntax is checked first.
//
//   const Reader<Port>& port_reader() {
//     static const auto r = Record<Port>("struct Port")
//         .required("host", &Port::host, string_value())
//         .reader();
//     return r;
//   }
//   auto port = read_text(text, port_reader());
//
// A sequence counts its elements before it reads them, so that its vector is
// allocated once at its final size; sequences nested in sequences scan their
// text once per level. Readers are immutable once built and may be shared
// between threads. Nothing here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "infra/json.hpp"
#include "infra/json_reader.hpp"

namespace zolvar::infra::json::stream {

// Walks text that check_syntax accepted, one token at a time. Offsets are
// byte offsets into the text. On text that was not checked the results are
// meaningless (but never out of bounds).
class Cursor {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  explicit Cursor(std::string_view text) : text_(text) {}

  // The kind of the value that starts at the cursor (white space skipped).
  Kind peek();
  std::size_t offset() const { return pos_; }

  // Reads the scalar at the cursor (start and end set, strings decoded).
  Node scalar();
  // Reads the string at the cursor.
  void string(std::string& out);
  // What a refusal of the value at the cursor describes: the scalar read
  // whole, or a container by its kind and opening byte (not consumed).
  Node found();

  // Consumes the opening brace or bracket at the cursor.
  void open();
  // Inside an object: the next member's key and where the key ends (the
  // cursor then stands at its value); false once the closing brace has been
  // consumed, the cursor just after it.
  bool next_member(std::string& key, std::size_t& key_end);
  // Inside an array: true when another element follows (the cursor at its
  // first byte); false once the closing bracket has been consumed.
  bool next_item();

  // Passes over the value at the cursor.
  void skip();
  // Passes over the value at the cursor and answers its text.
  std::string_view raw();
  // The number of elements of the array at the cursor; the cursor stays.
  std::size_t count_items();

 private:
  void skip_space();
  std::size_t string_end(std::size_t from) const;  // just after the closing quote
  std::size_t scalar_end(std::size_t from) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

template <class T>
using Reader = std::function<ReadStatus(Cursor&, T&, Walk&)>;

// ---- Value readers (expected texts as in the tree reader) ----

Reader<std::string> string_value();
Reader<bool> boolean();

template <class T>
Reader<std::optional<T>> nullable(Reader<T> inner) {
  return [inner = std::move(inner)](Cursor& c, std::optional<T>& out, Walk& walk) -> ReadStatus {
    if (c.peek() == Cursor::Kind::Null) {
      c.skip();
      out.reset();
      return {};
    }
    T value{};
    if (auto st = inner(c, value, walk); !st) return st;
    out = std::move(value);
    return {};
  };
}

template <class T>
Reader<std::vector<T>> sequence(Reader<T> inner) {
  return [inner = std::move(inner)](Cursor& c, std::vector<T>& out, Walk& walk) -> ReadStatus {
    if (c.peek() != Cursor::Kind::Array) return tl::unexpected(walk.invalid_type(c.found(), "a sequence"));
    std::vector<T> values;
    values.reserve(c.count_items());
    c.open();
    for (std::size_t i = 0; c.next_item(); ++i) {
      Walk::Scope scope(walk, i);
      T value{};
      if (auto st = inner(c, value, walk); !st) return st;
      values.push_back(std::move(value));
    }
    out = std::move(values);
    return {};
  };
}

// JSON values of any kind, each kept as the text it was given in: one
// buffer and one span per value. The texts are well-formed JSON (they were
// checked when read).
class JsonTextList {
 public:
  std::size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  std::string_view text(std::size_t i) const {
    return std::string_view(buffer_).substr(spans_[i].first, spans_[i].second);
  }
  // The value parsed (null for a text that is not JSON).
  Json operator[](std::size_t i) const;
  void reserve(std::size_t values, std::size_t bytes);
  void push_back(std::string_view value_text);

 private:
  std::string buffer_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;
};

// A JSON array whose elements are kept as their text.
Reader<JsonTextList> json_text_list();

// ---- Records ----

// How the stream reader visits the value at the cursor (see
// json::detail::RecordBody).
struct CursorWalker {
  using Source = Cursor&;
  static bool is_object(Cursor& c) { return c.peek() == Cursor::Kind::Object; }
  static bool is_array(Cursor& c) { return c.peek() == Cursor::Kind::Array; }
  static Node found(Cursor& c) { return c.found(); }
  template <class Visit>
  static ReadStatus members(Cursor& c, Visit&& visit) {
    c.open();
    std::string key;
    std::size_t key_end = 0;
    while (c.next_member(key, key_end)) {
      auto st = visit(std::string_view(key), key_end, c);
      if (!st) {
        c.skip();  // unknown member
        continue;
      }
      if (!*st) return *st;
    }
    return {};
  }
  static bool complete(Cursor&) { return true; }  // the text was checked whole
  static std::size_t end(Cursor& c) { return c.offset(); }
  struct Items {
    Cursor& c;
    bool next() { return c.next_item(); }
    Cursor& current() const { return c; }
    bool complete() const { return true; }
    std::size_t end() const { return c.offset(); }
    // Moves the cursor on: to the element after the last member, or past the
    // closing bracket when none follows.
    std::optional<std::size_t> extra() {
      if (!c.next_item()) return std::nullopt;
      return c.offset() + 1;
    }
  };
  static Items items(Cursor& c) {
    c.open();
    return Items{c};
  }
};

// A record read from a JSON object or, unless kObjectOnly, from an array of
// its members in declaration order: the tree reader's Record, read from the
// cursor.
template <class T>
using Record = json::detail::RecordBody<T, CursorWalker>;

// Checks `text`, then reads it with `reader`; errors carry line and column.
template <class T>
ReadResult<T> read_text(std::string_view text, const Reader<T>& reader) {
  if (auto syntax = check_syntax(text)) return tl::unexpected(std::move(*syntax));
  Cursor cursor(text);
  Walk walk;
  T out{};
  if (auto st = reader(cursor, out, walk); !st) {
    ReadError e = std::move(st).error();
    locate(e, text);
    return tl::unexpected(std::move(e));
  }
  return out;
}

}  // namespace zolvar::infra::json::stream
