#include "base/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/json.hpp"
#include "base/text.hpp"

namespace zev {

std::string app_error_record_json(const AppError& e) {
  json::Writer w;
  w.begin_object().field("code", e.code).field("detail", e.detail);
  if (e.reason) w.field("reason", *e.reason);
  if (e.http) w.field("http", static_cast<unsigned>(*e.http));
  w.end_object();
  return w.take();
}

std::string app_error_to_json(const AppError& e) {
  json::Writer w;
  w.begin_object().field("code", e.code).field("detail", e.detail);
  if (e.http) w.field("http", static_cast<unsigned>(*e.http));
  if (e.reason) w.field("reason", *e.reason);
  w.end_object();
  return w.take();
}

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  std::string text(text::trim_end(msg));
  return text + " (os error " + std::to_string(errnum) + ")";
}

AppError to_io_error(int errnum) {
  std::string_view code = err::io;
  switch (errnum) {
    case EBUSY:
    case ETXTBSY:
      code = err::in_use;
      break;
    case ENOSPC:
    case EDQUOT:
      code = err::space;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      code = err::disk;
      break;
    default:
      break;
  }
  return AppError::make(code, os_error_text(errnum));
}

AppError to_io_error(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return to_io_error(ec.value());
  return io_error_text(ec.message());
}

AppError io_error_text(std::string text) { return AppError::make(err::io, std::move(text)); }

}  // namespace zev
