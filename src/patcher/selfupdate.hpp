// The check's stage that replaces the launcher's own program when the
// manifest lists another one, before the installation is scanned.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/errors.hpp"
#include "patcher/manifest.hpp"
#include "patcher/plan.hpp"
#include "patcher/status.hpp"

namespace zev::patcher {

// What the stage needs to know of the running launcher.
struct SelfUpdateHost {
  // None when the system cannot tell where the program is.
  std::optional<std::filesystem::path> program;
  uint32_t pid = 0;
  // ZEV_NO_SELF_UPDATE is set, whatever its value (empty included).
  bool disabled = false;

  // This process.
  static SelfUpdateHost current();
};

// Nothing: go on to the scan. A result: the "restarting" answer, after the
// new copy was started and the application asked to exit with status 0.
// Every failure ends the check with its error; the program file is only
// touched once the new copy is complete and verified.
asio::awaitable<Result<std::optional<CheckResult>>> self_update_stage(const UpdateCtx& ctx, const Manifest& manifest);

asio::awaitable<Result<std::optional<CheckResult>>> self_update_stage(const UpdateCtx& ctx,
                                                                      std::optional<FileEntry> launcher,
                                                                      SelfUpdateHost host);

}  // namespace zev::patcher
