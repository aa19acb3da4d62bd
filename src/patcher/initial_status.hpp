// The status record every answer starts from, and what it reads of the
// disk: the free space under the root, whether the game client is there,
// whether the root holds anything of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "patcher/cache.hpp"
#include "patcher/plan.hpp"
#include "patcher/status.hpp"

namespace zev::patcher {

// Bytes available to this user on the file system of `p`, or of its first
// ancestor that exists; none when nothing can be asked.
std::optional<uint64_t> query_free_space(const std::filesystem::path& p);

// The configured game program exists under the root.
bool is_client_installed(const UpdateCtx& ctx);

// Whether the root holds entries other than the launcher's own.
bool folder_not_empty(const std::filesystem::path& root);

// State "offline" with the local version and the disk's answers.
CheckResult build_initial_status(const UpdateCtx& ctx, const LocalState& local);

}  // namespace zev::patcher
