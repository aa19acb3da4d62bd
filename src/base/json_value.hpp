// A generic JSON value for documents the launcher passes on whole (the news
// feed): objects keep their keys in byte-wise order and a repeated key keeps
// its last value; numbers keep their kind (unsigned, signed, floating).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.hpp"

namespace zev::json {

struct Value;
using Array = std::vector<Value>;
// std::less<std::string> compares as unsigned bytes.
using Object = std::map<std::string, Value, std::less<>>;

struct Value {
  // Integers that fit 64 bits are kept exactly: non-negative ones as
  // uint64_t, negative ones as int64_t; everything else is a double.
  std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object> v = nullptr;

  bool is_object() const { return std::holds_alternative<Object>(v); }
  bool is_array() const { return std::holds_alternative<Array>(v); }
  const Object* object() const { return std::get_if<Object>(&v); }
  const Array* array() const { return std::get_if<Array>(&v); }
  const std::string* string() const { return std::get_if<std::string>(&v); }
  const uint64_t* unsigned_int() const { return std::get_if<uint64_t>(&v); }
  // The member `key` of an object; null when this is no object or has none.
  const Value* find(std::string_view key) const;
};

// Reads one value of any kind; the reader's errors come out as json::Error.
Value read_value(Reader& r);
void write_value(Writer& w, const Value& v);

// A whole document, trailing characters refused; the reader's message on failure.
std::expected<Value, std::string> parse_value(std::string_view text);
std::string to_compact(const Value& v);

}  // namespace zev::json
