#include "base/json_value.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_map>

namespace zev::json {

using Type = Value::Type;

std::string_view Document::text_of(const Node& n) const {
  const std::string& s = n.in_side() ? side_ : text_;
  return std::string_view(s).substr(n.a, n.n());
}

Type Value::type() const { return doc_ ? doc_->nodes_[node_].type() : Type::null; }

std::optional<std::string_view> Value::string() const {
  if (!doc_ || type() != Type::string) return std::nullopt;
  return doc_->text_of(doc_->nodes_[node_]);
}

// A number is read again from its text, as the reader read it when the
// document was parsed (so it cannot fail now).
std::optional<uint64_t> Value::unsigned_int() const {
  if (!doc_ || type() != Type::unsigned_int) return std::nullopt;
  std::string_view tok = doc_->text_of(doc_->nodes_[node_]);
  if (tok.starts_with('-')) return 0;  // "-0"
  Reader r(tok);
  return r.read_u64();
}

std::optional<int64_t> Value::signed_int() const {
  if (!doc_ || type() != Type::signed_int) return std::nullopt;
  Reader r(doc_->text_of(doc_->nodes_[node_]));
  return r.read_i64();
}

std::optional<double> Value::floating() const {
  if (!doc_ || type() != Type::floating) return std::nullopt;
  Reader r(doc_->text_of(doc_->nodes_[node_]));
  return r.read_f64();
}

std::optional<bool> Value::boolean() const {
  if (!doc_ || type() != Type::boolean) return std::nullopt;
  return doc_->nodes_[node_].n() != 0;
}

std::size_t Value::size() const {
  if (!doc_) return 0;
  const auto& n = doc_->nodes_[node_];
  return n.type() == Type::array || n.type() == Type::object ? n.n() : 0;
}

Value Value::operator[](std::size_t i) const {
  if (!is_array() || i >= size()) return {};
  return Value(doc_, doc_->nodes_[node_].a + static_cast<uint32_t>(i));
}

std::string_view Value::key_at(std::size_t i) const {
  if (!is_object() || i >= size()) return {};
  return doc_->text_of(doc_->nodes_[doc_->nodes_[node_].a + 2 * i]);
}

Value Value::value_at(std::size_t i) const {
  if (!is_object() || i >= size()) return {};
  return Value(doc_, doc_->nodes_[node_].a + static_cast<uint32_t>(2 * i + 1));
}

Value Value::find(std::string_view key) const {
  if (!is_object()) return {};
  // Members are in key order: a binary search.
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::string_view k = key_at(mid);
    if (k == key) return value_at(mid);
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {};
}

// Reads the text into the document's nodes. A container's members are
// gathered on a stack while they are read, then moved side by side into
// the nodes, so every container's members are contiguous.
class Builder {
 public:
  Builder(Reader& r, Document& d) : r_(r), d_(d) {}

  Document::Node value() {
    switch (r_.peek()) {
      case Kind::Null:
        r_.read_null();
        return Document::Node::make(Type::null, 0, 0);
      case Kind::Bool:
        return Document::Node::make(Type::boolean, r_.read_bool() ? 1 : 0, 0);
      case Kind::Number:
        return number();
      case Kind::String:
        return string();
      case Kind::Array:
        return array();
      case Kind::Object:
        return object();
      case Kind::End:
        break;
    }
    r_.fail("EOF while parsing a value");
  }

 private:
  static bool is_integer_token(std::string_view tok) { return tok.find_first_of(".eE") == std::string_view::npos; }

  uint32_t offset_of(std::string_view tok) const { return static_cast<uint32_t>(tok.data() - d_.text_.data()); }
  uint32_t length_of(std::size_t n) const {
    if (n > Document::Node::kMaxN) r_.fail("document too large");
    return static_cast<uint32_t>(n);
  }

