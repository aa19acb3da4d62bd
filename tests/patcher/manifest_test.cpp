/*
 * Feeds signed trees and hand-written JSON through the steps that turn a download into a usable
 * manifest: decoding the public key, checking the signature, reading the JSON, applying the
 * content rules, and checking paths for clashes and for leaving the game folder. The order is part
 * of what is tested: a bad key is refused before the download is looked at, a bad signature before
 * the JSON is parsed, and the content rules work on an already parsed manifest, which they change
 * in place. Small helpers flatten a step's result to "ok" or its refusal text, so that tables can
 * set input beside outcome. Further tests cover the value types that hold hashes, paths and block
 * references.
 */
#include "patcher/manifest.hpp"

#include <cctype>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto.hpp"
#include "patcher/manifest_fetch.hpp"
#include "support/patch_tree.hpp"

namespace zev::patcher {
namespace {

using test::Damage;
using test::KeyPair;
using test::PatchTree;

// Generated on first use and then shared, so that trees signed in one place verify with the public
// half taken in another.
const KeyPair& key() {
  static const KeyPair k = KeyPair::generate();
  return k;
}

// "ok" or the signature refusal's detail.
std::string signature_outcome(std::string_view key_text, std::string_view bytes) {
  // The key is decoded first and a refusal returns at once, so bytes may be empty when a test is
  // about the key.
  auto k = decode_public_key(key_text);
  if (!k) {
    EXPECT_EQ(k.error().code, "signature");
    return k.error().detail;
  }
  auto body = verify_manifest(*k, bytes);
  if (!body) {
    EXPECT_EQ(body.error().code, "signature");
    return body.error().detail;
  }
  return "ok";
}

// Elements of a JSON array, as an independent reader counts them.
std::size_t nlohmann_count(const std::string& array) { return nlohmann::json::parse(array).size(); }

// The smallest tree the signature tests need: two files, no blocks, signed by the shared key.
PatchTree small_tree() {
  PatchTree t(key());
  t.add("data/a.bin", "alpha").add("data/b.bin", "beta");
  return t;
}

TEST(ManifestSignature, RefusalsOfTheSignedDocument) {
  PatchTree t = small_tree();
  std::string good = t.manifest_zev();
  std::string body = t.manifest_json();
  // The signature line without its line feed, so cases can put it back with other white space or
  // another body.
  std::string sig_line = good.substr(0, good.find('\n'));
  // A valid key that did not sign this tree: it decodes, and the refusal comes from the
  // verification itself.
  std::string other_key = KeyPair::generate().public_base64();

  // White space around the signature line is trimmed, but the body is signed to its last byte, so
  // a single added space breaks it. "Illegible" is kept for a line that is not UTF-8; text that is
  // not base64 is reported as a wrong size, like an empty line.
  struct Case {
    std::string name;
    std::string key;
    std::string bytes;
    std::string expect;
  } cases[] = {
      {"good", key().public_base64(), good, "ok"},
      {"flipped byte", key().public_base64(), t.manifest_zev(Damage::FlippedByte),
       "a assinatura do manifesto não confere"},
      {"short signature", key().public_base64(), t.manifest_zev(Damage::ShortSignature),
       "assinatura com tamanho errado"},
      {"no line feed", key().public_base64(), t.manifest_zev(Damage::NoLineFeed), "manifesto sem assinatura"},
      {"empty download", key().public_base64(), "", "manifesto sem assinatura"},
      {"line not UTF-8", key().public_base64(), "\xff\xfe\n" + body, "assinatura ilegível"},
      {"line not base64", key().public_base64(), "not base64!\n" + body, "assinatura com tamanho errado"},
      {"empty line", key().public_base64(), "\n" + body, "assinatura com tamanho errado"},
      {"other key", other_key, good, "a assinatura do manifesto não confere"},
      {"padded signature line", key().public_base64(), " \t" + sig_line + " \r\n" + body, "ok"},
      {"byte added at the end", key().public_base64(), good + " ", "a assinatura do manifesto não confere"},
      // Not JSON at all, but refused for its signature before any parsing.
      {"unsigned garbage", key().public_base64(), sig_line + "\n{not json", "a assinatura do manifesto não confere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(signature_outcome(c.key, c.bytes), c.expect);
  }
}

TEST(ManifestSignature, CrlfFirstLineVerifiesAndYieldsTheJson) {
  PatchTree t = small_tree();
  t.crlf = true;
  std::string bytes = t.manifest_zev();
  // Makes sure the tree really wrote the two-character line end; without it the test would pass on
  // the plain form.
  ASSERT_NE(bytes.find("\r\n"), std::string::npos);
  auto k = decode_public_key(key().public_base64());
  ASSERT_TRUE(k);
  auto body = verify_manifest(*k, bytes);
  ASSERT_TRUE(body) << body.error().detail;
  // The carriage return belongs to the signature line, so the returned body starts right after the
  // line feed and equals the JSON byte for byte.
  EXPECT_EQ(*body, t.manifest_json());
}

TEST(ManifestSignature, PublicKeyRefusals) {
  std::string good = key().public_base64();
  std::string doc = small_tree().manifest_zev();
  // The key must decode to exactly 32 bytes, hence the neighbours 31 and 33. White space is
  // trimmed at the ends but refused inside, and the final "=" is required. The last case has the
  // right length but is not a usable key, so it gets a different refusal text.
  struct Case {
    std::string name;
    std::string key;
    std::string expect;
  } cases[] = {
      {"good", good, "ok"},
      {"trimmed", "  \n" + good + "\t\n", "ok"},
      {"31 bytes", crypto::encode_base64(std::string(31, 'k')), "chave pública inválida no launcher"},
      {"33 bytes", crypto::encode_base64(std::string(33, 'k')), "chave pública inválida no launcher"},
      {"empty", "", "chave pública inválida no launcher"},
      {"line break inside", good.substr(0, 20) + "\n" + good.substr(20), "chave pública inválida no launcher"},
      {"no padding", good.substr(0, good.size() - 1), "chave pública inválida no launcher"},
      {"not a point", crypto::encode_base64(std::string("\x02") + std::string(31, '\0')), "signature error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A bad key is refused even before the download is looked at.
    EXPECT_EQ(signature_outcome(c.key, c.expect == "ok" ? doc : ""), c.expect == "ok" ? "ok" : c.expect);
  }
}

// The reader reports its errors as bare text; to_format_error is what turns them into an AppError.
std::string parse_outcome(std::string_view json) {
  auto m = parse_manifest(json);
  return m ? "ok" : m.error();
}

// Passes the content rule for hashes: 64 characters, all of them lower-case hex digits. It is not
// the hash of any content used here.
constexpr const char* kH = "0000000000000000000000000000000000000000000000000000000000000000";

// Both arguments are pasted in raw. p must already be escaped for JSON, and extra must begin with
// its own comma: entry("a", ",\"s\":2") yields an entry with "s" twice.
std::string entry(std::string_view p = "a", std::string_view extra = "") {
  return std::string(R"({"p":")") + std::string(p) + R"(","s":1,"h":")" + kH + R"(","z":2)" + std::string(extra) + "}";
}

// rest lands after the files list and before the closing brace, so it too must begin with a comma
// unless it is empty.
std::string doc(std::string_view rest) {
  return std::string(R"({"format":1,"seq":5,"version":"v","files":[)") + entry() + "]" + std::string(rest) + "}";
}

// Only format, seq, version and files are given. Absent lists read as empty, absent text as empty
// text, and an explicit null for launcher or game means the same as leaving the key out.
TEST(ManifestReader, MinimalDocumentTakesTheDefaults) {
  auto m = parse_manifest(doc(""));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->format, 1u);
  EXPECT_EQ(m->seq, 5u);
  EXPECT_EQ(m->version, "v");
  EXPECT_EQ(m->created, "");
  ASSERT_EQ(m->files.size(), 1u);
  EXPECT_EQ(m->files[0], (FileEntry{"a", 1, kH, 2, std::nullopt, std::nullopt}));
  EXPECT_TRUE(m->seed.empty());
  EXPECT_TRUE(m->removed.empty());
  EXPECT_TRUE(m->tweaks.empty());
  EXPECT_TRUE(m->blocos.empty());
  EXPECT_FALSE(m->launcher);
  EXPECT_FALSE(m->game);

  auto with_null = parse_manifest(doc(R"(,"launcher":null,"game":null)"));
  ASSERT_TRUE(with_null) << with_null.error();
  EXPECT_FALSE(with_null->launcher);
  EXPECT_FALSE(with_null->game);
}

// A record may be written as an array with its fields in a fixed order, and the two forms mix:
// here an array manifest holds an array entry in files and an object entry in seed.
TEST(ManifestReader, ArrayFormsAndFullRecords) {
  std::string h(kH);
  std::string text = R"([1,18446744073709551615,"v2","2024",[["x/y",3,")" + h + R"(",4,"hd",[0,7]]],)" +
                     R"([{"p":"s","s":1,"h":")" + h + R"(","z":1}],["old"],["zev",9,")" + h + R"(",8],)" +
                     R"(["Game.exe",["-a"]],[["t-1",-3,{"pt":"Nome"},{},[]]],[[")" + h + R"(",100]]])";
  auto m = parse_manifest(text);
  ASSERT_TRUE(m) << m.error();
  // The largest 64-bit value survives, so the number is not read through a signed or floating type
  // on its way.
  EXPECT_EQ(m->seq, UINT64_MAX);
  EXPECT_EQ(m->created, "2024");
  EXPECT_EQ(m->files[0], (FileEntry{"x/y", 3, h, 4, "hd", BlockRef{0, 7}}));
  EXPECT_EQ(m->seed.size(), 1u);
  EXPECT_EQ(m->removed, std::vector<std::string>{"old"});
  ASSERT_TRUE(m->launcher);
  EXPECT_EQ(m->launcher->p, "zev");
  ASSERT_TRUE(m->game);
  EXPECT_EQ(*m->game, (GameCfg{"Game.exe", {"-a"}}));
  ASSERT_EQ(m->tweaks.size(), 1u);
  EXPECT_EQ(m->tweaks[0].ordem, -3);
  EXPECT_EQ(m->tweaks[0].nome.at("pt"), "Nome");
  EXPECT_EQ(m->blocos, (std::vector<Bloco>{{h, 100}}));
}

// The lists are sized by a walk over their bytes before they are read:
// brackets, commas and quotes inside texts, nested values of skipped keys
// and white space must not miscount them.
TEST(ManifestReader, ListsWithAwkwardTextsReadWhole) {
  std::string h(kH);
  std::vector<std::string> paths = {"a,b", "[x]", "{y}", R"(q\"uo\\te)", "\\u005b,", "plain"};
  std::string files = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) files += " ,\n ";
    // The unknown "extra" key comes first, with nested arrays and a text full of closing brackets,
    // so a count that trips over either goes wrong before the path is reached.
    files += R"({"extra":[1,[2,{"k":"],}"}]],"p":")" + paths[i] + R"(","s":1,"h":")" + h + R"(","z":2})";
  }
  files += " ]";
  // Besides the six objects: a list that is empty but for a space, which must count as 0, and one
  // entry in array form, whose inner commas must not count as further entries.
  for (const std::string& list : {files, std::string("[ ]"), std::string("[[\"a\",1,\"") + h + "\",2]]"}) {
    SCOPED_TRACE(list);
    std::string text = R"({"format":1,"seq":1,"version":"v","files":)" + list + R"(,"seed":)" + list + "}";
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << m.error();
    auto want = nlohmann_count(list);
    EXPECT_EQ(m->files.size(), want);
    EXPECT_EQ(m->seed.size(), want);
    // Capacity equal to size shows that the count was right before reading began. Too low a count
    // would have made the vector grow, and too high a one would have left room unused.
    EXPECT_EQ(m->files.capacity(), want);
  }
  auto m = parse_manifest(R"({"format":1,"seq":1,"version":"v","files":)" + files + "}");
  ASSERT_TRUE(m);
  std::vector<std::string> got;
  for (const auto& f : m->files) got.push_back(f.p);
  EXPECT_EQ(got, (std::vector<std::string>{"a,b", "[x]", "{y}", "q\"uo\\te", "[,", "plain"}));
}

