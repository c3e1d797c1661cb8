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

// A record read from a JSON object or, unless kObjectOnly, from an array of
// its members in declaration order; the tree reader's Record, read from the
// cursor.
template <class T>
class Record {
 public:
  explicit Record(std::string name, bool positional = true) : name_(std::move(name)), positional_(positional) {}

  template <class M>
  Record& required(std::string key, M T::*member, Reader<M> reader) {
    return add(std::move(key), member, std::move(reader), true);
  }
  template <class M>
  Record& optional(std::string key, M T::*member, Reader<M> reader) {
    return add(std::move(key), member, std::move(reader), false);
  }

  ReadStatus read(Cursor& c, T& out, Walk& walk) const {
    const Cursor::Kind kind = c.peek();
    if (kind == Cursor::Kind::Object) return read_object(c, out, walk);
    if (kind == Cursor::Kind::Array && positional_) return read_array(c, out, walk);
    return tl::unexpected(walk.invalid_type(c.found(), name_));
  }

  Reader<T> reader() const {
    return [self = *this](Cursor& c, T& out, Walk& walk) { return self.read(c, out, walk); };
  }

 private:
  struct Field {
    std::string key;
    bool required;
    std::function<ReadStatus(Cursor&, T&, Walk&)> read;
  };

  template <class M>
  Record& add(std::string key, M T::*member, Reader<M> reader, bool required) {
    fields_.push_back(Field{std::move(key), required, [member, reader = std::move(reader)](Cursor& c, T& out, Walk& w) {
                              return reader(c, out.*member, w);
                            }});
    return *this;
  }

  ReadStatus read_object(Cursor& c, T& out, Walk& walk) const {
    T value{};
    std::vector<bool> seen(fields_.size(), false);
    c.open();
    std::string key;
    std::size_t key_end = 0;
    while (c.next_member(key, key_end)) {
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].key != key) ++i;
      if (i == fields_.size()) {
        c.skip();  // unknown member
        continue;
      }
      if (seen[i]) return tl::unexpected(walk.error("duplicate field `" + key + "`", key_end));
      seen[i] = true;
      Walk::Scope scope(walk, std::string_view(key));
      if (auto st = fields_[i].read(c, value, walk); !st) return st;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].required && !seen[i])
        return tl::unexpected(walk.error("missing field `" + fields_[i].key + "`", c.offset()));
    }
    out = std::move(value);
    return {};
  }

  ReadStatus read_array(Cursor& c, T& out, Walk& walk) const {
    T value{};
    c.open();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!c.next_item()) {
        for (std::size_t j = i; j < fields_.size(); ++j)
          if (fields_[j].required) return tl::unexpected(walk.error(length_message(i), c.offset()));
        out = std::move(value);
        return {};
      }
      Walk::Scope scope(walk, i);
      if (auto st = fields_[i].read(c, value, walk); !st) return st;
    }
    if (c.next_item()) return tl::unexpected(walk.trailing(c.offset() + 1));
    out = std::move(value);
    return {};
  }

  std::string length_message(std::size_t given) const { return record_length_message(name_, fields_.size(), given); }

  std::string name_;
  bool positional_;
  std::vector<Field> fields_;
};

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
