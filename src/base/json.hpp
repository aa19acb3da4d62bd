// Strict JSON reading and ordered JSON writing shared by every module.
//
// The reader is a pull parser over a contiguous buffer: records are read
// straight into their fields, without a DOM, so a repeated key can be
// refused, numbers are never converted between kinds, and a large document
// needs little memory beyond its own text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zev::json {

// A reader error. Its text has the form "missing field `exe` at line 1 column 9".
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind { Null, Bool, Number, String, Array, Object, End };

class Reader {
 public:
  explicit Reader(std::string_view text);

  // The kind of the next value (after skipping white space).
  Kind peek();

  std::string read_string();
  bool read_bool();
  void read_null();
  // Integers refuse fractions, exponents and values outside the type's range;
  // `what` names the type in the error ("u16", "u64", "i32" ...).
  uint64_t read_u64(std::string_view what = "u64", uint64_t max = UINT64_MAX);
  int64_t read_i64(std::string_view what = "i64", int64_t min = INT64_MIN, int64_t max = INT64_MAX);
  uint32_t read_u32() { return static_cast<uint32_t>(read_u64("u32", UINT32_MAX)); }
  uint16_t read_u16() { return static_cast<uint16_t>(read_u64("u16", UINT16_MAX)); }
  uint8_t read_u8() { return static_cast<uint8_t>(read_u64("u8", UINT8_MAX)); }
  int32_t read_i32() { return static_cast<int32_t>(read_i64("i32", INT32_MIN, INT32_MAX)); }
  // Any JSON number, integers included.
  double read_f64();
  std::vector<std::string> read_string_list();

  // Objects: begin_object(), then next_key() until it returns false.
  void begin_object();
  bool next_key(std::string& key);
  // Arrays: begin_array(), then has_next_element() until it returns false.
  void begin_array();
  bool has_next_element();

  // Skips one value of any kind (validated, not kept).
  void skip_value();
  // The raw text of the next value, validated and skipped.
  std::string_view raw_value();

  // After the top-level value only white space may follow.
  void expect_end();

  // Errors carry the position of the reader.
  [[noreturn]] void fail(std::string_view message) const;
  // "invalid type: integer `5`, expected a string" for the next value.
  [[noreturn]] void fail_type(std::string_view expected);

  std::size_t offset() const { return pos_; }

 private:
  void skip_ws();
  char peek_char();
  void expect_char(char c, std::string_view what);
  void parse_string_into(std::string& out);
  void skip_string();
  std::string_view number_token();
  std::string describe_next();

  std::string_view text_;
  std::size_t pos_ = 0;
  // Per open container: whether an element/key was already read (comma due).
  std::vector<bool> first_;
};

// How a record field is found missing.
enum class Presence {
  Required,         // missing in either form: an error
  Optional,         // missing in either form: the default stays
  OptionalKeyOnly,  // missing key: default; missing array element: an error
};

struct Field {
  std::string_view name;
  Presence presence;
  std::function<void(Reader&)> read;
};

// The fields of a record by position, for read_record.
class FieldSet {
 public:
  virtual ~FieldSet() = default;
  virtual std::size_t size() const = 0;
  virtual std::string_view name(std::size_t i) const = 0;
  virtual Presence presence(std::size_t i) const = 0;
  virtual void read(std::size_t i, Reader& r) = 0;
};

// Reads a record in its object form (exact keys, a repeated key refused,
// unknown keys skipped) or its array form (fields by position). `record`
// names it in errors as "struct <record>".
void read_record(Reader& r, std::string_view record, FieldSet& fields);
void read_record(Reader& r, std::string_view record, std::initializer_list<Field> fields);