TEST(ManifestReader, Refusals) {
  // The short array holds three elements, but "created" at index 3 may be missing, so the refusal
  // names index 4, where the required files belong. The numeric cases sit one step outside their
  // types: 4294967296 is 2^32 and -2147483649 is one below the smallest 32-bit integer. A size of
  // 1.0 is refused although it is whole.
  struct Case {
    std::string name;
    std::string json;
    std::string expect_prefix;
  } cases[] = {
      {"unknown keys skipped", doc(R"(,"extra":{"a":[1,2]})"), "ok"},
      {"pk null", doc("").replace(doc("").find("\"z\":2") + 5, 0, R"(,"pk":null)"), "ok"},
      {"repeated key", R"({"format":1,"format":1,"seq":1,"version":"v","files":[]})", "duplicate field `format`"},
      {"repeated entry key", doc(",\"seed\":[" + entry("a", R"(,"s":2)") + "]"), "duplicate field `s`"},
      {"missing files", R"({"format":1,"seq":1,"version":"v"})", "missing field `files`"},
      {"array form short", R"([1,2,"v"])", "invalid length 4, expected struct Manifest with 11 elements"},
      {"array form long", R"([1,2,"v","",[],[],[],null,null,[],[],0])", "trailing characters"},
      {"negative format", R"({"format":-1,"seq":1,"version":"v","files":[]})", "invalid value: integer `-1`"},
      {"format over u32", R"({"format":4294967296,"seq":1,"version":"v","files":[]})", "invalid value"},
      {"float size", doc(",\"seed\":[" + std::string(R"({"p":"a","s":1.0,"h":"x","z":1})") + "]"),
       "invalid type: floating point `1.0`"},
      {"block ref as object", doc(",\"seed\":[" + entry("a", R"(,"b":{"0":0,"1":0})") + "]"),
       "invalid type: map, expected a tuple of size 2"},
      {"block ref of one", doc(",\"seed\":[" + entry("a", R"(,"b":[1])") + "]"),
       "invalid length 1, expected a tuple of size 2"},
      {"block ref of three", doc(",\"seed\":[" + entry("a", R"(,"b":[1,2,3])") + "]"), "trailing characters"},
      {"tweak without files", doc(R"(,"tweaks":[{"id":"x"}])"), "missing field `files`"},
      {"tweak without nome", doc(R"(,"tweaks":[{"id":"x","files":[]}])"), "ok"},
      {"ordem below i32", doc(R"(,"tweaks":[{"id":"x","ordem":-2147483649,"files":[]}])"), "invalid value"},
      {"trailing text", doc("") + " x", "trailing characters"},
      {"trailing white space", doc("") + " \n\t", "ok"},
      {"launcher wrong type", doc(R"(,"launcher":"zev")"), "invalid type: string \"zev\", expected struct FileEntry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = parse_outcome(c.json);
    // rfind with position 0 can match only at the start, so this compares a prefix; the rest of
    // the message, such as a position, is left open.
    EXPECT_EQ(got.rfind(c.expect_prefix, 0), 0u) << got;
  }
  EXPECT_EQ(to_format_error("x at line 1 column 2"), AppError::make("format", "x at line 1 column 2"));
}

std::string rules_outcome(std::string_view json) {
  auto m = parse_manifest(json);
  // The prefix keeps a mistake in a test's own JSON from passing for a refusal by the rules.
  if (!m) return "json: " + m.error();
  auto s = apply_content_rules(*m);
  if (!s) {
    EXPECT_EQ(s.error().code, "format");
    return s.error().detail;
  }
  return "ok";
}

// Checks run by format, files, seed, launcher, blocos, then tweaks, where each tweak's id is
// checked before its files and before the next tweak. The cases about order hold two errors and
// expect the one that comes first.
TEST(ManifestContent, RulesInTheirOrder) {
  std::string h(kH);
  // Has the right length, so its refusal can come only from the capital letter.
  std::string upper = "A" + h.substr(1);
  std::string short63 = h.substr(1);
  auto e = [&](std::string_view hash) {
    return std::string(R"({"p":"a","s":1,"h":")") + std::string(hash) + R"(","z":1})";
  };
  auto m = [&](std::string_view format, std::string_view files_hash, std::string rest) {
    return std::string(R"({"format":)") + std::string(format) + R"(,"seq":1,"version":"v","files":[)" + e(files_hash) +
           "]" + rest + "}";
  };
  // Only a format above 1 is refused, so 0 passes. A hash needs exactly 64 lower-case hex digits,
  // and a leading NUL neither ends the text nor hides from the message. A tweak id takes 1 to 32
  // lower-case letters, digits or dashes: 32 pass, 33 do not.
  struct Case {
    std::string name;
    std::string json;
    std::string expect;
  } cases[] = {
      {"valid", m("1", h, ""), "ok"},
      {"format 0", m("0", h, ""), "ok"},
      {"format first", m("2", upper, R"(,"tweaks":[{"id":"BAD","files":[]}])"),
       "formato 2 (este launcher entende até 1)"},
      {"upper case", m("1", upper, ""), "hash inválido: " + upper},
      {"63 characters", m("1", short63, ""), "hash inválido: " + short63},
      {"65 characters", m("1", h + "0", ""), "hash inválido: " + h + "0"},
      {"64 characters starting with NUL", m("1", "\\u0000" + short63, ""),
       "hash inválido: " + std::string(1, '\0') + short63},
      {"files before seed", m("1", upper, ",\"seed\":[" + e(short63) + "]"), "hash inválido: " + upper},
      {"seed before launcher", m("1", h, ",\"seed\":[" + e(short63) + "],\"launcher\":" + e("l")),
       "hash inválido: " + short63},
      {"launcher before blocos", m("1", h, ",\"launcher\":" + e("l") + R"(,"blocos":[{"h":"b","z":1}])"),
       "hash inválido: l"},
      {"blocos before tweaks", m("1", h, R"(,"blocos":[{"h":"b","z":1}],"tweaks":[{"id":"","files":[]}])"),
       "hash inválido: b"},
      {"tweak id before its files", m("1", h, ",\"tweaks\":[{\"id\":\"X\",\"files\":[" + e("t") + "]}]"),
       "tweak com id inválido: X"},
      {"tweak file hash", m("1", h, ",\"tweaks\":[{\"id\":\"ok-1\",\"files\":[" + e("t") + "]}]"), "hash inválido: t"},
      {"tweaks in document order",
       m("1", h, ",\"tweaks\":[{\"id\":\"a\",\"files\":[" + e("t") + "]},{\"id\":\"B\",\"files\":[]}]"),
       "hash inválido: t"},
      {"empty id", m("1", h, R"(,"tweaks":[{"id":"","files":[]}])"), "tweak com id inválido: "},
      {"33 characters", m("1", h, ",\"tweaks\":[{\"id\":\"" + std::string(33, 'a') + "\",\"files\":[]}]"),
       "tweak com id inválido: " + std::string(33, 'a')},
      {"32 characters", m("1", h, ",\"tweaks\":[{\"id\":\"" + std::string(32, 'a') + "\",\"files\":[]}]"), "ok"},
      {"underscore", m("1", h, R"(,"tweaks":[{"id":"a_b","files":[]}])"), "tweak com id inválido: a_b"},
      {"digits and dash", m("1", h, R"(,"tweaks":[{"id":"0-z9","files":[]}])"), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rules_outcome(c.json), c.expect);
  }
}

// Only the exact name "hd" is the high-definition pack; any other name is
// still a pack, and null or no key is none.
TEST(ManifestReader, PackNames) {
  struct Case {
    std::string extra;
    bool pack, hd;
  } cases[] = {
      {"", false, false},
      {R"(,"pk":null)", false, false},
      {R"(,"pk":"hd")", true, true},
      {R"(,"pk":"HD")", true, false},
      {R"(,"pk":"hd ")", true, false},
      {R"(,"pk":"")", true, false},
      {R"(,"pk":"voz")", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    auto m = parse_manifest(std::string(R"({"format":1,"seq":5,"version":"v","files":[)") + entry("a", c.extra) + "]}");
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(static_cast<bool>(m->files[0].pk), c.pack);
    EXPECT_EQ(m->files[0].pk.is_hd(), c.hd);
  }
  // A pack that is not text refuses the whole manifest; it is not read as "no pack".
  auto bad =
      parse_manifest(std::string(R"({"format":1,"seq":5,"version":"v","files":[)") + entry("a", R"(,"pk":1)") + "]}");
  EXPECT_FALSE(bad);
}

// A hash text keeps every text as given, whether it is held as its bytes
// or not, through copies, moves and assignments; only a well-formed text
// passes the content rule, and the refusal names the text as given.
TEST(HashText, KeepsAnyTextThroughCopiesAndMoves) {
  const std::string h = crypto::sha256_hex("alpha");
  std::string upper = h;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool well_formed;
  };
  // Lengths 63, 64 and 65 surround the well-formed size, and three of the 64-character texts fail
  // on a character alone: capitals, a "g" and NULs. With the valid ones they cover both ways of
  // holding a text.
  const Case cases[] = {{"", false},
                        {"a", false},
                        {h.substr(1), false},
                        {h, true},
                        {kH, true},
                        {std::string(64, 'f'), true},
                        {upper, false},
                        {h.substr(0, 63) + "g", false},
                        {h + "f", false},
                        {std::string(1, '\0') + h.substr(1), false},
                        {std::string(64, '\0'), false},
                        {std::string(200, 'z'), false}};
  for (const Case& k : cases) {
    const std::string& t = k.text;
    SCOPED_TRACE(testing::PrintToString(t));
    HashText a(t);
    EXPECT_EQ(a.str(), t);
    EXPECT_EQ(a, t);
    EXPECT_EQ(a.size(), t.size());
    EXPECT_EQ(a.well_formed(), k.well_formed);
    // The rule for one hash must agree with well_formed for each text, since the content rules
    // refuse on the strength of it.
    EXPECT_EQ(bool(check_hash_text(a)), k.well_formed);
    if (!k.well_formed) {
      EXPECT_EQ(check_hash_text(a).error().detail, "hash inválido: " + t);
    }
    // Holds for the empty text as well, so code may pass the pointer on without a special case.
    EXPECT_NE(a.key().data(), nullptr);
    HashText b = a;
    EXPECT_EQ(b, a);
    EXPECT_EQ(b.str(), t);
    HashText c(std::move(b));
    EXPECT_EQ(c.str(), t);
    // Pairs each text with each other one, so that assignment also crosses between a text held as
    // bytes and one held as given, in both directions.
    for (const Case& o : cases) {
      const std::string& other = o.text;
      HashText d(other);
      d = a;
      EXPECT_EQ(d.str(), t);
      d = HashText(other);
      EXPECT_EQ(d.str(), other);
      EXPECT_EQ(d == a, other == t);
      EXPECT_EQ(d == std::string_view(t), other == t);
      // Keys are equal exactly when the texts are. A text held one way must not share a key with a
      // different text held the other way, or a lookup would mix up two hashes.
      EXPECT_EQ(d.key() == a.key(), other == t);
    }
    // Self-assignment must not release the text before copying it.
    a = a;
    EXPECT_EQ(a.str(), t);
  }
}

// A path keeps its text whether it is held in place or on the heap, and
// through copies, moves and assignments between the two.
TEST(PathText, KeepsAnyTextThroughCopiesAndMoves) {
  // kInline and kInline + 1 lie on both sides of the switch from in-place to heap storage. The
  // fifth text has 5 + 395 = 400 bytes, the longest that safe_join accepts. The last needs its
  // explicit length 3, as the literal would otherwise end at the NUL.
  const std::string texts[] = {"",
                               "a",
                               std::string(PathText::kInline, 'b'),
                               std::string(PathText::kInline + 1, 'c'),
                               "data/" + std::string(395, 'd'),
                               std::string("x\0y", 3)};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.size());
    PathText a(t);
    EXPECT_EQ(a.view(), t);
    EXPECT_EQ(a, t);
    EXPECT_EQ(std::string(a), t);
    EXPECT_NE(a.view().data(), nullptr);
    PathText b = a;
    EXPECT_EQ(b, a);
    PathText c(std::move(b));
    EXPECT_EQ(c.view(), t);
    // The moved-from path is promised to be empty, a firmer rule than the "valid but unspecified"
    // state of a standard string.
    EXPECT_TRUE(b.empty());
    for (const std::string& other : texts) {
      PathText d(other);
      d = a;
      EXPECT_EQ(d.view(), t);
      d = PathText(other);
      EXPECT_EQ(d.view(), other);
      EXPECT_EQ(d == a, other == t);
      PathText e(other);
      // Moves between all pairs of lengths, so a heap text replaces an in-place one and the other
      // way round; what e held before must not show through.
      e = std::move(d);
      EXPECT_EQ(e.view(), other);
    }
    a = a;
    EXPECT_EQ(a.view(), t);
  }
}

