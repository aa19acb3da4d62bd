#include "base/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zev {
namespace {

TEST(IoErrors, ErrnoMapping) {
  struct Case {
    int err;
    const char* code;
  } cases[] = {{EBUSY, "in-use"}, {ETXTBSY, "in-use"}, {ENOSPC, "space"}, {EDQUOT, "space"}, {EACCES, "disk"},
               {EPERM, "disk"},   {EROFS, "disk"},     {ENOENT, "io"},    {EIO, "io"}};
  for (const auto& c : cases) {
    AppError e = to_io_error(c.err);
    EXPECT_EQ(e.code, c.code) << c.err;
    std::string suffix = " (os error " + std::to_string(c.err) + ")";
    ASSERT_GT(e.detail.size(), suffix.size());
    EXPECT_EQ(e.detail.substr(e.detail.size() - suffix.size()), suffix);
    EXPECT_FALSE(e.reason);
  }
  EXPECT_EQ(to_io_error(ENOENT).detail, "No such file or directory (os error 2)");
  EXPECT_EQ(to_io_error(std::make_error_code(std::errc::no_space_on_device)).code, "space");
}

TEST(AppErrorJson, BothForms) {
  AppError plain = AppError::make("io", "x");
  EXPECT_EQ(app_error_record_json(plain), R"({"code":"io","detail":"x"})");
  EXPECT_EQ(app_error_to_json(plain), R"({"code":"io","detail":"x"})");
  AppError with_reason = plain;
  with_reason.reason = "dns";
  EXPECT_EQ(app_error_record_json(with_reason), R"({"code":"io","detail":"x","reason":"dns"})");
  AppError http = AppError{"network", "HTTP 503", "http", 503};
  EXPECT_EQ(app_error_record_json(http), R"({"code":"network","detail":"HTTP 503","reason":"http","http":503})");
  EXPECT_EQ(app_error_to_json(http), R"({"code":"network","detail":"HTTP 503","http":503,"reason":"http"})");
}

}  // namespace
}  // namespace zev