// Parses a whole document with `fn`, refusing trailing characters.
template <class T>
std::expected<T, std::string> parse(std::string_view text, const std::function<T(Reader&)>& fn) {
  try {
    Reader r(text);
    T value = fn(r);
    r.expect_end();
    return value;
  } catch (const Error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Writes compact or pretty (two-space) JSON, keys in the order given.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);

  Writer& value(std::string_view s);
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  Writer& value(int v) { return value(static_cast<long long>(v)); }
  Writer& value(long v) { return value(static_cast<long long>(v)); }
  Writer& value(long long v);
  Writer& value(unsigned v) { return value(static_cast<unsigned long long>(v)); }
  Writer& value(unsigned long v) { return value(static_cast<unsigned long long>(v)); }
  Writer& value(unsigned long long v);
  Writer& value(double v);
  Writer& null();
  // null when empty.
  template <class T>
  Writer& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // Inserts already-serialised JSON as one value.
  Writer& raw(std::string_view json);
  Writer& string_list(const std::vector<std::string>& list);

  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }
  // Room for `n` bytes of output, when its size is known ahead.
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void before_value();
  void newline_indent();
  Writer& close(char c);

  std::string out_;
  bool pretty_;
  struct Level {
    bool object;
    bool empty;
  };
  std::vector<Level> stack_;
  bool after_key_ = false;
};

// ---- records whose members map one to one onto their keys

// One value read as the member's type: no conversion between kinds, null
// for an empty optional.
inline void read_value(Reader& r, std::string& v) { v = r.read_string(); }
inline void read_value(Reader& r, bool& v) { v = r.read_bool(); }
inline void read_value(Reader& r, uint64_t& v) { v = r.read_u64(); }
inline void read_value(Reader& r, uint32_t& v) { v = r.read_u32(); }
inline void read_value(Reader& r, uint16_t& v) { v = r.read_u16(); }
inline void read_value(Reader& r, std::vector<std::string>& v) { v = r.read_string_list(); }
template <class T>
void read_value(Reader& r, std::optional<T>& v) {
  if (r.peek() == Kind::Null) {
    r.read_null();
    v.reset();
    return;
  }
  T inner{};
  read_value(r, inner);
  v = std::move(inner);
}

inline void write_value(Writer& w, const std::vector<std::string>& v) { w.string_list(v); }
template <class T>
void write_value(Writer& w, const T& v) {
  w.value(v);
}

// One key of a record: its name, how it may be missing, and how the member
// is read and written. One table drives both directions.
template <class T>
struct Member {
  std::string_view name;
  Presence presence;
  void (*read)(Reader&, T&);
  void (*write)(Writer&, const T&);
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
};
}  // namespace detail

// The table entry for member `M`: member<&CacheEntry::s>("s").
template <auto M>
constexpr Member<typename detail::MemberOf<decltype(M)>::Class> member(std::string_view name,
                                                                       Presence presence = Presence::Required) {
  using C = typename detail::MemberOf<decltype(M)>::Class;
  return {name, presence, [](Reader& r, C& c) { read_value(r, c.*M); },
          [](Writer& w, const C& c) { write_value(w, c.*M); }};
}

// Reads `out` by its table (see read_record).
template <class T, std::size_t N>
void read_members(Reader& r, std::string_view record, const std::array<Member<T>, N>& table, T& out) {
  struct Set final : FieldSet {
    const std::array<Member<T>, N>& table;
    T& out;
    Set(const std::array<Member<T>, N>& t, T& o) : table(t), out(o) {}
    std::size_t size() const override { return N; }
    std::string_view name(std::size_t i) const override { return table[i].name; }
    Presence presence(std::size_t i) const override { return table[i].presence; }
    void read(std::size_t i, Reader& x) override { table[i].read(x, out); }
  } set(table, out);
  read_record(r, record, set);
}

// Writes `v` as an object, keys in the table's order.
template <class T, std::size_t N>
Writer& write_members(Writer& w, const std::array<Member<T>, N>& table, const T& v) {
  w.begin_object();
  for (const auto& m : table) {
    w.key(m.name);
    m.write(w, v);
  }
  return w.end_object();
}

// A JSON string literal for `s` (with quotes). Invalid UTF-8 is written as U+FFFD.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

}  // namespace zev::json