TEST(ManifestContent, BlockReferencesThatDoNotFitAreDropped) {
  std::string h(kH);
  // b is raw JSON, which allows a null as well as an index and offset pair.
  auto e = [&](uint64_t z, std::string_view b) {
    return R"({"p":"a","s":1,"h":")" + h + R"(","z":)" + std::to_string(z) + R"(,"b":)" + std::string(b) + "}";
  };
  std::string blocos =
      R"(,"blocos":[{"h":")" + h + R"(","z":100},{"h":")" + h + R"(","z":50},{"h":")" + h + R"(","z":10}])";
  // Block 0 has 100 bytes: 90 + 10 = 100 fits and 90 + 11 = 101 does not. In the fourth entry the
  // offset is the largest 64-bit value, so adding z = 2 would wrap round to 1 and seem to fit; the
  // rule has to compare without that sum.
  std::string json = R"({"format":1,"seq":1,"version":"v","files":[)" + e(10, "[0,90]") + "," + e(11, "[0,90]") + "," +
                     e(10, "[3,0]") + "," + e(2, "[2,18446744073709551615]") + "," + e(5, "null") + "," +
                     e(50, "[1,0]") + "],\"seed\":[" + e(1, "[9,0]") + "],\"tweaks\":[{\"id\":\"t\",\"files\":[" +
                     e(1, "[9,0]") + "]}]" + blocos + "}";
  auto m = parse_manifest(json);
  ASSERT_TRUE(m) << m.error();
  // A reference that does not fit is no refusal: the entry stays in the manifest and loses only
  // its b.
  ASSERT_TRUE(apply_content_rules(*m));
  EXPECT_EQ(m->files[0].b, (BlockRef{0, 90}));  // ends exactly at the block's end
  EXPECT_FALSE(m->files[1].b);                  // one byte past it
  EXPECT_FALSE(m->files[2].b);                  // index 3 of three blocks
  EXPECT_FALSE(m->files[3].b);                  // offset + z overflows
  EXPECT_FALSE(m->files[4].b);
  // A file may fill its block completely: offset 0 plus 50 bytes in a block of 50.
  EXPECT_EQ(m->files[5].b, (BlockRef{1, 0}));
  // Seed and tweak references are left for the download to judge.
  EXPECT_EQ(m->seed[0].b, (BlockRef{9, 0}));
  EXPECT_EQ(m->tweaks[0].files[0].b, (BlockRef{9, 0}));
}