  // Kept as its text; its kind is settled here, by the reader's own rules.
  Document::Node number() {
    Reader look = r_;
    std::string_view tok = look.raw_value();
    Type type = Type::floating;
    if (is_integer_token(tok)) {
      if (tok[0] != '-') {
        uint64_t u;
        auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), u);
        if (ec == std::errc() && p == tok.data() + tok.size()) {
          (void)r_.read_u64();
          return Document::Node::make(Type::unsigned_int, length_of(tok.size()), offset_of(tok));
        }
      } else {
        int64_t i;
        auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), i);
        if (ec == std::errc() && p == tok.data() + tok.size()) {
          int64_t v = r_.read_i64();
          // "-0" is zero, not a negative number.
          type = v == 0 ? Type::unsigned_int : Type::signed_int;
          return Document::Node::make(type, length_of(tok.size()), offset_of(tok));
        }
      }
    }
    // Fractions, exponents and integers beyond 64 bits.
    (void)r_.read_f64();
    return Document::Node::make(Type::floating, length_of(tok.size()), offset_of(tok));
  }

  Document::Node string() {
    // Read first, so a bad string fails with the reader's own message.
    Reader look = r_;
    std::string s = r_.read_string();
    std::string_view tok = look.raw_value();
    // Every escape is longer than what it stands for: the same length
    // means none, and the text between the quotes is the string.
    if (s.size() + 2 == tok.size()) return Document::Node::make(Type::string, length_of(s.size()), offset_of(tok) + 1);
    return Document::Node::make(Type::string, length_of(s.size()), side(s), true);
  }

  // Keys repeat from one object to the next: each distinct one is kept once.
  Document::Node key(const std::string& k) {
    auto [it, fresh] = keys_.try_emplace(k, 0);
    if (fresh) it->second = side(k);
    return Document::Node::make(Type::string, length_of(k.size()), it->second, true);
  }

  uint32_t side(std::string_view s) {
    if (d_.side_.size() + s.size() > std::numeric_limits<uint32_t>::max()) r_.fail("document too large");
    auto at = static_cast<uint32_t>(d_.side_.size());
    d_.side_.append(s);
    return at;
  }

  // Moves the members gathered from `base` on into the nodes.
  Document::Node close(Type type, std::size_t base, std::size_t count) {
    if (d_.nodes_.size() + (stack_.size() - base) > std::numeric_limits<uint32_t>::max()) r_.fail("document too large");
    Document::Node n = Document::Node::make(type, length_of(count), static_cast<uint32_t>(d_.nodes_.size()));
    d_.nodes_.insert(d_.nodes_.end(), stack_.begin() + static_cast<std::ptrdiff_t>(base), stack_.end());
    stack_.resize(base);
    return n;
  }

  Document::Node array() {
    const std::size_t base = stack_.size();
    r_.begin_array();
    while (r_.has_next_element()) {
      Document::Node v = value();
      stack_.push_back(v);
    }
    return close(Type::array, base, stack_.size() - base);
  }

  Document::Node object() {
    const std::size_t base = stack_.size();
    r_.begin_object();
    std::string k;
    while (r_.next_key(k)) {
      Document::Node kn = key(k);
      Document::Node v = value();
      stack_.push_back(kn);
      stack_.push_back(v);
    }
    const std::size_t pairs = (stack_.size() - base) / 2;
    // Byte order of the keys; of equal keys the last one read stays.
    order_.resize(pairs);
    for (std::size_t i = 0; i < pairs; ++i) order_[i] = static_cast<uint32_t>(i);
    auto key_of = [&](uint32_t i) { return d_.text_of(stack_[base + 2 * i]); };
    std::stable_sort(order_.begin(), order_.end(), [&](uint32_t x, uint32_t y) { return key_of(x) < key_of(y); });
    sorted_.clear();
    for (std::size_t i = 0; i < pairs; ++i) {
      if (i + 1 < pairs && key_of(order_[i]) == key_of(order_[i + 1])) continue;
      sorted_.push_back(stack_[base + 2 * order_[i]]);
      sorted_.push_back(stack_[base + 2 * order_[i] + 1]);
    }
    stack_.resize(base);
    stack_.insert(stack_.end(), sorted_.begin(), sorted_.end());
    return close(Type::object, base, sorted_.size() / 2);
  }

  Reader& r_;
  Document& d_;
  std::vector<Document::Node> stack_;
  std::unordered_map<std::string, uint32_t> keys_;
  std::vector<uint32_t> order_;
  std::vector<Document::Node> sorted_;
};

namespace {

// At most as many values and keys as the text has brackets, commas and
// colons outside its strings, plus one: the nodes are sized once.
std::size_t node_bound(std::string_view text) {
  std::size_t n = 1;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':' || c == '[' || c == '{') {
      ++n;
    }
  }
  return n;
}

}  // namespace

std::expected<Document, std::string> parse_document(std::string text) {
  if (text.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected("document too large");
  Document d;
  d.text_ = std::move(text);
  d.nodes_.reserve(node_bound(d.text_));
  auto built = parse<bool>(d.text_, [&](Reader& r) {
    Builder b(r, d);
    Document::Node root = b.value();
    d.root_ = static_cast<uint32_t>(d.nodes_.size());
    d.nodes_.push_back(root);
    return true;
  });
  if (!built) return std::unexpected(std::move(built.error()));
  d.side_.shrink_to_fit();
  return d;
}

void write_value(Writer& w, Value v) {
  switch (v.type()) {
    case Type::null:
      w.null();
      break;
    case Type::boolean:
      w.value(*v.boolean());
      break;
    case Type::unsigned_int:
      w.value(static_cast<unsigned long long>(*v.unsigned_int()));
      break;
    case Type::signed_int:
      w.value(static_cast<long long>(*v.signed_int()));
      break;
    case Type::floating:
      w.value(*v.floating());
      break;
    case Type::string:
      w.value(*v.string());
      break;
    case Type::array:
      w.begin_array();
      for (std::size_t i = 0; i < v.size(); ++i) write_value(w, v[i]);
      w.end_array();
      break;
    case Type::object:
      w.begin_object();
      for (std::size_t i = 0; i < v.size(); ++i) {
        w.key(v.key_at(i));
        write_value(w, v.value_at(i));
      }
      w.end_object();
      break;
  }
}

std::string to_compact(const Document& d) {
  Writer w;
  // About the text's own size: one allocation instead of a doubling string.
  w.reserve(d.text_.size() + d.text_.size() / 16 + 16);
  write_value(w, d.root());
  return w.take();
}

}  // namespace zev::json
