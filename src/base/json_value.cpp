#include "base/json_value.hpp"

#include <charconv>

namespace zev::json {

const Value* Value::find(std::string_view key) const {
  const Object* o = object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

namespace {

bool is_integer_token(std::string_view tok) { return tok.find_first_of(".eE") == std::string_view::npos; }

Value read_number(Reader& r) {
  Reader look = r;
  std::string_view tok = look.raw_value();
  if (is_integer_token(tok)) {
    if (tok[0] != '-') {
      uint64_t u;
      auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), u);
      if (ec == std::errc() && p == tok.data() + tok.size()) return Value{r.read_u64()};
    } else {
      int64_t i;
      auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), i);
      if (ec == std::errc() && p == tok.data() + tok.size()) {
        int64_t v = r.read_i64();
        // "-0" is zero, not a negative number.
        return v == 0 ? Value{uint64_t{0}} : Value{v};
      }
    }
  }
  // Fractions, exponents and integers beyond 64 bits.
  return Value{r.read_f64()};
}

}  // namespace

Value read_value(Reader& r) {
  switch (r.peek()) {
    case Kind::Null:
      r.read_null();
      return Value{nullptr};
    case Kind::Bool:
      return Value{r.read_bool()};
    case Kind::Number:
      return read_number(r);
    case Kind::String:
      return Value{r.read_string()};
    case Kind::Array: {
      Array a;
      r.begin_array();
      while (r.has_next_element()) a.push_back(read_value(r));
      return Value{std::move(a)};
    }
    case Kind::Object: {
      Object o;
      r.begin_object();
      std::string key;
      while (r.next_key(key)) o.insert_or_assign(key, read_value(r));
      return Value{std::move(o)};
    }
    case Kind::End:
      break;
  }
  r.fail("EOF while parsing a value");
}

void write_value(Writer& w, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.null();
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          w.value(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.value(static_cast<unsigned long long>(x));
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.value(static_cast<long long>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          w.value(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          w.begin_array();
          for (const Value& e : x) write_value(w, e);
          w.end_array();
        } else {
          w.begin_object();
          for (const auto& [k, e] : x) {
            w.key(k);
            write_value(w, e);
          }
          w.end_object();
        }
      },
      v.v);
}

std::expected<Value, std::string> parse_value(std::string_view text) {
  return parse<Value>(text, [](Reader& r) { return read_value(r); });
}

std::string to_compact(const Value& v) {
  Writer w;
  write_value(w, v);
  return w.take();
}

}  // namespace zev::json
