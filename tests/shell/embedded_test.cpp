// The packed page files: every file comes back byte for byte under its exact
// key, the policy names the bundle as served, and the packer refuses a page
// it could not serve under that policy.
#include <gtest/gtest.h>

#include <regex>

#include "core/crypto.hpp"
#include "shell/context.hpp"
#include "shell/embedded.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace zev::pages {
const shell::PageFiles& zev_page_default();
const shell::PageFiles& zev_page_test();
}  // namespace zev::pages

namespace zev::shell {
namespace {

namespace fs = std::filesystem;

// Pairs a packed page with the folder it was made from. The page is held as a function, so it is
// fetched when a test runs and not while the program's globals are being set up.
struct Table {
  const char* name;
  const PageFiles& (*page)();
  const char* dir;
};

const Table kTables[] = {
    {"program", &pages::zev_page_default, ZEV_PAGE_DIR},
    {"test", &pages::zev_page_test, ZEV_TEST_PAGE_DIR},
};

// Finds the key of the page's script by reading the src out of the packed index.html. The table
// must hold that file, since the lookup is dereferenced at once, and the src is used as written,
// so it has to be the rooted path the table uses. Without a match the result is an empty key,
// which finds no file and fails the caller's check.
std::string bundle_key(const PageFiles& page) {
  auto html = unpack(page, *find_file(page, "/index.html"));
  std::smatch m;
  std::regex src(R"re(<script[^>]*\bsrc="([^"]+)")re");
  if (!html || !std::regex_search(*html, m, src)) return {};
  // The match points into html, so the key is copied into a string before html goes away.
  return m[1];
}

TEST(EmbeddedPage, EveryFileUnpacksToTheBytesItWasMadeFrom) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    const PageFiles& page = t.page();
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(t.dir)) {
      if (!e.is_regular_file()) continue;
      ++count;
      // Keys are the path below the folder with a leading slash and forward slashes, as in
      // /assets/img/dot.png.
      std::string key(1, '/');
      key += fs::relative(e.path(), t.dir).generic_string();
      const EmbeddedFile* f = find_file(page, key);
      ASSERT_NE(f, nullptr) << key;
      auto bytes = unpack(page, *f);
      ASSERT_TRUE(bytes) << key;
      EXPECT_EQ(*bytes, test::read_file(e.path())) << key;
    }
    // The loop proves that each file on disk is in the table; equal counts prove that the table
    // holds nothing more.
    EXPECT_EQ(page.files.size(), count);
  }
}

TEST(EmbeddedPage, KeysAreMatchedExactly) {
  const PageFiles& page = pages::zev_page_test();
  EXPECT_NE(find_file(page, "/index.html"), nullptr);
  EXPECT_NE(find_file(page, "/assets/img/dot.png"), nullptr);
  // Nothing is normalised on lookup: case, doubled slashes, dot segments and a query all make a
  // different key, and a folder is not a file. The last entry gives its length, 12, so that the
  // NUL after the 11 characters stays part of the key.
  for (std::string_view k : std::initializer_list<std::string_view>{
           "index.html", "/Index.html", "/index.html/", "/index.htm", "//index.html", "/", "", "/assets/../index.html",
           "/assets/img", "/assets/img/dot.png?x", std::string_view("/index.html\0", 12)})
    EXPECT_EQ(find_file(page, k), nullptr) << k;
}

TEST(EmbeddedPage, ContentTypesFollowTheExtension) {
  const PageFiles& page = pages::zev_page_test();
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/probe-T3st0001.js", "text/javascript; charset=utf-8"},
      {"/assets/probe.css", "text/css; charset=utf-8"},
      {"/assets/img/dot.png", "image/png"},
      {"/assets/fonts/sample.woff2", "font/woff2"},
      {"/assets/data/sample.json", "application/json"},
      {"/icons/icon.svg", "image/svg+xml"},
  };
  for (auto [key, type] : cases) {
    const EmbeddedFile* f = find_file(page, key);
    ASSERT_NE(f, nullptr) << key;
    EXPECT_EQ(f->content_type, type) << key;
  }
  // Bytes that do not shrink are stored, a few bytes larger.
  const EmbeddedFile* font = find_file(page, "/assets/fonts/sample.woff2");
  EXPECT_LE(font->packed_size, font->size + 16);
}

