/*
 * Pins the exact JSON text of a check result and the order and sizes of the tweaks it lists. The
 * record tests fill a CheckResult, turn it into text and compare the whole string, so a renamed,
 * moved or newly added field fails them. The tweak test starts from a Manifest instead and looks
 * at the list made from it. No files or network are involved, and the tests share no state.
 */
#include "patcher/status.hpp"

#include <gtest/gtest.h>

#include "patcher/manifest.hpp"

namespace zev::patcher {
namespace {

TEST(StatusRecord, GoldenBytes) {
  CheckResult r;
  r.state = "update";
  r.localVersion = "1.0";
  r.remoteVersion = "1.1";
  r.files = 3;
  r.downloadBytes = 100;
  r.writeBytes = 250;
  // The largest 64-bit value must come out digit for digit. Passed through a double it would be
  // rounded up to 18446744073709551616.
  r.clientBytes = 18446744073709551615ull;
  r.installed = true;
  r.freeBytes = 5000;
  r.folderNotEmpty = false;
  r.root = "/jogos/zev";
  r.tweaks = {TweakInfo{"hd-ui", {{"pt", "Interface HD"}}, {}, 42}};
  // Empty values are still written: the missing error as null and the empty description as {}.
  EXPECT_EQ(check_result_to_json(r),
            R"({"state":"update","localVersion":"1.0","remoteVersion":"1.1","files":3,"downloadBytes":100,)"
            R"("writeBytes":250,"clientBytes":18446744073709551615,"installed":true,"freeBytes":5000,)"
            R"("folderNotEmpty":false,"root":"/jogos/zev","error":null,)"
            R"("tweaks":[{"id":"hd-ui","nome":{"pt":"Interface HD"},"desc":{},"bytes":42}]})");
}

// Inside an error, "reason" and "http" are left out when they are not set. This differs from the
// result's own fields, where an unset version or free size is written as null.
TEST(StatusRecord, ErrorFieldForms) {
  struct Case {
    std::string name;
    AppError error;
    std::string expect;
  } cases[] = {
      {"no reason", AppError::make("rollback", "o servidor"), R"({"code":"rollback","detail":"o servidor"})"},
      {"reason only", AppError{"network", "tempo esgotado", "tempo", std::nullopt},
       R"({"code":"network","detail":"tempo esgotado","reason":"tempo"})"},
      {"with status", AppError{"network", "HTTP 503", "http", 503},
       R"({"code":"network","detail":"HTTP 503","reason":"http","http":503})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckResult r;
    r.state = "offline";
    r.error = c.error;
    std::string json = check_result_to_json(r);
    EXPECT_EQ(json, R"({"state":"offline","localVersion":null,"remoteVersion":null,"files":0,"downloadBytes":0,)"
                    R"("writeBytes":0,"clientBytes":0,"installed":false,"freeBytes":null,"folderNotEmpty":false,)"
                    R"("root":"","error":)" +
                        c.expect + R"(,"tweaks":[]})");
    // The record form is the one errors already use as a field.
    EXPECT_EQ(c.expect, app_error_record_json(c.error));
  }
  // Called on its own, the field writer does put null for a missing status, so leaving the field
  // out of an error record is not its doing.
  json::Writer w;
  w.begin_object();
  write_http_field(w, std::nullopt);
  w.end_object();
  EXPECT_EQ(w.str(), R"({"http":null})");
}

TEST(StatusRecord, RestartingIsEmpty) {
  EXPECT_EQ(check_result_to_json(restarting_result()),
            R"({"state":"restarting","localVersion":null,"remoteVersion":null,"files":0,"downloadBytes":0,)"
            R"("writeBytes":0,"clientBytes":0,"installed":false,"freeBytes":null,"folderNotEmpty":false,)"
            R"("root":"","error":null,"tweaks":[]})");
}

TEST(StatusRecord, TweaksByOrdemTiesInManifestOrder) {
  Manifest m;
  auto tweak = [](std::string id, int32_t ordem, std::vector<uint64_t> zs) {
    Tweak t;
    t.id = std::move(id);
    t.ordem = ordem;
    // The compressed size z is the one value that varies, as it is what the byte totals add up.
    for (auto z : zs) t.files.push_back(FileEntry{"p", 1, "h", z, std::nullopt, std::nullopt});
    return t;
  };
  // The order -1 puts "c" first, and "a", "b" and "d" tie at 5 and keep their places. The sizes of
  // "a" give 1 + 2 = 3, "b" has no files and gives 0, and "d" stays at UINT64_MAX where a plain
  // sum with 1 would wrap to 0.
  m.tweaks = {tweak("a", 5, {1, 2}), tweak("b", 5, {}), tweak("c", -1, {10}), tweak("d", 5, {UINT64_MAX, 1})};
  auto list = list_tweaks(m);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].id, "c");
  EXPECT_EQ(list[1].id, "a");
  EXPECT_EQ(list[2].id, "b");
  EXPECT_EQ(list[3].id, "d");
  EXPECT_EQ(list[0].bytes, 10u);
  EXPECT_EQ(list[1].bytes, 3u);
  EXPECT_EQ(list[2].bytes, 0u);
  EXPECT_EQ(list[3].bytes, UINT64_MAX);
}

}  // namespace
}  // namespace zev::patcher