TEST(BlockSlot, BehavesAsAnOptionalReference) {
  BlockSlot none;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(std::optional<BlockRef>(none), std::nullopt);
  // Matches std::optional down to the exception type, so callers can treat the slot as one.
  EXPECT_THROW((void)none.value(), std::bad_optional_access);

  // An offset above 32 bits, with low bits set as well, would come back changed if any part of it
  // were cut off in storage.
  BlockSlot one = BlockRef{7, (uint64_t{1} << 40) + 3};
  ASSERT_TRUE(one);
  EXPECT_EQ(one->index, 7u);
  EXPECT_EQ(one->offset, (uint64_t{1} << 40) + 3);
  EXPECT_EQ(one, (BlockRef{7, (uint64_t{1} << 40) + 3}));
  EXPECT_EQ(std::optional<BlockRef>(one), (BlockRef{7, (uint64_t{1} << 40) + 3}));
  // Access through the arrow is writable and changes the stored value, not a copy.
  one->offset += 1;
  EXPECT_EQ((*one).offset, (uint64_t{1} << 40) + 4);
  EXPECT_NE(one, none);
  EXPECT_NE(one, (BlockRef{7, 0}));

  BlockSlot from_optional = std::optional<BlockRef>(BlockRef{1, 2});
  EXPECT_EQ(from_optional, (BlockRef{1, 2}));
  EXPECT_EQ(BlockSlot(std::optional<BlockRef>()), none);
  from_optional.reset();
  EXPECT_EQ(from_optional, none);
  // An empty slot compares equal whatever was held before.
  BlockSlot emptied = BlockRef{3, 4};
  emptied = std::nullopt;
  EXPECT_EQ(emptied, none);

  // In an entry, the reference keeps its value beside the pack.
  FileEntry e{"a", 1, kH, 2, "hd", BlockRef{UINT32_MAX, UINT64_MAX}};
  EXPECT_TRUE(e.pk.is_hd());
  // The largest index and offset are ordinary values and must not be taken for the mark of an
  // empty slot.
  EXPECT_EQ(e.b, (BlockRef{UINT32_MAX, UINT64_MAX}));
  FileEntry copy = e;
  EXPECT_EQ(copy, e);
  copy.b.reset();
  EXPECT_NE(copy, e);
  // Clearing the reference must leave its neighbour alone: the pack is still "hd".
  EXPECT_TRUE(copy.pk.is_hd());
}