TEST(EmbeddedPage, ThePolicyHoldsSelfAndOneHashOfTheServedBundle) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    const PageFiles& page = t.page();
    std::string policy = content_security_policy(page.script_hash);
    std::vector<std::string> names;
    std::string script_src;
    // Splits the policy into a name and a value up to the next semicolon. The names are collected
    // in order, so an added, missing or moved directive fails the comparison below.
    std::regex directive(R"(([a-z-]+) ([^;]*)(; |$))");
    for (auto it = std::sregex_iterator(policy.begin(), policy.end(), directive); it != std::sregex_iterator(); ++it) {
      names.push_back((*it)[1]);
      if ((*it)[1] == "script-src") script_src = (*it)[2];
    }
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "style-src", "font-src", "script-src",
                                               "connect-src"}));
    std::vector<std::string> sources;
    std::istringstream in(script_src);
    for (std::string s; in >> s;) sources.push_back(s);
    // Exactly two sources: a third one, such as 'unsafe-inline', would let the page run scripts
    // other than its bundle.
    ASSERT_EQ(sources.size(), 2u) << policy;
    EXPECT_EQ(sources[0], "'self'");
    const EmbeddedFile* bundle = find_file(page, bundle_key(page));
    ASSERT_NE(bundle, nullptr);
    auto bytes = unpack(page, *bundle);
    ASSERT_TRUE(bytes);
    // The hash is taken over the unpacked bytes, since a browser engine checks what it receives
    // and not the packed form.
    auto digest = crypto::sha256(*bytes);
    std::string expected =
        "'sha256-" +
        crypto::encode_base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) + "'";
    EXPECT_EQ(sources[1], expected);
    // A SHA-256 digest of 32 bytes is 44 characters in base64; with the 8 of the opening quote and
    // sha256- and the closing quote that makes 53.
    EXPECT_EQ(expected.size(), 53u);
    EXPECT_NE(policy.find("connect-src zev: zev://app"), std::string::npos) << policy;
  }
}

TEST(PagePacker, RefusesAPageItCannotServe) {
  struct Case {
    const char* name;
    const char* html;  // null: no index.html at all
    const char* why;
  };
  const Case cases[] = {
      {"no page", nullptr, "no index.html"},
      {"inline script", "<script src=\"/a.js\"></script><script>alert(1)</script>", "inline script"},
      {"inline style", "<script src=\"/a.js\"></script><style>p{}</style>", "inline style"},
      {"two scripts", "<script src=\"/a.js\"></script><script src=\"/b.js\"></script>", "exactly one script"},
      {"missing bundle", "<script src=\"/none.js\"></script>", "not in the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir, out;
    // Both scripts exist in every case, so a refusal comes from the page itself: two scripts fails
    // for their number, not for a missing b.js.
    test::write_file(dir.path() / "a.js", "1");
    test::write_file(dir.path() / "b.js", "2");
    if (c.html) test::write_file(dir.path() / "index.html", c.html);
    // The output goes to a folder apart from the input, so nothing the packer writes can end up
    // among the files it packs.
    auto r = test::run_program({ZEV_PAGE_PACK_PATH, dir.path().string(), (out.path() / "gen").string(), "x"});
    EXPECT_EQ(r.status, 1);
    // The reason is checked as well as the status, since a page refused for some other fault would
    // also end with 1.
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
  }
}

TEST(PagePacker, PacksNestedFoldersIntoOneTable) {
  test::TempDir dir, out;
  // The src is relative here, and the packer has to match it to the key /assets/x-12345678.js to
  // find the bundle.
  test::write_file(dir.path() / "index.html", "<script type=\"module\" src=\"./assets/x-12345678.js\"></script>");
  fs::create_directories(dir.path() / "assets" / "deep" / "er");
  test::write_file(dir.path() / "assets" / "x-12345678.js", "export {}");
  test::write_file(dir.path() / "assets" / "deep" / "er" / "f.woff", "font");
  auto r = test::run_program({ZEV_PAGE_PACK_PATH, dir.path().string(), out.path().string(), "x"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string table = test::read_file(out.path() / "page_table.cpp");
  // Key and content type are looked for as one text, so a type attached to the wrong file does not
  // pass.
  EXPECT_NE(table.find("\"/assets/deep/er/f.woff\", \"font/woff\""), std::string::npos) << table;
  EXPECT_NE(table.find("\"/assets/x-12345678.js\", \"text/javascript; charset=utf-8\""), std::string::npos);
  std::string blob = test::read_file(out.path() / "page_blob.S");
  // The assembler source takes in the packed bytes by page.bin's path in the output folder, so the
  // three generated files belong together: moving page.bin breaks the build of the blob.
  EXPECT_NE(blob.find(".incbin \"" + (out.path() / "page.bin").string() + "\""), std::string::npos) << blob;
}

}  // namespace
}  // namespace zev::shell
