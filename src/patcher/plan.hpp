// What a check leaves for the update, and what both hand their stages.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/app_handle.hpp"
#include "patcher/cache.hpp"
#include "patcher/manifest.hpp"
#include "patcher/shared.hpp"

namespace zev::patcher {

struct UpdatePlan {
  // The verified manifest with `files` replaced by the effective file list
  // (high-definition pack and tweaks applied).
  Manifest manifest;
  // Positions in `manifest.files` of the files to fetch: a large plan names
  // its entries, it does not hold a second copy of them.
  std::vector<std::size_t> to_download;
  std::vector<FileEntry> missing_seed;
  // Full paths to delete once the update succeeds.
  std::vector<std::filesystem::path> deletions;
  // The hash cache as the check left it (new hashes included).
  Cache cache;
  // Sum of `s` over the files to fetch and missing_seed.
  uint64_t write_bytes = 0;
};

// One run of a check or an update.
struct UpdateCtx {
  std::shared_ptr<AppHandle> app;
  Host host;
  // This run's own cancel token (the busy guard's): `cancel` sets it, and the
  // download phase sets it at its first fatal error so running jobs stop.
  CancelToken cancel;

  Env& env() const { return host.env; }
};

}  // namespace zev::patcher