TEST(ManifestReader, TellsHowFarItHasRead) {
  std::string h(kH);
  std::string json = R"({"format":1,"seq":1,"version":"v","files":[)";
  // Large enough for the reader to report its position at least twice, which the checks on
  // neighbouring points need.
  const std::size_t n = 20000;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) json += ",";
    json += R"({"p":"d/f)" + std::to_string(i) + R"(","s":1,"h":")" + h + R"(","z":2})";
  }
  json += R"(],"seed":[{"p":"s","s":1,"h":")" + h + R"(","z":1}]})";
  std::vector<std::size_t> told;
  auto m = parse_manifest(json, [&](std::size_t at) { told.push_back(at); });
  ASSERT_TRUE(m) << m.error();
  auto plain = parse_manifest(json);
  ASSERT_TRUE(plain) << plain.error();
  // Reporting must not change what is read, so the manifest has to equal the one read without a
  // callback.
  EXPECT_EQ(m->files, plain->files);
  EXPECT_EQ(m->seed, plain->seed);
  ASSERT_GE(told.size(), 2u);
  for (std::size_t k = 0; k < told.size(); ++k) {
    EXPECT_LE(told[k], json.size());
    if (k) {
      // Points rise strictly, so a progress display fed by them never stands still or goes back
      // within one read.
      EXPECT_GT(told[k], told[k - 1]);
    }
    // Each point is the end of an entry: the text up to it reads whole.
    EXPECT_EQ(json[told[k] - 1], '}');
  }

  // A refusal past a told point reads as it does untold.
  std::string bad = json.substr(0, json.size() - 2);
  auto told_bad = parse_manifest(bad, [](std::size_t) {});
  auto plain_bad = parse_manifest(bad);
  ASSERT_FALSE(told_bad);
  ASSERT_FALSE(plain_bad);
  // Compares the whole message, so a position named in it must count from the start of the text
  // and not from the last told point.
  EXPECT_EQ(told_bad.error(), plain_bad.error());
}

