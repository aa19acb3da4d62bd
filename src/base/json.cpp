#include "base/json.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zev::json {

namespace {

constexpr std::size_t kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_seq_len(std::string_view s, std::size_t i) {
  std::size_t j = i;
  char32_t c;
  return text::decode_utf8(s, j, c) ? j - i : 0;
}

// Whether a valid number token is 1 or more in magnitude, for tokens whose
// exponent puts them beyond the range of a double.
bool magnitude_at_least_one(std::string_view tok) {
  std::size_t i = tok[0] == '-' ? 1 : 0;
  int64_t lead = 0;  // decimal exponent of the first non-zero digit, before the written exponent
  bool seen = false;
  int64_t int_digits = 0;
  for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
    if (seen || tok[i] != '0') {
      seen = true;
      ++int_digits;
    }
  }
  if (seen) lead = int_digits - 1;
  if (i < tok.size() && tok[i] == '.') {
    int64_t k = 0;
    for (++i; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
      ++k;
      if (!seen && tok[i] != '0') {
        seen = true;
        lead = -k;
      }
    }
  }
  if (!seen) return false;
  int64_t exp = 0;
  if (i < tok.size() && (tok[i] == 'e' || tok[i] == 'E')) {
    ++i;
    bool neg = i < tok.size() && tok[i] == '-';
    if (i < tok.size() && (tok[i] == '-' || tok[i] == '+')) ++i;
    for (; i < tok.size(); ++i) exp = std::min<int64_t>(exp * 10 + (tok[i] - '0'), int64_t{1} << 40);
    if (neg) exp = -exp;
  }
  return lead + exp >= 0;
}

}  // namespace

Reader::Reader(std::string_view text) : text_(text) {}

void Reader::fail(std::string_view message) const {
  std::size_t line = 1, col = 0;
  std::size_t end = pos_ < text_.size() ? pos_ : text_.size();
  for (std::size_t i = 0; i < end; ++i) {
    if (text_[i] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  throw Error(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(col));
}

void Reader::skip_ws() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
}

char Reader::peek_char() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

Kind Reader::peek() {
  skip_ws();
  if (pos_ >= text_.size()) return Kind::End;
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    default:
      if (text_[pos_] == '-' || (text_[pos_] >= '0' && text_[pos_] <= '9')) return Kind::Number;
      fail("expected value");
  }
}

void Reader::expect_char(char c, std::string_view what) {
  skip_ws();
  if (pos_ >= text_.size()) fail(std::string("EOF while parsing ") + std::string(what));
  if (text_[pos_] != c) fail(std::string("expected `") + c + "`");
  ++pos_;
}

std::string Reader::describe_next() {
  switch (peek()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return text_.substr(pos_, 4) == "true" ? "boolean `true`" : "boolean `false`";
    case Kind::String: {
      std::size_t save = pos_;
      std::string s;
      parse_string_into(s);
      pos_ = save;
      return "string " + quote(s);
    }
    case Kind::Number: {
      std::size_t save = pos_;
      std::string tok(number_token());
      pos_ = save;
      bool is_float = tok.find_first_of(".eE") != std::string::npos;
      if (!is_float) {
        // Integers beyond 64 bits are read as floating point.
        if (tok[0] == '-') {
          int64_t v;
          auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
          is_float = ec != std::errc() || p != tok.data() + tok.size();
        } else {
          uint64_t v;
          auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
          is_float = ec != std::errc() || p != tok.data() + tok.size();
        }
      }
      return (is_float ? "floating point `" : "integer `") + tok + "`";
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::End:
      fail("EOF while parsing a value");
  }
  return "value";
}

void Reader::fail_type(std::string_view expected) {
  std::string got = describe_next();
  fail("invalid type: " + got + ", expected " + std::string(expected));
}

void Reader::parse_string_into(std::string& out) {
  // pos_ is at the opening quote.
  ++pos_;
  while (true) {
    std::size_t start = pos_;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
      } else {
        std::size_t n = utf8_seq_len(text_, pos_);
        if (n == 0) fail("invalid unicode code point");
        pos_ += n;
      }
    }
    out.append(text_.data() + start, pos_ - start);
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&]() -> uint32_t {
          if (pos_ + 4 > text_.size()) fail("EOF while parsing a string");
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= static_cast<uint32_t>(h - 'A' + 10);
            else
              fail("invalid escape");
          }
          return v;
        };
        uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            fail("unexpected end of hex escape");
          pos_ += 2;
          uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        text::append_utf8(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
  }
}

