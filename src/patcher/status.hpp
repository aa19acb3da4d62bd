// The status record that check and update answer to the page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.hpp"
#include "base/json.hpp"

namespace zev::patcher {

struct Manifest;

struct TweakInfo {
  std::string id;
  std::map<std::string, std::string> nome;
  std::map<std::string, std::string> desc;
  uint64_t bytes = 0;
};

struct CheckResult {
  std::string state;
  std::optional<std::string> localVersion;
  std::optional<std::string> remoteVersion;
  uint64_t files = 0;
  uint64_t downloadBytes = 0;
  uint64_t writeBytes = 0;
  uint64_t clientBytes = 0;
  bool installed = false;
  std::optional<uint64_t> freeBytes;
  bool folderNotEmpty = false;
  std::string root;
  std::optional<AppError> error;
  std::vector<TweakInfo> tweaks;
};

namespace state {
inline constexpr std::string_view offline = "offline";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view update = "update";
inline constexpr std::string_view install = "install";
inline constexpr std::string_view restarting = "restarting";
}  // namespace state

// The record after a self-update started the new copy: everything empty.
CheckResult restarting_result();

// The manifest's tweaks by `ordem`, ties in manifest order.
std::vector<TweakInfo> list_tweaks(const Manifest& m);

void write_http_field(json::Writer& w, std::optional<uint16_t> http);
void write_error_field(json::Writer& w, const std::optional<AppError>& e);
void write_tweaks_field(json::Writer& w, const std::vector<TweakInfo>& tweaks);
std::string check_result_to_json(const CheckResult& r);

}  // namespace zev::patcher