TEST(PositionSet, HoldsItemsByTheirText) {
  std::vector<std::string> texts{"a", "", "b", "a", "ab", "", "b"};
  // The set stores positions and asks this callback for the text behind each, so texts must stay
  // alive and in place for as long as the set is used.
  PositionSet set(texts.size(), [&](uint32_t pos) -> std::string_view { return texts[pos]; });
  std::vector<bool> inserted;
  for (uint32_t pos = 0; pos < texts.size(); ++pos) inserted.push_back(set.insert(pos));
  // insert tells whether the text was new: positions 3, 5 and 6 repeat the texts of 0, 1 and 2.
  // The empty text is an item like the others.
  EXPECT_EQ(inserted, (std::vector<bool>{true, true, true, false, true, false, false}));
  EXPECT_TRUE(set.contains("a"));
  EXPECT_TRUE(set.contains(""));
  EXPECT_TRUE(set.contains("ab"));
  EXPECT_FALSE(set.contains("abc"));
  EXPECT_FALSE(set.contains("A"));

  // Many items, each its own text, and each found again.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("f/" + std::to_string(i));
  PositionSet big(many.size(), [&](uint32_t pos) -> std::string_view { return many[pos]; });
  for (uint32_t pos = 0; pos < many.size(); ++pos) EXPECT_TRUE(big.insert(pos));
  // Inserting a position again is refused like any other repeat, since its text is already held.
  for (uint32_t pos = 0; pos < many.size(); ++pos) EXPECT_FALSE(big.insert(pos));
  EXPECT_TRUE(big.contains("f/4999"));
  EXPECT_FALSE(big.contains("f/5000"));
}