void Reader::skip_string() {
  std::string sink;
  parse_string_into(sink);
}

std::string_view Reader::number_token() {
  skip_ws();
  std::size_t start = pos_;
  auto digit = [&](std::size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (!digit(pos_)) fail("invalid number");
  if (text_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) fail("invalid number");
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit(pos_)) fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit(pos_)) fail("invalid number");
    while (digit(pos_)) ++pos_;
  }
  return text_.substr(start, pos_ - start);
}

std::string Reader::read_string() {
  if (peek() != Kind::String) fail_type("a string");
  std::string s;
  parse_string_into(s);
  return s;
}

bool Reader::read_bool() {
  if (peek() != Kind::Bool) fail_type("a boolean");
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  fail("expected ident");
}

void Reader::read_null() {
  if (peek() != Kind::Null) fail_type("unit");
  if (text_.substr(pos_, 4) != "null") fail("expected ident");
  pos_ += 4;
}

uint64_t Reader::read_u64(std::string_view what, uint64_t max) {
  if (peek() != Kind::Number) fail_type(what);
  std::size_t save = pos_;
  std::string_view tok = number_token();
  bool frac = tok.find_first_of(".eE") != std::string_view::npos;
  if (!frac && tok[0] != '-') {
    uint64_t v;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (ec == std::errc() && p == tok.data() + tok.size()) {
      if (v > max) {
        pos_ = save;
        fail("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(what));
      }
      return v;
    }
  } else if (!frac) {
    int64_t v;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (ec == std::errc() && p == tok.data() + tok.size()) {
      pos_ = save;
      fail("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(what));
    }
  }
  pos_ = save;
  fail_type(what);
}

int64_t Reader::read_i64(std::string_view what, int64_t min, int64_t max) {
  if (peek() != Kind::Number) fail_type(what);
  std::size_t save = pos_;
  std::string_view tok = number_token();
  if (tok.find_first_of(".eE") == std::string_view::npos) {
    int64_t v;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    if (ec == std::errc() && p == tok.data() + tok.size()) {
      if (v < min || v > max) {
        pos_ = save;
        fail("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(what));
      }
      return v;
    }
    if (tok[0] != '-') {
      uint64_t u;
      auto [p2, ec2] = std::from_chars(tok.data(), tok.data() + tok.size(), u);
      if (ec2 == std::errc() && p2 == tok.data() + tok.size()) {
        pos_ = save;
        fail("invalid value: integer `" + std::string(tok) + "`, expected " + std::string(what));
      }
    }
  }
  pos_ = save;
  fail_type(what);
}

double Reader::read_f64() {
  if (peek() != Kind::Number) fail_type("f64");
  std::string_view tok = number_token();
  double v = 0;
  auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves `v` untouched here, so the token itself tells a
    // number too large (refused) from one too small (zero).
    if (magnitude_at_least_one(tok)) fail("number out of range");
    return 0.0;
  }
  if (ec != std::errc()) fail("invalid number");
  return v;
}

std::vector<std::string> Reader::read_string_list() {
  if (peek() != Kind::Array) fail_type("a sequence");
  std::vector<std::string> out;
  begin_array();
  while (has_next_element()) out.push_back(read_string());
  return out;
}

void Reader::begin_object() {
  if (peek() != Kind::Object) fail_type("a map");
  if (first_.size() >= kMaxDepth) fail("recursion limit exceeded");
  ++pos_;
  first_.push_back(true);
}

bool Reader::next_key(std::string& key) {
  char c = peek_char();
  if (c == '\0') fail("EOF while parsing an object");
  if (c == '}') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') fail("expected `,` or `}`");
    ++pos_;
    c = peek_char();
    if (c == '}') fail("trailing comma");
    if (c == '\0') fail("EOF while parsing an object");
  }
  if (c != '"') fail("key must be a string");
  first_.back() = false;
  key.clear();
  parse_string_into(key);
  expect_char(':', "an object");
  if (peek_char() == '\0') fail("EOF while parsing a value");
  return true;
}

void Reader::begin_array() {
  if (peek() != Kind::Array) fail_type("a sequence");
  if (first_.size() >= kMaxDepth) fail("recursion limit exceeded");
  ++pos_;
  first_.push_back(true);
}

bool Reader::has_next_element() {
  char c = peek_char();
  if (c == '\0') fail("EOF while parsing a list");
  if (c == ']') {
    ++pos_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') fail("expected `,` or `]`");
    ++pos_;
    c = peek_char();
    if (c == ']') fail("trailing comma");
    if (c == '\0') fail("EOF while parsing a list");
  }
  first_.back() = false;
  return true;
}

void Reader::skip_value() {
  switch (peek()) {
    case Kind::Null:
      read_null();
      break;
    case Kind::Bool:
      read_bool();
      break;
    case Kind::Number:
      number_token();
      break;
    case Kind::String:
      skip_string();
      break;
    case Kind::Array:
      begin_array();
      while (has_next_element()) skip_value();
      break;
    case Kind::Object: {
      begin_object();
      std::string k;
      while (next_key(k)) skip_value();
      break;
    }
    case Kind::End:
      fail("EOF while parsing a value");
  }
}

std::string_view Reader::raw_value() {
  skip_ws();
  std::size_t start = pos_;
  skip_value();
  return text_.substr(start, pos_ - start);
}

void Reader::expect_end() {
  skip_ws();
  if (pos_ != text_.size()) fail("trailing characters");
}

void read_record(Reader& r, std::string_view record, FieldSet& fields) {
  const std::size_t n = fields.size();
  Kind k = r.peek();
  if (k == Kind::Object) {
    r.begin_object();
    std::vector<bool> seen(n, false);
    std::string key;
    while (r.next_key(key)) {
      std::size_t i = 0;
      while (i < n && fields.name(i) != key) ++i;
      if (i == n) {
        r.skip_value();
        continue;
      }
      if (seen[i]) r.fail("duplicate field `" + key + "`");
      seen[i] = true;
      fields.read(i, r);
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!seen[i] && fields.presence(i) == Presence::Required)
        r.fail("missing field `" + std::string(fields.name(i)) + "`");
    return;
  }
  if (k == Kind::Array) {
    r.begin_array();
    bool ended = false;
    for (std::size_t i = 0; i < n; ++i) {
      if (!ended && r.has_next_element()) {
        fields.read(i, r);
      } else {
        ended = true;
        if (fields.presence(i) != Presence::Optional)
          r.fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(record) + " with " +
                 std::to_string(n) + " element" + (n == 1 ? "" : "s"));
      }
    }
    if (!ended && r.has_next_element()) r.fail("trailing characters");
    return;
  }
  r.fail_type("struct " + std::string(record));
}

