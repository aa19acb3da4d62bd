// A generic JSON document for documents the launcher passes on whole (the
// news feed): objects keep their keys in byte-wise order and a repeated key
// keeps its last value; numbers keep their kind (unsigned, signed,
// floating).
//
// Compact, as a document of a few MiB is read, saved and answered at once:
// the document keeps its text, every value is an 8-byte node in one array
// sized ahead (the members of a container side by side), numbers and
// strings without escapes are views into the text, and keys and escaped
// strings live in one side buffer, each distinct key once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zev::json {

class Document;

// A value inside a document: valid while the document lives, unchanged.
// A default one is absent (what find() answers for a missing member).
class Value {
 public:
  enum class Type : uint8_t { null, boolean, unsigned_int, signed_int, floating, string, array, object };

  Value() = default;
  explicit operator bool() const { return doc_ != nullptr; }
  Type type() const;

  bool is_object() const { return doc_ && type() == Type::object; }
  bool is_array() const { return doc_ && type() == Type::array; }
  std::optional<std::string_view> string() const;
  // Integers that fit 64 bits are kept exactly: non-negative ones as
  // unsigned, negative ones as signed; everything else is floating.
  std::optional<uint64_t> unsigned_int() const;
  std::optional<int64_t> signed_int() const;
  std::optional<double> floating() const;
  std::optional<bool> boolean() const;

  // Members of an object, elements of an array; 0 for anything else.
  std::size_t size() const;
  // Element i of an array (absent past the end or for anything else).
  Value operator[](std::size_t i) const;
  // The member `key` of an object; absent when this is no object or has none.
  Value find(std::string_view key) const;
  // Member i of an object, in key order.
  std::string_view key_at(std::size_t i) const;
  Value value_at(std::size_t i) const;

 private:
  friend class Document;
  Value(const Document* doc, uint32_t node) : doc_(doc), node_(node) {}
  const Document* doc_ = nullptr;
  uint32_t node_ = 0;
};

class Document {
 public:
  Document() = default;
  Document(Document&&) noexcept = default;
  Document& operator=(Document&&) noexcept = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const { return nodes_.empty() ? Value() : Value(this, root_); }
  Value find(std::string_view key) const { return root().find(key); }

 private:
  friend class Value;
  friend class Builder;
  // type (3 bits), in the side buffer (1 bit), then a string's or a
  // number's length, a container's members, or a boolean's value (28 bits);
  // `a`: the offset of a string or number, or a container's first member.
  struct Node {
    uint32_t head = 0;
    uint32_t a = 0;
    Value::Type type() const { return static_cast<Value::Type>(head & 7u); }
    bool in_side() const { return (head & 8u) != 0; }
    uint32_t n() const { return head >> 4; }
    static constexpr uint32_t kMaxN = (1u << 28) - 1;
    static Node make(Value::Type t, uint32_t n, uint32_t a, bool side = false) {
      return Node{static_cast<uint32_t>(t) | (side ? 8u : 0u) | (n << 4), a};
    }
  };
  static_assert(sizeof(Node) == 8);

  std::string_view text_of(const Node& n) const;

  std::string text_;
  std::string side_;
  std::vector<Node> nodes_;
  uint32_t root_ = 0;

  friend std::expected<Document, std::string> parse_document(std::string text);
  friend std::string to_compact(const Document& d);
};

// A whole document, trailing characters refused; the reader's message on
// failure. The document keeps `text`.
std::expected<Document, std::string> parse_document(std::string text);

void write_value(Writer& w, Value v);
// The compact form: keys in byte order, the last of repeated keys.
std::string to_compact(const Document& d);

}  // namespace zev::json
