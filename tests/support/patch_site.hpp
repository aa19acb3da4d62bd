// A patch tree served by the loopback site, and the update plan a check
// would leave for it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "patcher/plan.hpp"
#include "support/patch_tree.hpp"
#include "support/test_site.hpp"

namespace zev::test {

// Serves every file under `dir` at `prefix` + its relative path.
// `adjust`, when given, may change each answer (pauses, faults).
void serve_dir(TestSite& site, const std::filesystem::path& dir, const std::string& prefix,
               const std::function<void(const std::string& path, Reply&)>& adjust = {});

// The tree's manifest as the launcher reads it.
patcher::Manifest tree_manifest(const PatchTree& tree);

// A plan that installs every file and seed of the tree.
std::shared_ptr<patcher::UpdatePlan> install_plan(const PatchTree& tree);

// Deterministic bytes, half noise and half text, so objects compress a little.
std::string sample_bytes(std::size_t n, unsigned seed);

}  // namespace zev::test