void read_record(Reader& r, std::string_view record, std::initializer_list<Field> fields) {
  struct List final : FieldSet {
    const Field* f;
    std::size_t n;
    List(const Field* first, std::size_t count) : f(first), n(count) {}
    std::size_t size() const override { return n; }
    std::string_view name(std::size_t i) const override { return f[i].name; }
    Presence presence(std::size_t i) const override { return f[i].presence; }
    void read(std::size_t i, Reader& x) override { f[i].read(x); }
  } list(std::data(fields), fields.size());
  read_record(r, record, list);
}

// ---------------------------------------------------------------- writer

void append_quoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = utf8_seq_len(s, i);
      if (n == 0) {
        out.append("\xEF\xBF\xBD");
        ++i;
      } else {
        out.append(s.data() + i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (!l.empty) out_.push_back(',');
  l.empty = false;
  if (pretty_) newline_indent();
}

Writer& Writer::begin_object() {
  before_value();
  out_.push_back('{');
  stack_.push_back({true, true});
  return *this;
}

Writer& Writer::close(char c) {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline_indent();
  out_.push_back(c);
  return *this;
}

Writer& Writer::end_object() { return close('}'); }

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  stack_.push_back({false, true});
  return *this;
}

Writer& Writer::end_array() { return close(']'); }

Writer& Writer::key(std::string_view k) {
  before_value();
  append_quoted(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
  return *this;
}

Writer& Writer::value(std::string_view s) {
  before_value();
  append_quoted(out_, s);
  return *this;
}

Writer& Writer::value(bool b) {
  before_value();
  out_.append(b ? "true" : "false");
  return *this;
}

Writer& Writer::value(long long v) {
  before_value();
  out_.append(std::to_string(v));
  return *this;
}

Writer& Writer::value(unsigned long long v) {
  before_value();
  out_.append(std::to_string(v));
  return *this;
}

Writer& Writer::value(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_.append("null");
    return *this;
  }
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(p - buf));
  out_.append(s);
  if (s.find_first_of(".eEn") == std::string_view::npos) out_.append(".0");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

Writer& Writer::string_list(const std::vector<std::string>& list) {
  begin_array();
  for (const auto& s : list) value(s);
  return end_array();
}

}  // namespace zev::json