TEST(ManifestFetch, ReadingTellsAllTheBytesOnceTheSignatureHolds) {
  PatchTree t(key());
  for (int i = 0; i < 5000; ++i) t.add("d/f" + std::to_string(i), std::to_string(i));
  std::string bytes = t.manifest_zev();
  // The public key is the one setting this step is given here; nothing is downloaded.
  Config config;
  config.publicKey = key().public_base64();
  std::vector<std::size_t> told;
  auto m = verify_and_read_manifest(config, bytes, [&](std::size_t n) { told.push_back(n); });
  ASSERT_TRUE(m) << m.error().detail;
  auto plain = verify_and_read_manifest(config, bytes);
  ASSERT_TRUE(plain) << plain.error().detail;
  EXPECT_EQ(m->files, plain->files);
  // All of them after the signature, then points inside the entries,
  // counted from the start of the signed bytes.
  ASSERT_GE(told.size(), 2u);
  // Progress begins with the full size, as the signature check has gone over all the bytes, and
  // then falls back to points within the entries as the JSON is read. A caller must not expect the
  // numbers to rise throughout.
  EXPECT_EQ(told[0], bytes.size());
  EXPECT_EQ(bytes[told[1] - 1], '}');
  EXPECT_LT(told[1], bytes.size());

  // A refused signature tells nothing.
  told.clear();
  std::string damaged = bytes;
  // Changes the last byte to white space that it is not already, so the document surely differs
  // from the signed one.
  damaged.back() = damaged.back() == ' ' ? '\n' : ' ';
  EXPECT_FALSE(verify_and_read_manifest(config, damaged, [&](std::size_t n) { told.push_back(n); }));
  EXPECT_TRUE(told.empty());
}

TEST(ManifestContent, EveryPathNamesItsOwnFile) {
  // Fills in nothing but the path, the only field that decides whether two entries clash.
  auto entries = [](std::vector<std::string> paths) {
    std::vector<FileEntry> out;
    for (auto& p : paths) {
      FileEntry f;
      f.p = std::move(p);
      out.push_back(std::move(f));
    }
    return out;
  };
  struct Case {
    std::vector<std::string> files, seed;
    std::string refusal;  // empty: accepted
  };
  // Files and seed are judged together, so a path may not appear in both. A path that is also the
  // folder of another is refused whichever comes first, and the message names that shorter path.
  // Sharing a folder, as "b/c" and "b/d" do, or merely a first letter, as with "bc", is fine. "."
  // and "-" sort before "/", so "a.txt" falls between "a" and "a/b" in a sorted list.
  const Case cases[] = {
      {{"a", "b/c", "b/d", "bc"}, {"s/e"}, ""},
      {{"ab", "a.b/c", "a-b"}, {}, ""},
      {{"a", "b", "a"}, {}, "caminho repetido no manifesto: a"},
      {{"a"}, {"a"}, "caminho repetido no manifesto: a"},
      {{"data/x", "data"}, {}, "caminho usado como pasta no manifesto: data"},
      {{"a/b/c", "a.txt", "a/b"}, {}, "caminho usado como pasta no manifesto: a/b"},
      {{"lib/x.so"}, {"lib"}, "caminho usado como pasta no manifesto: lib"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.files) + " " + testing::PrintToString(c.seed));
    auto s = check_distinct_paths(entries(c.files), entries(c.seed));
    if (c.refusal.empty()) {
      EXPECT_TRUE(s) << s.error().detail;
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), AppError::make("format", c.refusal));
    }
  }
}

