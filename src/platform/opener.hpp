// Hands a web address or a folder to the desktop's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zev::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Succeeds once a handler program has started; the error is its text.
  virtual std::expected<void, std::string> open(std::string_view target) = 0;
};

// Tries xdg-open, then gio open, each started with an argument vector
// (never through a shell).
class SystemOpener final : public Opener {
 public:
  std::expected<void, std::string> open(std::string_view target) override;
};

}  // namespace zev::platform