TEST(SafeJoin, AcceptsAndRefuses) {
  const std::filesystem::path root = "/games/zev";
  // 199 + 1 + 200 = 400 bytes, the longest path accepted; the last case has one byte more and is
  // refused.
  const std::string longest = std::string(199, 'a') + "/" + std::string(200, 'b');  // 400 bytes
  // Device names are matched in any case and up to the first dot, so "Lpt3.dat.bak" is refused
  // while "com10.txt" and "console" are not. A part ending in a dot or a space is refused because
  // Windows drops those. "user/launcher" passes as a name of its own, but whatever lies below it
  // is refused in any mix of case, which keeps a manifest out of the launcher's folder.
  struct Case {
    std::string rel;
    std::string expect;  // empty: refused
  } cases[] = {
      {longest, "/games/zev/" + longest},
      {"data/a.bin", "/games/zev/data/a.bin"},
      {"data/ação.bin", "/games/zev/data/ação.bin"},
      {"com10.txt", "/games/zev/com10.txt"},
      {"COM0", "/games/zev/COM0"},
      {"console", "/games/zev/console"},
      {".hidden", "/games/zev/.hidden"},
      {"user/launcher", "/games/zev/user/launcher"},
      {"user/launcherx/a", "/games/zev/user/launcherx/a"},
      {"a..b/c", "/games/zev/a..b/c"},
      {"", ""},
      {"/data/a.bin", ""},
      {"data\\a.bin", ""},
      {"c:x", ""},
      {"data//a.bin", ""},
      {"data/", ""},
      {"data/./a", ""},
      {"../a", ""},
      {"a/..", ""},
      {"data/a.", ""},
      {"data/a ", ""},
      {"data/a?b", ""},
      {"a<b", ""},
      {"a>b", ""},
      {"a\"b", ""},
      {"a|b", ""},
      {"a*b", ""},
      {"a\tb", ""},
      {std::string("a\x1f"), ""},
      {"aux", ""},
      {"Com1.log/x", ""},
      {"x/con.txt", ""},
      {"Lpt3.dat.bak", ""},
      {"nul", ""},
      {"USER/Launcher/prefs.json", ""},
      {"user/launcher/", ""},
      {std::string(200, 'a') + "/" + std::string(200, 'b'), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel.substr(0, 40));
    auto r = safe_join(root, c.rel);
    if (!c.expect.empty()) {
      ASSERT_TRUE(r) << r.error().detail;
      EXPECT_EQ(r->string(), c.expect);
    } else {
      ASSERT_FALSE(r) << r->string();
      // Each refusal has the same code and quotes the path as given, whichever rule it broke.
      EXPECT_EQ(r.error(), AppError::make("bad-path", "caminho recusado no manifesto: " + c.rel));
    }
  }
}

// Tests the builder the other tests lean on: each damaged variant has to fail at its intended step
// and pass the ones before it.
TEST(PatchTreeBuilder, DamagedVariantsFailWhereTheyShould) {
  PatchTree t(key());
  t.seq = 8;
  t.blocks = 1;
  // The third argument puts a file into block 0; "c.bin" goes without a block.
  t.add("data/a.bin", "alpha", 0).add("data/b.bin", "beta", 0).add("c.bin", "gamma");
  auto k = decode_public_key(key().public_base64());
  ASSERT_TRUE(k);
  // Runs verification, reading and content rules in that order and turns each failure into an
  // AppError, so a case can see how far a variant gets.
  auto read = [&](Damage d) -> Result<Manifest> {
    auto bytes = t.manifest_zev(d);
    auto body = verify_manifest(*k, bytes);
    if (!body) return std::unexpected(body.error());
    auto m = parse_manifest(*body);
    if (!m) return std::unexpected(to_format_error(m.error()));
    if (auto s = apply_content_rules(*m); !s) return std::unexpected(s.error());
    return *m;
  };
  auto good = read(Damage::None);
  ASSERT_TRUE(good) << good.error().detail;
  EXPECT_EQ(good->seq, 8u);
  ASSERT_EQ(good->blocos.size(), 1u);
  EXPECT_EQ(good->files[0].b, (BlockRef{0, 0}));
  // Files lie end to end in their block: the second begins where the first one's packed bytes
  // stop, and the block's size is the sum of both.
  EXPECT_EQ(good->files[1].b, (BlockRef{0, good->files[0].z}));
  EXPECT_EQ(good->blocos[0].z, good->files[0].z + good->files[1].z);
  EXPECT_EQ(good->files[0].h, crypto::sha256_hex("alpha"));

  std::string upper = crypto::sha256_hex("alpha");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The damage is done before signing, so the signature holds and the content rule is what refuses
  // the capitals.
  auto bad_hash = read(Damage::BadHash);
  ASSERT_FALSE(bad_hash);
  EXPECT_EQ(bad_hash.error().detail, "hash inválido: " + upper);
  // One less than the 8 set above, and still a valid manifest: a lower seq is no concern of these
  // steps.
  EXPECT_EQ(read(Damage::LowerSeq).value().seq, 7u);
  auto bad_path = read(Damage::BadPath);
  // A bad path gets through the signature and the content rules; it is refused only when it is
  // joined to a folder, so code that writes files has to go through safe_join.
  ASSERT_TRUE(bad_path);
  EXPECT_FALSE(safe_join("/r", bad_path->files[0].p));
}

}  // namespace
}  // namespace zev::patcher
